/*
 * Saves one task from the record being edited plus the values kept outside it in
 * tEntradaGrabacion. Grabar_Tarea gathers both through Datos_Tarea, has the rules checked, then
 * writes the prepared dates, number, type and event into the data set before posting it. The
 * semaphore is held from before the number is read until the transaction has ended. A failure
 * before the commit ends in one handler that rolls back, releases and, if the record is still in
 * edit, restores fields and entry. A finished series is continued only after the save has
 * succeeded.
 */
#include "app/tasks/grabacion_tarea.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "engine/components/korvex_database.h"
#include "foundation/core/fecha_hora.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace {

using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

// Floor drops the time of day, so 45000.75 gives 45000; the hours travel separately in the entry.
// A null field gives nullopt, not day zero.
std::optional<double> Fecha_Campo(const TDataSet& d, const char* nombre) {
  const TField& campo = d.FieldByName(nombre);
  if (campo.IsNull()) return std::nullopt;
  return std::floor(campo.AsDateTime());
}

void Fijar_Fecha(TDataSet& d, const char* nombre, const std::optional<double>& valor) {
  TField& campo = d.FieldByName(nombre);
  if (valor) {
    campo.SetAsDateTime(*valor);
  } else {
    campo.Clear();
  }
}

// The data fields as they were, put back when a save fails while the
// record is still being edited.
class tCopiaCampos {
 public:
  // Fields that are not fkData get an empty placeholder, so that position i here stays field i of
  // the data set when restoring.
  explicit tCopiaCampos(TDataSet& d) : d_(d) {
    for (int i = 0; i < d.FieldCount(); ++i) {
      const TField& campo = d.Field(i);
      valores_.push_back(campo.FieldKind() == platform::dataset::fkData ? campo.Value() : TFieldValue{});
    }
  }
  void Restaurar() {
    for (int i = 0; i < d_.FieldCount(); ++i) {
      TField& campo = d_.Field(i);
      if (campo.FieldKind() != platform::dataset::fkData || campo.ReadOnly()) continue;
      // Only values that differ are written back, so untouched fields are not set again.
      if (!(campo.Value() == valores_[static_cast<size_t>(i)])) campo.SetValue(valores_[static_cast<size_t>(i)]);
    }
  }

 private:
  TDataSet& d_;
  std::vector<TFieldValue> valores_;
};

bool Editando(const TDataSet& d) {
  return d.State() == platform::dataset::dsEdit || d.State() == platform::dataset::dsInsert;
}

}  // namespace

// Dates come from the record and hours and state from the entry. A null team, percentage or
// invoice date leaves the member of tDatosTarea at its default.
tDatosTarea Datos_Tarea(const TDataSet& d, const tEntradaGrabacion& e) {
  tDatosTarea datos;
  datos.Descripcion = d.FieldByName("Descripcion").AsString();
  datos.FechaIntro = Fecha_Campo(d, "FechaIntro");
  if (const TField& equipo = d.FieldByName("pEquipo"); !equipo.IsNull())
    datos.Equipo = static_cast<int32_t>(equipo.AsInteger());
  datos.EspIni = {Fecha_Campo(d, "FechaEspIni"), e.HoraEspIni};
  datos.EspFin = {Fecha_Campo(d, "FechaEspFin"), e.HoraEspFin};
  datos.Ini = {Fecha_Campo(d, "FechaIni"), e.HoraIni};
  datos.Fin = {Fecha_Campo(d, "FechaFin"), e.HoraFin};
  datos.Estado = e.Estado;
  if (const TField& porc = d.FieldByName("PorcHecho"); !porc.IsNull())
    datos.PorcHecho = static_cast<int>(porc.AsInteger());
  if (const TField& fact = d.FieldByName("FechaFacturacion"); !fact.IsNull()) datos.FechaFacturacion = fact.AsDateTime();
  return datos;
}

