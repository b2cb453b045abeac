// The task editor dialog and its recurrence page as widgets: each mode's
// caption and enabling, the rule the page composes, and the place left for
// the rich-text tool panel. With NRV_CAPTURAS naming a folder, each window
// is also saved there as a picture (run under Xvfb for the real look).
#include "app/tasks/form_editar_tarea.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/tasks/editor_recurrencia.h"
#include "app/tasks/eventos_img.h"
#include "app/shell/mensajes_registro.h"
#include "data/config.h"
#include "data/util_korvex.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/nombres_bd.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/edit_rules.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Times are fractions of a day, so kLunes + 10.0 / 24 is 10:00 on Monday 11 March 2024.
const double kLunes = EncodeDate(2024, 3, 11);

void Capturar(QWidget& ventana, const char* nombre) {
  const QString carpeta = qEnvironmentVariable("NRV_CAPTURAS");
  if (carpeta.isEmpty()) return;
  QDir().mkpath(carpeta);
  // expandedTo takes the larger value of each dimension: at least 700 x 620, and more if the
  // window's own minimum asks for it.
  ventana.resize(ventana.minimumSize().expandedTo(QSize(700, 620)));
  ventana.show();
  QApplication::processEvents();
  // Draws the widget itself rather than the screen, so no other window can cover it.
  ventana.grab().save(carpeta + "/" + nombre + ".png");
  // Hidden and not rejected, so the dialog keeps its open task and the test can go on using it.
  ventana.hide();
}

// Every test builds its own dialogs on the shared module, whose QryTareas decides which task they
// open on. Config() is copied and restored around each test.
class FormEditarTareaPrueba : public prueba::ModuloConBaseDatos {
 protected:
  FormEditarTareaPrueba() : ModuloConBaseDatos("nrv_formtarea") {}
  void SetUp() override {
    // The application object has to exist before the first widget is made.
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    // Taken before any option changes, so TearDown gives back the earlier values.
    configuracion_ = Config();
    // Deleting must show its dialog; with this option off the task could be deleted without a
    // window to examine.
    Config().Fijar(cfg::VerRegBorrar, true);
    modulo->TblParam->Open();
    modulo->QryTareas->Open();
  }
  void TearDown() override {
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }
  tAperturaTarea Apertura(int modo) {
    tAperturaTarea a;
    a.Modo = modo;
    // Edit, view, delete and copy all start from the row on which this query stands.
    a.Origen = modulo->QryTareas;
    return a;
  }
  // A periodic task saved through the dialog.
  void Guardar_Periodica(const char* descripcion = "Limpiar el filtro de la piscina") {
    TFormEditarTarea ventana(*modulo);
    tAperturaTarea a = Apertura(meAnadir);
    // Planned from 10:00 to 11:00 on the Monday; the checks on the hour fields rely on this.
    a.Inicio = kLunes + 10.0 / 24;
    a.Fin = kLunes + 11.0 / 24;
    ASSERT_TRUE(ventana.Preparar(a));
    ventana.EdDescripcion->setText(descripcion);
    // A team has to be chosen, since the rules refuse to save a task without one.
    ventana.CbEquipo->setCurrentIndex(1);
    tModeloRecurrencia semanal;
    semanal.Frecuencia = rfSemanal;
    // Day 0 is Monday and day 3 is Thursday, which later gives BYDAY=MO,TH.
    semanal.Dias[0] = semanal.Dias[3] = true;
    ventana.Recurrencia->Cargar(semanal);
    // Filling controls from code does not count as typing, so the change is reported by hand;
    // otherwise Aceptar would find nothing to save.
    ventana.Editor().Cambio();
    ventana.Aceptar();
    // Aceptar's result is not examined, so the absence of notices is what shows that the rules
    // passed.
    ASSERT_TRUE(avisos.avisos.empty()) << avisos.avisos[0].Mensaje.toStdString();
    Refrescar_Query(*modulo->QryTareas, "IdRegistro", -1, false);
    // Leaves the query on its last row, which is the one the tests then open.
    modulo->QryTareas->Last();
  }

 private:
  trConfig configuracion_;
};

