// Calculated fields of the data module: task texts and colours, the other
// data sets' display texts and the planner's tooltip.
#include "data/campos_calculados.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos.h"
#include "foundation/core/textos_fecha.h"
#include "platform/dataset/fields.h"
#include "platform/recurrence/recurrence.h"

namespace nrv {

using platform::dataset::TBlobField;
using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

// Null is kept apart from 0, so that the rules can tell an absent date from a stored value.
std::optional<double> Fecha_Campo(const TDataSet& d, const char* campo) {
  const TField& f = d.FieldByName(campo);
  if (f.IsNull()) return std::nullopt;
  return f.AsDateTime();
}

std::optional<int> Entero_Campo(const TDataSet& d, const char* campo) {
  const TField& f = d.FieldByName(campo);
  if (f.IsNull()) return std::nullopt;
  return static_cast<int>(f.AsInteger());
}

namespace {

// The values of Estado, which are also indexes into ListaEstadosTarea; the order of that list must
// match them.
constexpr int kPendiente = 0, kIniciada = 1, kTerminada = 2, kSuspendida = 3, kAnulada = 4;

// An index outside the list, as from an unknown code in a row, gives an empty text. The sign is
// tested before the conversion to size_t, which would turn -1 into a huge index.
std::string Entrada(const std::vector<std::string>& lista, int indice) {
  return indice >= 0 && indice < static_cast<int>(lista.size()) ? lista[static_cast<size_t>(indice)] : "";
}

// Whole days from `fecha` to `hoy` above 0.
bool Pasada(const std::optional<double>& fecha, double hoy) { return fecha && Dias_Entre(hoy, *fecha) > 0; }

// `dias` is negative before the reference date and positive after it: a pending task with -3 has 3
// days to go, with 2 it should have started 2 days ago. Suspended and cancelled tasks get no text
// here; Textos_Tarea gives them the name of their state.
std::string Texto_Situacion(int estado, int dias) {
  switch (estado) {
    case kPendiente:
      if (dias < 0) return Texto_Faltan_Dias(-dias, true) + " para la fecha de inicio";
      if (dias == 0) return "Debería iniciarse hoy";
      return "Debería haberse iniciado hace " + Texto_Dias(dias);
    case kIniciada:
      if (dias < 0) return Texto_Faltan_Dias(-dias, true) + " para la fecha de terminación";
      if (dias == 0) return "Debería terminar hoy";
      return "Debería haber terminado hace " + Texto_Dias(dias);
    case kTerminada:
      if (dias < 0) return "Terminada con " + Texto_Dias(-dias) + " de adelanto";
      if (dias == 0) return "Terminada el día previsto";
      return "Terminada con " + Texto_Dias(dias) + " de retraso";
    default:
      return "";
  }
}

// ---- Reading and writing fields

void Poner_Texto(TDataSet& d, const char* campo, const std::string& texto) {
  // An empty text writes nothing, so the field stays as it was before the call.
  if (!texto.empty()) d.FieldByName(campo).SetAsString(texto);
}

bool Editando(const TDataSet& d) {
  return d.State() == platform::dataset::dsEdit || d.State() == platform::dataset::dsInsert;
}

// The warning of a record whose calculated fields failed, naming it by
// `campo` (as far as that can still be read).
void Avisar_Registro_Erroneo(const TDataSet& d, const char* campo) {
  std::string nombre;
  // Reading the name can fail for the same reason as the calculation did; the warning is then
  // still shown, with nothing between its quotes.
  try {
    if (const TField* f = d.FindField(campo)) nombre = f->AsString();
  } catch (const std::exception&) {
  }
  Servicio_Avisos().Mostrar("",
                            "El registro siguiente puede tener errores graves. Si persiste el error sería "
                            "conveniente borrarlo: \r\r\"" + nombre + "\"",
                            taAtencion);
}

// Takes a date held as a double or as a whole number of days. A value of another type raises,
// which Color_Tarea_Grid turns into colour 0.
std::optional<double> Fecha_Valor(const TFieldValue& valor) {
  if (platform::dataset::IsNullValue(valor)) return std::nullopt;
  if (const double* d = std::get_if<double>(&valor)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&valor)) return static_cast<double>(*i);
  throw std::invalid_argument("fecha");
}


}  // namespace