tResultadoGrabacion Grabar_Tarea(tEntornoGrabacion& entorno, tEntradaGrabacion& entrada) {
  TDataSet& d = *entorno.Tarea;
  tResultadoGrabacion resultado;
  // Read once, so the whole validation works with a single moment.
  const double ahora = entorno.Ahora ? entorno.Ahora() : Now();
  auto paso = [&](tPasoGrabacion p) {
    if (entorno.Antes_De_Paso) entorno.Antes_De_Paso(p);
  };
  const bool anadiendo = entrada.Modo == meAnadir;

  // 1. The rules; the default start they give stays in the edits.
  tDatosTarea datos = Datos_Tarea(d, entrada);
  try {
    paso(tPasoGrabacion::Validar);
    // Noted before the call because Validar_Tarea can fill in an empty start; only a start filled
    // that way is copied to the field and the entry, even when a rule then fails.
    const bool espIniVacia = datos.EspIni.Vacia();
    tDerechosTarea derechos = entorno.Derechos;
    derechos.Nueva = anadiendo;
    resultado.Fallo = Validar_Tarea(datos, derechos, ahora);
    if (espIniVacia && !datos.EspIni.Vacia()) {
      d.FieldByName("FechaEspIni").SetAsDateTime(*datos.EspIni.Fecha);
      entrada.HoraEspIni = datos.EspIni.Hora;
    }
  } catch (const std::exception& error) {
    resultado.Error = error.what();
    resultado.EnEdicion = Editando(d);
    return resultado;
  }
  if (resultado.Fallo) {
    resultado.EnEdicion = true;
    return resultado;
  }

  // Both copies are taken after the default start was written, so a later restore keeps it.
  const tEntradaGrabacion entradaAntes = entrada;
  tCopiaCampos copia(d);
  // Declared outside the try so that the handler can release it too.
  tSemaforoOT semaforo(entorno.Numeracion);
  auto* base = entorno.Base;
  bool enTransaccion = false;
  std::optional<std::pair<double, double>> serie;
  try {
    // 2. State rules and dates.
    paso(tPasoGrabacion::Preparar);
    tParametrosTarea parametros = entorno.Parametros;
    parametros.DuracionTrabajo = entrada.DuracionTrabajo;
    const tFechasTarea fechas = Preparar_Fechas(datos, parametros);
    entrada.HoraIni = datos.Ini.Hora;
    entrada.HoraFin = datos.Fin.Hora;
    Fijar_Fecha(d, "FechaEspIni", fechas.EspIni);
    Fijar_Fecha(d, "FechaEspFin", fechas.EspFin);
    Fijar_Fecha(d, "FechaIni", fechas.Ini);
    Fijar_Fecha(d, "FechaFin", fechas.Fin);
    if (fechas.PorcHecho) {
      d.FieldByName("PorcHecho").SetAsInteger(*fechas.PorcHecho);
    } else {
      d.FieldByName("PorcHecho").Clear();
    }
    d.FieldByName("Estado").SetAsInteger(entrada.Estado);
    d.FieldByName("Prioridad").SetAsInteger(entrada.Prioridad);

    // 3. The number, under the semaphore.
    paso(tPasoGrabacion::Numerar);
    // Only a new task takes a number; an empty answer leaves sNumOT as it was.
    if (anadiendo && entorno.Numeracion) {
      semaforo.Tomar(entorno.EsperaSemaforo);
      const std::string siguiente = entorno.Numeracion->Siguiente();
      if (!siguiente.empty()) d.FieldByName("sNumOT").SetAsString(siguiente);
    }
    resultado.NumOT = d.FieldByName("sNumOT").AsString();

    // 4. The rule and the type; a finished series is marked to continue.
    paso(tPasoGrabacion::Recurrencia);
    if (entrada.Recurrencia) {
      d.FieldByName("mRecurrencia").SetAsString(*entrada.Recurrencia);
      d.FieldByName("Tipo").SetAsInteger(entrada.Recurrencia->empty() ? ttUnica : ttPeriodica);
    }
    const TField& copiada = d.FieldByName("fCopiada");
    // Tipo is read after the rule above was applied: clearing the rule in this same save makes the
    // task ttUnica and no series follows. The dates are kept now for step 8, and fCopiada stops a
    // second save of the finished task from continuing the series again.
    if (d.FieldByName("Tipo").AsInteger() == ttPeriodica &&
        (entrada.Estado == etTerminada || entrada.Estado == etAnulada) && (copiada.IsNull() || !copiada.AsBoolean()) &&
        entrada.Modo == meEditar) {
      serie = {d.FieldByName("FechaIniActual").AsDateTime(), d.FieldByName("FechaFinActual").AsDateTime()};
      d.FieldByName("fCopiada").SetAsBoolean(true);
    }
    if (entrada.Evento) {
      d.FieldByName("pEvento").SetAsInteger(*entrada.Evento);
    } else {
      d.FieldByName("pEvento").Clear();
    }

    // 5. The post and 6. the number used, together or not at all.
    paso(tPasoGrabacion::Post);
    // If a transaction is already open it belongs to the caller, and this function neither commits
    // nor rolls it back.
    if (base && !base->InTransaction()) {
      base->StartTransaction({"BdTareas", "BdParam"});
      enTransaccion = true;
    }
    d.Tag = 1;
    d.Post();
    resultado.Clave = static_cast<int32_t>(d.FieldByName("IdRegistro").AsInteger());
    paso(tPasoGrabacion::GrabarNumero);
    // A false result becomes an exception so that the handler undoes the post as well.
    if (anadiendo && entorno.Numeracion && !entorno.Numeracion->Grabar_Ultimo(resultado.NumOT))
      throw tErrorGrabacionTarea(kNumeroOTNoRegistrado);

    // 7. Commit, then release.
    paso(tPasoGrabacion::Soltar);
    if (enTransaccion) {
      base->Commit();
      enTransaccion = false;
    }
    // Released only after the commit, so the next holder finds this number already recorded.
    semaforo.Soltar();
  } catch (const std::exception& error) {
    resultado.Error = error.what();
    if (enTransaccion) {
      // An error in the rollback is swallowed so that resultado.Error keeps the original cause.
      try {
        base->Rollback();
      } catch (...) {
      }
      // A post already made is gone: the data set shows the table again.
      if (!Editando(d)) {
        try {
          d.Refresh();
        } catch (...) {
        }
      }
    }
    semaforo.Soltar();
    d.Tag = 0;
    resultado.EnEdicion = Editando(d);
    // True when the failure came before the post took effect; after a completed post there is no
    // edit to put back, and entrada keeps its changes.
    if (resultado.EnEdicion) {
      copia.Restaurar();
      entrada = entradaAntes;
    }
    return resultado;
  }
  d.Tag = 0;
  resultado.Grabada = true;

  // 8. The series goes on in a new task.
  if (serie && entorno.Crear_Siguiente_Tarea) {
    // The task is already stored here, so a failure goes to ErrorSiguiente and Grabada stays true.
    try {
      paso(tPasoGrabacion::Siguiente);
      entorno.Crear_Siguiente_Tarea(resultado.Clave, serie->first, serie->second);
      resultado.Continuada = true;
    } catch (const std::exception& error) {
      resultado.ErrorSiguiente = error.what();
    }
  }
  return resultado;
}

}  // namespace nrv
