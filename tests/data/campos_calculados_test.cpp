// Calculated fields, task texts and colours: the pure rules as tables of
// cases on a fixed date, then the handlers wired to the data module's data
// sets over a database made by the schema builder.
#include "data/campos_calculados.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/memory_dataset.h"
#include "tests/support/test_clock.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;

// The tests hold dates as day counts whose fraction is the time of day, and F builds such values.
// The first tests pass plain task values and a fixed moment to the text and colour rules, so they
// need no database. The later ones use a fixture that creates a database in a temporary folder,
// points the data module at it and sets a test clock to the same moment. They add rows through a
// separate table object, then open the module's data sets and read the calculated fields. The
// final test drives the task handler from an in-memory data set that lacks most of the task's
// fields.
double F(int anio, int mes, int dia, int hora = 0, int minuto = 0) {
  return EncodeDate(anio, mes, dia) + EncodeTime(hora, minuto, 0, 0);
}

// The wall clock at this local date and time.
std::chrono::system_clock::time_point Local(int anio, int mes, int dia, int hora, int minuto) {
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so March 2024 is stored as 124 and
  // 2.
  tm.tm_year = anio - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // or 1 could shift the clock by an hour in some time zones.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Wednesday 13 March 2024, 10:00.
const double kAhora = F(2024, 3, 13, 10, 0);
// Midnight of the same day as kAhora. Adding 1 moves one day on, and adding 0.375 gives 09:00.
const double kHoy = F(2024, 3, 13);

// Records notices instead of showing them. The object installs itself as the global notice service
// for its lifetime and leaves null behind, not the service that was there before, so two of them
// should not overlap. Questions are answered yes.
class AvisosAnotados : public tServicioAvisos {
 public:
  AvisosAnotados() { Fijar_Servicio_Avisos(this); }
  ~AvisosAnotados() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string&, const std::string& texto, int tipo) override { avisos.push_back({texto, tipo}); }
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override { return true; }
  std::vector<std::pair<std::string, int>> avisos;
};

class CamposCalculados : public ::testing::Test {
 protected:
  // The expected texts contain dates such as 13/03/2024, so the date format is set before each
  // test and does not depend on the machine or on an earlier test.
  void SetUp() override { Normalizar_Formato_Fecha(); }
};

// ---- Task texts

