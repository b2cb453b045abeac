// The task rules: the twelve validation rules as one table, the state rules
// and date composition before a post, the state buttons and the captions.
#include "app/tasks/reglas_tarea.h"

#include <functional>

#include <gtest/gtest.h>

#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

// Friday 15 March 2024, 12:00.
const double kHoy = EncodeDate(2024, 3, 15);
// Now is noon, so a case can use hours of the same day on either side of it.
const double kAhora = kHoy + 0.5;

// A task that passes every rule, so a table row has to spoil only what it tests. Its state stays
// at the default, and its team is 1, which differs from the user's team 7 in the rights used
// below.
tDatosTarea Valida() {
  tDatosTarea d;
  d.Descripcion = "Revisar la caldera";
  d.FechaIntro = kHoy;
  d.Equipo = 1;
  d.EspIni = {kHoy, "10:00"};
  d.EspFin = {kHoy, "11:00"};
  return d;
}

// The same task with real dates, 09:00 to 10:30, both before noon. The progress is left unset, so
// the value seen after preparing a post comes from the rules.
tDatosTarea Terminada() {
  tDatosTarea d = Valida();
  d.Estado = etTerminada;
  d.Ini = {kHoy, "09:00"};
  d.Fin = {kHoy, "10:30"};
  return d;
}

class ReglasTarea : public ::testing::Test {
 protected:
  void SetUp() override { Normalizar_Formato_Fecha(); }
};

