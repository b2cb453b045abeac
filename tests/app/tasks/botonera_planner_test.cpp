// The planners' tool bars against a recording planner: the first show with
// and without saved settings, working hours, navigation labels, team paging
// and filters, a new task on selected cells, printing and saved settings.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "app/tasks/botonera_planner.h"
#include "app/tasks/botonera_planner_dia.h"
#include "app/tasks/botonera_planner_mes.h"
#include "data/config.h"
#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

// A TDateTime counts days, so an hour is 1/24 and hoy + 9.5 * kHora is 09:30 of that day.
const double kHora = 1.0 / 24;

// Keeps what the bar sets in plain fields for the tests to read, and answers the bar's questions
// from the same fields. Several start at values that the first run must change, such as ancho 120,
// base -1 and redimensionables true, so a matching check proves that the bar set them.
class tPlanificadorFalso : public iPlanificadorBotonera {
 public:
  void Desvincular_Fuente() override { vinculada = false; }
  void Vincular_Fuente() override { vinculada = true; }
  // Counts the times the source is switched on, not off; the tests take each one as a reading of
  // the items.
  void Activar_Fuente(bool a) override {
    activa = a;
    if (a) ++lecturas;
  }
  bool Fuente_Activa() override { return activa; }
  void Fijar_Dia(TDateTime d) override { dia = d; }
  void Fijar_Dias(int d) override { dias = d; }
  void Fijar_Mes(int m, int a) override { mes = m, anio = a; }
  void Fijar_Recursos(int r) override { recursos = r; }
  void Fijar_Modo(int m) override { modo = m; }
  // Goes up here and down in Terminar_Actualizacion, so it must be back at 0 after a bar
  // operation. Any other value means a begin without its end, or the reverse.
  void Iniciar_Actualizacion() override { ++actualizando; }
  void Terminar_Actualizacion() override { --actualizando; }
  void Autoajustar_Cabecera(bool) override {}
  void Limpiar_Grupos_Cabecera() override {}
  void Refrescar() override { ++refrescos; }
  int Unidad() override { return unidad; }
  void Fijar_Unidad(int u) override { unidad = u; }
  void Fijar_Filas(const tFilasHorario& f) override { filas = f; }
  void Escalar_Altura(bool a) override { escalar = a; }
  int Ancho_Posicion() override { return ancho; }
  void Fijar_Ancho_Posicion(int a) override { ancho = a; }
  void Posiciones_Redimensionables(bool s) override { redimensionables = s; }
  void Mostrar_Pie(bool v) override { pie = v; }
  void Fijar_Base_Ocupacion(int b) override { base = b; }
  int Fila_Superior() override { return filaSuperior; }
  void Fijar_Fila_Superior(int f) override { filaSuperior = f; }
  std::vector<TDateTime> Inicios_Items() override { return inicios; }
  // An empty optional means that no cells are selected. Limpiar_Seleccion empties it, which lets
  // the tests see that the bar dropped the selection after making a task.
  std::optional<tSeleccionCeldas> Seleccion() override { return seleccion; }
  void Limpiar_Seleccion() override { seleccion.reset(); }
  bool Seleccionar_Item(const std::string& clave) override {
    seleccionado = clave;
    return true;
  }
  void Deseleccionar() override { seleccionado.clear(); }
  void Imprimir(const tImpresionPlanner& i) override { impresiones.push_back(i); }

  bool vinculada = true, activa = false, escalar = false, redimensionables = true, pie = false;
  int lecturas = 0, refrescos = 0, actualizando = 0;
  TDateTime dia = 0;
  int dias = 0, mes = 0, anio = 0, recursos = 0, modo = -1, unidad = 15, ancho = 120, base = -1, filaSuperior = 0;
  tFilasHorario filas;
  std::vector<TDateTime> inicios;
  std::optional<tSeleccionCeldas> seleccion;
  std::string seleccionado;
  std::vector<tImpresionPlanner> impresiones;
};

