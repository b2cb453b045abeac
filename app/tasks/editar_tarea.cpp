/*
 * Runs the editing of one task without widgets, from opening the record to saving or deleting it.
 * Abrir picks the data set and copies its fields into valores_; the view works on a tCamposEditor,
 * which the Elegir_ methods adjust, and Aceptar writes it back and hands over to Grabar_Tarea.
 * Viewing reads the caller's data set, while the other modes use the module's shared
 * QryTareasVivo, which Cerrar cancels and closes. aceptarHabilitado_ marks unsaved changes and
 * decides whether Aceptar saves and whether closing asks first.
 */
#include "app/tasks/editar_tarea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "data/campos_calculados.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_query.h"
#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/message_box.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace {

using korvex::components::TKORVEXQuery;
using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

constexpr const char* kErrorSiguienteTarea =
    "La tarea se ha grabado, pero no se ha podido crear la siguiente tarea de la serie periódica:\r\r%s";

// Replaces the first %s and nothing else, so percent signs inside the inserted error text stay
// literal, unlike with a printf call.
std::string Formato(const char* patron, const std::string& texto) {
  std::string salida(patron);
  const size_t donde = salida.find("%s");
  if (donde != std::string::npos) salida.replace(donde, 2, texto);
  return salida;
}

// A short-lived query on the module's database.
class tConsulta {
 public:
  // The query is open once the constructor returns; an SQL error leaves it as an exception, which
  // callers must expect.
  explicit tConsulta(const std::string& sql) {
    query_.SetSessionName(NombreSesionBds);
    query_.SetDatabaseName(NombreBaseDatosBds);
    query_.SetSQL({sql});
    query_.Open();
  }
  // Errors on closing are dropped because an exception leaving a destructor would end the program.
  ~tConsulta() {
    try {
      query_.Close();
    } catch (...) {
    }
  }
  TKORVEXQuery& operator*() { return query_; }
  TKORVEXQuery* operator->() { return &query_; }

 private:
  TKORVEXQuery query_;
};

std::optional<int32_t> Clave(const TDataSet& d, const char* campo) { return Entero_Campo(d, campo); }
// Splits a date and time into a whole day and a time text: 45000.5 gives day 45000 and the text
// for noon. A null field gives an empty pair.
tFechaHora Fecha_Hora(const TDataSet& d, const char* campo) {
  const std::optional<double> valor = Fecha_Campo(d, campo);
  if (!valor) return {};
  return {std::floor(*valor), Texto_Hora(*valor)};
}

// This and the two setters below store a missing value as null, so that it stays distinct from
// zero when Leer_Valores reads it again.
void Poner_Fecha(TDataSet& d, const char* campo, const std::optional<double>& valor) {
  if (valor) {
    d.FieldByName(campo).SetAsDateTime(*valor);
  } else {
    d.FieldByName(campo).Clear();
  }
}
void Poner_Clave(TDataSet& d, const char* campo, const std::optional<int32_t>& valor) {
  if (valor) {
    d.FieldByName(campo).SetAsInteger(*valor);
  } else {
    d.FieldByName(campo).Clear();
  }
}
void Poner_Real(TDataSet& d, const char* campo, const std::optional<double>& valor) {
  if (valor) {
    d.FieldByName(campo).SetAsFloat(*valor);
  } else {
    d.FieldByName(campo).Clear();
  }
}

bool Logico(const TDataSet& d, const char* campo) {
  const TField& f = d.FieldByName(campo);
  return !f.IsNull() && f.AsBoolean();
}

