// The task report dialog over a program database: which tasks each choice
// hands to the reports, the work-order number kept as data, work orders
// marked as printed only after the printer took the job and the user
// confirmed the sheets, the task query put back, and the enabling. With
// NRV_CAPTURAS naming a folder both pages are saved there as pictures.
#include "app/tasks/selec_informe_tareas.h"

#include <set>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/textos_fecha.h"
#include "platform/ui/report/band_report.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

namespace report = platform::ui::report;

const TDateTime kHoy = EncodeDate(2024, 3, 13);  // a Wednesday
// Dates count in days, so an hour is 1/24 and can be added to a date directly.
constexpr double kHora = 1.0 / 24;

// One task to insert. A null work-order number leaves that field unassigned, and the optional
// flags allow three stored states: true, false and null.
struct tAlta {
  tAlta(const char* descripcion, TDateTime inicio, TDateTime fin, int equipo = 1, const char* numOT = nullptr,
        std::optional<bool> noImprimir = false, std::optional<bool> impresa = false)
      : Descripcion(descripcion), Inicio(inicio), Fin(fin), Equipo(equipo), NumOT(numOT), NoImprimir(noImprimir),
        Impresa(impresa) {}
  const char* Descripcion;
  TDateTime Inicio, Fin;
  int Equipo = 1;
  const char* NumOT = nullptr;
  std::optional<bool> NoImprimir = false;  // nullopt: null
  std::optional<bool> Impresa = false;
};