// Holds the last value the bar showed for each control. The monthly bar is tested with it too,
// since both take the same view interface.
class tVistaDiaFalsa : public iVistaBotonera {
 public:
  void Mostrar_Fecha(TDateTime f) override { fecha = f; }
  void Mostrar_Info(const std::string& t) override { info = t; }
  void Mostrar_Dias(int d) override { dias = d; }
  void Mostrar_Equipos(int e) override { equipos = e; }
  void Habilitar_Equipos(bool h) override { equiposHabilitado = h; }
  void Mostrar_Modo(int m) override { modo = m; }
  void Fijar_Acciones(const tAccionesBotonera& a) override { acciones = a; }
  void Marcar(tConmutador c, bool m) override { marcas[c] = m; }
  // Gives back the answer set by the test and keeps the title asked with. Until a test sets one
  // the answer is empty, so no date is chosen.
  std::optional<TDateTime> Pedir_Fecha(TDateTime, const std::string& t) override {
    tituloCalendario = t;
    return respuestaCalendario;
  }
  void Fijar_Nuevo_Item(const std::string& t, const std::string&) override { nuevoItem = t; }

  TDateTime fecha = 0;
  std::string info, tituloCalendario, nuevoItem;
  int dias = 0, equipos = 0, modo = -1;
  bool equiposHabilitado = true;
  tAccionesBotonera acciones;
  std::map<tConmutador, bool> marcas;
  std::optional<TDateTime> respuestaCalendario;
};

// The bar gets pointers to the members of this fixture, so a test can change lista or the
// planner's selection under a living bar and the next call sees it. Teams are told apart by key
// (101 to 112) and by position (0 to 11).
class BotoneraPlannerDia : public ::testing::Test {
 protected:
  void SetUp() override {
    Normalizar_Formato_Fecha();
    config.Poner_Ceros();
    for (int32_t k = 1; k <= 12; ++k) lista.push_back(100 + k);
    // Out of order on purpose: 09:30 today, 08:00 tomorrow and 14:00 today. The earliest hour
    // belongs neither to the first item nor to the first day.
    planificador.inicios = {hoy + 9.5 * kHora, hoy + 1 + 8 * kHora, hoy + 14 * kHora};
  }
  // Asignar_Planificador sets the planner up from the configuration, so a test that needs other
  // settings must change config before calling this.
  std::unique_ptr<TBotoneraPlannerDia> Crear() {
    tEntornoBotonera e;
    e.Planificador = &planificador;
    e.Lista = &lista;
    e.Configuracion = &config;
    e.Avisos = &avisos;
    // The clock stands at 10:15 of 3 March 2025, so labels such as "(hoy)" do not depend on the
    // day the tests run.
    e.Ahora = [this] { return hoy + 10.25 * kHora; };
    e.Titulo = "Oficina";
    e.Nueva_Tarea = [this](int equipo, TDateTime inicio, TDateTime fin) { nuevas.push_back({equipo, inicio, fin}); };
    auto b = std::make_unique<TBotoneraPlannerDia>(vista, std::move(e));
    b->Asignar_Planificador("&Añadir tarea", "Añadir una tarea");
    return b;
  }

  const TDateTime hoy = EncodeDate(2025, 3, 3);
  trConfig config;
  std::vector<int32_t> lista;
  tPlanificadorFalso planificador;
  tVistaDiaFalsa vista;
  prueba::tAvisosGrabados avisos;
  std::vector<tNuevaTareaPlanner> nuevas;
};