// ---- Pure rules

std::string Nombre_Estado_Tarea(int estado) { return Entrada(ListaEstadosTarea, estado & 0x7F); }

std::string Texto_Estado_Tarea(int estado, int porcHecho) {
  // The comparison uses the unmasked code: 1 with 40 gives the name followed by "40%", while 129
  // (0x80 + 1) gives the same name without a percentage.
  if (estado == kIniciada) return ListaEstadosTarea[kIniciada] + " " + std::to_string(porcHecho) + "%";
  return Nombre_Estado_Tarea(estado);
}

// Dias is worked out first because the situation text is built from it. A result left empty means
// there is nothing to show, and QryTareasCalcFields then leaves that field unwritten.
tTextosTarea Textos_Tarea(const tValoresTarea& t, double ahora) {
  tTextosTarea r;
  const double hoy = DateOf(ahora);
  // -1 matches no state, so a null Estado gives neither days, situation, state text nor pace.
  const int estado = t.Estado.value_or(-1);
  const int porcHecho = t.PorcHecho.value_or(0);

  // The reference date depends on the state: planned start while not begun, planned end once
  // started. The code is not masked here, so one with bit 0x80 set leaves Dias empty.
  switch (estado) {
    case kPendiente:
    case kSuspendida:
    case kAnulada:
      if (t.FechaEspIni) r.Dias = Dias_Entre(hoy, *t.FechaEspIni);
      break;
    case kIniciada:
      if (t.FechaEspFin) r.Dias = Dias_Entre(hoy, *t.FechaEspFin);
      break;
    case kTerminada:
      // Measured between the two stored dates and not against today, so the figure for a finished
      // task does not change as days pass.
      if (t.FechaFin && t.FechaEspFin) r.Dias = Dias_Entre(*t.FechaFin, *t.FechaEspFin);
      break;
    default:
      break;
  }

  if (t.Estado) {
    const int base = *t.Estado & 0x7F;
    // Dias is still filled for these two states when there is a planned start, but the situation
    // shows only the name of the state.
    if (base == kSuspendida || base == kAnulada) {
      r.sSituacion = Nombre_Estado_Tarea(base);
    } else if (r.Dias) {
      r.sSituacion = Texto_Situacion(base, *r.Dias);
    }
    r.sEstado = Texto_Estado_Tarea(*t.Estado, porcHecho);
  }

  if (estado == kIniciada && t.FechaEspIni && t.FechaEspFin) {
    // The date at which the present percentage was due, taking progress as even. From day 100 to
    // day 110 with 40% done it is day 104: on day 107 the task is 3 days behind, on day 102 it is
    // 2 ahead.
    const double previsto = *t.FechaEspIni + (*t.FechaEspFin - *t.FechaEspIni) * porcHecho / 100.0;
    // `hoy` is a midnight but `previsto` can fall within a day. In the default rounding mode
    // halves go to the even number, so a lag of 0.5 counts as on schedule and 1.5 as 2 days.
    const long long h = static_cast<long long>(std::nearbyint(hoy - previsto));
    if (h < 0) {
      r.sRitmoIniciada = "Adelantada " + Texto_Dias(-h);
    } else if (h == 0) {
      r.sRitmoIniciada = "Avanza según lo previsto";
    } else {
      r.sRitmoIniciada = "Retrasada " + Texto_Dias(h);
    }
  }

  if (t.FechaEspIni && t.FechaEspFin) r.sDuracionPrevista = Texto_Duracion(*t.FechaEspIni, *t.FechaEspFin);
  // A started task is measured up to `ahora`, time of day included, so this text grows with each
  // recalculation.
  if (estado == kIniciada && t.FechaIni) r.sDuracionReal = Texto_Duracion(*t.FechaIni, ahora);
  if (estado == kTerminada && t.FechaIni && t.FechaFin) r.sDuracionReal = Texto_Duracion(*t.FechaIni, *t.FechaFin);

  if (t.Prioridad) r.sPrioridad = Entrada(ListaPrioridades, *t.Prioridad);
  if (t.Tipo) r.sTipo = Entrada(ListaTiposTarea, *t.Tipo);
  // A null or 0 Tipo means the task does not recur, and its rule is not parsed.
  if (t.Tipo.value_or(0) != 0) {
    r.sPeriodo = Texto_Periodo_Regla(t.Recurrencia);
    r.sFinRecurrencia = Texto_Fin_Regla(t.Recurrencia);
  }
  // Despite its name, sFechaEspIni is filled from FechaClave and not from FechaEspIni.
  if (t.FechaClave) r.sFechaEspIni = DateToStr(*t.FechaClave) + " " + Nombre_Dia_Semana(*t.FechaClave, true);
  return r;
}