TEST_F(CamposCalculados, SituationFollowsStateAndDays) {
  struct Caso {
    const char* nombre;
    tValoresTarea tarea;
    std::optional<int> dias;
    std::string situacion;
  };
  const double ayer = kHoy - 1, manana = kHoy + 1;
  // Days are counted between calendar dates, ignoring the hour, and are negative while the date
  // lies ahead. A start at today + 0.1 (02:24) has passed by 10:00 yet gives 0, and one at today -
  // 3 + 0.9 gives 3 although only about two and a half days have gone by. Pending tasks measure
  // from the expected start, started ones from the expected end, and finished ones compare the
  // real end with the expected end: 28 February against 1 March 2024 is -2, because of the leap
  // day.
  const Caso casos[] = {
      {"pendiente para mañana", {.Estado = 0, .FechaEspIni = manana + 0.4}, -1,
       "Falta 1 día para la fecha de inicio"},
      {"pendiente en cinco días", {.Estado = 0, .FechaEspIni = kHoy + 5}, -5, "Faltan 5 días para la fecha de inicio"},
      {"pendiente hoy, ya pasada la hora", {.Estado = 0, .FechaEspIni = kHoy + 0.1}, 0, "Debería iniciarse hoy"},
      {"pendiente hace tres días", {.Estado = 0, .FechaEspIni = kHoy - 3 + 0.9}, 3,
       "Debería haberse iniciado hace 3 días"},
      {"iniciada, termina en dos días", {.Estado = 1, .FechaEspIni = ayer, .FechaEspFin = kHoy + 2}, -2,
       "Faltan 2 días para la fecha de terminación"},
      {"iniciada, termina hoy", {.Estado = 1, .FechaEspIni = ayer, .FechaEspFin = kHoy + 0.75}, 0,
       "Debería terminar hoy"},
      {"iniciada, debió terminar ayer", {.Estado = 1, .FechaEspIni = ayer - 3, .FechaEspFin = ayer}, 1,
       "Debería haber terminado hace 1 día"},
      {"terminada antes", {.Estado = 2, .FechaEspFin = F(2024, 3, 1, 18, 0), .FechaFin = F(2024, 2, 28, 9, 0)}, -2,
       "Terminada con 2 días de adelanto"},
      {"terminada el día previsto", {.Estado = 2, .FechaEspFin = F(2024, 3, 1, 8, 0), .FechaFin = F(2024, 3, 1, 20, 0)},
       0, "Terminada el día previsto"},
      {"terminada tarde", {.Estado = 2, .FechaEspFin = F(2024, 3, 1), .FechaFin = F(2024, 3, 2)}, 1,
       "Terminada con 1 día de retraso"},
      {"suspendida", {.Estado = 3, .FechaEspIni = ayer}, 1, "Suspendida"},
      {"anulada", {.Estado = 4, .FechaEspIni = manana}, -1, "Anulada"},
      {"suspendida con el bit alto", {.Estado = 0x83, .FechaEspIni = ayer}, std::nullopt, "Suspendida"},
      {"pendiente sin fecha prevista", {.Estado = 0}, std::nullopt, ""},
      {"terminada sin fecha real", {.Estado = 2, .FechaEspFin = ayer}, std::nullopt, ""},
      {"estado desconocido", {.Estado = 9, .FechaEspIni = ayer}, std::nullopt, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const tTextosTarea textos = Textos_Tarea(c.tarea, kAhora);
    // Days and text are checked separately because they can part: state 0x83 still reads as
    // suspended but has no day count, while plain state 3 has one.
    EXPECT_EQ(textos.Dias, c.dias);
    EXPECT_EQ(textos.sSituacion, c.situacion);
  }
}

TEST_F(CamposCalculados, PaceOfAStartedTaskComparesProgressWithTheCalendar) {
  struct Caso {
    int estado;
    int porcentaje;
    std::string ritmo;
  };
  // Expected from five days ago to five days ahead: today is the halfway point.
  const Caso casos[] = {{1, 50, "Avanza según lo previsto"}, {1, 20, "Retrasada 3 días"},
                        {1, 80, "Adelantada 3 días"},         {1, 60, "Adelantada 1 día"},
                        {1, 0, "Retrasada 5 días"},           {0, 50, ""},
                        {2, 50, ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.estado) + " " + std::to_string(c.porcentaje));
    // The expected span is ten days, so each 10% of progress is worth one day. At 20% the task has
    // done two days' work when five were due, hence three days behind; at 80% it is three days
    // ahead. States other than started have no pace text, as the rows for 0 and 2 show.
    const tValoresTarea tarea{.Estado = c.estado, .PorcHecho = c.porcentaje, .FechaEspIni = kHoy - 5,
                              .FechaEspFin = kHoy + 5};
    EXPECT_EQ(Textos_Tarea(tarea, kAhora).sRitmoIniciada, c.ritmo);
  }
}

TEST_F(CamposCalculados, NamesDurationsAndDateOfATask) {
  // The key date is deliberately a day later than the expected start, so the date text below shows
  // which of the two it was taken from.
  tValoresTarea iniciada{.Estado = 1, .Tipo = 0, .Prioridad = 2, .PorcHecho = 40, .FechaClave = kHoy,
                         .FechaEspIni = F(2024, 3, 12, 9, 0), .FechaEspFin = F(2024, 3, 12, 11, 30),
                         .FechaIni = kAhora - 1 - 1.0 / 24};
  tTextosTarea textos = Textos_Tarea(iniciada, kAhora);
  EXPECT_EQ(textos.sEstado, "Iniciada 40%");
  EXPECT_EQ(textos.sPrioridad, "Alta");
  EXPECT_EQ(textos.sTipo, "Única");
  EXPECT_EQ(textos.sDuracionPrevista, "2 h 30 min");
  // The task has no real end yet, so its duration runs up to the given moment: it began one day
  // and one hour before kAhora.
  EXPECT_EQ(textos.sDuracionReal, "1 día 1 h");
  // This is FechaClave, the 13th, and not FechaEspIni, which is the 12th.
  EXPECT_EQ(textos.sFechaEspIni, "13/03/2024 Miércoles");
  EXPECT_EQ(textos.sPeriodo, "");  // one-off

  tValoresTarea terminada{.Estado = 2, .Prioridad = 7, .FechaIni = F(2024, 3, 1, 9, 0),
                          .FechaFin = F(2024, 3, 4, 9, 0)};
  textos = Textos_Tarea(terminada, kAhora);
  EXPECT_EQ(textos.sEstado, "Terminada");
  // Once finished, the duration is the real end minus the real start, 1 March to 4 March at the
  // same hour, and the current moment no longer counts.
  EXPECT_EQ(textos.sDuracionReal, "3 días");
  EXPECT_EQ(textos.sPrioridad, "");  // outside the list
  // A pending task shows no real duration even when a start date is stored.
  EXPECT_EQ(Textos_Tarea({.Estado = 0, .FechaIni = kHoy - 2}, kAhora).sDuracionReal, "");
  // The high bit is dropped before the state is named: 0x84 reads as 4.
  EXPECT_EQ(Textos_Tarea({.Estado = 0x84}, kAhora).sEstado, "Anulada");

  tValoresTarea periodica{.Estado = 0, .Tipo = 1, .Recurrencia = "RRULE:FREQ=WEEKLY"};
  textos = Textos_Tarea(periodica, kAhora);
  EXPECT_EQ(textos.sTipo, "Periódica");
  EXPECT_EQ(textos.sPeriodo, "1 Semana");
  EXPECT_EQ(textos.sFinRecurrencia, "Ilimitado");
}

