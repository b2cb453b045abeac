/*
 * Turns the choices of the filter bar into one filter expression for the task query. A handler
 * stores the chosen value, marks its clear button, tells the view and then calls
 * Filtro_Categorias. That method gathers the terms through Expresion_Categorias and hands the
 * result to the destination when it differs from the filter in force. While construir_ is off the
 * handlers still change the state but nothing is built, which is how several filters are cleared
 * with a single build.
 */
#include "app/shell/filtros_principal.h"

#include <cctype>

#include "data/util_korvex.h"
#include "engine/components/korvex_dataset.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {

// The position in this list is the index Filtro_Tipo_Tareas switches on, so an entry added,
// removed or moved here needs the same change in that switch.
const std::vector<std::string> ListaTiposFiltroTareas = {
    "Tareas únicas",
    "Tareas periódicas",
    "Tareas suspendidas",
    "Tareas anuladas",
    "Tareas no iniciadas",
    "Tareas iniciadas",
    "Tareas terminadas",
    "Tareas terminadas en plazo",
    "Tareas terminadas fuera de plazo",
    "Tareas terminadas facturadas",
    "Tareas terminadas sin facturar",
    "Tareas incumplidas",
    "Tareas pendientes",
    "Tareas pendientes para hoy",
    "Tareas pendientes hasta hoy",
    "Tareas pendientes hasta una semana",
    "Tareas pendientes hasta 15 días",
    "Tareas pendientes hasta un mes",
    "Tareas pendientes hasta dos meses",
    "Tareas pendientes hasta tres meses",
    "Tareas pendientes hasta seis meses",
    "Tareas Pendientes hasta un año",
};

namespace {

// Every "IdRegistro" of the teams' filter, in any case, becomes "pEquipo".
std::string Restriccion_Equipos(const std::string& filtro) {
  // Kept in lower case because each character of the filter is lowered before the comparison. For
  // example, "IdRegistro = 5 or IDREGISTRO = 7" becomes "pEquipo = 5 or pEquipo = 7".
  static const std::string kBuscado = "idregistro";
  std::string resultado;
  size_t i = 0;
  while (i < filtro.size()) {
    bool coincide = i + kBuscado.size() <= filtro.size();
    for (size_t k = 0; coincide && k < kBuscado.size(); ++k) {
      // The cast matters: tolower is undefined for negative values, which a plain char can hold
      // for accented letters.
      coincide = std::tolower(static_cast<unsigned char>(filtro[i + k])) == kBuscado[k];
    }
    if (coincide) {
      resultado += "pEquipo";
      i += kBuscado.size();
    } else {
      resultado += filtro[i++];
    }
  }
  return resultado;
}

// Limits the not started (0) and started (1) tasks by their key date. The two states are grouped
// in parentheses because "and" binds tighter than "or".
std::string Pendientes_Hasta(const char* comparacion, TDateTime fecha) {
  return std::string("((ESTADO = 1) or (ESTADO = 0)) and (FECHACLAVE ") + comparacion + " " + Fecha_Filtro(fecha) +
         ")";
}

}  // namespace

// The parentheses protect terms that contain "or". Adding "(ESTADO = 1) or (ESTADO = 0)" to "(TIPO
// = 0)" gives "(TIPO = 0) and ((ESTADO = 1) or (ESTADO = 0))".
void Anadir_Termino(std::string& expresion, const std::string& termino) {
  if (!expresion.empty()) expresion += " and ";
  expresion += "(" + termino + ")";
}

std::string Fecha_Filtro(TDateTime fecha) { return korvex::components::QuotedFilterText(Fecha_Sql(fecha)); }

std::string Filtro_Tipo_Tareas(int indice, TDateTime hoy) {
  // Drops the time of day, since the limits are whole days: 45000.75 becomes 45000.
  const TDateTime dia = static_cast<double>(static_cast<long long>(hoy));
  switch (indice) {
    case 0: return "(TIPO = 0)";
    case 1: return "(TIPO = 1)";
    case 2: return "(ESTADO = 3)";
    case 3: return "(ESTADO = 4)";
    case 4: return "(ESTADO = 0)";
    case 5: return "(ESTADO = 1)";
    case 6: return "(ESTADO = 2)";
    case 7: return "(ESTADO = 2) and (FechaFin <= FechaEspFin)";
    case 8: return "(ESTADO = 2) and (FechaFin > FechaEspFin)";
    case 9: return "(ESTADO = 2) and (ImporteFacturado > 0.0)";
    // The null test keeps finished tasks whose invoiced amount was never filled in.
    case 10: return "(ESTADO = 2) and ((ImporteFacturado = null) or (ImporteFacturado <= 0.0))";
    case 11: return Pendientes_Hasta("<", dia);
    case 12: return "(ESTADO = 1) or (ESTADO = 0)";
    case 13: return Pendientes_Hasta("=", dia);
    case 14: return Pendientes_Hasta("<=", dia);
    // There is no lower limit, so overdue tasks are included too. With day 45000 the limit is
    // 45007.
    case 15: return Pendientes_Hasta("<=", dia + 7);
    case 16: return Pendientes_Hasta("<=", dia + 15);
    case 17: return Pendientes_Hasta("<=", Sumar_Meses(1, dia));
    case 18: return Pendientes_Hasta("<=", Sumar_Meses(2, dia));
    case 19: return Pendientes_Hasta("<=", Sumar_Meses(3, dia));
    case 20: return Pendientes_Hasta("<=", Sumar_Meses(6, dia));
    // The same day a year later; from 29 February, 28 February.
    case 21: return Pendientes_Hasta("<=", Sumar_Meses(12, dia));
    // Index -1, no type chosen, ends here; the empty text makes Expresion_Categorias add no term.
    default: return {};
  }
}