TEST_F(FormEditarTareaPrueba, EachModeHasItsCaptionAndEnabling) {
  {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meAnadir)));
    EXPECT_EQ(ventana.windowTitle(), "Añadir tarea");
    EXPECT_TRUE(ventana.EdDescripcion->isEnabled());
    // Nothing has been edited yet; the first typed text enables the button below.
    EXPECT_FALSE(ventana.BtnAceptar->isEnabled());
    // Moving between records belongs to view mode, where the same button is expected to be
    // enabled.
    EXPECT_FALSE(ventana.Navegador[0]->isEnabled());
    EXPECT_TRUE(ventana.CbTrabajo->isEnabled());
    // The rich-text tool panel's place says it comes later.
    EXPECT_TRUE(ventana.LbDocumento->text().contains("todavía no está disponible"));
    ventana.EdDescripcion->setText("x");
    // QLineEdit's setText does not emit textEdited, which is reserved for the user's typing, so
    // the signal is sent by hand.
    emit ventana.EdDescripcion->textEdited("x");
    EXPECT_TRUE(ventana.BtnAceptar->isEnabled());
    Capturar(ventana, "editor_tarea_anadir");
    // Pages are selected by the number of their enum value, so the tabs must stay in the order of
    // tPaginaTarea.
    ventana.Paginas->setCurrentIndex(static_cast<int>(tPaginaTarea::Documento));
    Capturar(ventana, "editor_tarea_documento");
  }
  Guardar_Periodica();
  {
    TFormEditarTarea ventana(*modulo);
    // Opens the periodic task that Guardar_Periodica left current.
    ASSERT_TRUE(ventana.Preparar(Apertura(meEditar)));
    EXPECT_EQ(ventana.windowTitle(), "Editar tarea");
    EXPECT_EQ(ventana.EdDescripcion->text(), "Limpiar el filtro de la piscina");
    EXPECT_EQ(ventana.EdHoraEspIni->text(), "10:00");
    // A job is a starting point for a new task, so the choice is closed when editing an existing
    // one.
    EXPECT_FALSE(ventana.CbTrabajo->isEnabled());
    EXPECT_FALSE(ventana.EdIni->isEnabled());
    // "Terminada" makes the real dates and the billing editable.
    ventana.GrupoEstado->button(etTerminada)->click();
    EXPECT_TRUE(ventana.EdIni->isEnabled());
    EXPECT_TRUE(ventana.EdFin->isEnabled());
    EXPECT_TRUE(ventana.EdHorasFacturadas->isEnabled());
    // A finished task has no partial progress left to enter, so this field stays disabled while
    // the real dates open.
    EXPECT_FALSE(ventana.SpinPorcHecho->isEnabled());
    // The task had no real start, so choosing the state copied the planned 10:00 into it.
    EXPECT_EQ(ventana.EdHoraIni->text(), "10:00");
    EXPECT_TRUE(ventana.BtnAceptar->isEnabled());
    ventana.Paginas->setCurrentIndex(static_cast<int>(tPaginaTarea::Planificacion));
    Capturar(ventana, "editor_tarea_editar_planificacion");
    ventana.Paginas->setCurrentIndex(static_cast<int>(tPaginaTarea::Periodicidad));
    EXPECT_EQ(ventana.Recurrencia->GrupoTipo->checkedId(), rfSemanal);
    // The page must compose the same rule it was loaded with, days 0 and 3 becoming MO and TH.
    EXPECT_EQ(Componer_Regla(ventana.Recurrencia->Modelo()), "RRULE:FREQ=WEEKLY;BYDAY=MO,TH");
    Capturar(ventana, "editor_tarea_periodicidad");
  }
  {
    TFormEditarTarea ventana(*modulo);
    tAperturaTarea copia = Apertura(meAnadir);
    copia.Copia = true;
    ASSERT_TRUE(ventana.Preparar(copia));
    EXPECT_EQ(ventana.windowTitle(), "Copiar tarea");
    Capturar(ventana, "editor_tarea_copiar");
  }
  {
    TFormEditarTarea ventana(*modulo);
    tAperturaTarea excepcion = Apertura(meAnadir);
    // An exception is a copy with one more flag, and both are needed here.
    excepcion.Copia = excepcion.Excepcion = true;
    ASSERT_TRUE(ventana.Preparar(excepcion));
    EXPECT_EQ(ventana.windowTitle(), "Añadir tarea (excepción a tarea periódica)");
    // The source task repeats weekly, so finding no recurrence shows that the exception dropped
    // it.
    EXPECT_EQ(ventana.Recurrencia->GrupoTipo->checkedId(), rfNinguna);
    Capturar(ventana, "editor_tarea_excepcion");
  }
  {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
    EXPECT_EQ(ventana.windowTitle(), "Ver tareas");
    EXPECT_FALSE(ventana.EdDescripcion->isEnabled());
    EXPECT_TRUE(ventana.Navegador[0]->isEnabled());
    // Viewing has nothing to accept, in contrast with deleting below, where the button is enabled
    // without any edit.
    EXPECT_FALSE(ventana.BtnAceptar->isEnabled());
    Capturar(ventana, "editor_tarea_ver");
  }
  {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meEliminar)));
    EXPECT_EQ(ventana.windowTitle(), "Eliminar tarea");
    EXPECT_FALSE(ventana.EdDescripcion->isEnabled());
    EXPECT_TRUE(ventana.BtnAceptar->isEnabled());
    Capturar(ventana, "editor_tarea_eliminar");
  }
}

