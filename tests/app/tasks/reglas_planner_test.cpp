// The planners' rules as tables: item colours and fixed flags, the span
// rules by days and by months, team captions and positions, the period
// filter, the relative labels, working hours as rows, the tool-bar actions,
// the task a cell selection creates and the print titles.
#include "app/tasks/reglas_planner.h"

#include <map>

#include <gtest/gtest.h>

#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

const double kHora = 1.0 / 24;
const double kMinuto = 1.0 / 1440;
// Builds a date-time from its parts as a count of days, so F(2025, 3, 1, 10, 30) is that day plus
// 10/24 plus 30/1440.
double F(int a, int m, int d, int h = 0, int mi = 0) { return EncodeDate(a, m, d) + h * kHora + mi * kMinuto; }

// Red is the low byte and blue the high one, so 0xFF0000 is blue and 0x000080 a dark red.
constexpr tColor kFucsia = 0xFF00FF, kVerde = 0x008000, kAzul = 0xFF0000, kGranate = 0x000080;

TEST(ReglasPlanner, StateColoursAndFixedFlags) {
  struct Caso {
    int estado;
    tColor pista;
    bool barra, fijo;
  };
  // States 0 and 1 stay movable, and 2 to 4 are fixed in both position and size. The value 128 + 1
  // must look like state 1: the 128 bit is no part of the state.
  for (const Caso& c : {Caso{0, kFucsia, false, false}, Caso{1, kVerde, true, false}, Caso{2, kAzul, false, true},
                        Caso{3, kGranate, false, true}, Caso{4, kColorNegro, false, true},
                        Caso{128 + 1, kVerde, true, false}}) {
    tAspectoItem item;
    item.PosicionFija = !c.fijo;  // every listed state sets both flags its way
    Colores_Estado_Tarea(c.estado, item);
    EXPECT_EQ(item.ColorPista, c.pista) << c.estado;
    EXPECT_EQ(item.BarraCompletado, c.barra) << c.estado;
    EXPECT_EQ(item.PosicionFija, c.fijo) << c.estado;
    EXPECT_EQ(item.TamanoFijo, c.fijo) << c.estado;
  }
  // An unlisted state such as 7 leaves the item as it came, so the colour and flag set beforehand
  // must survive.
  tAspectoItem otro;
  otro.ColorPista = 0x123456;
  otro.PosicionFija = true;
  Colores_Estado_Tarea(7, otro);
  EXPECT_EQ(otro.ColorPista, 0x123456u);
  EXPECT_TRUE(otro.PosicionFija);
}

TEST(ReglasPlanner, PeriodicOccurrencesOtherThanTheCurrentOneArePendingFixedAndMarked) {
  const double actual = F(2024, 3, 11, 9);
  tContextoItem contexto;
  // Priority 2 gets its own title colour, and any other returns the colour passed in.
  contexto.Color_Prioridad = [](int prioridad, tColor actual) {
    return prioridad == 2 ? tColor{0xDDDDFF} : actual;
  };
  contexto.Icono_Evento = [](int32_t evento) -> std::optional<int> {
    if (evento == 5) return 3;
    return std::nullopt;
  };
  // In order: started, periodic, priority 2, 40 % completed, event type 5, and the start of the
  // current occurrence.
  tFilaItemTarea fila{1, 1, 2, 40, 5, actual};

  tAspectoItem corriente;
  // An item counts as the current occurrence when its start equals the row's, and only then shows
  // the task's real state.
  corriente.Inicio = actual;
  Aplicar_Reglas_Item(fila, contexto, corriente);
  EXPECT_EQ(corriente.ColorPista, kVerde);
  EXPECT_EQ(corriente.ColorPistaSeleccion, kVerde);
  EXPECT_TRUE(corriente.BarraCompletado);
  EXPECT_FALSE(corriente.PosicionFija);
  EXPECT_EQ(corriente.Adjunto, "");
  EXPECT_EQ(corriente.ColorTituloFin, 0xFFFFFFu);  // periodic: gradient to white
  EXPECT_EQ(corriente.ColorTitulo, 0xDDDDFFu);
  EXPECT_EQ(corriente.Imagen, 3);
  EXPECT_EQ(corriente.Completado, 40);

  tAspectoItem siguiente;
  // A week later the start no longer matches, so the same started row is drawn as pending, cannot
  // be moved or resized, and carries the asterisk.
  siguiente.Inicio = actual + 7;
  Aplicar_Reglas_Item(fila, contexto, siguiente);
  EXPECT_EQ(siguiente.ColorPista, kFucsia);
  EXPECT_TRUE(siguiente.PosicionFija);
  EXPECT_TRUE(siguiente.TamanoFijo);
  EXPECT_EQ(siguiente.Adjunto, "*");

  // A single task: no gradient; an unknown event type: no image; a null
  // event keeps the planner's image.
  tAspectoItem unica;
  // The start differs from the row's here too, yet a task that is not periodic has no other
  // occurrences, so no asterisk appears.
  unica.Inicio = actual + 3;
  Aplicar_Reglas_Item({0, 0, 1, 0, 9, actual}, contexto, unica);
  EXPECT_EQ(unica.ColorTituloFin, kColorNinguno);
  EXPECT_EQ(unica.Adjunto, "");
  EXPECT_EQ(unica.Imagen, -1);
  tAspectoItem sinEvento;
  sinEvento.Imagen = 8;
  Aplicar_Reglas_Item({0, 0, 1, 0, std::nullopt, actual}, contexto, sinEvento);
  EXPECT_EQ(sinEvento.Imagen, 8);
}

