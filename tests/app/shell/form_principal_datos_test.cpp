// The main window over the program's data module and a new program
// database: the first showing opens the data, the demonstration tasks show
// on the task page and the counter, closing closes the tables. With
// TAREASNRV_CAPTURA set to a file name, the window is saved there as a
// picture.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QTabBar>
#include <QToolButton>
#include <QTableView>
#include <QWheelEvent>
#include <QWindow>

#include "app/shell/barra_filtros.h"
#include "app/shell/form_comun.h"
#include "app/shell/form_mdi.h"
#include "app/shell/form_principal.h"
#include "app/shell/pedir_filtro.h"
#include "data/config.h"
#include "data/globales.h"
#include "gridhelpers/calculadora.h"
#include "tests/app/principal_prueba.h"

namespace nrv::prueba {
namespace {

class FormPrincipalDatos : public PrincipalConDatos {
 protected:
  FormPrincipalDatos() : PrincipalConDatos("nrv_principal") {}
};

TEST_F(FormPrincipalDatos, FirstShowingOpensTheDataAndShowsTheDemonstrationTasks) {
  ventana->Arrancar("Tareas NRV");
  Eventos();
  ASSERT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(ventana->Presentador().Arranque_Terminado());
  EXPECT_EQ(ventana->TabControl()->currentIndex(), pgTareas);
  EXPECT_EQ(ventana->PanelNumReg()->text(), "9");
  QAbstractItemModel* modelo = ventana->Rejilla_Tareas()->model();
  ASSERT_EQ(modelo->rowCount(), 9);
  QStringList descripciones;
  for (int fila = 0; fila < modelo->rowCount(); ++fila) {
    for (int columna = 0; columna < modelo->columnCount(); ++columna) {
      if (ventana->Rejilla_Tareas()->isColumnHidden(columna)) continue;
      descripciones << modelo->index(fila, columna).data().toString();
    }
  }
  EXPECT_TRUE(descripciones.contains("Reunión de seguimiento"));
  EXPECT_TRUE(descripciones.contains("Comprar repuestos"));
  // The module's hooks reach the window.
  EXPECT_TRUE(modulo->EnlacePrincipal.Vistas_Preparadas());
  EXPECT_TRUE(modulo->EnlacePrincipal.Arranque_Terminado());

  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA");
  if (!captura.isEmpty()) {
    ventana->resize(1150, 720);
    Eventos();
    ventana->grab().save(captura);
  }

  // A wheel turn over the focused table moves its current row.
  QTableView* rejilla = ventana->Rejilla_Tareas();
  ventana->show();
  ventana->activateWindow();
  rejilla->setFocus();
  rejilla->setCurrentIndex(modelo->index(0, rejilla->currentIndex().column()));
  Eventos();
  if (QApplication::focusWidget() == rejilla) {
    for (const int giro : {-120, -120, 120}) {
      QWheelEvent rueda(QPointF(10, 10), QPointF(10, 10), {}, {0, giro}, Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(ventana->windowHandle(), &rueda);
      Eventos();
    }
    EXPECT_EQ(rejilla->currentIndex().row(), 1);
  } else {
    ADD_FAILURE() << "the task table took no focus";
  }

  avisos.respuesta = true;
  ventana->close();
  EXPECT_FALSE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(std::filesystem::exists(opciones / "Tareasnrv.opc"));
}

// The task page is the task record window: the shared actions address it
// and its grid has their pop-up menu. With TAREASNRV_CAPTURA_MENU set, the
// screen with the menu open is saved there.
TEST_F(FormPrincipalDatos, TaskPageIsARecordWindowWithTheSharedPopupMenu) {
  // A window closed by an earlier test asked the application to end: that
  // request is spent on an event loop of its own, so the dialogs' run.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  ventana->Arrancar("Tareas NRV");
  Eventos();
  tFormMdi* tareas = ventana->Ventana_Tareas();
  ASSERT_NE(tareas, nullptr);
  ASSERT_NE(FormComun, nullptr);
  EXPECT_EQ(Formulario_Activo(), &tareas->Presentador());
  EXPECT_EQ(tareas->Rejilla(), ventana->Rejilla_Tareas());
  QStringList nombres;
  for (QAction* a : tareas->PopupGrid()->actions()) {
    if (!a->objectName().isEmpty()) nombres << a->objectName();
  }
  EXPECT_EQ(nombres, (QStringList{"AccEditar", "AccCrear", "AccEliminar", "AccBuscar", "AccRepBuscar",
                                  "AccLocalizar", "OpcImpExpGrid", "OpcDocOleGrid", "OpcEmailGrid",
                                  "OpcHistorialGrid", "AccInformes", "AccBorrarDisponibles"}));
  // Nine demonstration tasks: the actions on records are on.
  EXPECT_TRUE(FormComun->Accion(tAccionComun::Editar)->isEnabled());
  EXPECT_TRUE(FormComun->Accion(tAccionComun::Localizar)->isEnabled());
  EXPECT_FALSE(FormComun->Accion(tAccionComun::RepBuscar)->isEnabled());

  // An action reaches the window: the find dialog opens over the tasks.
  avisos.avisos.clear();
  QString dialogo;
  QTimer::singleShot(0, [&dialogo] {
    if (QWidget* d = QApplication::activeModalWidget()) {
      dialogo = d->windowTitle();
      d->close();
    }
  });
  FormComun->Accion(tAccionComun::Buscar)->trigger();
  EXPECT_TRUE(avisos.avisos.empty());
  EXPECT_EQ(dialogo, "Buscar en tareas");

  // The import/export sub-menu pops up prepared for the task list.
  FormComun->Preparar_Menu(tMenuComun::ImpExp);
  EXPECT_TRUE(FormComun->Accion(tAccionComun::ImportarTexto)->isEnabled());
  EXPECT_FALSE(FormComun->Accion(tAccionComun::EmailRegistroNrv)->isVisible());

  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA_MENU");
  if (!captura.isEmpty()) {
    ventana->resize(1150, 720);
    ventana->move(0, 0);
    Eventos();
    QTableView* rejilla = ventana->Rejilla_Tareas();
    rejilla->selectRow(1);
    const QPoint punto = rejilla->viewport()->mapToGlobal(QPoint(120, 60));
    tareas->PopupGrid()->popup(punto);
    Eventos();
    QMenu* historial = nullptr;
    for (QAction* a : tareas->PopupGrid()->actions()) {
      if (a->objectName() == "OpcImpExpGrid") {
        tareas->PopupGrid()->setActiveAction(a);
        historial = a->menu();
      }
    }
    if (historial) historial->popup(punto + QPoint(tareas->PopupGrid()->width() - 4, 120));
    Eventos();
    QGuiApplication::primaryScreen()->grabWindow(0).save(captura);
    if (historial) historial->hide();
    tareas->PopupGrid()->hide();
  }
  avisos.respuesta = true;
  ventana->close();
}

// The task list is filtered through the filter bar, and clearing the
// categories brings every task back. With TAREASNRV_CAPTURA_FILTRO set,
// the window is saved there filtered.
TEST_F(FormPrincipalDatos, TaskListIsFilteredThroughTheBar) {
  ventana->Arrancar("Tareas NRV");
  Eventos();
  TBarraFiltros* barra = ventana->Barra_Filtros();
  ASSERT_NE(barra, nullptr);
  if (!ventana->PanelFiltros()->isVisible()) ventana->Accion(tComando::VerBarraFiltros)->trigger();
  Eventos();
  EXPECT_TRUE(ventana->PanelFiltros()->isVisible());
  QAbstractItemModel* modelo = ventana->Rejilla_Tareas()->model();
  ASSERT_EQ(modelo->rowCount(), 9);
  EXPECT_FALSE(ventana->Accion(tComando::SupFiltrosCategorias)->isEnabled());

  // Priority "Alta".
  tComboFiltro* prioridad = barra->Control(TPresentadorFiltros::fcPrioridad);
  prioridad->setCurrentIndex(2);
  emit prioridad->activated(2);
  Eventos();
  EXPECT_EQ(modulo->QryTareas->Filter(), "(Prioridad = 2)");
  EXPECT_EQ(modelo->rowCount(), 2);
  EXPECT_EQ(ventana->PanelNumReg()->text(), "2");
  EXPECT_TRUE(ventana->Accion(tComando::SupFiltrosCategorias)->isEnabled());
  EXPECT_TRUE(barra->Boton_Limpiar(TPresentadorFiltros::fcPrioridad)->isEnabled());

  // And a team: the group filter is off meanwhile.
  tComboFiltro* equipo = barra->Control(TPresentadorFiltros::fcEquipo);
  ASSERT_GT(equipo->count(), 0);
  equipo->setCurrentIndex(equipo->findText("General"));
  emit equipo->activated(equipo->currentIndex());
  Eventos();
  EXPECT_FALSE(barra->Control(TPresentadorFiltros::fcGrupo)->isEnabled());
  EXPECT_LE(modelo->rowCount(), 2);

  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA_FILTRO");
  if (!captura.isEmpty()) {
    equipo->setCurrentIndex(-1);
    barra->Presentador().Limpiar(TPresentadorFiltros::fcEquipo);
    ventana->resize(1150, 720);
    Eventos();
    ventana->grab().save(captura);
  }

  ventana->Accion(tComando::SupFiltrosCategorias)->trigger();
  Eventos();
  EXPECT_EQ(modelo->rowCount(), 9);
  EXPECT_FALSE(modulo->QryTareas->Filtered());
  EXPECT_EQ(prioridad->currentIndex(), -1);
  EXPECT_TRUE(barra->Control(TPresentadorFiltros::fcGrupo)->isEnabled());
  EXPECT_FALSE(ventana->Accion(tComando::SupFiltrosCategorias)->isEnabled());
  avisos.respuesta = true;
  ventana->close();
}

// "Filtrar por contenido" asks its dialog and narrows the task list by
// content; "Suprimir filtro de contenido" brings every task back. With
// TAREASNRV_CAPTURA_CONTENIDO set, the dialog is saved there.
TEST_F(FormPrincipalDatos, ContentFilterNarrowsTheTaskList) {
  // A window closed by an earlier test asked the application to end: that
  // request is spent on an event loop of its own, so the dialog's runs.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  ventana->Arrancar("Tareas NRV");
  Eventos();
  QAbstractItemModel* modelo = ventana->Rejilla_Tareas()->model();
  ASSERT_EQ(modelo->rowCount(), 9);
  QString titulo;
  QTimer::singleShot(0, [&titulo] {
    auto* dialogo = qobject_cast<TFormPedirFiltro*>(QApplication::activeModalWidget());
    ASSERT_NE(dialogo, nullptr);
    titulo = dialogo->windowTitle();
    dialogo->cbTextoBuscado->setEditText("seguimiento");
    const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA_CONTENIDO");
    if (!captura.isEmpty()) dialogo->grab().save(captura);
    dialogo->BtnAceptar->click();

  });
  ventana->Accion(tComando::Filtrar)->trigger();
  Eventos();
  EXPECT_EQ(titulo, "Filtrar tareas");
  EXPECT_NE(modulo->FiltroExternoTareas.find("'%SEGUIMIENTO%'"), std::string::npos);
  EXPECT_GT(modelo->rowCount(), 0);
  EXPECT_LT(modelo->rowCount(), 9);
  EXPECT_EQ(ventana->PanelNumReg()->text(), QString::number(modelo->rowCount()));
  EXPECT_TRUE(ventana->Accion(tComando::SupFiltroContenido)->isEnabled());
  EXPECT_TRUE(ventana->Accion(tComando::Filtrar)->isChecked());

  ventana->Accion(tComando::SupFiltroContenido)->trigger();
  Eventos();
  EXPECT_EQ(modelo->rowCount(), 9);
  EXPECT_EQ(modulo->FiltroExternoTareas, "");
  EXPECT_FALSE(ventana->Accion(tComando::SupFiltroContenido)->isEnabled());
  EXPECT_FALSE(ventana->Accion(tComando::Filtrar)->isChecked());
  avisos.respuesta = true;
  ventana->close();
}

TEST_F(FormPrincipalDatos, TheCalculatorIsPutBackWhereTheUserLeftIt) {
  ventana->Arrancar("Tareas NRV");
  Eventos();
  configuracion->Registro().Fijar(cfg::PosicionVentanas, true);
  ventana->Accion(tComando::Calculadora)->trigger();
  Eventos();
  auto* calculadora = ventana->findChild<TFmCalculadora*>();
  ASSERT_NE(calculadora, nullptr);
  EXPECT_EQ(calculadora->windowTitle(), "Calculadora de Tareas NRV");
  calculadora->move(123, 45);
  calculadora->close();
  Eventos();
  const trPosVentana guardada = configuracion->Registro().Leer(cfg::PosCalculadora);
  EXPECT_TRUE(guardada.Guardado);
  EXPECT_EQ(guardada.Left, calculadora->x());
  EXPECT_EQ(guardada.Top, calculadora->y());
  EXPECT_GT(guardada.Width, 0);
  avisos.respuesta = true;
  ventana->close();
}

// "&Informes de Tareas" hands the task report dialog the texts of the
// bar's task-type and team filters; without the dialog it says so.
TEST_F(FormPrincipalDatos, TaskReportsCommandHandsTheFilterBarsTexts) {
  ventana->Arrancar("Tareas NRV");
  Eventos();
  std::vector<std::pair<std::string, std::string>> pedidos;
  VentanasTareas.Informes_Tareas = [&pedidos](const std::string& tipo, const std::string& equipo) {
    pedidos.emplace_back(tipo, equipo);
  };
  ventana->Accion(tComando::InformesTareas)->trigger();
  TBarraFiltros* barra = ventana->Barra_Filtros();
  ASSERT_NE(barra, nullptr);
  tComboFiltro* equipo = barra->Control(TPresentadorFiltros::fcEquipo);
  equipo->setCurrentIndex(equipo->findText("Taller"));
  emit equipo->activated(equipo->currentIndex());
  tComboFiltro* tipo = barra->Control(TPresentadorFiltros::fcTipoTarea);
  tipo->setCurrentIndex(0);  // "Tareas únicas"
  emit tipo->activated(0);
  Eventos();
  ASSERT_GT(modulo->QryTareas->RecordCount(), 0);
  ventana->Accion(tComando::InformesTareas)->trigger();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0], (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(pedidos[1].first, "Tareas únicas");
  EXPECT_EQ(pedidos[1].second, "Taller");
  VentanasTareas.Informes_Tareas = nullptr;
  avisos.avisos.clear();
  ventana->Accion(tComando::InformesTareas)->trigger();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje,
            "\"Informes de Tareas\" todavía no está disponible en esta versión del programa.");
  avisos.respuesta = true;
  ventana->close();
}

}  // namespace
}  // namespace nrv::prueba