// Each test works on a database holding seven known tasks, with the dialog's contacts with
// preview, printer and user replaced by functions. Those functions record what they receive and
// answer as the members at the end of the class say.
class SelecInforme : public prueba::ModuloConBaseDatos {
 protected:
  SelecInforme() : ModuloConBaseDatos("nrv_informes") {}
  void SetUp() override {
    // Qt widgets need an application object, so it is created before anything else.
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    // Config() is shared by the whole process and the tests change it, so a copy is kept for
    // TearDown to put back.
    configuracion_ = Config();
    modulo->TblParam->Open();
    modulo->TblEquipos->Open();
    modulo->QryClientes->Open();
    // Around Wednesday the 13th: "Antes" ends the day before, "Noche" crosses midnight into the
    // day, "Larga" runs over the whole month and "Mañana" is the day after. "Nula" has null flags
    // and a quote in its number, while the other two each have one flag set.
    for (const tAlta& t : std::initializer_list<tAlta>{
             {"Antes", kHoy - 1 + 8 * kHora, kHoy - 1 + 9 * kHora},
             {"Noche", kHoy - 1 + 20 * kHora, kHoy + 9 * kHora},
             {"Larga", EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31) + 18 * kHora},
             {"Nula", kHoy + 10 * kHora, kHoy + 11 * kHora, 3, "A'1", std::nullopt, std::nullopt},
             {"No imprimir", kHoy + 10 * kHora, kHoy + 11 * kHora, 3, "A2", true, false},
             {"Impresa", kHoy + 12 * kHora, kHoy + 13 * kHora, 2, "A3", false, true},
             {"Mañana", kHoy + 1 + 10 * kHora, kHoy + 1 + 11 * kHora}})
      Alta(t);
    // The query is opened after the inserts, so that it runs over all seven tasks.
    modulo->QryTareas->Open();
    // Today comes with a time of day, so the dialog has to cut it to the date itself.
    servicios.Hoy = [] { return kHoy + 0.4; };
    // Saving does nothing here: the choices can be checked in Config() without writing any
    // settings.
    servicios.Grabar_Config = [] {};
    // Generating the preview gives the document whose texts are searched for tasks. With
    // imprimirDesdeVista on, it also acts as a user who prints from the preview: it generates for
    // the printer and then reports back through impreso, which may be empty.
    servicios.Vista_Previa = [this](report::TBandReport& informe, std::function<void(int, int)> impreso) {
      ++vistas;
      mostradas = Descripciones(informe.Generate(report::TDestination::Preview));
      if (imprimirDesdeVista) {
        informe.Generate(report::TDestination::Printer);
        if (impreso) impreso(0, -1);
      }
    };
    // The result tells the dialog whether the printer took the job, and each test sets it through
    // impresoraAcepta.
    servicios.Imprimir = [this](report::TBandReport& informe) {
      informe.Generate(report::TDestination::Printer);
      return impresoraAcepta;
    };
    servicios.Confirmar_Impresion = [] { return true; };
    // The questions are counted, so a test can show that the user was not asked at all.
    servicios.Confirmar_Hojas_Impresas = [this] {
      ++preguntasHojas;
      return hojasSalieron;
    };
  }
  void TearDown() override {
    // The settings go back before the base class takes the database down.
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }

  void Alta(const tAlta& t) {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    tabla.Append();
    tabla.FieldByName("Descripcion").SetAsString(t.Descripcion);
    tabla.FieldByName("Tipo").SetAsInteger(0);
    tabla.FieldByName("Estado").SetAsInteger(0);
    // The key date holds the day alone, without the hour.
    tabla.FieldByName("FechaClave").SetAsFloat(DateOf(t.Inicio));
    // Expected and current dates get the same values; the period filters look at the current ones.
    for (const char* campo : {"FechaEspIni", "FechaIniActual"}) tabla.FieldByName(campo).SetAsFloat(t.Inicio);
    for (const char* campo : {"FechaEspFin", "FechaFinActual"}) tabla.FieldByName(campo).SetAsFloat(t.Fin);
    tabla.FieldByName("pEquipo").SetAsInteger(t.Equipo);
    if (t.NumOT) tabla.FieldByName("sNumOT").SetAsString(t.NumOT);
    // Clear stores a real null, which is not the same as false: the report rules have to treat
    // both as not set.
    auto logico = [&tabla](const char* campo, std::optional<bool> valor) {
      if (valor) {
        tabla.FieldByName(campo).SetAsBoolean(*valor);
      } else {
        tabla.FieldByName(campo).Clear();
      }
    };
    logico("fNoImprimirOT", t.NoImprimir);
    logico("fOTImprimida", t.Impresa);
    tabla.Post();
    tabla.Close();
  }
  // fOTImprimida of a task as stored ("null", "true", "false").
  std::string Impresa(const char* descripcion) {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    std::string estado = "falta";
    for (tabla.First(); !tabla.Eof(); tabla.Next()) {
      if (tabla.FieldByName("Descripcion").AsString() != descripcion) continue;
      const auto& f = tabla.FieldByName("fOTImprimida");
      estado = f.IsNull() ? "null" : f.AsBoolean() ? "true" : "false";
    }
    tabla.Close();
    return estado;
  }
  // The tasks a report lists: the texts after "Trabajo: ", else the
  // descriptions known to the fixture.
  static std::set<std::string> Descripciones(const report::TReportDocument& documento) {
    std::set<std::string> vistas;
    for (const QString& texto : documento.AllTexts()) {
      const QString nombre = texto.startsWith("Trabajo: ") ? texto.mid(9) : texto;
      for (const char* d : {"Antes", "Noche", "Larga", "Nula", "No imprimir", "Impresa", "Mañana"}) {
        if (nombre == QString::fromUtf8(d)) vistas.insert(d);
      }
    }
    return vistas;
  }
  std::vector<std::string> Avisos() const {
    std::vector<std::string> textos;
    for (const tAviso& a : avisos.avisos) textos.push_back(a.Mensaje.toStdString());
    return textos;
  }
  // Leaves the checked teams as they are; without a number it empties the box, so one typed
  // earlier does not stay.
  void Pagina_OT(TFormSelecInformeTareas& d, tPeriodoOT opcion, const QString& numero = {}) {
    d.PageControl->setCurrentIndex(1);
    d.rbPeriodoOT[opcion]->setChecked(true);
    d.edNumOT->setText(numero);
  }

  tServiciosInformes servicios;
  trConfig configuracion_;
  int vistas = 0;
  std::set<std::string> mostradas;
  // The starting values describe the smooth case: nothing printed from the preview, a printer that
  // accepts, and sheets that came out.
  bool imprimirDesdeVista = false;
  bool impresoraAcepta = true;
  bool hojasSalieron = true;
  int preguntasHojas = 0;
};