// "0.##" with the decimal comma.
std::string Horas_Texto(double horas) {
  // Trailing zeros go first, then a point left at the end: 7.50 becomes "7,5" and 8.00 becomes
  // "8". The point stops the loop, so 10.00 keeps its own zero and gives "10".
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.2f", horas);
  std::string s = texto;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

// Unlike Horas_Texto it keeps both decimals: 12.5 gives "12,50 €".
std::string Moneda_Texto(double importe) {
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.2f", importe);
  std::string s = texto;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s + " €";
}

// The user's own team in BdRedUsuarios, -1 when he has none.
int32_t Equipo_Usuario(TFormModuloDatos& modulo, bool& encontrado) {
  // The flag tells apart two cases that both return -1: a user who is not in the table and one who
  // is there without a team.
  encontrado = false;
  auto* usuarios = modulo.TblRedUsuarios;
  if (!usuarios->Active()) return -1;
  if (!usuarios->Locate("sUsuario", {TFieldValue(UsuarioRed)}, platform::dataset::loCaseInsensitive)) return -1;
  encontrado = true;
  const TField& equipo = usuarios->FieldByName("pEquipo");
  return equipo.IsNull() ? -1 : static_cast<int32_t>(equipo.AsInteger());
}

tResultadoAceptar Cerrar_Con(bool ok) {
  tResultadoAceptar r;
  r.Cerrar = true;
  r.Ok = ok;
  return r;
}

}  // namespace

// A name outside the list gives an empty result and no error. The check must stay ahead of the
// query, since the name is joined into the SQL text.
std::vector<std::pair<int32_t, std::string>> Lista_Maestra(const std::string& tabla) {
  std::vector<std::pair<int32_t, std::string>> lista;
  // Only the program's own table names reach the text.
  if (tabla != "BdEquipos" && tabla != "BdClientes" && tabla != "BdProyectos" && tabla != "BdTrabajos") return lista;
  tConsulta q("select IdRegistro, sNombre from " + tabla + " order by sNombre");
  for (q->First(); !q->Eof(); q->Next())
    lista.emplace_back(static_cast<int32_t>(q->FieldByName("IdRegistro").AsInteger()),
                       q->FieldByName("sNombre").AsString());
  return lista;
}

TEditorTarea::TEditorTarea(TFormModuloDatos& modulo, iNumeracionOT* numeracion)
    : modulo_(modulo), numeracion_(numeracion) {}

TEditorTarea::~TEditorTarea() { Cerrar(); }