TEST_F(FormEditarTareaPrueba, TheControlsTakeTheColoursOfTheMode) {
  Guardar_Periodica();
  // Pairs each mode with its colour state: viewing has 0, editing and adding share 1, and deleting
  // has 2.
  const struct {
    int modo;
    int estado;
  } casos[] = {{meVer, 0}, {meEditar, 1}, {meAnadir, 1}, {meEliminar, 2}};
  for (const auto& c : casos) {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(c.modo)));
    const QColor esperado = Color_Qt(Color_Estado(c.estado));
    // The casts give the list one common type, as the three controls are of different classes.
    for (QWidget* control : {static_cast<QWidget*>(ventana.EdDescripcion), static_cast<QWidget*>(ventana.CbEquipo),
                             static_cast<QWidget*>(ventana.MemoNotasOT)}) {
      EXPECT_EQ(control->palette().color(QPalette::Base), esperado) << "modo " << c.modo;
    }
    // Ends each opening before the next mode opens the same module's task.
    ventana.reject();
  }
}

// A record window that finds the last task, as the task list does.
class tListaFalsa : public iVentanaRegistro {
 public:
  // Keeps only a reference, so the data set must outlive this object.
  explicit tListaFalsa(platform::dataset::TDataSet& tareas) : tareas_(tareas) {}
  // Answers as the task list's window.
  int Funcion() const override { return fnTareas; }
  bool Mensaje(const tMensajeVentana& mensaje) override {
    mensajes.push_back(mensaje);
    // Pretends that every search finds the last row, and returns true so that the editor follows
    // the query to it.
    tareas_.Last();
    return true;
  }
  void Cerrar() override {}
  std::vector<tMensajeVentana> mensajes;

 private:
  platform::dataset::TDataSet& tareas_;
};

TEST_F(FormEditarTareaPrueba, FindAndLocateSearchTheTaskListAndTheEditorFollows) {
  Guardar_Periodica();
  Guardar_Periodica("Revisar la depuradora");
  ASSERT_GE(modulo->QryTareas->RecordCount(), 2);
  // The second save left the query on its last row, so this is the description the fake search
  // will lead to.
  const std::string ultima = modulo->QryTareas->FieldByName("Descripcion").AsString();
  modulo->QryTareas->First();
  // Makes sure that First really moved to a different task; otherwise the final check would pass
  // even if the editor never followed.
  ASSERT_NE(modulo->QryTareas->FieldByName("Descripcion").AsString(), ultima);
  tListaFalsa lista(*modulo->QryTareas);
  {
    // Only in view mode, and only with a window to search.
    TFormEditarTarea ventana(*modulo);
    // The dialog gets a pointer to an object on the test's stack and does not own it.
    ventana.Ventana_Busqueda = [&lista] { return &lista; };
    ASSERT_TRUE(ventana.Preparar(Apertura(meEditar)));
    // A window to search exists, so it is the edit mode alone that disables the buttons.
    for (QToolButton* b : ventana.Busqueda) EXPECT_FALSE(b->isEnabled());
    ventana.reject();
  }
  {
    TFormEditarTarea ventana(*modulo);
    // The opposite case: the mode is right, but there is no window to send the search to.
    ventana.Ventana_Busqueda = [] { return nullptr; };
    ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
    for (QToolButton* b : ventana.Busqueda) EXPECT_FALSE(b->isEnabled());
  }
  TFormEditarTarea ventana(*modulo);
  ventana.Ventana_Busqueda = [&lista] { return &lista; };
  ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
  for (QToolButton* b : ventana.Busqueda) EXPECT_TRUE(b->isEnabled());
  // Each click sends one message, in the order of the array: search with 0, search with 1, then
  // locate.
  for (QToolButton* b : ventana.Busqueda) b->click();
  ASSERT_EQ(lista.mensajes.size(), 3u);
  EXPECT_EQ(lista.mensajes[0], (tMensajeVentana{wmBuscarTexto, 0, 0}));
  EXPECT_EQ(lista.mensajes[1], (tMensajeVentana{wmBuscarTexto, 1, 0}));
  EXPECT_EQ(lista.mensajes[2], (tMensajeVentana{wmLocalizarRegistro, 0, 0}));
  // The dialog was opened on the first task, so showing the last one proves that it reloaded after
  // the searches.
  EXPECT_EQ(ventana.EdDescripcion->text().toStdString(), ultima);
  Capturar(ventana, "editor_tarea_ver_buscar");
}

