/*
 * Works out planner results from plain values, keeping no state between calls. A task row goes
 * through Aplicar_Reglas_Item, which writes the look into the caller's item; the answer of
 * Fijo_Por_Dias or Fijo_Por_Meses then goes to Aplicar_Fijo. That order matters, because the state
 * colours rewrite both fixed flags while Aplicar_Fijo only turns them on. The team functions share
 * one piece of arithmetic: list index = page position + `primero`.
 */
#include "app/tasks/reglas_planner.h"

#include <cmath>

#include "data/util_korvex.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

constexpr tColor kFucsia = Color_RGB(255, 0, 255);
constexpr tColor kVerde = Color_RGB(0, 128, 0);
constexpr tColor kAzul = Color_RGB(0, 0, 255);
constexpr tColor kGranate = Color_RGB(128, 0, 0);
constexpr tColor kBlanco = Color_RGB(255, 255, 255);
constexpr long long kMsDia = 86400000;

// Instants compared to the millisecond, so that a time read back from a
// field never differs from the same time computed by a sum.
long long Milisegundos(double fecha) { return std::llround(fecha * kMsDia); }
// Floor rather than a cast, so that a negative date-time also falls in its own day: -0.25 gives
// -1, not 0.
long long Dia_Entero(double fecha) { return static_cast<long long>(std::floor(fecha)); }

int Mes_Absoluto_Fecha(double fecha) {
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(fecha, anio, mes, dia);
  return Mes_Absoluto(mes, anio);
}

std::string Entre_Parentesis(const std::string& texto) { return "  (" + texto + ")"; }

}  // namespace

void Colores_Estado_Tarea(int estado, tAspectoItem& item) {
  // Sets all the state's fields at once, so states 0 and 1 also clear fixed flags set earlier.
  auto fijar = [&item](tColor pista, bool barra, bool fijo) {
    item.ColorPista = pista;
    item.BarraCompletado = barra;
    item.PosicionFija = fijo;
    item.TamanoFijo = fijo;
  };
  // The second modulo brings negative states into 0 to 127, since C++ keeps the sign: -1 becomes
  // 127 and matches no case, while 130 becomes 2.
  switch (((estado % 128) + 128) % 128) {
    case 0: fijar(kFucsia, false, false); break;
    case 1: fijar(kVerde, true, false); break;
    case 2: fijar(kAzul, false, true); break;
    case 3: fijar(kGranate, false, true); break;
    case 4: fijar(kColorNegro, false, true); break;
    default: break;
  }
}

void Aplicar_Reglas_Item(const tFilaItemTarea& fila, const tContextoItem& contexto, tAspectoItem& item) {
  // A null event keeps the image the item came with; an event whose icon is not found gets -1.
  if (fila.Evento) {
    std::optional<int> icono;
    if (contexto.Icono_Evento) icono = contexto.Icono_Evento(*fila.Evento);
    item.Imagen = icono.value_or(-1);
  }
  item.Completado = fila.PorcHecho;
  const bool periodica = fila.Tipo == 1;
  if (periodica && Milisegundos(item.Inicio) != Milisegundos(fila.IniActual)) {
    // Another occurrence than the current one: only the current one moves.
    Colores_Estado_Tarea(0, item);
    // Must follow the call above, since state 0 clears both flags.
    item.PosicionFija = true;
    item.TamanoFijo = true;
    item.Adjunto = kAdjuntoOcurrencia;
  } else {
    Colores_Estado_Tarea(fila.Estado, item);
  }
  item.ColorTituloFin = periodica ? kBlanco : kColorNinguno;
  // Copied only once the state has chosen the track colour; for a state without a case it takes
  // the colour the item already had.
  item.ColorPistaSeleccion = item.ColorPista;
  if (contexto.Color_Prioridad) item.ColorTitulo = contexto.Color_Prioridad(fila.Prioridad, item.ColorTitulo);
}

bool Fijo_Por_Dias(double inicio, double fin, double primerDia) {
  if (Milisegundos(fin) - Milisegundos(inicio) > kMsDia) return true;
  return Dia_Entero(inicio) != Dia_Entero(fin) && Dia_Entero(fin) == Dia_Entero(primerDia);
}

// Absolute months make the turn of the year an ordinary step: December 1999 is 23999 and January
// 2000 is 24000. An item across those two is fixed only when January is displayed; one from
// November to January differs by 2 and is fixed in both views.
bool Fijo_Por_Meses(double inicio, double fin, int mesMostrado, int anioMostrado) {
  const int ms = Mes_Absoluto_Fecha(inicio);
  const int me = Mes_Absoluto_Fecha(fin);
  if (me - ms > 1) return true;
  return me != ms && me == Mes_Absoluto(mesMostrado, anioMostrado);
}