tExpresionCategorias Expresion_Categorias(const tFiltrosCategorias& f, const std::string& filtroEquipos,
                                          const std::function<std::string(int32_t grupo)>& condicionGrupo,
                                          TDateTime hoy) {
  tExpresionCategorias r;
  // The team restriction is written directly, not through anadir, so it leaves Categorias false:
  // it was not chosen in the bar.
  if (!filtroEquipos.empty()) r.Expresion = "(" + Restriccion_Equipos(filtroEquipos) + ")";
  auto anadir = [&r](const std::string& termino) {
    Anadir_Termino(r.Expresion, termino);
    r.Categorias = true;
  };
  if (f.Proyecto) anadir("pProyecto = " + std::to_string(*f.Proyecto));
  if (f.Evento) anadir("pEvento = " + std::to_string(*f.Evento));
  if (f.Prioridad >= 0) anadir("Prioridad = " + std::to_string(f.Prioridad));
  if (f.Cliente) anadir("pCliente = " + std::to_string(*f.Cliente));
  // condicionGrupo supplies the operator as well as the values, so its text follows the field name
  // directly. Without the function the term is "pEquipo = -1".
  if (f.Grupo) anadir("pEquipo" + (condicionGrupo ? condicionGrupo(*f.Grupo) : std::string(" = -1")));
  if (f.Equipo) anadir("pEquipo = " + std::to_string(*f.Equipo));
  if (const std::string tipo = Filtro_Tipo_Tareas(f.TipoTarea, hoy); !tipo.empty()) anadir(tipo);
  if (f.FechaIni) anadir("FechaClave >= " + Fecha_Filtro(*f.FechaIni));
  if (f.FechaFin) anadir("FechaClave <= " + Fecha_Filtro(*f.FechaFin));
  if (f.OTImprimida == 1) anadir("fOTImprimida");
  if (f.OTImprimida == 0) anadir("not fOTImprimida");
  return r;
}

bool Fecha_Correcta(const std::string& texto) {
  TDateTime fecha = 0;
  return TryStrToDate(texto, fecha);
}

// ---- The bar's state

TPresentadorFiltros::TPresentadorFiltros(iDestinoFiltros& destino, std::function<TDateTime()> hoy)
    : destino_(destino), hoy_(std::move(hoy)) {}

// Now() carries the time of day, which Filtro_Tipo_Tareas removes.
TDateTime TPresentadorFiltros::Hoy() const { return hoy_ ? hoy_() : Now(); }

void TPresentadorFiltros::Cambio() {
  if (Al_Cambiar) Al_Cambiar();
}