// Returns true when there is a record to show. False covers a viewing source that is not active, a
// task that no longer exists, and a deletion already dealt with here without showing the editor.
bool TEditorTarea::Abrir(const tAperturaTarea& apertura) {
  // Ends an earlier edit first, because the live query is shared and may still hold a pending
  // change.
  Cerrar();
  apertura_ = apertura;
  eliminado_ = false;
  aceptarHabilitado_ = false;
  ultimoTrabajo_.reset();
  duracionTrabajo_ = 0;
  multiusuario_ = Sesion_Remota_Activa();
  derechos_ = multiusuario_ ? modulo_.Derechos_Usuario(UsuarioRed) : 0;
  bool usuarioEncontrado = false;
  const int32_t equipoUsuario = multiusuario_ ? Equipo_Usuario(modulo_, usuarioEncontrado) : -1;
  entorno_.Derechos = {.Multiusuario = multiusuario_, .Nueva = false, .EquipoUsuario = equipoUsuario,
                       .Mascara = derechos_};
  // The parameters are read anew on each opening; if that fails, the task still opens, with
  // automatic numbering taken as off.
  try {
    if (!modulo_.TblParam->Active()) modulo_.TblParam->Open();
    modulo_.TblParam->Refresh();
    numeracionAutomatica_ = Logico(*modulo_.TblParam, "fNumOTAuto");
  } catch (const std::exception&) {
    numeracionAutomatica_ = false;
  }

  const int modo = apertura_.Modo;
  // A key of 0 means there is no source record, which skips the Locate further down.
  const int64_t clave =
      apertura_.Origen && apertura_.Origen->Active() && !apertura_.Origen->IsEmpty()
          ? apertura_.Origen->FieldByName("IdRegistro").AsInteger()
          : 0;
  // The caller's data set is used as it is. abierto_ stays false, so Cerrar will drop the pointer
  // without closing a data set it did not open.
  if (modo == meVer) {
    registro_ = apertura_.Origen;
    if (!registro_ || !registro_->Active()) return false;
    Leer_Valores();
    return true;
  }

  vivo_ = modulo_.QryTareasVivo;
  if (vivo_->Active()) vivo_->Close();
  modulo_.Preparar_Query_Funcion(kFuncionTareas, modo, *vivo_);
  vivo_->Open();
  // Set once Open has succeeded; from here on Cerrar has to cancel and close the query.
  abierto_ = true;
  registro_ = vivo_;
  bool hallada = false;
  if (clave > 0 && (modo != meAnadir || apertura_.Copia)) hallada = vivo_->Locate("IdRegistro", {TFieldValue(clave)});
  // Editing and deleting need the record itself. It may have been deleted since the caller's list
  // was read, so the query is closed and the user told.
  if (modo != meAnadir && !hallada) {
    Cerrar();
    Servicio_Avisos().Mostrar("", kRegistroBorradoTarea, taAtencion);
    return false;
  }
  // A copy whose source has gone goes on as a plain new task. This must be settled before
  // CopyOnAppend is set and Insert runs, as the copy is taken from the record Locate found.
  if (modo == meAnadir && apertura_.Copia && !hallada) apertura_.Copia = false;
  vivo_->CopyOnAppend = modo == meAnadir && apertura_.Copia;

  switch (modo) {
    case meEditar:
      vivo_->Edit();
      Leer_Valores();
      break;
    // Defaults go into the record first and Leer_Valores then picks them up. The planned times set
    // after that live in valores_ alone and reach the record through Aceptar.
    case meAnadir: {
      vivo_->Insert();
      TDataSet& d = *vivo_;
      d.FieldByName("FechaIntro").SetAsDateTime(Date());
      d.FieldByName("Estado").SetAsInteger(etPendiente);
      std::string numero;
      // A failure in the numbering leaves the order number empty and does not block the new task.
      try {
        numero = numeracion_ ? numeracion_->Siguiente() : std::string();
      } catch (const std::exception&) {
        numero.clear();
      }
      d.FieldByName("sNumOT").SetAsString(numero);
      if (apertura_.IndiceEquipo >= 0) {
        aceptarHabilitado_ = true;
        // An index past the list sets no team but still enables accepting: with three teams, index
        // 2 assigns the last one and index 3 assigns none.
        if (static_cast<size_t>(apertura_.IndiceEquipo) < ListaEquiposGrupo.size())
          d.FieldByName("pEquipo").SetAsInteger(ListaEquiposGrupo[static_cast<size_t>(apertura_.IndiceEquipo)]);
      }
      // A copy keeps the planned data but starts with no real dates, no history and its copied
      // mark off.
      if (apertura_.Copia) {
        for (const char* campo : {"FechaIni", "FechaFin"}) d.FieldByName(campo).Clear();
        d.FieldByName("NumHistoriales").SetAsInteger(0);
        d.FieldByName("fCopiada").SetAsBoolean(false);
      } else {
        d.FieldByName("Tipo").SetAsInteger(ttUnica);
        d.FieldByName("Prioridad").SetAsInteger(ptNormal);
      }
      // Both rule fields are cleared, because Leer_Valores falls back to mRecurrenciaBk when
      // mRecurrencia is empty.
      if (apertura_.Excepcion) {
        d.FieldByName("mRecurrencia").Clear();
        d.FieldByName("mRecurrenciaBk").Clear();
      }
      if (multiusuario_ && usuarioEncontrado && equipoUsuario >= 0) d.FieldByName("pCreadaPor").SetAsInteger(equipoUsuario);
      Leer_Valores();
      if (!apertura_.Copia) valores_.EspIni.Hora = valores_.EspFin.Hora = valores_.Ini.Hora = valores_.Fin.Hora = "";
      // A negative instant means that the caller gave none. A start without an end keeps its day
      // but gets no time.
      const bool conInicio = apertura_.Inicio >= 0, conFin = apertura_.Fin >= 0;
      if (conInicio) {
        valores_.EspIni = {std::floor(apertura_.Inicio), conFin ? Texto_Hora(apertura_.Inicio) : std::string()};
        aceptarHabilitado_ = true;
      }
      if (conFin) {
        valores_.EspFin = {std::floor(apertura_.Fin), Texto_Hora(apertura_.Fin)};
        aceptarHabilitado_ = true;
      }
      // Two whole days come from a selection without hours, so the configured working hours
      // replace midnight: 45000 and 45001 become day 45000 at the opening hour and day 45001 at
      // the closing hour.
      if (conInicio && conFin && apertura_.Inicio == std::floor(apertura_.Inicio) &&
          apertura_.Fin == std::floor(apertura_.Fin)) {
        valores_.EspIni.Hora = Texto_Hora(Config().Leer(cfg::HoraIniTrabajo));
        valores_.EspFin.Hora = Texto_Hora(Config().Leer(cfg::HoraFinTrabajo));
      }
      break;
    }
    case meEliminar:
      Leer_Valores();
      // With this setting off the record is not shown: the deletion is confirmed and done here,
      // and the false result tells the caller that there is no editor to open.
      if (!Config().Leer(cfg::VerRegBorrar)) {
        Eliminar_Tarea();
        Cerrar();
        return false;
      }
      aceptarHabilitado_ = true;
      break;
    default:
      Leer_Valores();
      break;
  }
  return true;
}