TEST(ReglasPlanner, DaySpanRule) {
  struct Caso {
    const char* nombre;
    double inicio, fin, primerDia;
    bool fijo;
  };
  // An item is fixed when it lasts more than 24 hours or begins before the first visible day.
  // 22:00 to 02:00 lasts four hours, so it is fixed only when seen from its second day. Exactly 24
  // hours is still movable, but one minute more fixes it even on a page that starts three days
  // earlier.
  const double dia = EncodeDate(2024, 3, 11);
  for (const Caso& c : {
           Caso{"22-02 seen from its second day", dia + 22 * kHora, dia + 1 + 2 * kHora, dia + 1, true},
           Caso{"22-02 seen from its first day", dia + 22 * kHora, dia + 1 + 2 * kHora, dia, false},
           Caso{"1 day and 1 minute", dia + 10 * kHora, dia + 1 + 10 * kHora + kMinuto, dia - 3, true},
           Caso{"exactly 24 hours", dia + 10 * kHora, dia + 1 + 10 * kHora, dia, false},
           Caso{"24 hours ending on the first day", dia - 1 + 10 * kHora, dia + 10 * kHora, dia, true},
           Caso{"within one day", dia + 9 * kHora, dia + 11 * kHora, dia, false},
       }) {
    EXPECT_EQ(Fijo_Por_Dias(c.inicio, c.fin, c.primerDia), c.fijo) << c.nombre;
  }
}

TEST(ReglasPlanner, MonthSpanRuleUsesAbsoluteMonths) {
  struct Caso {
    const char* nombre;
    double inicio, fin;
    int mes, anio;
    bool fijo;
  };
  // An item is fixed when it began before the month shown or crosses more than one month boundary.
  // Months must be counted across years: 20 November to 5 January is two months apart and fixed
  // even in November, while 28 December to 2 January is one apart and movable in December. Month
  // numbers alone would give 1 - 12 = -11.
  for (const Caso& c : {
           Caso{"25 Jan - 3 Feb in February", F(2025, 1, 25), F(2025, 2, 3), 2, 2025, true},
           Caso{"25 Jan - 3 Feb in January", F(2025, 1, 25), F(2025, 2, 3), 1, 2025, false},
           Caso{"20 Nov - 5 Jan in December", F(2024, 11, 20), F(2025, 1, 5), 12, 2024, true},
           Caso{"20 Nov - 5 Jan in November", F(2024, 11, 20), F(2025, 1, 5), 11, 2024, true},
           Caso{"28 Dec - 2 Jan in December", F(2024, 12, 28), F(2025, 1, 2), 12, 2024, false},
           Caso{"28 Dec - 2 Jan in January", F(2024, 12, 28), F(2025, 1, 2), 1, 2025, true},
           Caso{"same month", F(2025, 3, 2), F(2025, 3, 9), 3, 2025, false},
       }) {
    EXPECT_EQ(Fijo_Por_Meses(c.inicio, c.fin, c.mes, c.anio), c.fijo) << c.nombre;
  }
}