// The order of the tests sets the priority: a task without a planned start gets the no-date colour
// whatever its state. A null Estado counts as pending here, whereas Textos_Tarea treats it as no
// state.
uint32_t Color_Tarea_Valores(const tValoresTarea& t, double hoy) {
  if (!t.FechaEspIni) return kColorTareaSinFecha;
  const int estado = t.Estado.value_or(kPendiente);
  if (estado == kIniciada) return Pasada(t.FechaEspFin, hoy) ? kColorTareaVencida : kColorTareaATiempo;
  // Codes above kAnulada, among them those with bit 0x80 set, are coloured like finished tasks. If
  // either end date is null the task counts as on time.
  if (estado == kTerminada || estado > kAnulada) {
    const bool tarde = t.FechaFin && t.FechaEspFin && Dias_Entre(*t.FechaFin, *t.FechaEspFin) > 0;
    return tarde ? kColorTareaRetrasada : kColorTareaATiempo;
  }
  // The end is tested before the start because a task past its end is normally past its start too.
  // Planned for days 10 to 12, it is delayed on day 11 and overdue on day 13.
  if (Pasada(t.FechaEspFin, hoy)) return kColorTareaVencida;
  if (Pasada(t.FechaEspIni, hoy)) return kColorTareaRetrasada;
  return kColorTareaATiempo;
}

// Gets its values by field name through a callback and not from a data set. Null values stay empty
// and follow the rules of Color_Tarea_Valores; an Estado that is neither null nor an int64_t, or a
// failure while reading, gives 0.
uint32_t Color_Tarea_Grid(const tValorRegistro& valor) {
  try {
    tValoresTarea t;
    const TFieldValue estado = valor("Estado");
    if (const int64_t* e = std::get_if<int64_t>(&estado)) {
      t.Estado = static_cast<int>(*e);
    } else if (!platform::dataset::IsNullValue(estado)) {
      return 0;
    }
    t.FechaEspIni = Fecha_Valor(valor("FechaEspIni"));
    t.FechaEspFin = Fecha_Valor(valor("FechaEspFin"));
    t.FechaFin = Fecha_Valor(valor("FechaFin"));
    return Color_Tarea_Valores(t, Now());
  } catch (const std::exception&) {
    return 0;
  }
}

// No rule gives an empty text, while one that cannot be parsed or has no unit name gives "Error".
// An interval of 1 takes the singular list, any other the plural one.
std::string Texto_Periodo_Regla(std::string_view regla) {
  try {
    const std::optional<platform::recurrence::Recurrence> r = platform::recurrence::ParseRecurrence(regla);
    if (!r) return "";
    const auto& unidades = r->Interval == 1 ? ListaUnidadesPeriodo : ListaUnidadesPeriodoPlural;
    // Freq is used directly as an index, so both unit lists must keep the order of that
    // enumeration.
    const std::string unidad = Entrada(unidades, static_cast<int>(r->Freq));
    if (unidad.empty()) return "Error";
    return std::to_string(r->Interval) + " " + unidad;
  } catch (const std::exception&) {
    return "Error";
  }
}