void TEditorTarea::Cerrar() {
  if (!abierto_) {
    registro_ = nullptr;
    return;
  }
  // Cleared before the clean-up, so a repeated call does no more than drop the pointer. Errors
  // below are swallowed because the destructor also comes through here.
  abierto_ = false;
  try {
    if (vivo_->State() == platform::dataset::dsEdit || vivo_->State() == platform::dataset::dsInsert) vivo_->Cancel();
  } catch (...) {
  }
  // The query is shared, so a copy setting left on would affect the next insert made through it.
  vivo_->CopyOnAppend = false;
  vivo_->Tag = 0;
  try {
    vivo_->Close();
  } catch (...) {
  }
  registro_ = nullptr;
}

std::string TEditorTarea::Titulo() const {
  return Titulo_Editor_Tarea(apertura_.Modo, apertura_.Copia, apertura_.Excepcion, Solo_Estado());
}

// In a single-user session derechos_ is 0 and this is false. Elegir_Estado uses it to keep the
// invoicing fields closed.
bool TEditorTarea::Solo_Estado() const {
  return multiusuario_ && apertura_.Modo == meEditar && (derechos_ & 0x0800) != 0;
}

bool TEditorTarea::Creador_Editable() const {
  if (!Editable()) return false;
  if (!multiusuario_) return true;
  return (derechos_ & 0x0001) != 0;
}

void TEditorTarea::Releer() {
  if (registro_ && registro_->Active() && !registro_->IsEmpty()) Leer_Valores();
}

// The flag also counts as an unsaved change: Puede_Cerrar then asks before cancelling, and
// Elegir_Trabajo asks before overwriting fields.
void TEditorTarea::Cambio() {
  if (apertura_.Modo != meVer) aceptarHabilitado_ = true;
}