TEST_F(BotoneraPlannerDia, FirstRunWithoutSavedSettings) {
  auto b = Crear();
  EXPECT_TRUE(b->Mostrada());
  EXPECT_EQ(planificador.modo, mpDiasPorEquipo);
  EXPECT_EQ(vista.modo, mpDiasPorEquipo);
  EXPECT_EQ(planificador.dias, 2);
  EXPECT_EQ(planificador.recursos, 3);
  EXPECT_EQ(planificador.dia, hoy);
  EXPECT_EQ(vista.info, "  (hoy)");
  // The whole day in 30-minute rows, the working day painted active.
  EXPECT_EQ(planificador.unidad, 30);
  EXPECT_EQ(planificador.filas.InicioVisible, 0);
  // A day has 48 half-hour rows, numbered from 0. Row 16 begins at 08:00 (16 x 30 = 480 minutes)
  // and row 36 at 18:00.
  EXPECT_EQ(planificador.filas.FinVisible, 47);
  EXPECT_EQ(planificador.filas.InicioActivo, 16);
  EXPECT_EQ(planificador.filas.FinActivo, 36);
  // Footer shown, positions fitted to the width; the page's showing reads
  // the items and scrolls to the first busy hour (08:00 of the second day).
  EXPECT_EQ(planificador.filaSuperior, 0);
  EXPECT_TRUE(planificador.pie);
  EXPECT_EQ(planificador.base, boVisible);
  EXPECT_EQ(planificador.ancho, 0);
  EXPECT_FALSE(planificador.redimensionables);
  EXPECT_FALSE(planificador.escalar);
  EXPECT_TRUE(vista.marcas[tConmutador::IrHoraOcupada]);
  EXPECT_FALSE(vista.marcas[tConmutador::HorarioTrabajo]);
  // The item source is left off (the page's showing reads it) and bound.
  EXPECT_FALSE(planificador.activa);
  EXPECT_TRUE(planificador.vinculada);
  EXPECT_EQ(planificador.actualizando, 0);
  EXPECT_EQ(vista.nuevoItem, "&Añadir tarea");
  b->Refrescar();
  EXPECT_TRUE(planificador.activa);
  // Row 16 is 08:00, the earliest time of day among the three items whatever their date; the first
  // item, at 09:30, would have given row 19.
  EXPECT_EQ(planificador.filaSuperior, 16);
}

TEST_F(BotoneraPlannerDia, WorkingHoursShowRows16To35AndFittedHeightUsesHours) {
  auto b = Crear();
  b->Conmutar(tConmutador::HorarioTrabajo, true);
  // Visible rows 16 to 35 run from 08:00 to 18:00, as row 35 begins at 17:30. The active range, 0
  // to 36, then covers every row shown.
  EXPECT_EQ(planificador.filas.InicioVisible, 16);
  EXPECT_EQ(planificador.filas.FinVisible, 35);
  EXPECT_EQ(planificador.filas.InicioActivo, 0);
  EXPECT_EQ(planificador.filas.FinActivo, 36);
  EXPECT_FALSE(b->Acciones().IrHoraOcupada);
  EXPECT_GT(planificador.lecturas, 0);
  EXPECT_EQ(planificador.actualizando, 0);
  b->Conmutar(tConmutador::HorarioTrabajo, false);
  // Fitted height without working hours shows the whole day in hours and
  // restores the display unit when switched off.
  b->Conmutar(tConmutador::AjustarAltura, true);
  EXPECT_EQ(planificador.unidad, 60);
  EXPECT_TRUE(planificador.escalar);
  // With rows of 60 minutes the day has 24 of them, 0 to 23.
  EXPECT_EQ(planificador.filas.FinVisible, 23);
  b->Conmutar(tConmutador::AjustarAltura, false);
  EXPECT_EQ(planificador.unidad, 30);
  EXPECT_EQ(planificador.filas.FinVisible, 47);
}

TEST_F(BotoneraPlannerDia, NavigationLabels) {
  auto b = Crear();
  // Two days are on show, yet a page forward moves by one, as the label tells.
  b->Pagina_Siguiente();
  EXPECT_EQ(vista.info, "  (falta 1 día)");
  EXPECT_TRUE(b->Acciones().Hoy);
  // The 0.7 is a time of day and must be dropped: the planner gets the whole day, and the label
  // counts two full days back.
  b->Ir_A_Fecha(hoy - 2 + 0.7);
  EXPECT_EQ(planificador.dia, hoy - 2);
  EXPECT_EQ(vista.info, "  (hace 2 días)");
  b->Hoy();
  EXPECT_EQ(vista.info, "  (hoy)");
  EXPECT_FALSE(b->Acciones().Hoy);
  vista.respuestaCalendario = hoy + 5;
  b->Elegir_Fecha();
  EXPECT_EQ(vista.tituloCalendario, "Seleccionar el día del planificador");
  EXPECT_EQ(planificador.dia, hoy + 5);
  b->Fecha_Tecleada("31/02/2025");  // no such date: stays
  EXPECT_EQ(planificador.dia, hoy + 5);
  b->Fecha_Tecleada("10/03/2025");
  EXPECT_EQ(planificador.dia, EncodeDate(2025, 3, 10));
  // Days are kept within 1..31.
  b->Dias_Cambiados(40);
  EXPECT_EQ(planificador.dias, 31);
  EXPECT_EQ(vista.dias, 31);
  b->Una_Semana();
  EXPECT_EQ(planificador.dias, 7);
}