void Aplicar_Fijo(bool fijo, tAspectoItem& item) {
  if (!fijo) return;
  item.PosicionFija = true;
  item.TamanoFijo = true;
}

std::string Nombre_Recurso(const std::vector<int32_t>& lista, int primero, int numero,
                           const std::function<std::optional<std::string>(int32_t equipo)>& nombreEquipo,
                           bool mostrarOrden) {
  // `numero` counts from 1 and the list from 0: with `primero` 4 and `numero` 2 the index is 5,
  // shown as "(6/10)" in a list of ten. The sum is made in 64 bits so it cannot overflow.
  const long long i = static_cast<long long>(primero) + numero - 1;
  if (i < 0 || i >= static_cast<long long>(lista.size())) return " ";
  std::optional<std::string> nombre = nombreEquipo ? nombreEquipo(lista[i]) : std::nullopt;
  if (!nombre) return " ";
  if (mostrarOrden) *nombre += "  (" + std::to_string(i + 1) + "/" + std::to_string(lista.size()) + ")";
  return *nombre;
}

std::optional<int32_t> Equipo_De_Posicion(const std::vector<int32_t>& lista, int primero, int posicion) {
  const long long p = static_cast<long long>(posicion) + primero;
  if (p < 0 || p >= static_cast<long long>(lista.size())) return std::nullopt;
  return lista[p];
}

// The inverse of Equipo_De_Posicion, but not limited to the page: a team at index 2 with `primero`
// 5 gives -3. If a team is repeated in the list, its first place counts.
std::optional<int> Posicion_De_Equipo(const std::vector<int32_t>& lista, int primero, int32_t equipo,
                                      bool equipoExiste) {
  if (!equipoExiste) return std::nullopt;
  int indice = -1;
  for (size_t i = 0; i < lista.size(); ++i) {
    if (lista[i] == equipo) {
      indice = static_cast<int>(i);
      break;
    }
  }
  return indice - primero;
}

std::string Filtro_Periodo(TDateTime d0, TDateTime d1, const std::string& filtroActual) {
  const std::string a = "'" + Fecha_Sql(d0) + "'";
  const std::string b = "'" + Fecha_Sql(d1) + "'";
  // Three ways to touch the period: starting in it, ending in it, or enclosing it. The last is
  // needed for a task that begins before `a` and ends after `b`.
  const std::string periodo = "(MinTime between " + a + " and " + b + ") or (MaxTime between " + a + " and " + b +
                              ") or ((MinTime < " + a + ") and (MaxTime > " + b + "))";
  if (filtroActual.empty()) return periodo;
  // Both sides need their parentheses, because "and" binds tighter than the "or" either may
  // contain.
  return "(" + filtroActual + ") and (" + periodo + ")";
}

std::string Texto_Info_Dia(TDateTime fecha, TDateTime hoy) {
  return Entre_Parentesis(Texto_Periodo_Relativo(Dias_Entre(fecha, hoy), 0));
}

std::string Texto_Info_Mes(int mes, int anio, TDateTime hoy) {
  int anioHoy = 0, mesHoy = 0, dia = 0;
  DecodeDate(hoy, anioHoy, mesHoy, dia);
  // Positive for a displayed month later than today's, also across a year end.
  return Entre_Parentesis(Texto_Periodo_Relativo(Mes_Absoluto(mes, anio) - Mes_Absoluto(mesHoy, anioHoy), 2));
}

// Hours are fractions of a day, turned into minutes and then rows. From 8:00 to 15:00 in units of
// 30, s is 16 and e is 30: the full day shows rows 0 to 47 with 16 to 29 active, the short form
// shows only 16 to 29. Rounding keeps an inexact fraction from losing a row, and a unit below 1
// counts as 1.
tFilasHorario Filas_Horario(double horaIni, double horaFin, int unidad, bool soloHorario) {
  const double u = unidad < 1 ? 1 : unidad;
  const int s = static_cast<int>(std::lround(horaIni * 1440 / u));
  const int e = static_cast<int>(std::lround(horaFin * 1440 / u));
  tFilasHorario filas;
  if (soloHorario) {
    filas.InicioVisible = s;
    filas.FinVisible = e - 1;
    filas.InicioActivo = 0;
    filas.FinActivo = filas.FinVisible + 1;
  } else {
    filas.InicioVisible = 0;
    filas.FinVisible = static_cast<int>(std::lround(1440 / u)) - 1;
    filas.InicioActivo = s;
    filas.FinActivo = e;
  }
  return filas;
}