TEST_F(SelecInforme, TaskReportTakesTasksThatStartEndOrRunThroughThePeriodAndPutsTheQueryBack) {
  auto& query = *modulo->QryTareas;
  // This filter is there to be found again at the end: the dialog works on the same query, so its
  // SQL is copied before the dialog exists.
  query.SetFilter("Estado = 0");
  query.SetFiltered(true);
  const std::vector<std::string> sql = query.SQL();
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  // The available span matches "Larga", which has the earliest start and the latest end of the
  // seven.
  EXPECT_EQ(dialogo.PanelFechaIni->text(), "01/03/2024");
  EXPECT_EQ(dialogo.PanelFechaFin->text(), "31/03/2024");
  dialogo.rbPeriodo[piHoy]->setChecked(true);
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // "Antes" ended the day before and "Mañana" has not begun. The flags about printing do not
  // matter in this report, so the tasks carrying them are listed.
  EXPECT_EQ(mostradas, (std::set<std::string>{"Noche", "Larga", "Nula", "No imprimir", "Impresa"}));
  // The choices were kept.
  EXPECT_EQ(Config().Leer(cfg::InfTareasPeriodo), piHoy);
  dialogo.rbPeriodo[piSemana]->setChecked(true);
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // The week from the 11th to the 17th touches all seven.
  EXPECT_EQ(mostradas.size(), 7u);
  dialogo.Terminar();
  EXPECT_EQ(query.SQL(), sql);
  EXPECT_EQ(query.Filter(), "Estado = 0");
  EXPECT_TRUE(query.Filtered());
  // Controls must be enabled again too, or the main window would stop following the query.
  EXPECT_FALSE(query.ControlsDisabled());
}

TEST_F(SelecInforme, TheMainWindowsContentFilterStaysInTheReport) {
  // The filter contains an "or", so it also checks that joining it to the period does not let
  // other tasks in.
  modulo->FiltroExternoTareas = "Descripcion = 'Noche' or Descripcion = 'Nula'";
  modulo->Construir_Query_Tareas(*modulo->QryTareas, nullptr);
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  dialogo.rbPeriodo[piSemana]->setChecked(true);
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // By dates alone the week would give all seven tasks, so the two left are the work of the
  // window's filter.
  EXPECT_EQ(mostradas, (std::set<std::string>{"Noche", "Nula"}));
  Pagina_OT(dialogo, poHoy);
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // Today's work orders would also include "Larga" without that filter.
  EXPECT_EQ(mostradas, (std::set<std::string>{"Noche", "Nula"}));
  dialogo.Terminar();
  modulo->FiltroExternoTareas.clear();
}

TEST_F(SelecInforme, ARangeEndingBeforeItStartsIsRefused) {
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  dialogo.rbPeriodo[piRango]->setChecked(true);
  dialogo.Actualizar();
  // Both dates lie inside the available span, 01/03 to 31/03, so only their order is wrong.
  dialogo.eFechaIni->setText("20/03/2024");
  dialogo.eFechaFin->setText("15/03/2024");
  EXPECT_FALSE(dialogo.BtnVisualizarClick(false));
  // The refusal comes before any report is made: no preview was shown.
  EXPECT_EQ(vistas, 0);
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_EQ(Avisos().back(), kFechaFinalMenor);
}

TEST_F(SelecInforme, WorkOrderNumberIsMatchedAsTypedNeverRunAsFilter) {
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  // The null flags count as not set: the task with "A'1" is offered.
  Pagina_OT(dialogo, poNumOT, "A'1");
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  EXPECT_EQ(mostradas, (std::set<std::string>{"Nula"}));
  // A number written to widen the filter finds nothing.
  Pagina_OT(dialogo, poNumOT, "x' or sNumOT <> '");
  // Pasted in unquoted, the text would read sNumOT = 'x' or sNumOT <> '' and list the numbered
  // tasks. As a single literal it equals no stored number.
  EXPECT_FALSE(dialogo.BtnVisualizarClick(false));
  // The count is still the one from the preview before.
  EXPECT_EQ(vistas, 1);
  EXPECT_EQ(Avisos().back(), kSinRegistrosInforme);
  // Today's orders: never those not to be printed or already printed.
  Pagina_OT(dialogo, poHoy);
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // The flags remove "No imprimir" and "Impresa", the dates remove "Antes" and "Mañana". "Noche"
  // stays because it ends today.
  EXPECT_EQ(mostradas, (std::set<std::string>{"Noche", "Larga", "Nula"}));
  // Only the checked teams.
  dialogo.BtnNingunoClick();
  EXPECT_FALSE(dialogo.BtnVisualizar->isEnabled());
  EXPECT_FALSE(dialogo.BtnImprimir->isEnabled());
  dialogo.clbEquipos->item(2)->setCheckState(Qt::Checked);  // Taller, key 3
  EXPECT_TRUE(dialogo.BtnVisualizar->isEnabled());
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // "No imprimir" belongs to the same team, but its flag keeps it out.
  EXPECT_EQ(mostradas, (std::set<std::string>{"Nula"}));
  // No team checked disables the buttons on the work-order page only.
  dialogo.BtnNingunoClick();
  dialogo.PageControl->setCurrentIndex(0);
  EXPECT_TRUE(dialogo.BtnVisualizar->isEnabled());
  dialogo.Terminar();
}