TEST_F(BotoneraPlannerDia, TeamPagingAndTeamsPerPage) {
  auto b = Crear();
  b->Equipos_Cambiados(50);
  // Fifty are asked for, but the list has twelve teams, and that is the limit.
  EXPECT_EQ(planificador.recursos, 12);
  b->Equipos_Cambiados(3);
  // Each step moves the page by one team. With 12 teams and 3 to a page the last start is 12 - 3 =
  // 9, which nine steps from 0 reach, and there the next-team action goes off.
  for (int i = 0; i < 9; ++i) b->Equipo_Siguiente();
  EXPECT_EQ(b->Primero(), 9);
  EXPECT_FALSE(vista.acciones.EquipoSig);
  EXPECT_TRUE(vista.acciones.EquipoAnt);
  b->Primer_Equipo();
  EXPECT_EQ(b->Primero(), 0);
  EXPECT_TRUE(vista.acciones.EquipoSig);
  EXPECT_FALSE(vista.acciones.EquipoCero);
}

TEST_F(BotoneraPlannerDia, TeamFilterShowsOneColumnAndItsEndRestoresThePage) {
  auto b = Crear();
  b->Equipo_Siguiente();
  // Key 107 is the seventh in the list, so the page starts at position 6 with one column. The page
  // before it, three teams from position 1, has to come back when the filter ends.
  b->Filtrar_Equipo(107, true);
  EXPECT_EQ(planificador.recursos, 1);
  EXPECT_EQ(b->Primero(), 6);
  EXPECT_FALSE(vista.equiposHabilitado);
  EXPECT_FALSE(vista.acciones.EquipoSig || vista.acciones.EquipoAnt);
  // Filtrando is already false when Filtrar_Equipo returns, although the single column stays until
  // Fin_Filtro_Equipos.
  EXPECT_FALSE(b->Filtrando());
  b->Fin_Filtro_Equipos();
  EXPECT_EQ(planificador.recursos, 3);
  EXPECT_EQ(vista.equipos, 3);
  EXPECT_EQ(b->Primero(), 1);
  EXPECT_TRUE(vista.equiposHabilitado);

  // A group of two teams: the page shrinks to it and pages from its start.
  lista = {104, 109};
  // The list is cut to the group before this call, because the bar takes the number of teams from
  // it: two teams give two columns, from position 0.
  b->Filtrar_Grupo(true);
  EXPECT_EQ(planificador.recursos, 2);
  EXPECT_EQ(b->Primero(), 0);
  // The full list must be back before the filter ends: the page to restore, three teams from
  // position 1, needs at least four.
  lista.clear();
  for (int32_t k = 1; k <= 12; ++k) lista.push_back(100 + k);
  b->Fin_Filtro_Equipos();
  EXPECT_EQ(planificador.recursos, 3);
  EXPECT_EQ(b->Primero(), 1);
}

TEST_F(BotoneraPlannerDia, APageThatNoLongerFitsTheTeamListShrinksOnRefresh) {
  auto b = Crear();
  // Five steps leave a page of positions 5 to 7. With two teams left none of these exist, so the
  // refresh brings the start back to 1, the last position, and the columns down to 2.
  for (int i = 0; i < 5; ++i) b->Equipo_Siguiente();
  lista = {104, 109};
  b->Refrescar();
  EXPECT_EQ(b->Primero(), 1);
  EXPECT_EQ(planificador.recursos, 2);
  EXPECT_EQ(vista.equipos, 2);
}