namespace {
void Acciones_Equipos(const tHechosBotonera& h, tAccionesBotonera& a) {
  const bool habilitado = h.FiltroGrupo || h.EquiposHabilitado;
  a.EquipoAnt = habilitado && h.Primero > 0;
  a.EquipoCero = a.EquipoAnt;
  // True while teams remain beyond the page: with 10 teams and 4 per page, `Primero` 5 can still
  // advance and 6 cannot.
  a.EquipoSig = habilitado && h.Primero < h.LongitudLista - h.EquiposPagina;
}
}  // namespace

tAccionesBotonera Acciones_Botonera_Dia(const tHechosBotonera& h) {
  tAccionesBotonera a;
  a.Hoy = Dia_Entero(h.Hoy) != Dia_Entero(h.PrimerDia);
  Acciones_Equipos(h, a);
  a.IrHoraOcupada = !h.HorarioTrabajo && !h.AjustarAltura;
  return a;
}

tAccionesBotonera Acciones_Botonera_Mes(const tHechosBotonera& h) {
  tAccionesBotonera a;
  a.Hoy = h.Mes != h.MesHoy || h.Anio != h.AnioHoy;
  Acciones_Equipos(h, a);
  return a;
}

std::optional<tNuevaTareaPlanner> Nueva_Tarea_Dia(int modo, int posicion, int dias, int primero, int longitudLista,
                                                  TDateTime inicioCelda, TDateTime finCelda) {
  int equipo = 0;
  if (modo == mpEquipos) {
    equipo = posicion;
  } else if (modo == mpDiasPorEquipo) {
    // Guards the division below against zero.
    if (dias < 1) return std::nullopt;
    // Each team takes `dias` consecutive positions: with 3 days, position 7 belongs to team 2 of
    // the page. In mpDias the offset stays 0, which gives the page's first team.
    equipo = posicion / dias;
  }
  equipo += primero;
  if (equipo < 0 || equipo >= longitudLista) return std::nullopt;
  tNuevaTareaPlanner nueva{equipo, inicioCelda, finCelda};
  // A selection down to midnight ends at 23:59 of its own day.
  if (Dia_Entero(finCelda) > Dia_Entero(inicioCelda)) nueva.Fin = finCelda - 1.0 / 1440;
  return nueva;
}

std::optional<tNuevaTareaPlanner> Nueva_Tarea_Mes(int posicion, int primero, int longitudLista,
                                                  TDateTime inicioCelda, TDateTime finCelda) {
  const int equipo = posicion + primero;
  if (equipo < 0 || equipo >= longitudLista) return std::nullopt;
  // Cells from day 10 up to 13 give a task ending at 12.
  return tNuevaTareaPlanner{equipo, inicioCelda, finCelda - 1};
}

namespace {
std::string Con_Titulo(std::string texto, const std::string& titulo) {
  // An empty title adds nothing, so no trailing blanks are left.
  if (!titulo.empty()) texto += std::string(20, ' ') + titulo;
  return texto;
}
std::string Mes_Anio(int mes, int anio) { return Nombre_Mes(mes, true) + " " + std::to_string(anio); }
}  // namespace

std::string Titulo_Impresion_Dia(TDateTime primerDia, const std::string& titulo) {
  return Con_Titulo("Planificador diario [" + Fecha_Larga_Dia(primerDia) + "]", titulo);
}

std::string Titulo_Impresion_Mes(int mes, int anio, const std::string& titulo) {
  return Con_Titulo("Planificador mensual [" + Mes_Anio(mes, anio) + "]", titulo);
}

std::string Titulo_Impresion_Multimes(const std::string& modulo, int mes, int anio, const std::string& titulo) {
  const std::string dentro = modulo.empty() ? Mes_Anio(mes, anio) : modulo + ": " + Mes_Anio(mes, anio);
  return Con_Titulo("Planificador mensual [" + dentro + "]", titulo);
}

bool Puede_Arrastrar(bool multiusuario, bool editarHabilitado, uint16_t mascara, bool decisionPlanificador) {
  // In the single-user edition neither the editing switch nor the rights mask is consulted.
  if (!multiusuario) return decisionPlanificador;
  return decisionPlanificador && editarHabilitado && (mascara & kDerechoSoloEstado) == 0;
}

TDateTime Primer_Dia_Mes(TDateTime fecha, int meses) {
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(fecha, anio, mes, dia);
  // The day becomes 1 before the months are added, so 31 January plus one month gives 1 February
  // and never depends on a day the target month lacks.
  return Sumar_Meses(meses, EncodeDate(anio, mes, 1));
}

}  // namespace nrv