TEST_F(ReglasTarea, TheTwelveRulesInTheirOrder) {
  // With default rights the rows can use any team without meeting rule 12.
  const tDerechosTarea local{};
  // The mask 0x0004 holds neither of the two bits that open other teams' tasks, 0x0100 for new
  // ones and 0x0200 for edited ones.
  const tDerechosTarea otroEquipo{.Multiusuario = true, .Nueva = true, .EquipoUsuario = 7, .Mascara = 0x0004};
  struct Caso {
    const char* nombre;
    std::function<void(tDatosTarea&)> cambio;
    tDerechosTarea derechos;
    int regla;  // 0 accepted
    const char* mensaje;
    tControlTarea control;
  };
  using C = tControlTarea;
  // Some limits compare days and not instants. An end today at 23:59 passes although now is 12:00,
  // while tomorrow at 00:00 fails. Billing at 0.1 of the day passes although the task ended at
  // 10:30, but 0.9 of the day before fails. The expected dates do compare hours: 09:59 against a
  // 10:00 start fails and 10:00 passes. Each right covers only its own case, so 0x0100 does not
  // allow editing.
  const Caso casos[] = {
      {"valid", [](tDatosTarea&) {}, local, 0, "", C::Ninguno},
      {"no description", [](tDatosTarea& d) { d.Descripcion = ""; }, local, 1, kCampoEnBlanco, C::Descripcion},
      {"blank description", [](tDatosTarea& d) { d.Descripcion = "   "; }, local, 1, kCampoEnBlanco, C::Descripcion},
      {"first rule wins", [](tDatosTarea& d) { d.Descripcion.clear(), d.Equipo.reset(); }, otroEquipo, 1,
       kCampoEnBlanco, C::Descripcion},
      {"no annotation date", [](tDatosTarea& d) { d.FechaIntro.reset(); }, local, 2, kCampoEnBlanco, C::FechaIntro},
      {"no team", [](tDatosTarea& d) { d.Equipo.reset(); }, local, 3, kCampoEnBlanco, C::Equipo},
      {"end before start", [](tDatosTarea& d) { d.EspFin = {kHoy - 1, "11:00"}; }, local, 5, kFinPrevistaAnterior,
       C::FechaEspFin},
      {"end hour before start hour", [](tDatosTarea& d) { d.EspFin.Hora = "09:59"; }, local, 5,
       kFinPrevistaAnterior, C::FechaEspFin},
      {"end equal to start", [](tDatosTarea& d) { d.EspFin.Hora = "10:00"; }, local, 0, "", C::Ninguno},
      {"no end", [](tDatosTarea& d) { d.EspFin = {}; }, local, 0, "", C::Ninguno},
      {"started without start", [](tDatosTarea& d) { d.Estado = etIniciada; }, local, 6, kFaltaFechaInicio,
       C::FechaIni},
      {"started at 100 %",
       [](tDatosTarea& d) { d.Estado = etIniciada, d.Ini = {kHoy, "10:00"}, d.PorcHecho = 100; }, local, 7,
       kPorcentajeNoTerminada, C::PorcHecho},
      {"started at 99 %", [](tDatosTarea& d) { d.Estado = etIniciada, d.Ini = {kHoy, "10:00"}, d.PorcHecho = 99; },
       local, 0, "", C::Ninguno},
      {"finished without end", [](tDatosTarea& d) { d = Terminada(), d.Fin = {}; }, local, 8, kFaltaFechaFin,
       C::FechaFin},
      {"finished before started", [](tDatosTarea& d) { d = Terminada(), d.Fin.Hora = "08:59"; }, local, 9,
       kFinAnterior, C::FechaFin},
      {"finished today at 23:59", [](tDatosTarea& d) { d = Terminada(), d.Fin.Hora = "23:59"; }, local, 0, "",
       C::Ninguno},
      {"finished tomorrow", [](tDatosTarea& d) { d = Terminada(), d.Fin = {kHoy + 1, "00:00"}; }, local, 10,
       kFinFutura, C::FechaFin},
      {"billed the day before", [](tDatosTarea& d) { d = Terminada(), d.FechaFacturacion = kHoy - 1 + 0.9; }, local,
       11, kFacturacionAnterior, C::FechaFacturacion},
      {"billed the same day, earlier", [](tDatosTarea& d) { d = Terminada(), d.FechaFacturacion = kHoy + 0.1; },
       local, 0, "", C::Ninguno},
      {"billing of a pending task is not checked", [](tDatosTarea& d) { d.FechaFacturacion = kHoy - 10; }, local, 0,
       "", C::Ninguno},
      {"new task of another team", [](tDatosTarea&) {}, otroEquipo, 12, kSinPrivilegiosOtrosEquipos, C::Equipo},
      {"new task of another team, right 0x0100", [](tDatosTarea&) {},
       tDerechosTarea{.Multiusuario = true, .Nueva = true, .EquipoUsuario = 7, .Mascara = 0x0100}, 0, "", C::Ninguno},
      {"edited task of another team, only 0x0100", [](tDatosTarea&) {},
       tDerechosTarea{.Multiusuario = true, .Nueva = false, .EquipoUsuario = 7, .Mascara = 0x0100}, 12,
       kSinPrivilegiosOtrosEquipos, C::Equipo},
      {"edited task of another team, right 0x0200", [](tDatosTarea&) {},
       tDerechosTarea{.Multiusuario = true, .Nueva = false, .EquipoUsuario = 7, .Mascara = 0x0200}, 0, "", C::Ninguno},
      {"own team, no rights", [](tDatosTarea& d) { d.Equipo = 7; }, otroEquipo, 0, "", C::Ninguno},
  };
  for (const Caso& c : casos) {
    // Each row starts from a fresh task, because both the row's change and the validation may
    // write to it.
    tDatosTarea d = Valida();
    c.cambio(d);
    const auto fallo = Validar_Tarea(d, c.derechos, kAhora);
    if (c.regla == 0) {
      // The streamed text is evaluated only when the expectation fails, and then fallo holds a
      // value, so reading its rule is valid.
      EXPECT_FALSE(fallo) << c.nombre << ": rule " << fallo->Regla;
      continue;
    }
    // This has to be an ASSERT: the lines after it dereference fallo.
    ASSERT_TRUE(fallo) << c.nombre;
    EXPECT_EQ(fallo->Regla, c.regla) << c.nombre;
    EXPECT_EQ(fallo->Mensaje, c.mensaje) << c.nombre;
    EXPECT_EQ(fallo->Control, c.control) << c.nombre;
  }
}

TEST_F(ReglasTarea, AnEmptyExpectedStartBecomesNowAndFailingControlsNameTheirPage) {
  tDatosTarea d = Valida();
  d.EspIni = {};
  d.EspFin = {};
  // Validation completes the task in place. 14.25 / 24 is a quarter past two, so the empty start
  // becomes today at "14:15", with the day and the hour kept apart.
  EXPECT_FALSE(Validar_Tarea(d, {}, kHoy + 14.25 / 24));
  EXPECT_EQ(d.EspIni.Fecha, kHoy);
  EXPECT_EQ(d.EspIni.Hora, "14:15");
  // The page tells which tab holds the control that failed.
  EXPECT_EQ(Pagina_Control(tControlTarea::Equipo), tPaginaTarea::Descripcion);
  EXPECT_EQ(Pagina_Control(tControlTarea::FechaIntro), tPaginaTarea::Descripcion);
  EXPECT_EQ(Pagina_Control(tControlTarea::PorcHecho), tPaginaTarea::Planificacion);
  EXPECT_EQ(Pagina_Control(tControlTarea::FechaFacturacion), tPaginaTarea::Planificacion);
}