TEST_F(FormEditarTareaPrueba, TheDialogKeepsItsBoundsOnlyWhenAsked) {
  Guardar_Periodica();
  Config().Fijar(cfg::PosicionVentanas, true);
  {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
    ventana.show();
    ventana.setGeometry(40, 50, 720, 640);
    QApplication::processEvents();
    // Closing is the moment at which the bounds are stored.
    ventana.reject();
  }
  const trPosVentana guardada = Config().Leer(cfg::PosEditarTarea);
  ASSERT_TRUE(Posicion_Guardada(guardada));
  EXPECT_EQ(guardada.Width, 720);
  EXPECT_EQ(guardada.Height, 640);
  {
    // A new dialog, so the size of 720 x 640 can come only from Config().
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
    ventana.show();
    QApplication::processEvents();
    EXPECT_EQ(ventana.size(), QSize(720, 640));
    ventana.reject();
  }
  // With the option off nothing is stored.
  Config().Fijar(cfg::PosicionVentanas, false);
  {
    TFormEditarTarea ventana(*modulo);
    ASSERT_TRUE(ventana.Preparar(Apertura(meVer)));
    ventana.show();
    // A size unlike the stored one, so that writing it by mistake would show as 800 in the last
    // check.
    ventana.resize(800, 700);
    QApplication::processEvents();
    ventana.reject();
  }
  // Still 720: the earlier value is neither overwritten nor erased.
  EXPECT_EQ(Config().Leer(cfg::PosEditarTarea).Width, 720);
}

TEST_F(FormEditarTareaPrueba, TheRecurrencePageComposesItsRules) {
  // The page works alone, without the dialog or an open task.
  TEditorRecurrencia pagina;
  // An untouched page means no recurrence and composes an empty rule, not one with default parts.
  EXPECT_EQ(Componer_Regla(pagina.Modelo()), "");
  EXPECT_EQ(pagina.Intervalo->value(), 1);
  // In turn: every second day for three times; Monday to Friday; the third Friday of each month;
  // the first Saturday and first Sunday of January and December; Sundays until the end of 2024.
  // The text must come back identical, so the parts are in the order in which Componer_Regla
  // writes them.
  const char* reglas[] = {"RRULE:FREQ=DAILY;COUNT=3;INTERVAL=2", "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
                          "RRULE:FREQ=MONTHLY;BYDAY=3FR", "RRULE:FREQ=YEARLY;BYMONTH=1,12;BYDAY=1SA,1SU",
                          "RRULE:FREQ=WEEKLY;UNTIL=20241231T235959;BYDAY=SU"};
  for (const char* regla : reglas) {
    // One page takes all the rules in turn, so anything left from the previous one, such as
    // COUNT=3, would spoil the next comparison.
    pagina.Cargar(Leer_Regla(regla));
    EXPECT_EQ(Componer_Regla(pagina.Modelo()), regla);
  }
  pagina.Cargar(Leer_Regla("RRULE:FREQ=MONTHLY;BYDAY=3FR"));
  Capturar(pagina, "pagina_recurrencia");
}

TEST_F(FormEditarTareaPrueba, TheEventTypesWindow) {
  // This fixture does not open the event types table itself, so the list window is built first and
  // kept alive while the dialog edits one of its rows.
  TFormEventosImg ventana(*modulo);
  Capturar(ventana, "tipos_eventos");
  TFormEventosImgEditar dialogo(*modulo);
  // The only check here; without a capture folder the test just shows that both windows can be
  // built and prepared.
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  Capturar(dialogo, "tipo_evento_editar");
  dialogo.reject();
}

}  // namespace
}  // namespace nrv