TEST(ReglasPlanner, ResourceCaptionsAndPositions) {
  // Twelve team keys, 101 to 112, so the key at index i is 101 + i.
  std::vector<int32_t> lista;
  for (int32_t i = 1; i <= 12; ++i) lista.push_back(100 + i);
  std::map<int32_t, std::string> nombres;
  for (int32_t k : lista) nombres[k] = "Equipo " + std::to_string(k);
  nombres.erase(110);  // deleted after the list was made
  auto nombre = [&](int32_t k) -> std::optional<std::string> {
    auto it = nombres.find(k);
    if (it == nombres.end()) return std::nullopt;
    return it->second;
  };
  // Third column of a page starting at the fifth team: index 6.
  EXPECT_EQ(Nombre_Recurso(lista, 4, 3, nombre, true), "Equipo 107  (7/12)");
  EXPECT_EQ(Nombre_Recurso(lista, 4, 3, nombre, false), "Equipo 107");
  // Column 2 of a page starting at index 8 is index 8 + 2 - 1 = 9, key 110, whose name was erased.
  // Below, 11 + 2 - 1 = 12 is one past the last index. Both give a single space, not an empty
  // caption.
  EXPECT_EQ(Nombre_Recurso(lista, 8, 2, nombre, true), " ");   // team gone
  EXPECT_EQ(Nombre_Recurso(lista, 11, 2, nombre, true), " ");  // past the list

  // Positions count from 0, unlike the caption's columns: 4 + 2 = 6 is key 107, and 10 + 2 = 12
  // falls outside the list.
  EXPECT_EQ(Equipo_De_Posicion(lista, 4, 2), 107);
  EXPECT_EQ(Equipo_De_Posicion(lista, 10, 2), std::nullopt);
  EXPECT_EQ(Posicion_De_Equipo(lista, 4, 107, true), 2);
  // With the last argument false there is no position, even though 107 is in the list.
  EXPECT_EQ(Posicion_De_Equipo(lista, 4, 107, false), std::nullopt);
  // A key missing from the list gives -1 less the page's first index, -1 - 4 = -5, so a caller
  // cannot test for -1 alone.
  EXPECT_EQ(Posicion_De_Equipo(lista, 4, 999, true), -5);
}

TEST(ReglasPlanner, PeriodFilterKeepsTheMainWindowsFilter) {
  // A task belongs to the period if it starts in it, ends in it, or begins before and finishes
  // after it. Without the third part a long task covering the whole period would vanish.
  const std::string periodo =
      "(MinTime between '2024-03-11' and '2024-03-13') or (MaxTime between '2024-03-11' and '2024-03-13') or "
      "((MinTime < '2024-03-11') and (MaxTime > '2024-03-13'))";
  EXPECT_EQ(Filtro_Periodo(F(2024, 3, 11), F(2024, 3, 13), ""), periodo);
  // The 09:00 of the first date is dropped. Both halves need their parentheses: the period is a
  // chain of "or", and a bare "and" would bind to its first term only.
  EXPECT_EQ(Filtro_Periodo(F(2024, 3, 11, 9), F(2024, 3, 13), "pEquipo = 3"), "(pEquipo = 3) and (" + periodo + ")");
}

TEST(ReglasPlanner, RelativeLabels) {
  // Mid-morning on purpose: days are counted by the calendar, not by elapsed time. Midnight of 2
  // March is only 13.5 hours away but still reads as one day.
  const double hoy = F(2025, 3, 1, 10, 30);
  EXPECT_EQ(Texto_Info_Dia(F(2025, 3, 1), hoy), "  (hoy)");
  EXPECT_EQ(Texto_Info_Dia(F(2025, 3, 2), hoy), "  (falta 1 día)");
  EXPECT_EQ(Texto_Info_Dia(F(2025, 2, 27), hoy), "  (hace 2 días)");
  EXPECT_EQ(Texto_Info_Mes(3, 2025, hoy), "  (actual)");
  EXPECT_EQ(Texto_Info_Mes(2, 2025, hoy), "  (hace 1 mes)");
  EXPECT_EQ(Texto_Info_Mes(4, 2025, hoy), "  (falta 1 mes)");
  // The distance runs across the year end: December 2024 is one month before January 2025, and
  // January 2026 is twelve after it, with the verb in the plural.
  EXPECT_EQ(Texto_Info_Mes(12, 2024, F(2025, 1, 15)), "  (hace 1 mes)");
  EXPECT_EQ(Texto_Info_Mes(1, 2026, F(2025, 1, 15)), "  (faltan 12 meses)");
}