std::string Texto_Fin_Regla(std::string_view regla) {
  try {
    const std::optional<platform::recurrence::Recurrence> r = platform::recurrence::ParseRecurrence(regla);
    if (!r) return "";
    // A count wins over an end date when the rule has both; with neither the recurrence is
    // unlimited. Failures give an empty text here, not the "Error" of Texto_Periodo_Regla.
    if (r->Count > 0) return std::to_string(r->Count) + " ocurrencias";
    if (r->Until) return "Hasta " + DateTimeToStr(*r->Until);
    return "Ilimitado";
  } catch (const std::exception&) {
    return "";
  }
}

std::string Texto_Miembros_Equipo(const std::string& miembros) {
  const std::vector<std::string> lineas = Separar_Lineas(miembros);
  std::string texto;
  // Lines go in pairs, a member and a note. The lines "A", "x", "B", "" give "A - x" and "B" on
  // separate lines. A last line without its pair is not shown, and an empty list never enters the
  // loop.
  for (size_t i = 0; i + 1 < lineas.size(); i += 2) {
    if (!texto.empty()) texto += "\r";
    texto += lineas[i];
    if (!Recortar(lineas[i + 1]).empty()) texto += " - " + lineas[i + 1];
  }
  return texto;
}

std::string Texto_Duracion_Trabajo(int dias, int horas, int minutos) {
  // Three ints of up to 11 characters each plus the fixed words fit in 64 bytes; snprintf would
  // cut a longer text.
  char texto[64];
  // The parts shown depend on the days: 0, 2, 30 gives "2h 30m"; 3, 2, 0 gives "3 días 2h 0m"; 3,
  // 0, 0 gives "3 días"; and all zeros "0h 0m".
  if (dias == 0) {
    std::snprintf(texto, sizeof texto, "%dh %dm", horas, minutos);
  } else if (horas + minutos != 0) {
    std::snprintf(texto, sizeof texto, "%d días %dh %dm", dias, horas, minutos);
  } else {
    std::snprintf(texto, sizeof texto, "%d días", dias);
  }
  return texto;
}

std::optional<tPoblacionCliente> Poblacion_Cliente(const std::string& codigo, const std::string& poblacion,
                                                   const std::string& provincia, int posicion) {
  // With no postal code there is nothing to join, and both texts are returned as they came,
  // untrimmed.
  if (codigo.empty()) return tPoblacionCliente{poblacion, provincia};
  auto junto = [](const std::string& a, const std::string& b) { return Recortar(a) + " " + Recortar(b); };
  // For code "12345", town "P" and province "Q", position 0 gives "12345 P" and "Q", and position
  // 3 gives "P" and "Q 12345". Any other position gives no value, and QryClientesCalcFields then
  // writes neither line.
  switch (posicion) {
    case 0: return tPoblacionCliente{junto(codigo, poblacion), Recortar(provincia)};
    case 1: return tPoblacionCliente{junto(poblacion, codigo), Recortar(provincia)};
    case 2: return tPoblacionCliente{Recortar(poblacion), junto(codigo, provincia)};
    case 3: return tPoblacionCliente{Recortar(poblacion), junto(provincia, codigo)};
    default: return std::nullopt;
  }
}

// ---- The data module's handlers

void TFormModuloDatos::Conectar_Campos_Calculados() {
  // The handlers capture `this`, so the module must outlive every recalculation of these data
  // sets.
  QryTareas->OnCalcFields = [this](TDataSet& d) { QryTareasCalcFields(d); };
  TblHistorial->OnCalcFields = [this](TDataSet& d) { TblHistorialCalcFields(d); };
  QryClientes->OnCalcFields = [this](TDataSet& d) { QryClientesCalcFields(d); };
  TblTrabajos->OnCalcFields = [this](TDataSet& d) { TblTrabajosCalcFields(d); };
  TblEstadisticas->OnCalcFields = [this](TDataSet& d) { TblEstadisticasCalcFields(d); };
  // Shares the statistics handler, which skips the percentage and average fields a table does not
  // have.
  TblFacturacion->OnCalcFields = [this](TDataSet& d) { TblEstadisticasCalcFields(d); };
  TblFiestas->OnCalcFields = [this](TDataSet& d) { TblFiestasCalcFields(d); };
  TblEventosEdit->OnCalcFields = [this](TDataSet& d) { TblEventosEditCalcFields(d); };
  // This hook belongs to a field and not to the data set, so TblEquipos must already have its
  // fields when this runs.
  TblEquipos->FieldByName("mMiembros").OnGetText = [this](TField& campo, std::string& texto, bool mostrado) {
    TblEquiposmMiembrosGetText(campo, texto, mostrado);
  };
}