// The fields are gathered in a local and moved into valores_ at the end, so an exception halfway
// leaves the earlier values whole. Null numbers stay empty, while a null state or priority takes
// its default.
void TEditorTarea::Leer_Valores() {
  const TDataSet& d = *registro_;
  tCamposEditor v;
  v.Descripcion = d.FieldByName("Descripcion").AsString();
  v.Notas = d.FieldByName("Notas").AsString();
  v.NumOT = d.FieldByName("sNumOT").AsString();
  v.NotasOT = d.FieldByName("mNotasOT").AsString();
  if (auto f = Fecha_Campo(d, "FechaIntro")) v.FechaIntro = std::floor(*f);
  if (auto f = Fecha_Campo(d, "FechaFacturacion")) v.FechaFacturacion = std::floor(*f);
  v.EspIni = Fecha_Hora(d, "FechaEspIni");
  v.EspFin = Fecha_Hora(d, "FechaEspFin");
  v.Ini = Fecha_Hora(d, "FechaIni");
  v.Fin = Fecha_Hora(d, "FechaFin");
  if (const TField& f = d.FieldByName("PorcHecho"); !f.IsNull()) v.PorcHecho = static_cast<int>(f.AsInteger());
  if (const TField& f = d.FieldByName("HorasFacturadas"); !f.IsNull()) v.HorasFacturadas = f.AsFloat();
  if (const TField& f = d.FieldByName("ImporteFacturado"); !f.IsNull()) v.ImporteFacturado = f.AsFloat();
  v.Estado = d.FieldByName("Estado").IsNull() ? etPendiente : static_cast<int>(d.FieldByName("Estado").AsInteger());
  v.Prioridad = d.FieldByName("Prioridad").IsNull() ? ptNormal : static_cast<int>(d.FieldByName("Prioridad").AsInteger());
  v.Equipo = Clave(d, "pEquipo");
  v.Cliente = Clave(d, "pCliente");
  v.Proyecto = Clave(d, "pProyecto");
  v.Trabajo = Clave(d, "pTrabajo");
  v.CreadaPor = Clave(d, "pCreadaPor");
  v.Evento = Clave(d, "pEvento");
  // A plain new task starts with no event link, whatever the inserted record holds.
  if (apertura_.Modo == meAnadir && !apertura_.Copia) v.Evento.reset();
  v.OTImprimida = Logico(d, "fOTImprimida");
  v.NoImprimirOT = Logico(d, "fNoImprimirOT");
  v.OcultarRecurrencia = Logico(d, "fOcultarRecurrencia");
  v.Imagen = d.FieldByName("Imagen").AsString();
  // The page starts without a rule for a new task and an exception.
  const bool cargarRegla = apertura_.Modo != meAnadir || (apertura_.Copia && !apertura_.Excepcion);
  v.Recurrencia = tModeloRecurrencia{};
  if (cargarRegla) {
    const TField& regla = d.FieldByName("mRecurrencia");
    const std::string texto =
        regla.IsNull() || regla.AsString().empty() ? d.FieldByName("mRecurrenciaBk").AsString() : regla.AsString();
    // An unreadable rule leaves no model at all, which differs from a default model meaning no
    // recurrence. Paginas_Con_Contenido still marks its page, and Aceptar passes no composed rule.
    try {
      v.Recurrencia = Leer_Regla(texto);
    } catch (const std::exception&) {
      v.Recurrencia.reset();
    }
  }
  valores_ = std::move(v);
}

// Writes neither state, priority, event nor recurrence, and dates go in as whole days; Aceptar
// hands those values and the time texts to Grabar_Tarea. The record must already be in edit or
// insert state.
void TEditorTarea::Escribir_Valores(const tCamposEditor& v) {
  TDataSet& d = *registro_;
  // Texts are assigned when they differ, so an untouched one does not mark the record as modified.
  auto texto = [&d](const char* campo, const std::string& valor) {
    if (d.FieldByName(campo).AsString() != valor) d.FieldByName(campo).SetAsString(valor);
  };
  texto("Descripcion", v.Descripcion);
  texto("Notas", v.Notas);
  texto("sNumOT", v.NumOT);
  texto("mNotasOT", v.NotasOT);
  Poner_Fecha(d, "FechaIntro", v.FechaIntro);
  Poner_Fecha(d, "FechaFacturacion", v.FechaFacturacion);
  Poner_Fecha(d, "FechaEspIni", v.EspIni.Fecha);
  Poner_Fecha(d, "FechaEspFin", v.EspFin.Fecha);
  Poner_Fecha(d, "FechaIni", v.Ini.Fecha);
  Poner_Fecha(d, "FechaFin", v.Fin.Fecha);
  if (v.PorcHecho) {
    d.FieldByName("PorcHecho").SetAsInteger(*v.PorcHecho);
  } else {
    d.FieldByName("PorcHecho").Clear();
  }
  Poner_Real(d, "HorasFacturadas", v.HorasFacturadas);
  Poner_Real(d, "ImporteFacturado", v.ImporteFacturado);
  Poner_Clave(d, "pEquipo", v.Equipo);
  Poner_Clave(d, "pCliente", v.Cliente);
  Poner_Clave(d, "pProyecto", v.Proyecto);
  Poner_Clave(d, "pTrabajo", v.Trabajo);
  Poner_Clave(d, "pCreadaPor", v.CreadaPor);
  d.FieldByName("fOTImprimida").SetAsBoolean(v.OTImprimida);
  d.FieldByName("fNoImprimirOT").SetAsBoolean(v.NoImprimirOT);
  d.FieldByName("fOcultarRecurrencia").SetAsBoolean(v.OcultarRecurrencia);
  if (d.FieldByName("Imagen").AsString() != v.Imagen) {
    if (v.Imagen.empty()) {
      d.FieldByName("Imagen").Clear();
    } else {
      d.FieldByName("Imagen").SetAsString(v.Imagen);
    }
  }
}