TEST_F(BotoneraPlannerDia, NewTaskOnSelectedCells) {
  auto b = Crear();
  b->Nuevo_Item();  // no selection: nothing
  EXPECT_TRUE(nuevas.empty());
  EXPECT_FALSE(b->Nuevo_Item_Habilitado());
  b->Modo_Cambiado(mpEquipos);
  b->Equipo_Siguiente();
  // The page starts at position 1 after one step, so column 2 is the team at 1 + 2 = 3.
  planificador.seleccion = tSeleccionCeldas{2, hoy + 23 * kHora, hoy + 1};
  EXPECT_TRUE(b->Nuevo_Item_Habilitado());
  b->Nuevo_Item();
  ASSERT_EQ(nuevas.size(), 1u);
  EXPECT_EQ(nuevas[0].Equipo, 3);
  // The selection ends at midnight, which already belongs to the next day; the task must end at
  // 23:59 to stay within its own. The tolerance, 1e-9 of a day, is under a tenth of a millisecond.
  EXPECT_NEAR(nuevas[0].Fin, hoy + 23 * kHora + 59.0 / 1440, 1e-9);
  EXPECT_FALSE(planificador.seleccion);
}

TEST_F(BotoneraPlannerDia, PrintingAsksFirst) {
  auto b = Crear();
  // The recorded question is answered with no, and nothing may reach the planner; the same call
  // with yes prints once.
  avisos.respuesta = false;
  b->Imprimir();
  EXPECT_TRUE(planificador.impresiones.empty());
  avisos.respuesta = true;
  b->Imprimir();
  ASSERT_EQ(planificador.impresiones.size(), 1u);
  const tImpresionPlanner& i = planificador.impresiones[0];
  ASSERT_EQ(i.Cabecera.size(), 4u);
  EXPECT_EQ(i.Cabecera[3], "Planificador diario [Lunes, 3 de Marzo de 2025]" + std::string(20, ' ') + "Oficina");
  EXPECT_EQ(i.Trabajo, "Planificador diario");
}

TEST_F(BotoneraPlannerDia, SettingsSurviveTheNextRunOnlyWhenRemembered) {
  {
    // A bar never shown keeps the settings of the last run.
    tEntornoBotonera e;
    // This bar gets a planner and a configuration but no call to Asignar_Planificador, so it has
    // no settings of its own to save.
    e.Planificador = &planificador;
    e.Configuracion = &config;
    TBotoneraPlannerDia oculta(vista, e);
    oculta.Guardar_Parametros();
    EXPECT_FALSE(Leer_Param_Planner_Diario(config).Guardado);
  }
  {
    auto b = Crear();
    b->Dias_Cambiados(5);
    b->Modo_Cambiado(mpEquipos);
    b->Equipos_Cambiados(4);
    // With the fitting off, the width no longer stays at 0: the value saved below is 200.
    b->Conmutar(tConmutador::AjustarAnchura, false);
    b->Conmutar(tConmutador::Ocupacion, false);
    b->Filtrar_Equipo(105, false);  // a filter's one column is not the setting
    b->Guardar_Parametros();
  }
  const tParamPlannerDiario p = Leer_Param_Planner_Diario(config);
  EXPECT_TRUE(p.Guardado);
  EXPECT_EQ(p.Dias, 5);
  EXPECT_EQ(p.Equipos, 4);
  EXPECT_EQ(p.Modo, mpEquipos);
  EXPECT_FALSE(p.AjustarAnchura);
  EXPECT_EQ(p.AnchoPosicion, 200);

  // Set before the second bar is made, because Crear applies the saved settings at once.
  config.Fijar(cfg::ParamVentanas, true);
  tPlanificadorFalso otro;
  otro.ancho = 50;
  // Crear binds the address of planificador, so the new state is swapped into that same object.
  // Its width of 50 and its zero days and teams show that the values checked below come from the
  // configuration.
  std::swap(planificador, otro);
  auto b = Crear();
  EXPECT_EQ(planificador.dias, 5);
  EXPECT_EQ(planificador.recursos, 4);
  EXPECT_EQ(planificador.modo, mpEquipos);
  EXPECT_EQ(planificador.ancho, 200);
  EXPECT_FALSE(planificador.pie);
}