std::string TFormModuloDatos::Regla_Recurrencia_Tarea(const TDataSet& tarea) {
  const TField& regla = tarea.FieldByName("mRecurrencia");
  const TField& copia = tarea.FieldByName("mRecurrenciaBk");
  // The copy is used only when the rule itself is null; a rule that is empty but not null still
  // wins.
  if (regla.IsNull() && !copia.IsNull()) return copia.AsString();
  return regla.AsString();
}

std::string TFormModuloDatos::Texto_Periodo_Tarea(const TDataSet& tarea) {
  return Texto_Periodo_Regla(Regla_Recurrencia_Tarea(tarea));
}

std::string TFormModuloDatos::Texto_Fin_Recurrencia(const TDataSet& tarea) {
  // Texto_Fin_Regla handles its own failures; this catch covers reading the fields, which
  // Texto_Periodo_Tarea lets propagate.
  try {
    return Texto_Fin_Regla(Regla_Recurrencia_Tarea(tarea));
  } catch (const std::exception&) {
    return "";
  }
}

namespace {

tValoresTarea Valores_Tarea(const TDataSet& d) {
  tValoresTarea t;
  t.Estado = Entero_Campo(d, "Estado");
  t.Tipo = Entero_Campo(d, "Tipo");
  t.Prioridad = Entero_Campo(d, "Prioridad");
  t.PorcHecho = Entero_Campo(d, "PorcHecho");
  t.FechaClave = Fecha_Campo(d, "FechaClave");
  t.FechaEspIni = Fecha_Campo(d, "FechaEspIni");
  t.FechaEspFin = Fecha_Campo(d, "FechaEspFin");
  t.FechaIni = Fecha_Campo(d, "FechaIni");
  t.FechaFin = Fecha_Campo(d, "FechaFin");
  // The rule is read only for recurring tasks, the same condition under which Textos_Tarea uses
  // it.
  if (t.Tipo.value_or(0) != 0) t.Recurrencia = TFormModuloDatos::Regla_Recurrencia_Tarea(d);
  return t;
}

}  // namespace

void TFormModuloDatos::QryTareasCalcFields(TDataSet& d) {
  // While a row is being edited or inserted its calculated fields are left alone.
  if (Editando(d)) return;
  try {
    // The texts are all worked out before the first field is written, so a failure in reading or
    // in the rules leaves no half-filled row.
    const tTextosTarea textos = Textos_Tarea(Valores_Tarea(d), Now());
    // 0 means the day itself, so an undefined count is left unwritten and not stored as 0.
    if (textos.Dias) d.FieldByName("Dias").SetAsInteger(*textos.Dias);
    Poner_Texto(d, "sSituacion", textos.sSituacion);
    Poner_Texto(d, "sRitmoIniciada", textos.sRitmoIniciada);
    Poner_Texto(d, "sDuracionPrevista", textos.sDuracionPrevista);
    Poner_Texto(d, "sDuracionReal", textos.sDuracionReal);
    Poner_Texto(d, "sPrioridad", textos.sPrioridad);
    Poner_Texto(d, "sTipo", textos.sTipo);
    Poner_Texto(d, "sEstado", textos.sEstado);
    Poner_Texto(d, "sPeriodo", textos.sPeriodo);
    Poner_Texto(d, "sFinRecurrencia", textos.sFinRecurrencia);
    Poner_Texto(d, "sFechaEspIni", textos.sFechaEspIni);
  } catch (const std::exception&) {
    Avisar_Registro_Erroneo(d, "Descripcion");
  }
}