TEST_F(SelecInforme, WorkOrdersAreMarkedOnlyOnceThePrinterTookThemAndTheSheetsCameOut) {
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  Pagina_OT(dialogo, poNumOT, "A'1");
  // The preview alone marks nothing.
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  // The value is still null and not false, so nothing was written to the task.
  EXPECT_EQ(Impresa("Nula"), "null");
  // A job the printer refused (or that was cancelled): nothing marked, nothing asked.
  impresoraAcepta = false;
  // The click returns true even though the printer refused: the result does not say that the
  // orders were printed.
  ASSERT_TRUE(dialogo.BtnVisualizarClick(true));
  EXPECT_EQ(Impresa("Nula"), "null");
  EXPECT_EQ(preguntasHojas, 0);
  // Printed, but the user says the sheets did not come out.
  impresoraAcepta = true;
  hojasSalieron = false;
  ASSERT_TRUE(dialogo.BtnVisualizarClick(true));
  EXPECT_EQ(Impresa("Nula"), "null");
  EXPECT_EQ(preguntasHojas, 1);
  // Printed from the preview and confirmed: marked, and no longer offered.
  hojasSalieron = true;
  imprimirDesdeVista = true;
  // The preview function now prints and calls back, which leads to the question about the sheets
  // and, with its yes, to the mark.
  ASSERT_TRUE(dialogo.BtnVisualizarClick(false));
  EXPECT_EQ(Impresa("Nula"), "true");
  EXPECT_EQ(dialogo.Marcadas(), 1);
  // Only the order that was printed is marked; others that could be printed today stay as they
  // were.
  EXPECT_EQ(Impresa("Noche"), "false");
  // The mark takes the order out of the filter, so the same number now finds no records.
  EXPECT_FALSE(dialogo.BtnVisualizarClick(false));
  EXPECT_EQ(Avisos().back(), kSinRegistrosInforme);
  dialogo.Terminar();
}

TEST_F(SelecInforme, ShowsSavedChoicesOnlyOnceTheTaskListSavedItsOwn) {
  Config().Fijar(cfg::ParamVentanas, true);
  Config().Fijar(cfg::TareasGuardado, 1);
  // The choices are written before the dialog is built, with both settings on that allow them to
  // be read.
  Grabar_Param_Informes(Config(), {.Tipo = 1, .Periodo = piSemana, .Orden = 1, .Pagina = 1, .PeriodoOT = poRango});
  {
    TFormSelecInformeTareas dialogo(*modulo, servicios);
    dialogo.Preparar("", "");
    dialogo.Mostrar();
    EXPECT_EQ(dialogo.PageControl->currentIndex(), 1);
    EXPECT_TRUE(dialogo.rbPeriodo[piSemana]->isChecked());
    EXPECT_TRUE(dialogo.rbPeriodoOT[poRango]->isChecked());
    // The date boxes are enabled through their parent because the saved choice is the range; the
    // number box stays off, as it belongs to another choice.
    EXPECT_TRUE(dialogo.edFechaIniOT->parentWidget()->isEnabled());
    EXPECT_FALSE(dialogo.edNumOT->isEnabled());
    EXPECT_EQ(dialogo.clbEquipos->count(), 4);
    EXPECT_EQ(dialogo.PanelNumEquipos->text(), "4");
    const QString capturas = qEnvironmentVariable("NRV_CAPTURAS");
    if (!capturas.isEmpty()) {
      QDir().mkpath(capturas);
      dialogo.show();
      // The pending events let the window lay itself out and paint before the picture is taken;
      // the same is needed after changing the page.
      QApplication::processEvents();
      dialogo.grab().save(capturas + "/dialogo_orden_trabajo.png");
      dialogo.PageControl->setCurrentIndex(0);
      QApplication::processEvents();
      dialogo.grab().save(capturas + "/dialogo_informe_tareas.png");
      dialogo.hide();
    }
    dialogo.Terminar();
  }
  // With the task list's mark back at 0, the second dialog must open with the defaults: first page
  // and today on both pages.
  Config().Fijar(cfg::TareasGuardado, 0);
  TFormSelecInformeTareas dialogo(*modulo, servicios);
  dialogo.Preparar("", "");
  dialogo.Mostrar();
  EXPECT_EQ(dialogo.PageControl->currentIndex(), 0);
  EXPECT_TRUE(dialogo.rbPeriodo[piHoy]->isChecked());
  EXPECT_TRUE(dialogo.rbPeriodoOT[poHoy]->isChecked());
  dialogo.Terminar();
}

}  // namespace
}  // namespace nrv