// The order shared by the handlers: value, clear button, view, expression. The view is told before
// the build, so it already shows the new state if applying the filter takes time or fails.
void TPresentadorFiltros::Elegir_Proyecto(std::optional<int32_t> clave) {
  filtros_.Proyecto = clave;
  limpiar_[fcProyecto] = clave.has_value();
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Cliente(std::optional<int32_t> clave) {
  filtros_.Cliente = clave;
  limpiar_[fcCliente] = clave.has_value();
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Equipo(std::optional<int32_t> clave) {
  filtros_.Equipo = clave;
  limpiar_[fcEquipo] = clave.has_value();
  // The destination hears of the change before the expression is built, because the build asks it
  // for the teams' filter.
  destino_.Equipo_Cambiado(clave);
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Grupo(std::optional<int32_t> clave) {
  filtros_.Grupo = clave;
  limpiar_[fcGrupo] = clave.has_value();
  destino_.Grupo_Cambiado(clave);
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Tipo_Tarea(int indice) {
  // An index outside the list counts as no choice: with 22 entries, 21 is kept and 22 becomes -1.
  filtros_.TipoTarea = indice >= 0 && indice < static_cast<int>(ListaTiposFiltroTareas.size()) ? indice : -1;
  limpiar_[fcTipoTarea] = filtros_.TipoTarea >= 0;
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Prioridad(int indice) {
  filtros_.Prioridad = indice >= 0 && indice <= 2 ? indice : -1;
  limpiar_[fcPrioridad] = filtros_.Prioridad >= 0;
  Cambio();
  Filtro_Categorias();
}

void TPresentadorFiltros::Elegir_Evento(int indice, std::optional<int32_t> identificador) {
  if (indice == ultimoEvento_) return;
  filtros_.Evento = indice >= 0 ? identificador : std::nullopt;
  limpiar_[fcEvento] = filtros_.Evento.has_value();
  Cambio();
  Filtro_Categorias();
  // Stored last, so if the build throws, choosing the same event again is not ignored by the test
  // at the top.
  ultimoEvento_ = indice;
}

void TPresentadorFiltros::Elegir_OT_Imprimida(int indice) {
  if (indice == ultimaOT_) return;
  filtros_.OTImprimida = indice == 0 || indice == 1 ? indice : -1;
  limpiar_[fcOTImprimida] = filtros_.OTImprimida >= 0;
  Cambio();
  Filtro_Categorias();
  ultimaOT_ = indice;
}

void TPresentadorFiltros::Fijar_Fecha_Ini(const std::string& texto) {
  textoFechaIni_ = texto;
  TDateTime fecha = 0;
  const bool valida = TryStrToDate(texto, fecha);
  const bool antes = filtros_.FechaIni.has_value();
  filtros_.FechaIni = valida ? std::optional<TDateTime>(fecha) : std::nullopt;
  limpiar_[fcFechaIni] = valida;
  Cambio();
  // Builds for a valid date, or once when a valid date stops being one. Going from one incomplete
  // text to another leaves the filter as it is, so typing a date does not requery at each key.
  if (valida || antes != valida) Filtro_Categorias();
}

void TPresentadorFiltros::Fijar_Fecha_Fin(const std::string& texto) {
  textoFechaFin_ = texto;
  TDateTime fecha = 0;
  const bool valida = TryStrToDate(texto, fecha);
  const bool antes = filtros_.FechaFin.has_value();
  filtros_.FechaFin = valida ? std::optional<TDateTime>(fecha) : std::nullopt;
  limpiar_[fcFechaFin] = valida;
  Cambio();
  if (valida || antes != valida) Filtro_Categorias();
}

void TPresentadorFiltros::Limpiar(tControl control) {
  // Reset first because the event and printed-order handlers can return early, without touching
  // it, when their index has not changed.
  limpiar_[control] = false;
  switch (control) {
    case fcProyecto: Elegir_Proyecto(std::nullopt); break;
    case fcCliente: Elegir_Cliente(std::nullopt); break;
    case fcTipoTarea: Elegir_Tipo_Tarea(-1); break;
    case fcEvento: Elegir_Evento(-1, std::nullopt); break;
    case fcPrioridad: Elegir_Prioridad(-1); break;
    case fcEquipo: Elegir_Equipo(std::nullopt); break;
    case fcGrupo: Elegir_Grupo(std::nullopt); break;
    case fcFechaIni: Fijar_Fecha_Ini(""); break;
    case fcFechaFin: Fijar_Fecha_Fin(""); break;
    case fcOTImprimida: Elegir_OT_Imprimida(-1); break;
    default: break;
  }
}

void TPresentadorFiltros::Suprimir_Filtros_Categorias() {
  // With building off, the Filtro_Categorias call inside each handler returns at once. It is
  // turned on again on both ways out, whatever it was before, or later choices would no longer
  // filter.
  construir_ = false;
  try {
    for (tControl c : {fcProyecto, fcCliente, fcTipoTarea, fcEvento, fcPrioridad, fcEquipo, fcGrupo, fcFechaIni,
                       fcFechaFin, fcOTImprimida}) {
      if (limpiar_[c]) Limpiar(c);
    }
  } catch (...) {
    construir_ = true;
    throw;
  }
  construir_ = true;
  Filtro_Categorias();
}

void TPresentadorFiltros::Filtro_Categorias() {
  if (!construir_) return;
  const tExpresionCategorias r =
      Expresion_Categorias(filtros_, destino_.Filtro_Equipos(),
                           [this](int32_t grupo) { return destino_.Condicion_Equipos_Grupo(grupo); }, Hoy());
  categorias_ = r.Categorias;
  destino_.Habilitar_SupCategorias(r.Categorias);
  // An unchanged expression is not applied again, but Filtro_Construido still runs, so the actions
  // and counts are updated after each build.
  if (r.Expresion != destino_.Filtro_Actual()) destino_.Aplicar_Filtro(r.Expresion);
  destino_.Filtro_Construido();
}

}  // namespace nrv