// There is no catch here, unlike in the task handler: an error in reading a history row reaches
// the data set.
void TFormModuloDatos::TblHistorialCalcFields(TDataSet& d) {
  const TField& fecha = d.FieldByName("Fecha");
  if (!fecha.IsNull()) Poner_Texto(d, "sFecha", fecha.AsString() + " " + Nombre_Dia_Semana(fecha.AsDateTime(), true));
  Poner_Texto(d, "sDoc", d.FieldByName("mDoc").AsString());
}

void TFormModuloDatos::QryClientesCalcFields(TDataSet& d) {
  try {
    Poner_Texto(d, "sDireccion", Una_Linea(d.FieldByName("mDireccion").AsString()));
    // The position is read from the configuration on each calculation, so a changed setting takes
    // effect as rows are recalculated.
    const std::optional<tPoblacionCliente> lineas =
        Poblacion_Cliente(d.FieldByName("sCodigo").AsString(), d.FieldByName("sPoblacion").AsString(),
                          d.FieldByName("sProvincia").AsString(), Config().Leer(cfg::PosCodPostal));
    if (lineas) {
      Poner_Texto(d, "sCodPoblacion", lineas->CodPoblacion);
      Poner_Texto(d, "sCodProvincia", lineas->CodProvincia);
    }
  } catch (const std::exception&) {
    Avisar_Registro_Erroneo(d, "sNombre");
  }
}

void TFormModuloDatos::TblTrabajosCalcFields(TDataSet& d) {
  try {
    // Null counts are taken as 0, so a row with none of the three shows "0h 0m".
    Poner_Texto(d, "sDuracion",
                Texto_Duracion_Trabajo(Entero_Campo(d, "NumDias").value_or(0), Entero_Campo(d, "NumHoras").value_or(0),
                                       Entero_Campo(d, "NumMinutos").value_or(0)));
    const TField& duracion = d.FieldByName("Duracion");
    if (!duracion.IsNull()) {
      // Duracion is in days and a day has 1440 minutes, so 0.0625 becomes 90. Rounding absorbs the
      // error of fractions a double cannot hold exactly, which a plain cast would turn into a
      // minute less.
      d.FieldByName("DuracionMinutos").SetAsInteger(static_cast<int64_t>(std::nearbyint(duracion.AsFloat() * 1440)));
    }
  } catch (const std::exception&) {
    Avisar_Registro_Erroneo(d, "sNombre");
  }
}

void TFormModuloDatos::TblEstadisticasCalcFields(TDataSet& d) {
  struct tPorcentaje {
    const char* Campo;
    const char* Base;
  };
  static constexpr tPorcentaje kPorcentajes[] = {
      {"NumTareasPendientesPorc", "NumTareas"},
      {"NumTareasIniciadasPorc", "NumTareas"},
      {"NumTareasTerminadasPorc", "NumTareas"},
      {"NumTareasSuspendidasPorc", "NumTareas"},
      {"NumTareasAnuladasPorc", "NumTareas"},
      {"NumTareasIniciadasAntesPorc", "NumTareasIniciadas"},
      {"NumTareasIniciadasOkPorc", "NumTareasIniciadas"},
      {"NumTareasIniciadasDespuesPorc", "NumTareasIniciadas"},
      {"NumTareasTerminadasAntesPorc", "NumTareasTerminadas"},
      {"NumTareasTerminadasOkPorc", "NumTareasTerminadas"},
      {"NumTareasTerminadasDespuesPorc", "NumTareasTerminadas"},
      {"NumTareasTerminadasCorrPorc", "NumTareasTerminadas"},
      {"NumTareasTerminadasPerfPorc", "NumTareasTerminadas"},
  };
  for (const tPorcentaje& p : kPorcentajes) {
    TField* porcentaje = d.FindField(p.Campo);
    // An absent percentage field is skipped, but once it is present its count and base fields are
    // read with FieldByName and are expected to exist.
    if (!porcentaje) continue;
    const std::string campo = p.Campo;
    // Drops the 4 letters of "Porc" to get the name of the count: NumTareasIniciadasOkPorc reads
    // NumTareasIniciadasOk. A new entry in the list must keep that suffix.
    const double cuenta = d.FieldByName(campo.substr(0, campo.size() - 4)).AsFloat();
    const double base = d.FieldByName(p.Base).AsFloat();
    // 3 out of 12 gives 25. A zero base cannot be divided by, and a zero count is shown as an
    // empty field, not as 0%.
    if (base > 0 && cuenta > 0) {
      porcentaje->SetAsFloat(cuenta / base * 100);
    } else {
      porcentaje->Clear();
    }
  }
  if (TField* media = d.FindField("MediaHorasTareasTerminadas")) {
    const double terminadas = d.FieldByName("NumTareasTerminadas").AsFloat();
    const double horas = d.FieldByName("NumHorasTareasTerminadas").AsFloat();
    // 30 hours over 4 finished tasks give 7.5; with no finished tasks or no hours the average is
    // left empty.
    if (terminadas > 0 && horas != 0) {
      media->SetAsFloat(horas / terminadas);
    } else {
      media->Clear();
    }
  }
}