// A started task opens its real dates and progress; a finished one opens the real end too, and
// invoicing unless the user may change just the state. Other states and modes return the default
// set.
tEdicionEstado TEditorTarea::Edicion_Estado(int estado, int modo, bool soloEstado) {
  tEdicionEstado e;
  if (modo != meEditar && modo != meAnadir) return e;
  if (estado == etIniciada) {
    e.FechasReales = true;
    e.Progreso = true;
  } else if (estado == etTerminada) {
    e.FechasReales = e.FinReal = true;
    e.Facturacion = !soloEstado;
  }
  return e;
}

tEdicionEstado TEditorTarea::Elegir_Estado(int estado, tCamposEditor& v) {
  v.Estado = estado;
  if (Editable()) {
    // The state rules work on tDatosTarea, so the four dates are copied in and back out. v changes
    // here, but the record does not until Aceptar.
    tDatosTarea d;
    d.EspIni = v.EspIni;
    d.EspFin = v.EspFin;
    d.Ini = v.Ini;
    d.Fin = v.Fin;
    d.Estado = estado;
    tParametrosTarea p;
    // Keeps the default length at one minute or more: a setting of 0 becomes 1.
    p.MinutosTarea = std::max(1, Config().Leer(cfg::MinutosTareaDef));
    Aplicar_Boton_Estado(d, p, Now());
    v.EspIni = d.EspIni;
    v.EspFin = d.EspFin;
    v.Ini = d.Ini;
    v.Fin = d.Fin;
  }
  return Edicion_Estado(estado, apertura_.Modo, Solo_Estado());
}

// An empty client takes the project's client without asking, while a different one is replaced
// after a yes. A refusal keeps the new project beside the old client, and a failed lookup leaves
// the client alone.
void TEditorTarea::Elegir_Proyecto(std::optional<int32_t> proyecto, tCamposEditor& v) {
  v.Proyecto = proyecto;
  if (proyecto) {
    std::optional<int32_t> cliente;
    try {
      tConsulta q("select pCliente from BdProyectos where IdRegistro = " + std::to_string(*proyecto));
      if (!q->IsEmpty() && !q->FieldByName("pCliente").IsNull())
        cliente = static_cast<int32_t>(q->FieldByName("pCliente").AsInteger());
    } catch (const std::exception&) {
    }
    if (cliente) {
      if (v.Cliente && *v.Cliente != *cliente) {
        if (Servicio_Avisos().Preguntar("", kPreguntaClienteProyecto, false, taConfirmacion, baSiNo)) v.Cliente = cliente;
      } else {
        v.Cliente = cliente;
      }
    }
  }
  Cambio();
}