TEST(ReglasPlanner, WorkingHoursAsRows) {
  struct Caso {
    int unidad;
    bool solo;
    tFilasHorario filas;
  };
  // With 30-minute rows, 08:00 is row 16 and 18:00 is row 36. The last visible row is inclusive
  // (35, the one from 17:30), whereas the active end is the row after the last. When only working
  // hours are shown, the active start is 0 instead of 16; otherwise the whole day is visible, rows
  // 0 to 47.
  for (const Caso& c : {Caso{30, true, {16, 35, 0, 36}}, Caso{30, false, {0, 47, 16, 36}},
                        Caso{60, true, {8, 17, 0, 18}}, Caso{15, false, {0, 95, 32, 72}}}) {
    const tFilasHorario f = Filas_Horario(8 * kHora, 18 * kHora, c.unidad, c.solo);
    EXPECT_EQ(f.InicioVisible, c.filas.InicioVisible) << c.unidad << c.solo;
    EXPECT_EQ(f.FinVisible, c.filas.FinVisible) << c.unidad << c.solo;
    EXPECT_EQ(f.InicioActivo, c.filas.InicioActivo) << c.unidad << c.solo;
    EXPECT_EQ(f.FinActivo, c.filas.FinActivo) << c.unidad << c.solo;
  }
}

TEST(ReglasPlanner, ToolBarActions) {
  tHechosBotonera h;
  h.Hoy = F(2025, 3, 1, 12);
  // Noon today against a first day at midnight: the "today" action must compare days only, or it
  // would stay enabled on today's page.
  h.PrimerDia = F(2025, 3, 1);
  h.LongitudLista = 12;
  h.EquiposPagina = 3;
  // 9 + 3 reaches the list's 12 teams, so there is no next page.
  h.Primero = 9;  // the last page
  tAccionesBotonera a = Acciones_Botonera_Dia(h);
  EXPECT_FALSE(a.Hoy);
  EXPECT_FALSE(a.EquipoSig);
  EXPECT_TRUE(a.EquipoAnt);
  EXPECT_TRUE(a.IrHoraOcupada);
  h.Primero = 0;
  a = Acciones_Botonera_Dia(h);
  EXPECT_TRUE(a.EquipoSig);
  EXPECT_FALSE(a.EquipoAnt);
  EXPECT_FALSE(a.EquipoCero);
  // A team filter disables paging; a group filter pages through its teams.
  h.Primero = 2;
  // From index 2 there are teams on both sides, so only this switch can turn the paging off.
  h.EquiposHabilitado = false;
  a = Acciones_Botonera_Dia(h);
  EXPECT_FALSE(a.EquipoAnt || a.EquipoSig || a.EquipoCero);
  h.FiltroGrupo = true;
  a = Acciones_Botonera_Dia(h);
  EXPECT_TRUE(a.EquipoAnt && a.EquipoSig && a.EquipoCero);
  h.HorarioTrabajo = true;
  EXPECT_FALSE(Acciones_Botonera_Dia(h).IrHoraOcupada);

  tHechosBotonera m;
  m.Mes = 3, m.Anio = 2025, m.MesHoy = 3, m.AnioHoy = 2025;
  EXPECT_FALSE(Acciones_Botonera_Mes(m).Hoy);
  // The same month of another year is not the current one, so the action becomes available.
  m.Anio = 2024;
  EXPECT_TRUE(Acciones_Botonera_Mes(m).Hoy);
}