void TFormModuloDatos::TblFiestasCalcFields(TDataSet& d) {
  if (Editando(d)) return;
  try {
    const std::optional<int> anio = Entero_Campo(d, "Anio");
    Poner_Texto(d, "sAnio", anio ? std::to_string(*anio) : "Todos");
    if (const std::optional<int> mes = Entero_Campo(d, "Mes")) Poner_Texto(d, "sMes", Nombre_Mes(*mes, true));
  } catch (const std::exception&) {
    Avisar_Registro_Erroneo(d, "Fiesta");
  }
}

void TFormModuloDatos::TblEventosEditCalcFields(TDataSet& d) {
  // The pointer form of dynamic_cast gives null when the field is not a blob, and the size is then
  // 0, as for a null icon.
  const auto* icono = dynamic_cast<const TBlobField*>(&d.FieldByName("Icono"));
  const size_t bytes = icono && !icono->IsNull() ? icono->AsBytes().size() : 0;
  d.FieldByName("NumBytesIcono").SetAsInteger(static_cast<int64_t>(bytes));
}

void TFormModuloDatos::TblEquiposmMiembrosGetText(TField& campo, std::string& texto, bool textoMostrado) {
  try {
    texto = campo.AsString();
    // Only the displayed text is reformatted; otherwise the caller gets the stored lines, since
    // the joined form drops blank notes and cannot be split back into pairs.
    if (textoMostrado) texto = Texto_Miembros_Equipo(texto);
  } catch (const std::exception&) {
  }
}

uint32_t TFormModuloDatos::Color_Tarea(const TDataSet& tarea) {
  // Fills only the four values Color_Tarea_Valores looks at. Errors in reading propagate, unlike
  // in Color_Tarea_Grid.
  tValoresTarea t;
  t.Estado = Entero_Campo(tarea, "Estado");
  t.FechaEspIni = Fecha_Campo(tarea, "FechaEspIni");
  t.FechaEspFin = Fecha_Campo(tarea, "FechaEspFin");
  t.FechaFin = Fecha_Campo(tarea, "FechaFin");
  return Color_Tarea_Valores(t, Now());
}