// Shares the planner, view, team list and configuration of the daily fixture, so a test can also
// check that saving the monthly settings leaves the daily ones alone.
class BotoneraPlannerMes : public BotoneraPlannerDia {
 protected:
  std::unique_ptr<TBotoneraPlannerMes> Crear_Mes() {
    tEntornoBotonera e;
    e.Planificador = &planificador;
    e.Lista = &lista;
    e.Configuracion = &config;
    e.Avisos = &avisos;
    e.Ahora = [this] { return marzo; };
    e.Titulo = "Oficina";
    e.Nueva_Tarea = [this](int equipo, TDateTime inicio, TDateTime fin) { nuevas.push_back({equipo, inicio, fin}); };
    auto b = std::make_unique<TBotoneraPlannerMes>(vista, std::move(e));
    b->Asignar_Planificador("&Añadir tarea", "");
    return b;
  }
  // The first of the month at 09:36 (0.4 x 24 = 9.6 hours): the clock has a time part, and the
  // month must still be shown as the current one.
  const TDateTime marzo = EncodeDate(2025, 3, 1) + 0.4;
};

TEST_F(BotoneraPlannerMes, MonthLabelsAndPaging) {
  auto b = Crear_Mes();
  EXPECT_TRUE(b->Mostrada());
  EXPECT_EQ(planificador.mes, 3);
  EXPECT_EQ(planificador.anio, 2025);
  EXPECT_EQ(vista.info, "  (actual)");
  EXPECT_FALSE(vista.acciones.Hoy);
  EXPECT_EQ(planificador.recursos, 3);
  EXPECT_EQ(planificador.ancho, 0);  // fitted width on the first run
  EXPECT_TRUE(planificador.activa);  // going to today read the items
  b->Pagina_Anterior();
  EXPECT_EQ(planificador.mes, 2);
  EXPECT_EQ(vista.info, "  (hace 1 mes)");
  EXPECT_TRUE(vista.acciones.Hoy);
  b->Pagina_Siguiente();
  b->Pagina_Siguiente();
  EXPECT_EQ(planificador.mes, 4);
  EXPECT_EQ(vista.info, "  (falta 1 mes)");
  // "Mes anterior" from January.
  b->Mes_Elegido(1, 2025);
  // A page back from month 1 must give month 12 and take one from the year.
  b->Pagina_Anterior();
  EXPECT_EQ(planificador.mes, 12);
  EXPECT_EQ(planificador.anio, 2024);
  // A year that forms no date changes nothing.
  EXPECT_ANY_THROW(b->Mes_Elegido(5, 0));
  EXPECT_EQ(planificador.mes, 12);
  EXPECT_EQ(planificador.anio, 2024);
  // A day in the middle of the month: what counts of the answer is its month.
  vista.respuestaCalendario = EncodeDate(2025, 7, 19);
  b->Elegir_Fecha();
  EXPECT_EQ(vista.tituloCalendario, "Seleccionar el mes del planificador");
  EXPECT_EQ(planificador.mes, 7);
}

TEST_F(BotoneraPlannerMes, ThreeSelectedDaysCreateTheTaskOfTheColumnsTeam) {
  auto b = Crear_Mes();
  for (int i = 0; i < 4; ++i) b->Equipo_Siguiente();
  const TDateTime dia = EncodeDate(2025, 3, 10);
  // Four steps put the page at position 4, so column 1 is the team at 4 + 1 = 5. The selection
  // covers 10, 11 and 12 March; its end, dia + 3, is the midnight after the last day.
  planificador.seleccion = tSeleccionCeldas{1, dia, dia + 3};
  b->Nuevo_Item();
  ASSERT_EQ(nuevas.size(), 1u);
  EXPECT_EQ(nuevas[0].Equipo, 5);
  EXPECT_DOUBLE_EQ(nuevas[0].Inicio, dia);
  // The task ends on the last selected day, dia + 2, not on the midnight that closes the
  // selection; the daily bar takes off a minute where this one takes off a day.
  EXPECT_DOUBLE_EQ(nuevas[0].Fin, dia + 2);

  avisos.respuesta = true;
  b->Imprimir();
  ASSERT_EQ(planificador.impresiones.size(), 1u);
  EXPECT_EQ(planificador.impresiones[0].Cabecera.back(),
            "Planificador mensual [Marzo 2025]" + std::string(20, ' ') + "Oficina");
  EXPECT_EQ(planificador.impresiones[0].Trabajo, "Planificador mensual");

  b->Conmutar(tConmutador::AjustarAltura, true);
  EXPECT_TRUE(planificador.escalar);
  b->Equipos_Cambiados(5);
  b->Guardar_Parametros();
  const tParamPlannerMensual p = Leer_Param_Planner_Mensual(config);
  EXPECT_TRUE(p.Guardado);
  EXPECT_EQ(p.Equipos, 5);
  EXPECT_TRUE(p.AjustarAltura);
  EXPECT_TRUE(p.AjustarAnchura);
  // The daily block is another one.
  EXPECT_FALSE(Leer_Param_Planner_Diario(config).Guardado);
}