TEST(ReglasPlanner, NewTaskOnSelectedCells) {
  const double dia = F(2025, 3, 3);
  // From 23:00 to the end of the day: ends at 23:59 of the same day.
  auto n = Nueva_Tarea_Dia(mpDias, 0, 2, 0, 5, dia + 23 * kHora, dia + 1);
  // The selection ends at the next midnight, which already belongs to another day, so the end is
  // drawn back one minute.
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Equipo, 0);
  EXPECT_NEAR(n->Fin, dia + 23 * kHora + 59 * kMinuto, 1e-9);
  // "Equipos" with 2 days: the third column is the page's third team.
  n = Nueva_Tarea_Dia(mpEquipos, 2, 2, 3, 12, dia + 9 * kHora, dia + 10 * kHora);
  ASSERT_TRUE(n);
  // Equipo is an index in the team list, not a key: first team 3 plus column 2.
  EXPECT_EQ(n->Equipo, 5);
  EXPECT_DOUBLE_EQ(n->Fin, dia + 10 * kHora);
  // "Días por equipo": position 5 of 2 days is the third team.
  n = Nueva_Tarea_Dia(mpDiasPorEquipo, 5, 2, 1, 12, dia, dia + kHora);
  ASSERT_TRUE(n);
  // Each team takes two adjacent columns, so position 5 is team 5 / 2 = 2 of the page, and 1 + 2
  // gives index 3.
  EXPECT_EQ(n->Equipo, 3);
  // 9 + 4 = 13 does not exist in a list of 12, so no task is proposed.
  EXPECT_FALSE(Nueva_Tarea_Dia(mpEquipos, 4, 2, 9, 12, dia, dia + kHora));  // past the list

  // Monthly: three days in the second column of a page starting at F = 4.
  n = Nueva_Tarea_Mes(1, 4, 12, dia, dia + 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Equipo, 5);
  EXPECT_DOUBLE_EQ(n->Inicio, dia);
  // The selection's end is exclusive, but the task stores its last day: three days from the 3rd
  // end on the 5th.
  EXPECT_DOUBLE_EQ(n->Fin, dia + 2);
  EXPECT_FALSE(Nueva_Tarea_Mes(3, 10, 12, dia, dia + 1));
}

TEST(ReglasPlanner, PrintTitles) {
  EXPECT_EQ(Titulo_Impresion_Dia(F(2025, 3, 3), ""), "Planificador diario [Lunes, 3 de Marzo de 2025]");
  // Extra text follows after twenty spaces; when it is empty, no padding is added either.
  EXPECT_EQ(Titulo_Impresion_Dia(F(2025, 3, 3), "Oficina"),
            "Planificador diario [Lunes, 3 de Marzo de 2025]" + std::string(20, ' ') + "Oficina");
  EXPECT_EQ(Titulo_Impresion_Mes(1, 2025, ""), "Planificador mensual [Enero 2025]");
  // The name goes inside the brackets with a colon, and an empty one takes its colon away with it.
  EXPECT_EQ(Titulo_Impresion_Multimes("Tareas", 1, 2025, ""), "Planificador mensual [Tareas: Enero 2025]");
  EXPECT_EQ(Titulo_Impresion_Multimes("", 1, 2025, "X"), "Planificador mensual [Enero 2025]" + std::string(20, ' ') + "X");
}

TEST(ReglasPlanner, OnlyStateLimitedUsersOfTheMultiUserEditionCannotDrag) {
  EXPECT_FALSE(Puede_Arrastrar(true, true, kDerechoSoloEstado, true));
  EXPECT_TRUE(Puede_Arrastrar(false, true, kDerechoSoloEstado, true));
  EXPECT_TRUE(Puede_Arrastrar(true, true, 0x0200, true));
  // Neither of the last two cases has a limiting mask: a false second or fourth argument is enough
  // to refuse the drag, in either edition.
  EXPECT_FALSE(Puede_Arrastrar(true, false, 0, true));
  EXPECT_FALSE(Puede_Arrastrar(false, true, 0, false));
}

TEST(ReglasPlanner, FirstDayOfAMonthAway) {
  // The day of the month plays no part, so neither 20 January nor 31 December can spill into a
  // wrong month, and the year changes with the month.
  EXPECT_DOUBLE_EQ(Primer_Dia_Mes(F(2025, 1, 20), -1), F(2024, 12, 1));
  EXPECT_DOUBLE_EQ(Primer_Dia_Mes(F(2024, 12, 31), 1), F(2025, 1, 1));
}

}  // namespace
}  // namespace nrv