// False means that the user refused and v is unchanged. The question appears when there are
// changes to lose, because the template overwrites description, priority, event, team and notes,
// even with empty values.
bool TEditorTarea::Elegir_Trabajo(std::optional<int32_t> trabajo, tCamposEditor& v) {
  if (!Editable()) return true;
  if (aceptarHabilitado_ && !Servicio_Avisos().Preguntar("", kPreguntaTrabajo, false, taConfirmacion, baSiNo))
    return false;
  ultimoTrabajo_ = trabajo;
  v.Trabajo = trabajo;
  if (!trabajo) return true;
  tConsulta q("select * from BdTrabajos where IdRegistro = " + std::to_string(*trabajo));
  if (q->IsEmpty()) return true;
  const TDataSet& t = *q;
  v.Descripcion = t.FieldByName("sNombre").AsString();
  v.Prioridad = t.FieldByName("Prioridad").IsNull() ? ptNormal : static_cast<int>(t.FieldByName("Prioridad").AsInteger());
  v.Evento = Clave(t, "pEvento");
  v.Equipo = Clave(t, "pEquipo");
  v.Notas = t.FieldByName("mNotas").AsString();
  v.NotasOT = t.FieldByName("mNotasOT").AsString();
  // The document goes straight into the record, unlike the other fields, which wait in v for
  // Aceptar.
  if (registro_) registro_->FieldByName("mDocRtf").SetAsString(t.FieldByName("mDocRtf").AsString());
  duracionTrabajo_ = t.FieldByName("Duracion").IsNull() ? 0.0 : t.FieldByName("Duracion").AsFloat();
  // The duration is in days, so the end can fall on the next one: day 45000 at 22:00 plus 0.25
  // gives day 45001 at 04:00. Without a valid start time the end stays as it was.
  if (duracionTrabajo_ > 0 && v.EspIni.Fecha && Es_Hora_Valida(v.EspIni.Hora)) {
    const double fin = v.EspIni.Instante() + duracionTrabajo_;
    v.EspFin = {std::floor(fin), Texto_Hora(fin)};
  }
  Cambio();
  return true;
}

TEditorTarea::tHoras TEditorTarea::Calcular_Horas(const tCamposEditor& v) const {
  tHoras horas;
  if (v.Estado == etTerminada) {
    const double ini = v.Ini.Instante(), fin = v.Fin.Instante();
    // Both instants must be set, or the texts stay empty. Day differences are turned into hours:
    // 9:00 to 16:30 is 0.3125 days, shown as "7,5".
    if (ini > 0 && fin > 0) {
      horas.Reales = Horas_Texto((fin - ini) * 24);
      horas.Laborables = Horas_Texto(Horas_Laborables(fin, ini));
    }
  }
  const double importeHora = Config().Leer(cfg::ImporteHoraFacturada);
  // The amount does not depend on the state: 2.5 invoiced hours at 30 give "75,00 €".
  if (importeHora > 0 && v.HorasFacturadas) horas.Importe = Moneda_Texto(*v.HorasFacturadas * importeHora);
  return horas;
}

std::vector<tPaginaTarea> TEditorTarea::Paginas_Con_Contenido(const tCamposEditor& v) const {
  std::vector<tPaginaTarea> paginas;
  // A rule that could not be read counts as content, so its page is still pointed out.
  if (!v.Recurrencia || v.Recurrencia->Frecuencia != rfNinguna) paginas.push_back(tPaginaTarea::Periodicidad);
  if (!Recortar(v.NotasOT).empty() || v.NoImprimirOT) paginas.push_back(tPaginaTarea::OrdenTrabajo);
  if (registro_ && !registro_->FieldByName("mDocRtf").AsString().empty()) paginas.push_back(tPaginaTarea::Documento);
  if (!v.Imagen.empty()) paginas.push_back(tPaginaTarea::Imagen);
  return paginas;
}

void TEditorTarea::Eliminar_Tarea() {
  TDataSet& d = *registro_;
  const std::string descripcion = d.FieldByName("Descripcion").AsString();
  if (!Confirmar_Eliminacion(descripcion)) return;
  // The key is read before Delete, since afterwards the cursor no longer stands on this task and
  // the history and blobs are removed by key.
  const int32_t clave = static_cast<int32_t>(d.FieldByName("IdRegistro").AsInteger());
  try {
    d.Delete();
    // Set right after Delete, so a failure in the clean-up below still leaves the task reported as
    // deleted.
    eliminado_ = true;
    modulo_.Borrar_Historial_Registro(kFuncionTareas, clave);
    modulo_.Borrar_Blobs_Registro(kFuncionTareas, clave);
    modulo_.Grabar_Fecha_Modif_Tareas();
  } catch (const std::exception&) {
    if (!Sesion_Remota_Activa()) Manejar_Excepcion(std::current_exception(), kErrorEliminarRegistro);
  }
}