TEST_F(ReglasTarea, HoursAndDateComposition) {
  // Surrounding spaces and a one-digit hour are accepted; the blank mask and an empty text are not
  // hours.
  EXPECT_TRUE(Es_Hora_Valida("10:00"));
  EXPECT_TRUE(Es_Hora_Valida(" 9:05 "));
  EXPECT_FALSE(Es_Hora_Valida("  :  "));
  EXPECT_FALSE(Es_Hora_Valida("25:00"));
  EXPECT_FALSE(Es_Hora_Valida(""));
  const double ocho = 8.0 / 24, dieciocho = 18.0 / 24;
  // The third argument is the hour used when the text is not valid. Any time already in the date
  // is dropped: kHoy + 0.7 with "xx" gives kHoy at 18:00, not 0.7 plus 18 hours.
  EXPECT_DOUBLE_EQ(Componer_Fecha(kHoy, "10:30", ocho), kHoy + 10.5 / 24);
  EXPECT_DOUBLE_EQ(Componer_Fecha(kHoy, "  :  ", ocho), kHoy + ocho);
  EXPECT_DOUBLE_EQ(Componer_Fecha(kHoy + 0.7, "xx", dieciocho), kHoy + dieciocho);
  // Instante has no default hour to fall back on: a bad hour means midnight, and no date at all
  // gives 0.
  EXPECT_EQ((tFechaHora{kHoy, "bad"}).Instante(), kHoy);
  EXPECT_EQ((tFechaHora{}).Instante(), 0);
}

TEST_F(ReglasTarea, PreparingAPostAppliesTheStateAndCompletesTheDates) {
  // Sixty default minutes and a working day from 8:00 to 18:00; the hours are fractions of a day.
  const tParametrosTarea p{.MinutosTarea = 60, .HoraIniTrabajo = 8.0 / 24, .HoraFinTrabajo = 18.0 / 24};
  const double hora = 1.0 / 24;
  {  // No expected end: start plus the default minutes.
    tDatosTarea d = Valida();
    d.EspFin = {};
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_DOUBLE_EQ(*f.EspIni, kHoy + 10 * hora);
    EXPECT_DOUBLE_EQ(*f.EspFin, kHoy + 11 * hora);
  }
  {  // A job of half a day.
    tDatosTarea d = Valida();
    d.EspFin = {};
    tParametrosTarea conTrabajo = p;
    conTrabajo.DuracionTrabajo = 0.5;
    // The job's duration is in days and goes before the default minutes: 10:00 plus 0.5 is 22:00,
    // where the 60 minutes would give 11:00.
    EXPECT_DOUBLE_EQ(*Preparar_Fechas(d, conTrabajo).EspFin, kHoy + 22 * hora);
  }
  {  // Invalid hours take the working day.
    tDatosTarea d = Valida();
    d.EspIni.Hora = d.EspFin.Hora = "  :  ";
    // The end still has its date, so it takes the closing hour, 18:00, and is not worked out as
    // the start plus 60 minutes.
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_DOUBLE_EQ(*f.EspIni, kHoy + 8 * hora);
    EXPECT_DOUBLE_EQ(*f.EspFin, kHoy + 18 * hora);
  }
  {  // Suspended: real dates and progress go.
    tDatosTarea d = Terminada();
    d.Estado = etSuspendida;
    d.PorcHecho = 40;
    // The three values were set before the call, so finding them empty shows that the state
    // removed them.
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_FALSE(f.Ini);
    EXPECT_FALSE(f.Fin);
    EXPECT_FALSE(f.PorcHecho);
  }
  {  // Started: the end goes, the progress becomes 0.
    tDatosTarea d = Terminada();
    d.Estado = etIniciada;
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_TRUE(f.Ini);
    EXPECT_FALSE(f.Fin);
    EXPECT_EQ(f.PorcHecho, 0);
  }
  {  // Finished without a start: the end's date and hour; equal real dates
     // with a valid start hour move the end.
    tDatosTarea d = Terminada();
    d.Ini = {};
    // The start is taken from the end, 10:30, which makes both equal. As that hour is valid, the
    // start stays and the end moves 60 minutes on, to 11:30.
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_EQ(f.PorcHecho, 100);
    EXPECT_DOUBLE_EQ(*f.Ini, kHoy + 10.5 * hora);
    EXPECT_DOUBLE_EQ(*f.Fin, kHoy + 11.5 * hora);
  }
  {  // Equal real dates without a valid start hour move the start.
    tDatosTarea d = Terminada();
    d.Ini = {kHoy, ""};
    d.Fin = {kHoy, "08:00"};
    // Without an hour the start takes the opening one, 8:00, and so equals the end. That hour was
    // not typed, so here the end is kept and the start goes back 60 minutes, to 7:00.
    const tFechasTarea f = Preparar_Fechas(d, p);
    EXPECT_DOUBLE_EQ(*f.Ini, kHoy + 7 * hora);
    EXPECT_DOUBLE_EQ(*f.Fin, kHoy + 8 * hora);
  }
}