// Its month and year are answers to the bar and have no setter in the interface: the bar moves the
// planner by calling Situar, not through this class.
class tMultimesFalso : public iPlanificadorMultimes {
 public:
  int Mes() override { return mes; }
  int Anio() override { return anio; }
  std::optional<tSeleccionCeldas> Seleccion() override { return seleccion; }
  void Limpiar_Seleccion() override { seleccion.reset(); }
  void Imprimir(const tImpresionPlanner& i) override { impresiones.push_back(i); }
  int mes = 1, anio = 2025;
  std::optional<tSeleccionCeldas> seleccion;
  std::vector<tImpresionPlanner> impresiones;
};

TEST(BotoneraPlannerMultimes, MovesByMonthsThroughThePositioningRoutine) {
  tMultimesFalso planificador;
  std::vector<TDateTime> situadas;
  std::vector<tNuevaTareaPlanner> nuevas;
  prueba::tAvisosGrabados avisos;
  tEntornoBotoneraMultimes e;
  e.Planificador = &planificador;
  // Records the date without moving the planner, which therefore stays in January 2025 for the
  // whole test.
  e.Situar = [&](TDateTime f) { situadas.push_back(f); };
  e.Nueva_Tarea = [&](int equipo, TDateTime inicio, TDateTime fin) { nuevas.push_back({equipo, inicio, fin}); };
  // Returns a date 40 days after the one offered, so the recorded result also shows which date the
  // bar offered.
  e.Pedir_Fecha = [](TDateTime inicial, const std::string& titulo) -> std::optional<TDateTime> {
    EXPECT_EQ(titulo, "Seleccione el mes del planificador");
    return inicial + 40;
  };
  e.Modulo = "Tareas";
  e.Avisos = &avisos;
  e.Ahora = [] { return EncodeDate(2025, 3, 3); };
  TBotoneraPlanner b(e);
  // Previous and next are both counted from January: 1 December 2024 and 1 February 2025. The
  // current month passes the clock's date as it is, day 3 included. The chosen one is 1 January
  // plus 40 days, 10 February.
  b.Mes_Anterior();
  b.Mes_Siguiente();
  b.Mes_Actual();
  b.Seleccionar_Mes();
  EXPECT_EQ(situadas, (std::vector<TDateTime>{EncodeDate(2024, 12, 1), EncodeDate(2025, 2, 1), EncodeDate(2025, 3, 3),
                                               EncodeDate(2025, 2, 10)}));

  EXPECT_FALSE(b.Nuevo_Item_Habilitado());
  b.Nuevo_Item();
  EXPECT_TRUE(nuevas.empty());
  // Column 3 is selected, but the task must carry team -1: the columns of this planner name no
  // team. Its end, 9 January, is passed on unchanged, unlike in the daily and monthly bars.
  planificador.seleccion = tSeleccionCeldas{3, EncodeDate(2025, 1, 7), EncodeDate(2025, 1, 9)};
  EXPECT_TRUE(b.Nuevo_Item_Habilitado());
  b.Nuevo_Item();
  ASSERT_EQ(nuevas.size(), 1u);
  EXPECT_EQ(nuevas[0].Equipo, -1);
  EXPECT_DOUBLE_EQ(nuevas[0].Fin, EncodeDate(2025, 1, 9));
  EXPECT_FALSE(planificador.seleccion);

  b.Imprimir();
  ASSERT_EQ(planificador.impresiones.size(), 1u);
  // The heading joins Modulo with the planner's own month, still January because Situar did not
  // move it.
  EXPECT_EQ(planificador.impresiones[0].Cabecera.back(), "Planificador mensual [Tareas: Enero 2025]");
  EXPECT_EQ(planificador.impresiones[0].AnchoLateral, 80);
}

}  // namespace
}  // namespace nrv