std::string TFormModuloDatos::Hint_Tarea_Planificador(const tItemPlanificador& item) {
  if (item.IdTarea == 0) return "";
  try {
    // A query of its own on the module's session and database, so the current row of QryTareas is
    // not disturbed.
    TKORVEXQuery tarea;
    tarea.SetSessionName(SesionBds->SessionName());
    tarea.SetDatabaseName(DbBds->DatabaseName());
    tarea.SetSQL({"select * from BdTareas", "where IdRegistro = " + std::to_string(item.IdTarea),
                  "order by IdRegistro"});
    tarea.Open();
    // When the task is not found the hint is still built from the item alone, with no state and an
    // empty duration.
    const bool encontrada = tarea.RecordCount() == 1;

    std::string estado, recurrencia, duracion;
    std::string titulo = item.Titulo;
    if (encontrada) {
      const tValoresTarea t = Valores_Tarea(tarea);
      const int e = t.Estado.value_or(kPendiente);
      const bool periodica = t.Tipo.value_or(0) != 0;
      const std::optional<double> actual = Fecha_Campo(tarea, "FechaIniActual");
      // Dates are in days, so the difference is compared in whole seconds to ignore floating-point
      // noise: 0.000001 days is 0.09 s and counts as equal. A null FechaIniActual makes every item
      // another occurrence.
      const bool otraOcurrencia = !actual || std::llround((item.Inicio - *actual) * 86400.0) != 0;
      // The stored state belongs to the current occurrence of a recurring task; its other
      // occurrences are shown as pending.
      estado = periodica && otraOcurrencia ? ListaEstadosTarea[kPendiente]
                                           : Texto_Estado_Tarea(e, t.PorcHecho.value_or(0));
      if (periodica) recurrencia = "\r" + ListaTiposTarea[1] + ": " + Texto_Periodo_Regla(t.Recurrencia);
      // A finished task shows its real duration, the other known states the planned one. A code
      // outside the five leaves the duration empty.
      if (e == kTerminada) {
        if (t.FechaIni && t.FechaFin) duracion = Texto_Duracion(*t.FechaIni, *t.FechaFin);
      } else if (e == kPendiente || e == kIniciada || e == kSuspendida || e == kAnulada) {
        if (t.FechaEspIni && t.FechaEspFin) duracion = Texto_Duracion(*t.FechaEspIni, *t.FechaEspFin);
      }
      const std::string numOT = tarea.FieldByName("sNumOT").AsString();
      if (!numOT.empty()) titulo = numOT + " " + item.Titulo;
    }

    std::string tramo = DateToStr(item.Inicio) + " " + TimeToStr(item.Inicio) + " - ";
    // The end date is added only when the item ends on another day, so a range within one day
    // shows its date once.
    if (DateOf(item.Inicio) != DateOf(item.Fin)) tramo += DateToStr(item.Fin) + " ";
    tramo += TimeToStr(item.Fin);

    std::string texto = titulo + "\r" + estado + "  " + tramo + " (" + duracion + ")" + recurrencia;
    if (encontrada) {
      auto nombre = [](TDataSet* origen, const std::optional<int>& clave) -> std::string {
        // A closed or null data set, or a null key, gives an empty name, and the hint then leaves
        // out that line.
        if (!origen || !origen->Active() || !clave) return "";
        const std::vector<TFieldValue> hallado = origen->Lookup("IdRegistro", {int64_t{*clave}}, "sNombre");
        // get_if gives null when the value found is not text, as with a null name, so this cannot
        // raise.
        const std::string* texto = hallado.empty() ? nullptr : std::get_if<std::string>(&hallado.front());
        return texto ? *texto : "";
      };
      const std::string equipo = nombre(TblEquipos, Entero_Campo(tarea, "pEquipo"));
      if (!equipo.empty()) texto += "\r" + ListaNombreFuncion[6] + ": " + equipo;
      const std::string cliente = nombre(QryClientes, Entero_Campo(tarea, "pCliente"));
      if (!cliente.empty()) texto += "\r" + ListaNombreFuncion[5] + ": " + cliente;
      const std::optional<int> creadaPor = Entero_Campo(tarea, "pCreadaPor");
      if (creadaPor.value_or(0) > 0) {
        const std::string creadora = nombre(TblEquipos, creadaPor);
        if (!creadora.empty()) texto += "\r" + QryTareas->FieldByName("sCreadaPor").DisplayName() + ": " + creadora;
      }
    }
    if (!item.Texto.empty()) texto += "\r\r" + item.Texto;
    return texto;
  } catch (const std::exception&) {
    // A failure at any point gives no hint at all, not a partial one.
    return "";
  }
}

}  // namespace nrv