TEST_F(ReglasTarea, StateButtonsFillTheRealDates) {
  const tParametrosTarea p{.MinutosTarea = 60};
  tDatosTarea iniciada = Valida();
  iniciada.Estado = etIniciada;
  // The real start copies the expected one, 10:00, and not the current time, 12:00.
  Aplicar_Boton_Estado(iniciada, p, kAhora);
  EXPECT_EQ(iniciada.Ini.Fecha, kHoy);
  EXPECT_EQ(iniciada.Ini.Hora, "10:00");

  tDatosTarea terminada = Valida();
  terminada.Estado = etTerminada;
  // With the end hour empty, 23:30 plus 60 minutes would be 00:30 of the next day.
  terminada.EspIni.Hora = "23:30";
  terminada.EspFin.Hora = "";
  Aplicar_Boton_Estado(terminada, p, kAhora);
  // An hour past the start falls on the next day: the end hour is 23:59.
  EXPECT_EQ(terminada.EspFin.Hora, "23:59");
  // The real dates are copied after the expected end is completed, so the real end also gets the
  // capped hour.
  EXPECT_EQ(terminada.Ini.Hora, "23:30");
  EXPECT_EQ(terminada.Fin.Fecha, kHoy);
  EXPECT_EQ(terminada.Fin.Hora, "23:59");

  tDatosTarea sinFechas = Valida();
  sinFechas.EspIni = {};
  sinFechas.EspFin = {};
  sinFechas.Estado = etTerminada;
  // With nothing expected, now serves as the start: 12:00, and 13:00 after the default 60 minutes.
  // The expected dates are filled in as well as used.
  Aplicar_Boton_Estado(sinFechas, p, kAhora);
  EXPECT_EQ(sinFechas.EspIni.Fecha, kHoy);
  EXPECT_EQ(sinFechas.EspIni.Hora, "12:00");
  EXPECT_EQ(sinFechas.EspFin.Hora, "13:00");
}

TEST_F(ReglasTarea, Captions) {
  // The three flags after the mode mark a copy, an exception to a periodic task, and editing the
  // state only. When a copy is also an exception, the exception decides the caption.
  EXPECT_EQ(Titulo_Editor_Tarea(meVer, false, false, false), "Ver tareas");
  EXPECT_EQ(Titulo_Editor_Tarea(meEditar, false, false, false), "Editar tarea");
  EXPECT_EQ(Titulo_Editor_Tarea(meEditar, false, false, true), "Editar tarea (sólo el estado)");
  EXPECT_EQ(Titulo_Editor_Tarea(meAnadir, false, false, false), "Añadir tarea");
  EXPECT_EQ(Titulo_Editor_Tarea(meAnadir, true, false, false), "Copiar tarea");
  EXPECT_EQ(Titulo_Editor_Tarea(meAnadir, true, true, false), "Añadir tarea (excepción a tarea periódica)");
  EXPECT_EQ(Titulo_Editor_Tarea(meEliminar, false, false, false), "Eliminar tarea");
}

}  // namespace
}  // namespace nrv
