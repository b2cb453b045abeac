/*
 * Checks and completes the data of one task for the editor, working on a tDatosTarea that is
 * changed in place. Aplicar_Boton_Estado fills the edits when a state is chosen, Validar_Tarea
 * returns the first broken rule, and Preparar_Fechas applies the state and returns the composed
 * dates to store. An instant is a day number with the hour as its fraction, so 45000.5 is noon of
 * day 45000. Hour texts are parsed by Valor_Hora, and each caller decides what replaces a text it
 * rejects.
 */
#include "app/tasks/reglas_tarea.h"

#include <cmath>

#include "data/globales.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos.h"

namespace nrv {

namespace {

constexpr double kMinutosDia = 1440.0;

// The whole day of an instant.
double Dia(double instante) { return std::floor(instante); }

tFalloValidacion Fallo(int regla, const char* mensaje, tControlTarea control) { return {regla, mensaje, control}; }

}  // namespace

tPaginaTarea Pagina_Control(tControlTarea control) {
  switch (control) {
    case tControlTarea::Descripcion:
    case tControlTarea::FechaIntro:
    case tControlTarea::Equipo:
      return tPaginaTarea::Descripcion;
    default:
      return tPaginaTarea::Planificacion;
  }
}

bool Es_Hora_Valida(const std::string& texto) { return Valor_Hora(texto).has_value(); }

std::optional<double> Valor_Hora(const std::string& texto) {
  const std::string limpio = Recortar(texto);
  if (limpio.empty()) return std::nullopt;
  TDateTime hora = 0;
  // The fraction must lie from 0 up to, but not including, 1: "12:00" is 0.5. A whole day or more
  // would move the date on when added to it.
  if (!TryStrToTime(limpio, hora) || hora < 0 || hora >= 1) return std::nullopt;
  return hora;
}

std::string Texto_Hora(double instante) { return FormatDateTime("hh:nn", instante); }

double tFechaHora::Instante() const {
  if (!Fecha) return 0;
  const std::optional<double> hora = Valor_Hora(Hora);
  // Unlike in Componer_Fecha, an hour that is not valid counts as midnight here.
  return Dia(*Fecha) + (hora ? *hora : 0.0);
}

double Componer_Fecha(double fecha, const std::string& hora, double porDefecto) {
  const std::optional<double> valor = Valor_Hora(hora);
  // A time of day already in fecha is dropped first. Day 45000 with "12:00" gives 45000.5; without
  // a valid hour and with 0.375 as the default it gives 45000.375, nine o'clock.
  return Dia(fecha) + (valor ? *valor : porDefecto);
}

bool Puede_Grabar_Equipo(const tDerechosTarea& derechos, std::optional<int32_t> equipo) {
  if (!derechos.Multiusuario) return true;
  if (equipo && *equipo == derechos.EquipoUsuario) return true;
  // A task without a team also reaches this test, so it needs the same right as a task of another
  // team.
  return (derechos.Mascara & (derechos.Nueva ? 0x0100 : 0x0200)) != 0;
}

std::optional<tFalloValidacion> Validar_Tarea(tDatosTarea& d, const tDerechosTarea& derechos, double ahora) {
  // This comes before the instants are computed, since an empty start would count as 0 in them.
  // The filled start stays in d even when a rule fails afterwards.
  if (d.EspIni.Vacia()) {
    d.EspIni.Fecha = Dia(ahora);
    d.EspIni.Hora = Texto_Hora(ahora);
  }
  const double espIni = d.EspIni.Instante(), espFin = d.EspFin.Instante();
  const double ini = d.Ini.Instante(), fin = d.Fin.Instante();

  if (Recortar(d.Descripcion).empty()) return Fallo(1, kCampoEnBlanco, tControlTarea::Descripcion);
  if (!d.FechaIntro) return Fallo(2, kCampoEnBlanco, tControlTarea::FechaIntro);
  if (!d.Equipo) return Fallo(3, kCampoEnBlanco, tControlTarea::Equipo);
  if (d.EspIni.Vacia()) return Fallo(4, kCampoEnBlanco, tControlTarea::FechaEspIni);
  if (!d.EspFin.Vacia() && espFin < espIni) return Fallo(5, kFinPrevistaAnterior, tControlTarea::FechaEspFin);
  if (d.Estado == etIniciada) {
    if (d.Ini.Vacia()) return Fallo(6, kFaltaFechaInicio, tControlTarea::FechaIni);
    if (d.PorcHecho && *d.PorcHecho >= 100) return Fallo(7, kPorcentajeNoTerminada, tControlTarea::PorcHecho);
  }
  if (d.Estado == etTerminada) {
    if (d.Fin.Vacia()) return Fallo(8, kFaltaFechaFin, tControlTarea::FechaFin);
    if (!d.Ini.Vacia() && fin < ini) return Fallo(9, kFinAnterior, tControlTarea::FechaFin);
    // Whole days are compared, so an end later today passes and one dated tomorrow fails.
    if (Dia(fin) > Dia(ahora)) return Fallo(10, kFinFutura, tControlTarea::FechaFin);
    if (d.FechaFacturacion && Dia(fin) > Dia(*d.FechaFacturacion))
      return Fallo(11, kFacturacionAnterior, tControlTarea::FechaFacturacion);
  }
  if (!Puede_Grabar_Equipo(derechos, d.Equipo)) return Fallo(12, kSinPrivilegiosOtrosEquipos, tControlTarea::Equipo);
  return std::nullopt;
}

tFechasTarea Preparar_Fechas(tDatosTarea& d, const tParametrosTarea& p) {
  switch (d.Estado) {
    case etIniciada:
      d.Fin = {};
      if (!d.PorcHecho) d.PorcHecho = 0;
      break;
    case etTerminada:
      d.PorcHecho = 100;
      // The hour text is copied with the date, so both compose to the same instant when that hour
      // is valid; the last step below then sets them apart.
      if (d.Ini.Vacia()) d.Ini = d.Fin;
      break;
    default:
      d.Ini = {};
      d.Fin = {};
      d.PorcHecho.reset();
      break;
  }
  const double minutos = std::max(1.0, p.MinutosTarea) / kMinutosDia;
  tFechasTarea f;
  f.PorcHecho = d.PorcHecho;
  if (d.EspIni.Fecha) f.EspIni = Componer_Fecha(*d.EspIni.Fecha, d.EspIni.Hora, p.HoraIniTrabajo);
  if (d.EspFin.Fecha) f.EspFin = Componer_Fecha(*d.EspFin.Fecha, d.EspFin.Hora, p.HoraFinTrabajo);
  if (d.Ini.Fecha) f.Ini = Componer_Fecha(*d.Ini.Fecha, d.Ini.Hora, p.HoraIniTrabajo);
  if (d.Fin.Fecha) f.Fin = Componer_Fecha(*d.Fin.Fecha, d.Fin.Hora, p.HoraFinTrabajo);
  if (f.EspIni) {
    // Without a job the end first equals the start, and the next line moves it on: a start at
    // 45000.375 with 60 minutes ends at about 45000.417, ten o'clock.
    if (!f.EspFin) f.EspFin = *f.EspIni + (p.DuracionTrabajo != 0 ? p.DuracionTrabajo : 0.0);
    if (*f.EspFin == *f.EspIni) *f.EspFin += minutos;
  }
  if (f.Ini && f.Fin && *f.Fin == *f.Ini) {
    // A valid start hour is kept and the end moves on. A start that merely took the default hour
    // moves back instead: with the working day starting at 08:00, an end typed as 08:00 and 60
    // minutes, the start becomes 07:00.
    if (Es_Hora_Valida(d.Ini.Hora)) {
      *f.Fin += minutos;
    } else {
      *f.Ini = *f.Fin - minutos;
    }
  }
  return f;
}

void Aplicar_Boton_Estado(tDatosTarea& d, const tParametrosTarea& p, double ahora) {
  const double hoy = Dia(ahora);
  const double minutos = std::max(1.0, p.MinutosTarea) / kMinutosDia;
  if (d.Estado == etIniciada) {
    if (d.Ini.Vacia()) {
      d.Ini.Fecha = d.EspIni.Fecha ? Dia(*d.EspIni.Fecha) : hoy;
      d.Ini.Hora = Es_Hora_Valida(d.EspIni.Hora) ? d.EspIni.Hora : Texto_Hora(ahora);
    }
    return;
  }
  if (d.Estado != etTerminada) return;
  // The expected dates are completed first, because empty real dates are copied from them at the
  // end.
  if (d.EspIni.Vacia()) d.EspIni.Fecha = hoy;
  if (!Es_Hora_Valida(d.EspIni.Hora)) d.EspIni.Hora = Texto_Hora(ahora);
  const double finPorDefecto = d.EspIni.Instante() + minutos;
  if (d.EspFin.Vacia()) {
    d.EspFin.Fecha = Dia(finPorDefecto);
    if (!Es_Hora_Valida(d.EspFin.Hora)) d.EspFin.Hora = Texto_Hora(finPorDefecto);
  } else if (!Es_Hora_Valida(d.EspFin.Hora)) {
    // When the default end falls after the given end date, its hour would be too early for that
    // date. A start at 23:30 plus 60 minutes would write 00:30, before the start, so the last
    // minute of the day is used.
    d.EspFin.Hora = Dia(finPorDefecto) > Dia(*d.EspFin.Fecha) ? "23:59" : Texto_Hora(finPorDefecto);
  }
  if (d.Ini.Vacia()) {
    d.Ini.Fecha = d.EspIni.Fecha ? Dia(*d.EspIni.Fecha) : hoy;
    d.Ini.Hora = d.EspIni.Hora;
  }
  if (d.Fin.Vacia()) {
    d.Fin.Fecha = d.EspFin.Fecha ? Dia(*d.EspFin.Fecha) : hoy;
    d.Fin.Hora = d.EspFin.Hora;
  }
}

std::string Titulo_Editor_Tarea(int modo, bool copia, bool excepcion, bool soloEstado) {
  const std::string singular = Minusculas(ListaNombreFuncion[kFuncionTareas]);
  switch (modo) {
    case meVer:
      return "Ver " + Minusculas(ListaNombresFunciones[kFuncionTareas]);
    case meEditar:
      return "Editar " + singular + (soloEstado ? " (sólo el estado)" : "");
    case meAnadir:
      // The exception is tested before the copy, so its caption wins when both flags are set.
      if (excepcion) return "Añadir " + singular + " (excepción a tarea periódica)";
      return (copia ? "Copiar " : "Añadir ") + singular;
    default:
      return "Eliminar " + singular;
  }
}

}  // namespace nrv
