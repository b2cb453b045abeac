// The main window's Qt view on the offscreen platform: its menus, pages and
// panels, Escape, the close question and the tray. With TAREASNRV_CAPTURA
// set to a file name, the started window is saved there as a picture.
#include "app/shell/form_principal.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>

#include "gridhelpers/notify_icon.h"
#include "tests/app/shell/presentador_principal_fixture.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

// Tray area that only remembers whether its icon is up: Anadir raises the flag and Eliminar lowers
// it, while the icon and text are ignored. It produces no clicks of its own, so a test feeds tray
// events straight to the window's NotifyIcon.
class tAreaMuda : public tAreaNotificacion {
 public:
  void Anadir(const QIcon&, const QString&) override { visible = true; }
  void Modificar(const QIcon&, const QString&) override {}
  void Eliminar() override { visible = false; }
  bool visible = false;
};

// Builds the main window over recorded data and a mute tray area. A test calls Ventana() to
// construct it and then Mostrar() to start it; menus and tabs can already be read between the two
// calls.
class FormPrincipal : public PresentadorPrincipal {
 protected:
  // The Qt application comes first because no widget can be built without one. The run counter is
  // set after the base SetUp, which prepares the configuration it is written to.
  void SetUp() override {
    testing_support::AplicacionQt();
    PresentadorPrincipal::SetUp();
    Cfg().Fijar(cfg::NumEjecuciones, 4);
  }
  // The window is destroyed before the base TearDown because it was built over that fixture's
  // configuration and message recorder. From the reset on, datosVentana and areaBandeja point at
  // nothing usable.
  void TearDown() override {
    ventana.reset();
    testing_support::Descartar_Salida();
    PresentadorPrincipal::TearDown();
  }
  // Builds a new window and hands it the ownership of its data and tray area, keeping raw pointers
  // to both for the checks. A second call in the same test replaces the window and both pointers.
  // By default it is the local edition, with no connection menu.
  TFormPrincipal& Ventana(bool multiusuario = false) {
    tServiciosPrincipal s;
    s.Avisos = &avisos;
    s.Multiusuario = multiusuario;
    s.Titulo_Base = "Tareas NRV";
    s.Titulo_Programa = [](bool) { return std::string("Tareas NRV 6.70"); };
    s.Usuario_Windows = "ana";
    s.Directorio_Datos_Defecto = Cfg().Leer(cfg::DirDatos);
    // The hooks for the temporary directories and old backup copies do nothing, so starting or
    // closing the window creates or deletes no files through them.
    s.Borrar_Directorio_Temp = [] {};
    s.Borrar_Directorio_DatosTemp = [] {};
    s.Crear_Directorio_DatosTemp = [] {};
    s.Borrar_Copias_Obsoletas = [](const std::string&) {};
    auto area = std::make_unique<tAreaMuda>();
    // Taken before the move below, which leaves `area` null.
    areaBandeja = area.get();
    datosVentana = new tDatosGrabados;
    ventana = std::make_unique<TFormPrincipal>(std::unique_ptr<iDatosPrincipal>(datosVentana), nullptr,
                                               *configuracion, s, std::move(area));
    return *ventana;
  }
  // Shows the window and lets the event loop deliver the first showing and
  // the start message.
  void Mostrar() {
    ventana->Arrancar("Tareas NRV 6.70");
    // Several rounds, because a handler run in one round can queue work that only a later one
    // delivers.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  std::unique_ptr<TFormPrincipal> ventana;
  // Owned by ventana. Its `cierres` counts how often the window closed the data.
  tDatosGrabados* datosVentana = nullptr;
  tAreaMuda* areaBandeja = nullptr;
};

// Menus, tabs and fixed panels are checked before the window is started; the counter, date, time
// and title only after Mostrar(), since the start fills them.
TEST_F(FormPrincipal, MenusToolBarTabsAndPanels) {
  TFormPrincipal& v = Ventana();
  QStringList menus;
  for (QAction* accion : v.menuBar()->actions()) menus << accion->text();
  EXPECT_EQ(menus, (QStringList{"&Ficheros", "&Editar", "&Herramientas", "&Mantenimiento", "&Ventanas", "&Internet",
                                "Ay&uda"}));
  // Local edition: no connection menu, the "Tareas" menu opens the first one.
  QMenu* ficheros = v.menuBar()->actions()[0]->menu();
  // Stops the test here on an empty menu, as the next lines index its first and last entries.
  ASSERT_FALSE(ficheros->actions().isEmpty());
  EXPECT_EQ(ficheros->actions()[0]->text(), "Tareas");
  EXPECT_EQ(ficheros->actions().back()->text(), "&Salir");
  EXPECT_FALSE(v.Accion(tComando::Conectar)->isVisible());

  QStringList pestanias;
  for (int i = 0; i < v.TabControl()->count(); ++i) pestanias << v.TabControl()->tabText(i);
  EXPECT_EQ(pestanias, (QStringList{"Planificador Diario", "Planificador Mensual", "Tareas detalladas",
                                    "Estadísticas", "Facturación"}));
  EXPECT_EQ(v.PageControl()->count(), 5);
  EXPECT_EQ(v.Accion(tComando::BarraTareas)->shortcut(), QKeySequence("Ctrl+I"));
  EXPECT_NE(v.findChild<QLabel*>("PanelUsuario"), nullptr);
  EXPECT_EQ(v.findChild<QLabel*>("PanelUsuario")->text(), "ana");
  EXPECT_NE(v.findChild<QToolBar*>("tbPrincipal"), nullptr);

  Mostrar();
  EXPECT_TRUE(v.Presentador().Arranque_Terminado());
  EXPECT_EQ(v.PanelNumReg()->text(), "9");
  EXPECT_FALSE(v.PanelFecha()->text().isEmpty());
  EXPECT_FALSE(v.PanelHora()->text().isEmpty());
  EXPECT_EQ(v.windowTitle(), "Tareas NRV 6.70");
  // The picture is taken after the last check, so resizing and changing page for it cannot alter a
  // result.
  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA");
  if (!captura.isEmpty()) {
    v.resize(1100, 700);
    v.TabControl()->setCurrentIndex(pgTareas);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    v.grab().save(captura);
  }
}

// One page number serves the tab bar, the page stack and the presenter, so reordering the tabs
// means reordering the pages too. Changing the tab alone must move the other two and set the
// global FuncionActiva to that page's function.
TEST_F(FormPrincipal, TabsDrivePagesAndFunction) {
  TFormPrincipal& v = Ventana();
  Mostrar();
  for (int pagina : {pgTareas, pgFacturacion, pgPlannerMensual}) {
    v.TabControl()->setCurrentIndex(pagina);
    EXPECT_EQ(v.PageControl()->currentIndex(), pagina);
    EXPECT_EQ(v.Presentador().Pagina(), pagina);
    EXPECT_EQ(FuncionActiva, Funcion_Pagina(pagina));
  }
  // The task page says what comes later.
  v.TabControl()->setCurrentIndex(pgTareas);
  auto* texto = v.PageControl()->currentWidget()->findChild<QLabel*>();
  ASSERT_NE(texto, nullptr);
  EXPECT_TRUE(texto->text().contains("próxima versión"));
  EXPECT_NE(v.Rejilla_Tareas(), nullptr);
  EXPECT_TRUE(v.Accion(tComando::EditarTarea)->isEnabled());
  // The task commands depend on the page: editing is on over the task page, and creating a task is
  // off over the statistics.
  v.TabControl()->setCurrentIndex(pgEstadisticas);
  EXPECT_FALSE(v.Accion(tComando::NuevaTarea)->isEnabled());
}

TEST_F(FormPrincipal, EscapeNeverClosesAndCloseAsks) {
  TFormPrincipal& v = Ventana();
  Mostrar();
  // Messages left by the start are dropped so that the counts below see only what this test
  // causes.
  avisos.avisos.clear();
  // Both the window and the task table get the key, since either could handle it first. Press and
  // release are sent because a handler may sit on either one.
  for (QWidget* destino : {static_cast<QWidget*>(&v), static_cast<QWidget*>(v.Rejilla_Tareas())}) {
    QKeyEvent pulsada(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent soltada(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(destino, &pulsada);
    QApplication::sendEvent(destino, &soltada);
    QApplication::processEvents();
  }
  EXPECT_TRUE(v.isVisible());
  EXPECT_TRUE(avisos.avisos.empty());

  // A "no" makes close() return false and leaves the window up, after exactly one question.
  avisos.respuesta = false;
  EXPECT_FALSE(v.close());
  EXPECT_TRUE(v.isVisible());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "¿Terminamos la ejecución del programa?");

  // The exit command takes the same path with a "yes". One closing in total shows that the refused
  // attempt left the data open, and the configuration file exists once the window has gone.
  avisos.respuesta = true;
  v.Accion(tComando::Salir)->trigger();
  EXPECT_FALSE(v.isVisible());
  EXPECT_EQ(datosVentana->cierres, 1);
  EXPECT_TRUE(std::filesystem::exists(Fichero()));
}

TEST_F(FormPrincipal, CommandsAndFilterToggleFromTheActions) {
  TFormPrincipal& v = Ventana();
  Mostrar();
  avisos.avisos.clear();
  v.Accion(tComando::Proyectos)->trigger();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "\"Proyectos\" todavía no está disponible en esta versión del programa.");

  // Compared with the state found, not a fixed one, so the test holds whether the bar starts shown
  // or hidden. The action's check mark must follow the panel.
  const bool visible = v.PanelFiltros()->isVisible();
  v.Accion(tComando::VerBarraFiltros)->trigger();
  EXPECT_EQ(v.PanelFiltros()->isVisible(), !visible);
  EXPECT_EQ(v.Accion(tComando::VerBarraFiltros)->isChecked(), !visible);

  // A hint's long part goes to the hint panel.
  QStatusTipEvent tip("Terminar la ejecución del programa");
  QApplication::sendEvent(&v, &tip);
  // The panel shows the tip with one space put in front, which the event's text lacks.
  EXPECT_EQ(v.PanelHint()->text(), " Terminar la ejecución del programa");
}

// With the option on, the command hides the window and raises the icon; releasing the left button
// over the icon reverses both. Window and icon are therefore never up together in these checks.
TEST_F(FormPrincipal, TrayHidesAndRestoresTheWindow) {
  Cfg().Fijar(cfg::BarraTareas, true);
  TFormPrincipal& v = Ventana();
  Mostrar();
  v.Accion(tComando::BarraTareas)->trigger();
  EXPECT_FALSE(v.isVisible());
  EXPECT_TRUE(areaBandeja->visible);
  EXPECT_EQ(v.NotifyIcon()->PopupMenu(), v.PopupBarraTareas());
  v.NotifyIcon()->Evento(tEventoBandeja::IzquierdoArriba);
  EXPECT_TRUE(v.isVisible());
  EXPECT_FALSE(areaBandeja->visible);
}

}  // namespace
}  // namespace nrv::prueba