TEST_F(CamposCalculados, RecurrenceTexts) {
  struct Caso {
    const char* regla;
    std::string periodo, fin;
  };
  // A missing INTERVAL counts as 1, the parts may come in either order, and what follows the #
  // sign changes neither text. The occurrence count keeps its plural even for 1. A rule with both
  // COUNT and UNTIL is rejected like one with an unknown frequency: the period reads Error and the
  // end text stays empty.
  const Caso casos[] = {
      {"", "", ""},
      {"RRULE:FREQ=WEEKLY", "1 Semana", "Ilimitado"},
      {"RRULE:FREQ=HOURLY;INTERVAL=2", "2 Horas", "Ilimitado"},
      {"RRULE:FREQ=DAILY;COUNT=10;INTERVAL=3", "3 Días", "10 ocurrencias"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20241231T103000", "1 Mes", "Hasta 31/12/2024 10:30"},
      {"RRULE:FREQ=YEARLY;COUNT=1#EXDATES:20250101T100000/20250101T110000", "1 Año", "1 ocurrencias"},
      {"RRULE:FREQ=NUNCA", "Error", ""},
      {"RRULE:FREQ=DAILY;COUNT=2;UNTIL=20241231T103000", "Error", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.regla);
    EXPECT_EQ(Texto_Periodo_Regla(c.regla), c.periodo);
    EXPECT_EQ(Texto_Fin_Regla(c.regla), c.fin);
  }
}

// ---- Colours

TEST_F(CamposCalculados, ColourOfATask) {
  struct Caso {
    const char* nombre;
    tValoresTarea tarea;
    uint32_t color;
  };
  const double ayer = kHoy - 1, manana = kHoy + 1;
  // Without an expected start the result is 0, whatever the state. A finished task compares its
  // real end with the expected one, and the unknown state 9 gives the same colour as a late
  // finished task. For open tasks a passed end outranks a passed start, and for a started task a
  // passed start alone does not count as late.
  const Caso casos[] = {
      {"sin fecha prevista", {.Estado = 1}, 0x000000},
      {"iniciada, fin pasado", {.Estado = 1, .FechaEspIni = ayer - 2, .FechaEspFin = ayer}, 0x0000FF},
      {"iniciada, fin hoy", {.Estado = 1, .FechaEspIni = ayer - 2, .FechaEspFin = kHoy}, 0x800000},
      {"terminada tarde", {.Estado = 2, .FechaEspIni = ayer - 9, .FechaEspFin = ayer - 5, .FechaFin = ayer}, 0x000080},
      {"terminada a tiempo", {.Estado = 2, .FechaEspIni = ayer - 9, .FechaEspFin = ayer, .FechaFin = ayer}, 0x800000},
      {"estado fuera de la lista, tarde", {.Estado = 9, .FechaEspIni = ayer - 9, .FechaEspFin = ayer - 5,
                                           .FechaFin = ayer}, 0x000080},
      {"pendiente, fin pasado", {.Estado = 0, .FechaEspIni = ayer - 3, .FechaEspFin = ayer}, 0x0000FF},
      {"suspendida, inicio pasado", {.Estado = 3, .FechaEspIni = ayer, .FechaEspFin = manana}, 0x000080},
      {"anulada, por venir", {.Estado = 4, .FechaEspIni = kHoy, .FechaEspFin = manana}, 0x800000},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The moment is almost midnight, yet a task that ends or starts today still counts as on time.
    // That holds only if the comparison uses whole days.
    EXPECT_EQ(Color_Tarea_Valores(c.tarea, kHoy + 0.99), c.color);
  }
}

TEST_F(CamposCalculados, GridColourReadsTheRecordAndIsBlackOnBadValues) {
  // Color_Tarea_Grid receives no date, so the test clock supplies today.
  testing_support::TestClock reloj(Local(2024, 3, 13, 10, 0));
  auto registro = [](TFieldValue estado, TFieldValue ini, TFieldValue fin, TFieldValue finReal) {
    return [=](const std::string& campo) -> TFieldValue {
      if (campo == "Estado") return estado;
      if (campo == "FechaEspIni") return ini;
      if (campo == "FechaEspFin") return fin;
      if (campo == "FechaFin") return finReal;
      throw std::out_of_range(campo);
    };
  };
  EXPECT_EQ(Color_Tarea_Grid(registro(int64_t{0}, kHoy - 3, kHoy - 1, {})), kColorTareaVencida);
  EXPECT_EQ(Color_Tarea_Grid(registro(int64_t{0}, kHoy - 3, kHoy + 1, {})), kColorTareaRetrasada);
  // A null state is not a bad value: it is coloured like an open task. Only the wrong kind of
  // value, as in the next cases, gives black.
  EXPECT_EQ(Color_Tarea_Grid(registro({}, kHoy + 1, kHoy + 2, {})), kColorTareaATiempo);
  EXPECT_EQ(Color_Tarea_Grid(registro(std::string("x"), kHoy - 3, kHoy - 1, {})), 0u);
  EXPECT_EQ(Color_Tarea_Grid(registro(int64_t{0}, std::string("ayer"), kHoy - 1, {})), 0u);
  // The exception of a failed field read must stay inside the function, which answers 0.
  EXPECT_EQ(Color_Tarea_Grid([](const std::string& campo) -> TFieldValue { throw std::out_of_range(campo); }), 0u);
}

// ---- Other records

TEST_F(CamposCalculados, TeamMembersJobLengthsAndClientTowns) {
  // Lines are taken in pairs, name then job, and the pairs are joined by a carriage return. A
  // blank job leaves the bare name, as with Luis in the first case. A final name with no job line
  // after it is left out, as with Eva, and a single line therefore gives an empty text. Both CR LF
  // and a bare LF separate lines.
  const std::pair<std::string, std::string> miembros[] = {
      {"Ana\r\nJefa\r\nLuis\r\n  \r\nEva", "Ana - Jefa\rLuis"},
      {"Ana\r\nJefa\r\n", "Ana - Jefa"},
      {"Ana\nJefa\nLuis", "Ana - Jefa"},
      {"Ana", ""},
      {"", ""},
  };
  for (const auto& [texto, mostrado] : miembros) EXPECT_EQ(Texto_Miembros_Equipo(texto), mostrado) << texto;

  struct Trabajo {
    int d, h, m;
    std::string texto;
  };
  // Days appear only when there are some. Hours and minutes are then left out if both are 0, but
  // without days they stay, so an empty job reads 0h 0m and not an empty text.
  for (const Trabajo& t : {Trabajo{0, 2, 30, "2h 30m"}, Trabajo{0, 0, 0, "0h 0m"}, Trabajo{3, 4, 0, "3 días 4h 0m"},
                           Trabajo{1, 0, 5, "1 días 0h 5m"}, Trabajo{3, 0, 0, "3 días"}})
    EXPECT_EQ(Texto_Duracion_Trabajo(t.d, t.h, t.m), t.texto);

  struct Poblacion {
    std::string codigo;
    int posicion;
    std::optional<std::pair<std::string, std::string>> lineas;
  };
  // Position 0 puts the code before the town, 1 after it, 2 before the province and 3 after it;
  // another position with a code gives no lines. An empty code skips all this, even the check of
  // position 7, and returns both names with their spaces untrimmed.
  const Poblacion poblaciones[] = {
      {"", 7, std::pair{" Getafe", "Madrid "}},
      {" 28901 ", 0, std::pair{"28901 Getafe", "Madrid"}},
      {"28901", 1, std::pair{"Getafe 28901", "Madrid"}},
      {"28901", 2, std::pair{"Getafe", "28901 Madrid"}},
      {"28901", 3, std::pair{"Getafe", "Madrid 28901"}},
      {"28901", 4, std::nullopt},
  };
  for (const Poblacion& p : poblaciones) {
    SCOPED_TRACE(p.posicion);
    const auto lineas = Poblacion_Cliente(p.codigo, " Getafe", "Madrid ", p.posicion);
    // Stops the test on a mismatch, because the comparison below dereferences the expected lines.
    ASSERT_EQ(lineas.has_value(), p.lineas.has_value());
    if (lineas) {
      EXPECT_EQ(std::pair(lineas->CodPoblacion, lineas->CodProvincia), *p.lineas);
    }
  }
}

// ---- The handlers on the module's data sets

class CamposCalculadosModulo : public CamposCalculados {
 protected:
  void SetUp() override {
    // The override hides the base SetUp, so it has to be called here or the date format would not
    // be set.
    CamposCalculados::SetUp();
    carpeta = fs::temp_directory_path() / ("nrv_calculados_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    Crear_Base_Datos_Programa(carpeta.string(), false);
    modulo = std::make_unique<TFormModuloDatos>();
    // The database must exist before the module is pointed at its folder. From here on, data sets
    // opened under the module's database name work in this test's folder.
    modulo->DbBds->SetDirectoryName(carpeta.string());
  }
  void TearDown() override {
    // The module owns data sets that use the engine, so it is destroyed first, then the engine is
    // shut down, and only then are the files removed.
    modulo.reset();
    korvex::components::ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  // Appends a row to a table of the database with the given values; its key.
  int32_t Anadir(const char* tabla, const std::vector<std::pair<const char*, TFieldValue>>& valores) {
    TKORVEXTable t;
    // Using the module's own session and database names makes the row land in the database that
    // the module reads.
    t.SetSessionName(NombreSesionBds);
    t.SetDatabaseName(NombreBaseDatosBds);
    t.SetTableName(tabla);
    t.Open();
    t.Append();
    for (const auto& [campo, valor] : valores) t.FieldByName(campo).SetValue(valor);
    t.Post();
    // A table without an IdRegistro field is allowed; the result is then 0.
    const TField* clave = t.FindField("IdRegistro");
    return clave ? static_cast<int32_t>(clave->AsInteger()) : 0;
  }

  // The same moment as kAhora, so texts calculated by the module can be compared with values
  // derived from that constant.
  testing_support::TestClock reloj{Local(2024, 3, 13, 10, 0)};
  fs::path carpeta;
  std::unique_ptr<TFormModuloDatos> modulo;
};

TEST_F(CamposCalculadosModulo, TaskQueryShowsItsTextsAndClearsThemWhileEdited) {
  Anadir("BdTareas", {{"Descripcion", std::string("Revisar caldera")},
                      {"FechaClave", kHoy + 1}, {"Estado", int64_t{0}}, {"Tipo", int64_t{1}},
                      {"Prioridad", int64_t{1}}, {"FechaEspIni", kHoy + 1 + 0.375}, {"FechaEspFin", kHoy + 1 + 0.5},
                      {"mRecurrenciaBk", std::string("RRULE:FREQ=DAILY;INTERVAL=2;COUNT=5")}});
  Anadir("BdTareas", {{"Descripcion", std::string("Inventario")},
                      {"FechaClave", kHoy - 5}, {"Estado", int64_t{1}}, {"Tipo", int64_t{0}},
                      {"PorcHecho", int64_t{50}}, {"FechaEspIni", kHoy - 5}, {"FechaEspFin", kHoy + 5},
                      {"FechaIni", kAhora - 2}});
  TKORVEXQuery& tareas = *modulo->QryTareas;
  tareas.Open();
  ASSERT_TRUE(tareas.Locate("Descripcion", {std::string("Revisar caldera")}, 0));
  // The count is to the expected start, which is tomorrow.
  EXPECT_EQ(tareas.FieldByName("Dias").AsInteger(), -1);
  EXPECT_EQ(tareas.FieldByName("sSituacion").AsString(), "Falta 1 día para la fecha de inicio");
  EXPECT_EQ(tareas.FieldByName("sEstado").AsString(), "Pendiente");
  EXPECT_EQ(tareas.FieldByName("sTipo").AsString(), "Periódica");
  EXPECT_EQ(tareas.FieldByName("sPrioridad").AsString(), "Normal");
  EXPECT_EQ(tareas.FieldByName("sPeriodo").AsString(), "2 Días");  // from the backup rule
  EXPECT_EQ(tareas.FieldByName("sFinRecurrencia").AsString(), "5 ocurrencias");
  // The fractions 0.375 and 0.5 are 09:00 and 12:00.
  EXPECT_EQ(tareas.FieldByName("sDuracionPrevista").AsString(), "3 h");
  // The pace is null for a task that has not started.
  EXPECT_TRUE(tareas.FieldByName("sRitmoIniciada").IsNull());
  EXPECT_EQ(tareas.FieldByName("sFechaEspIni").AsString(), "14/03/2024 Jueves");
  EXPECT_EQ(TFormModuloDatos::Color_Tarea(tareas), kColorTareaATiempo);

  ASSERT_TRUE(tareas.Locate("Descripcion", {std::string("Inventario")}, 0));
  EXPECT_EQ(tareas.FieldByName("sEstado").AsString(), "Iniciada 50%");
  EXPECT_EQ(tareas.FieldByName("sRitmoIniciada").AsString(), "Avanza según lo previsto");
  EXPECT_EQ(tareas.FieldByName("sDuracionReal").AsString(), "2 días");
  EXPECT_TRUE(tareas.FieldByName("sPeriodo").IsNull());
  EXPECT_EQ(TFormModuloDatos::Color_Tarea(tareas), kColorTareaATiempo);

  // The clock moves on: the texts follow it when the record is read again.
  reloj.Advance(std::chrono::hours(24 * 6));
  // Six days on it is 19 March, one day after the expected end of kHoy + 5, so both the text and
  // the colour change although no stored value did.
  tareas.Refresh();
  EXPECT_EQ(tareas.FieldByName("sSituacion").AsString(), "Debería haber terminado hace 1 día");
  EXPECT_EQ(TFormModuloDatos::Color_Tarea(tareas), kColorTareaVencida);

  // The handler leaves a record being edited alone.
  tareas.Edit();
  tareas.FieldByName("sSituacion").SetAsString("a mano");
  // Called by hand while the record is in edit state, the handler must not overwrite what was just
  // typed. Cancelling then brings back the calculated text.
  modulo->QryTareasCalcFields(tareas);
  EXPECT_EQ(tareas.FieldByName("sSituacion").AsString(), "a mano");
  tareas.Cancel();
  EXPECT_EQ(tareas.FieldByName("sSituacion").AsString(), "Debería haber terminado hace 1 día");
}

TEST_F(CamposCalculadosModulo, PlannerHintTellsTheTaskItsTeamAndClient) {
  // FechaIniActual equals the start of the item shown first below. That match decides whether an
  // occurrence carries the task's own state or is shown as pending.
  const int32_t id = Anadir(
      "BdTareas", {{"Descripcion", std::string("Revisión")}, {"Estado", int64_t{1}}, {"PorcHecho", int64_t{30}},
                   {"Tipo", int64_t{1}}, {"sNumOT", std::string("OT-12")}, {"FechaEspIni", F(2024, 3, 14, 9, 0)},
                   {"FechaEspFin", F(2024, 3, 14, 11, 0)}, {"FechaIniActual", F(2024, 3, 14, 9, 0)},
                   {"pEquipo", int64_t{1}}, {"pCliente", int64_t{2}}, {"pCreadaPor", int64_t{3}},
                   {"mRecurrencia", std::string("RRULE:FREQ=WEEKLY")}});
  ASSERT_GT(id, 0);
  // The names expected in the hint are read from rows the schema builder has already put in these
  // tables, so the test depends on those keys existing but not on their texts.
  modulo->TblEquipos->Open();
  modulo->QryClientes->Open();
  const auto nombre = [](TDataSet& d, int64_t id) {
    EXPECT_TRUE(d.Locate("IdRegistro", {id}, 0));
    return d.FieldByName("sNombre").AsString();
  };
  const std::string equipo = nombre(*modulo->TblEquipos, 1), creadora = nombre(*modulo->TblEquipos, 3);
  const std::string cliente = nombre(*modulo->QryClientes, 2);

  tItemPlanificador item{F(2024, 3, 14, 9, 0), F(2024, 3, 14, 11, 0), "Revisión", "Llevar llaves", id};
  // An occurrence that starts and ends on the same day shows the date once. The item's own text
  // comes last, after an empty line.
  EXPECT_EQ(modulo->Hint_Tarea_Planificador(item),
            "OT-12 Revisión\rIniciada 30%  14/03/2024 09:00 - 11:00 (2 h)\rPeriódica: 1 Semana\rEquipo: " + equipo +
                "\rCliente: " + cliente + "\rCreada por equipo: " + creadora + "\r\rLlevar llaves");

  // A later occurrence is still to do; this one spans two days and has no text.
  item = {F(2024, 3, 21, 22, 0), F(2024, 3, 22, 1, 30), "Revisión", "", id};
  // The item lasts three and a half hours but the hint still says 2 h, because the duration comes
  // from the task's expected dates. The end gets its own date since it falls on the next day.
  const std::string hint = modulo->Hint_Tarea_Planificador(item);
  EXPECT_EQ(hint.substr(0, hint.find("\rPeriódica")),
            "OT-12 Revisión\rPendiente  21/03/2024 22:00 - 22/03/2024 01:30 (2 h)");

  // Key 0 gives no hint at all. A key with no row still gives the caption and times, with the
  // state and duration left empty.
  EXPECT_EQ(modulo->Hint_Tarea_Planificador({kHoy, kHoy, "Nada", "", 0}), "");
  EXPECT_EQ(modulo->Hint_Tarea_Planificador({kHoy, kHoy, "Otra", "", id + 1}), "Otra\r  13/03/2024 00:00 - 00:00 ()");
}

TEST_F(CamposCalculadosModulo, OtherDataSetsCalculateTheirTexts) {
  // Position 1 places the code after the town. It is set before the clients are opened because the
  // calculated lines depend on it.
  Config().Fijar(cfg::PosCodPostal, 1);
  Anadir("BdClientes", {{"sNombre", std::string("Talleres Ruiz")}, {"mDireccion", std::string("C/ Mayor 3\r\n2º B")},
                        {"sCodigo", std::string("28901")}, {"sPoblacion", std::string("Getafe")},
                        {"sProvincia", std::string("Madrid")}});
  modulo->QryClientes->Open();
  ASSERT_TRUE(modulo->QryClientes->Locate("sNombre", {std::string("Talleres Ruiz")}, 0));
  EXPECT_EQ(modulo->QryClientes->FieldByName("sDireccion").AsString(), "C/ Mayor 3 2º B");
  EXPECT_EQ(modulo->QryClientes->FieldByName("sCodPoblacion").AsString(), "Getafe 28901");
  EXPECT_EQ(modulo->QryClientes->FieldByName("sCodProvincia").AsString(), "Madrid");

  Anadir("BdTrabajos", {{"sNombre", std::string("Poda")}, {"NumDias", int64_t{1}}, {"NumHoras", int64_t{2}},
                        {"Duracion", 1 + 2.0 / 24}});
  modulo->TblTrabajos->Open();
  ASSERT_TRUE(modulo->TblTrabajos->Locate("sNombre", {std::string("Poda")}, 0));
  EXPECT_EQ(modulo->TblTrabajos->FieldByName("sDuracion").AsString(), "1 días 2h 0m");
  // The duration is a number of days: 1 + 2/24 is 1440 + 120 minutes.
  EXPECT_EQ(modulo->TblTrabajos->FieldByName("DuracionMinutos").AsInteger(), 1560);

  // No year is given here, and a null year is shown as applying to all years.
  Anadir("BdFiestas", {{"Mes", int64_t{12}}, {"Dia", int64_t{25}}, {"Fiesta", std::string("Navidad")}});
  Anadir("BdFiestas", {{"Anio", int64_t{2024}}, {"Mes", int64_t{3}}, {"Dia", int64_t{19}},
                       {"Fiesta", std::string("San José")}});
  TKORVEXTable& fiestas = *modulo->TblFiestas;
  fiestas.Open();
  ASSERT_TRUE(fiestas.Locate("Fiesta", {std::string("Navidad")}, 0));
  EXPECT_EQ(fiestas.FieldByName("sAnio").AsString(), "Todos");
  EXPECT_EQ(fiestas.FieldByName("sMes").AsString(), "Diciembre");
  ASSERT_TRUE(fiestas.Locate("Fiesta", {std::string("San José")}, 0));
  EXPECT_EQ(fiestas.FieldByName("sAnio").AsString(), "2024");

  Anadir("BdHistorial", {{"pFuncion", int64_t{3}}, {"pRegistro", int64_t{1}}, {"Fecha", F(2024, 3, 13, 9, 30)},
                         {"mDoc", std::string("/documentos/informe.pdf")}});
  modulo->TblHistorial->Open();
  modulo->TblHistorial->First();
  EXPECT_EQ(modulo->TblHistorial->FieldByName("sFecha").AsString(), "13/03/2024 09:30:00 Miércoles");
  EXPECT_EQ(modulo->TblHistorial->FieldByName("sDoc").AsString(), "/documentos/informe.pdf");

  Anadir("BdEventosImg", {{"sEvento", std::string("Con icono")}, {"Icono", TBytes(300, 7)}});
  TKORVEXTable& eventos = *modulo->TblEventosEdit;
  eventos.Open();
  ASSERT_TRUE(eventos.Locate("sEvento", {std::string("Con icono")}, 0));
  // The field gives the size of the stored icon, 300 bytes, not its contents.
  EXPECT_EQ(eventos.FieldByName("NumBytesIcono").AsInteger(), 300);

  Anadir("BdEquipos", {{"sNombre", std::string("Montaje")}, {"mMiembros", std::string("Ana\r\nJefa\r\nLuis")}});
  modulo->TblEquipos->Open();
  ASSERT_TRUE(modulo->TblEquipos->Locate("sNombre", {std::string("Montaje")}, 0));
  const TField& miembros = modulo->TblEquipos->FieldByName("mMiembros");
  // Luis has no job line, so the display text drops him. An editor filled from this text would
  // lose members.
  EXPECT_EQ(miembros.DisplayText(), "Ana - Jefa");
  EXPECT_EQ(miembros.Text(), "Ana\r\nJefa\r\nLuis");  // what an editor gets stays whole
}

TEST_F(CamposCalculadosModulo, StatisticsPercentagesNeedACountAndABase) {
  TKORVEXTable& estadisticas = *modulo->TblEstadisticas;
  // The statistics table is created here, since it has to exist before it can be opened.
  estadisticas.CreateTable({});
  estadisticas.Open();
  estadisticas.Append();
  estadisticas.FieldByName("NumTareas").SetAsInteger(8);
  estadisticas.FieldByName("NumTareasPendientes").SetAsInteger(2);
  estadisticas.FieldByName("NumTareasIniciadas").SetAsInteger(0);
  estadisticas.FieldByName("NumTareasTerminadas").SetAsInteger(4);
  estadisticas.FieldByName("NumTareasTerminadasOk").SetAsInteger(1);
  estadisticas.FieldByName("NumHorasTareasTerminadas").SetAsInteger(10);
  estadisticas.Post();
  EXPECT_DOUBLE_EQ(estadisticas.FieldByName("NumTareasPendientesPorc").AsFloat(), 25.0);
  EXPECT_DOUBLE_EQ(estadisticas.FieldByName("NumTareasTerminadasPorc").AsFloat(), 50.0);
  // The base is the 4 finished tasks, not all 8: 1 of 4 is 25%. The average below likewise divides
  // 10 hours by those 4.
  EXPECT_DOUBLE_EQ(estadisticas.FieldByName("NumTareasTerminadasOkPorc").AsFloat(), 25.0);
  EXPECT_TRUE(estadisticas.FieldByName("NumTareasIniciadasPorc").IsNull());      // no count
  EXPECT_TRUE(estadisticas.FieldByName("NumTareasIniciadasOkPorc").IsNull());    // no base
  EXPECT_TRUE(estadisticas.FieldByName("NumTareasSuspendidasPorc").IsNull());    // null count
  EXPECT_DOUBLE_EQ(estadisticas.FieldByName("MediaHorasTareasTerminadas").AsFloat(), 2.5);
}

TEST_F(CamposCalculadosModulo, AnUnreadableTaskRecordIsNamedInAWarning) {
  // Must be in place before the record is appended, as the warning is raised during the append.
  AvisosAnotados avisos;
  TMemoryDataSet roto;
  roto.FieldDefs() = {{"Descripcion", ftString, 60}, {"Estado", ftSmallint}};
  roto.AddFieldOfType("Descripcion", ftString, 60);
  roto.AddFieldOfType("Estado", ftSmallint);
  // Being calculated, this field makes the data set fire OnCalcFields. The other fields that the
  // handler reads for a task are absent, which is what makes the reading fail.
  roto.AddFieldOfType("sEstado", ftString, 15).SetFieldKind(fkCalculated);
  roto.OnCalcFields = [this](TDataSet& d) { modulo->QryTareasCalcFields(d); };
  roto.Open();
  roto.AppendRecord({std::string("Tarea rota"), int64_t{0}});
  // Guards the calls to back below, which are undefined on an empty vector.
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_EQ(avisos.avisos.back().first,
            "El registro siguiente puede tener errores graves. Si persiste el error sería conveniente borrarlo: "
            "\r\r\"Tarea rota\"");
  EXPECT_EQ(avisos.avisos.back().second, taAtencion);
}

}  // namespace
}  // namespace nrv