// Returns whether to close and with what result; after a failure that can be corrected, the editor
// stays open. v is passed by reference because a rejected save may fill in the default start.
tResultadoAceptar TEditorTarea::Aceptar(tCamposEditor& v) {
  tResultadoAceptar r;
  switch (apertura_.Modo) {
    case meVer:
      return Cerrar_Con(true);
    case meEliminar:
      Eliminar_Tarea();
      return Cerrar_Con(true);
    default:
      break;
  }
  // With nothing changed it closes as accepted without saving, and Cerrar later cancels the
  // untouched edit.
  if (!aceptarHabilitado_ && !registro_->Modified()) return Cerrar_Con(true);

  Escribir_Valores(v);
  tEntradaGrabacion e;
  e.Modo = apertura_.Modo;
  e.HoraEspIni = v.EspIni.Hora;
  e.HoraEspFin = v.EspFin.Hora;
  e.HoraIni = v.Ini.Hora;
  e.HoraFin = v.Fin.Hora;
  e.Estado = v.Estado;
  e.Prioridad = v.Prioridad;
  if (v.Recurrencia) e.Recurrencia = Componer_Regla(*v.Recurrencia);
  e.Evento = v.Evento;
  e.DuracionTrabajo = duracionTrabajo_;

  entorno_.Tarea = registro_;
  entorno_.Base = modulo_.DbBds;
  entorno_.Numeracion = numeracion_;
  // The settings are read on each attempt, so a retry uses the current ones.
  entorno_.Parametros.MinutosTarea = std::max(1, Config().Leer(cfg::MinutosTareaDef));
  entorno_.Parametros.HoraIniTrabajo = Config().Leer(cfg::HoraIniTrabajo);
  entorno_.Parametros.HoraFinTrabajo = Config().Leer(cfg::HoraFinTrabajo);
  // Installed on the first save and kept for later attempts. The callback receives start and then
  // end, but passes the end first.
  if (!entorno_.Crear_Siguiente_Tarea) {
    entorno_.Crear_Siguiente_Tarea = [this](int32_t clave, double inicio, double fin) {
      Crear_Siguiente_Tarea(*modulo_.QryTareasVivo, modulo_, numeracion_, clave, fin, inicio);
    };
  }
  const tResultadoGrabacion g = Grabar_Tarea(entorno_, e);
  // A broken rule comes back with the control at fault; its page is worked out so that the view
  // can take the user there.
  if (g.Fallo) {
    // The default start the rules gave.
    v.EspIni.Hora = e.HoraEspIni;
    if (!registro_->FieldByName("FechaEspIni").IsNull())
      v.EspIni.Fecha = std::floor(registro_->FieldByName("FechaEspIni").AsDateTime());
    Servicio_Avisos().Mostrar("", g.Fallo->Mensaje, taAtencion);
    r.Pagina = Pagina_Control(g.Fallo->Control);
    r.Control = g.Fallo->Control;
    return r;
  }
  if (!g.Grabada) {
    Servicio_Avisos().Mostrar("", Formato(kErrorGrabarRegistro, g.Error), taAtencion);
    // If the record has left edit state there is nothing to retry: the change flag is cleared, so
    // closing does not ask about lost changes. Otherwise the editor stays open for another
    // attempt.
    if (!g.EnEdicion) {
      aceptarHabilitado_ = false;
      return Cerrar_Con(false);
    }
    return r;
  }
  // The task itself is already saved at this point, so a failure to create the next one of the
  // series is a warning and the editor still closes as accepted.
  if (!g.ErrorSiguiente.empty()) Servicio_Avisos().Mostrar("", Formato(kErrorSiguienteTarea, g.ErrorSiguiente), taAtencion);
  modulo_.Grabar_Fecha_Modif_Tareas();
  return Cerrar_Con(true);
}

// The question is asked on cancelling an editable task with changes, whether marked by Cambio or
// made directly in the record, such as the template's document.
bool TEditorTarea::Puede_Cerrar(bool conOk) const {
  if (conOk || !Editable()) return true;
  const bool cambios = aceptarHabilitado_ || (registro_ && registro_->Modified());
  if (!cambios) return true;
  return Preguntar_Cancelar_Cambios();
}

}  // namespace nrv
