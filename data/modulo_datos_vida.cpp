// Life of the data module: its creation steps, the database bound to the
// data folder, the permanent data sets opened and closed as a group, the
// users table taken exclusively for maintenance, the demonstration tasks of
// a new database and the local copy of a server table.
//
// The permanent data sets count as open while TblEventosImg is. A failed
// opening closes every one of them again before it asks the user anything,
// so the repair runs on closed tables; closing never raises, so a shutdown
// always goes on. Everything the module needs of the main window goes
// through EnlacePrincipal, whose empty functions mean "no main window".
// Main thread only.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace fs = std::filesystem;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;
using platform::dataset::TDataSet;

namespace {

constexpr const char* kErrorAbrir = "Se ha producido el siguiente error al abrir las bases de datos iniciales: \r\r";
// The text of a failed opening is kErrorAbrir, then the engine's message, then one of two endings:
// this question when the repair can be run from here, or kAvisoAdministrador when it cannot.
constexpr const char* kPreguntaReparar =
    "\r\r¿Desea ejecutar ahora la herramienta de reparación de bases de datos?";
constexpr const char* kAvisoAdministrador =
    "\r\rPara repararlas es necesario conectar con el servidor como Administrador.";
constexpr const char* kAvisoExclusivo =
    "No se han podido abrir de forma exclusiva los datos del servidor.\r\r"
    "Para realizar esta operación debe asegurarse de que no haya otros usuarios conectados al servidor remoto.";

// An empty function counts as a "no". Without a main window the repair is therefore not offered,
// the start counts as unfinished and the views as not prepared.
bool Llamar(const std::function<bool()>& f) { return f ? f() : false; }

void Error(const std::string& texto) { Servicio_Avisos().Mostrar("", texto, taError); }

// A moment of a demonstration task: days from today and a time of day.
struct tMomento {
  // Tells "no date" apart from today at 00:00, which has the same three zeros.
  bool Hay = false;
  int Dia = 0, Hora = 0, Minuto = 0;
};
constexpr tMomento M(int dia, int hora, int minuto = 0) { return {true, dia, hora, minuto}; }
constexpr tMomento kNada{};

// Marks a number to be left out of the record. It has to be an impossible value because 0 and
// negatives are real ones here: Estado 0, Trabajo 0, or Facturacion -1 for yesterday.
constexpr int kVacio = std::numeric_limits<int>::min();

// One row of the table below, filled by position, so a field added or moved here shifts the values
// of every row. Dates are kept as offsets from today, which places the tasks around the day the
// database is created.
struct tTareaPrueba {
  const char* Descripcion;
  int Clave, Intro;  // days from today
  tMomento EspIni, EspFin, Ini, Fin;
  int Estado, Prioridad, PorcHecho;
  int Equipo, Proyecto, Cliente, Trabajo, Evento;
  int NotasDeTrabajo;           // the job whose mNotasOT the task takes
  // Written as they stand to FechaIniActual and FechaFinActual. In "Comprar repuestos" the planned
  // end is 10:30 and the real one 11:00, and FinActual is 11:00.
  tMomento IniActual, FinActual;  // what the before-post rules spread
  const char* Notas;
  // Finished and billed: days from today of the billing, hours, amount.
  int Facturacion = kVacio;
  // Both are written only when Facturacion has a day; otherwise these zeros never reach the
  // record.
  double Horas = 0, Importe = 0;
};

// The nine demonstration tasks. Fields left kVacio stay empty.
const tTareaPrueba kTareasPrueba[] = {
    {"Reunión de seguimiento", 0, 0, M(0, 8), M(0, 12), kNada, kNada, 0, 1, kVacio, 2, 8, 2, kVacio, 21, kVacio,
     M(0, 8), M(0, 12),
     "Revisar si se están cumpliendo todos los requisitos acordados en el pliego.\r\n\r\n"
     "Comprobar que los costes están dentro de los límites estipulados."},
    {"Realizar un informe para la Dirección", 0, 0, M(0, 13), M(0, 18), kNada, kNada, 0, 2, kVacio, 2, 8, 2, kVacio,
     9, kVacio, M(0, 13), M(0, 18),
     "Realizar un informe detallado sobre el resultado de la reunión de seguimiento.\r\n\r\n"
     "Enviar por email a los encargados del proyecto."},
    {"Revisión rutinaria de la maquinaria", 0, 0, M(1, 8), M(1, 11, 30), kNada, kNada, 0, 0, kVacio, 3, kVacio,
     kVacio, 5, 12, 5, M(1, 8), M(1, 11, 30),
     "Revisar todos los equipos del taller siguiendo los procedimientos establecidos.\r\n\r\n"
     "Prestar especial atención a la lubricación de la máquina troqueladora."},
    {"Seguimiento de clientes potenciales", -1, 0, M(-1, 9), M(3, 14), M(0, 8), kNada, 1, 1, 20, 4, kVacio, kVacio, 3,
     25, 3, M(-1, 9), M(3, 14),
     "Revisar todas las ventas pendientes y contactar con los clientes, ofreciéndoles información adicional sobre "
     "nuestros productos.\r\n\r\nEl contacto será personal, por teléfono."},
    {"Realizar un presupuesto", 1, 0, M(1, 8), M(7, 8), kNada, kNada, 0, 2, kVacio, 2, 7, 4, 1, 6, 1, M(1, 8),
     M(7, 8),
     "Realizar un presupuesto detallado para este Ayuntamiento.\r\n\r\n"
     "Ofertar los productos que más se ajusten a las necesidades del cliente.\r\n\r\n"
     "Ofertar las nuevas farolas con acumuladores de energía solar."},
    {"Preparar dos lámparas para el Sr. Domínguez", 0, 0, M(0, 12, 30), M(1, 13), kNada, kNada, 0, 1, kVacio, 3,
     kVacio, kVacio, kVacio, 12, kVacio, M(0, 12, 30), M(1, 13),
     "Dejó un dinero a cuenta. El resto lo pagará al retirar la mercancía."},
    {"Comprar repuestos", 0, 0, M(0, 8), M(0, 10, 30), M(0, 8), M(0, 11), 2, 1, 100, 3, kVacio, kVacio, 4, 17, 4,
     M(0, 8), M(0, 11), "Comprar los repuestos para la maquinaria de la empresa"},
    // Finished yesterday at 12:30 by its own dates; its planner span ends
    // today at 12:30, which the before-post rules make its real end.
    {"Reparar la acera de la calle Rioja", -1, -1, M(-1, 9), M(-1, 12, 30), M(-1, 9), M(-1, 12, 30), 2, 1, 100, 2,
     kVacio, 4, 0, 6, 0, M(-1, 9), M(0, 12, 30),
     "Algunas baldosas de la acera están levantados en dos zonas distintas. Hay que reparar los daños y dejar la "
     "acera en perfecto estado.",
     -1, 13.5, 785},
    {"Sustituir la iluminación en la fachada del edificio", 0, 0, M(0, 11), M(0, 14), M(0, 11), M(0, 14), 2, 1, 100,
     3, 8, 2, 0, 6, 0, M(0, 11), M(0, 14),
     "Hay que instalar nuevos elementos de iluminación en la fachada principal del edificio.", 0, 3, 195.4},
};

}  // namespace

// ---- Creation and destruction

void TFormModuloDatos::FormModuloDatosCreate() {
  // The session is closed before its private folder changes, and the database is left without a
  // folder until Conectar_Base_Datos gives it the real one further down.
  SesionBds->Close();
  DbBds->SetDirectoryName("");
  SesionBds->SetPrivateDir(Directorio_DatosTemp());
  FechaUltimoEditError = FechaUltimoDeleteError = Now();
  IdRegistroASincronizar = -1;
  FechaModifASincronizar = 0;
  FiltroExternoProyectos.clear();
  FiltroExternoClientes.clear();
  FiltroExternoTareas.clear();
  FechaModifTareaLeida = 0;
  NombreSesionBds = SesionBds->Name();
  NombreBaseDatosBds = DbBds->Name();
  Conectar_Base_Datos();
  OrdenTareas = 1;
  FiltroTareas.clear();
}

// An exception leaving here would cut the shutdown short, so a failure to close the session is
// dropped.
void TFormModuloDatos::FormModuloDatosDestroy() {
  try {
    SesionBds->Close();
  } catch (const std::exception&) {
  }
}

// Can be called again at any time: a connected database is closed first, and the folder is read
// afresh from Directorio_Datos, so a changed data folder takes effect here. Errors go to the
// caller.
void TFormModuloDatos::Conectar_Base_Datos() {
  if (DbBds->Connected()) DbBds->Close();
  DbBds->SetDirectoryName(Directorio_Datos());
  DbBds->SetKeepConnection(true);
  DbBds->Open();
}

// ---- The permanent data sets

bool TFormModuloDatos::Abrir_Bases_Datos_Permanentes() {
  // The try covers the icons and the demonstration tasks as well as the tables, so a failure in
  // any of them closes the group and is reported as a failed opening.
  try {
    if (Sesion_Remota_Activa()) {
      TblRedConfig->Open();
      TblRedUsuarios->Open();
      // The filter is set before TblEquipos is opened in the loop below, so the table never opens
      // unfiltered for a user who has a condition.
      const std::string condicion = Condicion_Equipos_Usuario();
      TblEquipos->SetFilter(condicion);
      if (!condicion.empty()) TblEquipos->SetFiltered(true);
    }
    // Opened before the rest because the icon loading that follows comes straight after it. From
    // here on Bds_Permanentes_Abiertas answers true, even though the other data sets are still to
    // be opened.
    TblEventosImg->Open();
    if (EnlacePrincipal.Cargar_Iconos_Eventos) EnlacePrincipal.Cargar_Iconos_Eventos();
    // The casts give the list a single element type, without which the loop would not compile.
    // QryTareas goes last, so the tables listed before it are already open when its AfterOpen
    // runs.
    for (TDataSet* dataSet : {static_cast<TDataSet*>(TblParam), static_cast<TDataSet*>(TblGruposUsuarios),
                              static_cast<TDataSet*>(TblHistorialGrupos), static_cast<TDataSet*>(TblHistorial),
                              static_cast<TDataSet*>(QryProyectos), static_cast<TDataSet*>(TblTrabajos),
                              static_cast<TDataSet*>(QryClientes), static_cast<TDataSet*>(TblEquipos),
                              static_cast<TDataSet*>(TblPaises), static_cast<TDataSet*>(TblBlobs),
                              static_cast<TDataSet*>(QryTareas)})
      dataSet->Open();
    // Needs the whole group open: it tests QryTareas and looks up job notes in TblTrabajos.
    Crear_Datos_Prueba();
    return true;
  } catch (const std::exception& error) {
    const std::string mensaje = error.what();
    try {
      // CerrarPermanentes rethrows the first failure it meets. It is swallowed here so that the
      // user is told why the opening failed, not why the closing did.
      CerrarPermanentes();
    } catch (const std::exception&) {
    }
    if (Llamar(EnlacePrincipal.Reparacion_Habilitada)) {
      if (Servicio_Avisos().Preguntar("", kErrorAbrir + mensaje + kPreguntaReparar, false, taAtencion, baSiNo)) {
        // The repair runs with the start marked as finished, and the earlier value is put back
        // whether it ends well or throws. During startup the flag goes false, true, false. An
        // exception from the repair leaves this method without asking the application to end.
        const bool arrancado = Llamar(EnlacePrincipal.Arranque_Terminado);
        if (EnlacePrincipal.Fijar_Arranque_Terminado) EnlacePrincipal.Fijar_Arranque_Terminado(true);
        try {
          if (EnlacePrincipal.Ejecutar_Reparacion) EnlacePrincipal.Ejecutar_Reparacion();
        } catch (...) {
          if (EnlacePrincipal.Fijar_Arranque_Terminado) EnlacePrincipal.Fijar_Arranque_Terminado(arrancado);
          throw;
        }
        if (EnlacePrincipal.Fijar_Arranque_Terminado) EnlacePrincipal.Fijar_Arranque_Terminado(arrancado);
        // A retry that fails again makes its own offer and its own request
        // to end.
        return Abrir_Bases_Datos_Permanentes();
      }
    } else {
      Servicio_Avisos().Mostrar("", kErrorAbrir + mensaje + kAvisoAdministrador, taAtencion);
    }
    // Reached when the user declines the repair or it is not available. The request to end does
    // not stop this code: the method still returns false, and the caller must not go on as if the
    // data were open.
    if (EnlacePrincipal.Terminar_Aplicacion) EnlacePrincipal.Terminar_Aplicacion();
    return false;
  }
}

// Tries to close every data set even if some fail, keeps the first exception and throws it at the
// end. If QryTareas and TblParam both fail, the other tables are still closed and the error of
// QryTareas is the one that comes out.
void TFormModuloDatos::CerrarPermanentes() {
  std::exception_ptr primero;
  auto cerrar = [&primero](TDataSet* dataSet) {
    try {
      dataSet->Close();
    } catch (...) {
      if (!primero) primero = std::current_exception();
    }
  };
  if (Es_Multiusuario()) {
    cerrar(TblRedUsuarios);
    cerrar(TblRedConfig);
  }
  // QryTareas, opened last, is closed first. TblEventosImg follows, so Bds_Permanentes_Abiertas
  // turns false while the remaining tables are still being closed.
  for (TDataSet* dataSet : {static_cast<TDataSet*>(QryTareas), static_cast<TDataSet*>(TblEventosImg),
                            static_cast<TDataSet*>(QryProyectos), static_cast<TDataSet*>(TblHistorial),
                            static_cast<TDataSet*>(TblHistorialGrupos), static_cast<TDataSet*>(TblTrabajos),
                            static_cast<TDataSet*>(QryClientes), static_cast<TDataSet*>(TblEquipos),
                            static_cast<TDataSet*>(TblPaises), static_cast<TDataSet*>(TblGruposUsuarios),
                            static_cast<TDataSet*>(TblParam), static_cast<TDataSet*>(TblBlobs)})
    cerrar(dataSet);
  if (primero) std::rethrow_exception(primero);
}

// The form of closing meant for callers that must go on: a standard exception is handed to
// Manejar_Excepcion instead of leaving. Pending events are processed only after a closing without
// errors, so their handlers run with the group closed and may reenter this module.
void TFormModuloDatos::Cerrar_Bases_Datos_Permanentes() {
  try {
    CerrarPermanentes();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), "Cerrar_Bases_Datos_Permanentes");
  }
}

// One table answers for the whole group, which is why it must stay in both the opening and the
// closing lists.
bool TFormModuloDatos::Bds_Permanentes_Abiertas() const { return TblEventosImg->Active(); }

bool TFormModuloDatos::Bds_Red_Abiertas() const { return TblRedConfig->Active() && TblRedUsuarios->Active(); }

bool TFormModuloDatos::Datos_Preparados() const { return true; }

// Checks that the query got what it asked for: it must be active and, if RequestLive was set, its
// result must be editable. It only shows a message; the query stays as it is and the opening goes
// on. Data sets that are not a TKORVEXQuery are ignored.
void TFormModuloDatos::QryTareasAfterOpen(TDataSet& dataSet) {
  auto* query = dynamic_cast<TKORVEXQuery*>(&dataSet);
  if (!query) return;
  // Only the first line of the SQL is quoted, and an empty SQL list is tested first because
  // front() on it would be undefined.
  const std::string datos = "\r\rNombre del query: " + query->TComponent::Name() + "\rComando SQL[0]: " +
                            (query->SQL().empty() ? std::string() : query->SQL().front());
  if (!query->Active()) {
    Error("La base de datos con el siguiente comando SQL debería estar abierta y no lo está:" + datos);
  } else if (query->RequestLive && !query->IsLiveResult()) {
    Error("La base de datos con el siguiente comando SQL debería permitir lectura/escritura y es de sólo lectura:" +
          datos);
  }
}

// ---- The users table taken exclusively

bool TFormModuloDatos::Abrir_Usuarios_Exclusivo() {
  // Without a remote session there is no shared users table to take, so the caller may go ahead.
  if (!Sesion_Remota_Activa()) return true;
  try {
    // Must be read before the closing, which would make it false. Cerrar_Usuarios_Exclusivo uses
    // it later to decide whether to reopen the group.
    BdsPermanentesAbiertas = Bds_Permanentes_Abiertas();
    Cerrar_Bases_Datos_Permanentes();
    // The exclusive mode is changed with the table closed, so both methods follow the same order:
    // close, set the mode, open.
    TblRedUsuarios->Close();
    TblRedUsuarios->SetExclusive(true);
    try {
      TblRedUsuarios->Open();
    } catch (const std::exception& error) {
      // An access error from the engine is taken to mean that other users hold the table and gets
      // its own advice; any other failure goes to the general handler.
      const auto* motor = dynamic_cast<const korvex::EKORVEXEngineError*>(&error);
      if (motor && motor->ErrorCode() == korvex::KORVEX_OSEACCES) {
        Servicio_Avisos().Mostrar("", kAvisoExclusivo, taAtencion);
      } else {
        Manejar_Excepcion(std::current_exception(), "Error al intentar abrir los datos de forma exclusiva.");
      }
      // Returns the users table to shared use before reporting false. If this second opening also
      // fails, the outer catch handles it and the result is false as well.
      TblRedUsuarios->SetExclusive(false);
      TblRedUsuarios->Open();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception());
    return false;
  }
}

void TFormModuloDatos::Cerrar_Usuarios_Exclusivo() {
  if (!Sesion_Remota_Activa()) return;
  try {
    TblRedUsuarios->Close();
    TblRedUsuarios->SetExclusive(false);
    TblRedUsuarios->Open();
    // The group is reopened only if it was open when the table was taken. The users table is
    // already shared again by then, and a failed opening deals with the user by itself.
    if (BdsPermanentesAbiertas) Abrir_Bases_Datos_Permanentes();
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception());
  }
}

// Compacts the .dat files of the database folder with the permanent data sets closed. They are
// opened afterwards in every case, even if they were closed before the call, and the result is
// that of the compaction, not of the reopening.
bool TFormModuloDatos::Compactar_Base_Datos() {
  bool correcto = false;
  Cerrar_Bases_Datos_Permanentes();
  try {
    correcto = Compactar_Bds(*DbBds, Ruta_Fichero(DbBds->DirectoryName(), "*.dat"), nullptr, false);
  } catch (...) {
    // The data sets come back before the exception goes on. The bare throw still sends the
    // compaction's own error, since whatever the reopening caught has been dealt with by then.
    Abrir_Bases_Datos_Permanentes();
    throw;
  }
  Abrir_Bases_Datos_Permanentes();
  return correcto;
}

// ---- Demonstration tasks

void TFormModuloDatos::Crear_Datos_Prueba() {
  // Tasks are created only while the main window's views are not prepared, with QryTareas open and
  // a run count of 0, 1 or 2; from 3 on nothing is done.
  if (Llamar(EnlacePrincipal.Vistas_Preparadas) || !QryTareas->Active() || Config().Leer(cfg::NumEjecuciones) >= 3)
    return;
  // A separate table on the same session and database, so the records are added without moving the
  // cursor of QryTareas.
  TKORVEXTable tareas;
  tareas.SetSessionName(SesionBds->SessionName());
  tareas.SetDatabaseName(DbBds->DatabaseName());
  tareas.SetTableName("BdTareas");
  tareas.Open();
  // A single existing task is enough to stop, which keeps a second opening from adding the nine
  // again.
  if (!tareas.IsEmpty()) return;

  tCursorEspera reloj;
  // Fields marked kVacio or without a date are simply not written below, so each new record has to
  // start empty and not with the values of the previous one.
  tareas.CopyOnAppend = false;
  // The tasks pass through the same before-post rules as those saved from QryTareas.
  tareas.BeforePost = QryTareas->BeforePost;
  // Read once, so all the tasks are counted from the same day even if midnight passes during the
  // loop.
  const double hoy = Date();
  // A date is a number of days with the time as its fraction: M(1, 11, 30) gives hoy + 1 + 0.479,
  // tomorrow at 11:30, and M(-1, 9) gives hoy - 1 + 0.375, yesterday at 9:00.
  auto momento = [hoy](const tMomento& m) { return hoy + m.Dia + EncodeTime(m.Hora, m.Minuto, 0, 0); };
  // Gives an empty text when the job is not found or its notes are not a string, as with a null
  // field, so a missing job does not stop the creation.
  auto notasTrabajo = [this](int trabajo) -> std::string {
    const auto valores = TblTrabajos->Lookup("IdRegistro", {int64_t{trabajo}}, "mNotasOT");
    if (valores.empty() || !std::holds_alternative<std::string>(valores.front())) return {};
    return std::get<std::string>(valores.front());
  };
  for (const tTareaPrueba& t : kTareasPrueba) {
    tareas.Append();
    auto campo = [&tareas](const char* nombre) -> platform::dataset::TField& { return tareas.FieldByName(nombre); };
    auto fecha = [&](const char* nombre, const tMomento& m) {
      if (m.Hay) campo(nombre).SetAsDateTime(momento(m));
    };
    auto entero = [&](const char* nombre, int valor) {
      if (valor != kVacio) campo(nombre).SetAsInteger(valor);
    };
    campo("Descripcion").SetAsString(t.Descripcion);
    campo("FechaClave").SetAsDateTime(hoy + t.Clave);
    campo("FechaIntro").SetAsDateTime(hoy + t.Intro);
    fecha("FechaEspIni", t.EspIni);
    fecha("FechaEspFin", t.EspFin);
    fecha("FechaIni", t.Ini);
    fecha("FechaFin", t.Fin);
    fecha("FechaIniActual", t.IniActual);
    fecha("FechaFinActual", t.FinActual);
    campo("Tipo").SetAsInteger(0);
    entero("Estado", t.Estado);
    entero("Prioridad", t.Prioridad);
    entero("PorcHecho", t.PorcHecho);
    entero("pEquipo", t.Equipo);
    entero("pProyecto", t.Proyecto);
    entero("pCliente", t.Cliente);
    entero("pTrabajo", t.Trabajo);
    entero("pEvento", t.Evento);
    if (t.NotasDeTrabajo != kVacio) campo("mNotasOT").SetAsString(notasTrabajo(t.NotasDeTrabajo));
    campo("Notas").SetAsString(t.Notas);
    campo("fPrueba").SetAsBoolean(true);
    campo("fCopiada").SetAsBoolean(false);
    // Compared with kVacio and not with zero: the last task is billed today, day 0, and the one
    // before it yesterday, day -1, with 13.5 hours and 785.
    if (t.Facturacion != kVacio) {
      campo("FechaFacturacion").SetAsDateTime(hoy + t.Facturacion);
      campo("HorasFacturadas").SetAsFloat(t.Horas);
      campo("ImporteFacturado").SetAsFloat(t.Importe);
    }
    // The repeating task is recognised by its position, the third row. A row inserted before it
    // would pass the weekly rule to another task. The Tipo written here replaces the 0 given
    // above.
    if (&t == &kTareasPrueba[2]) {
      campo("Tipo").SetAsInteger(1);
      campo("Periodo").SetAsInteger(1);
      campo("UnidadPeriodo").SetAsInteger(2);
      campo("mRecurrencia").SetAsString("RRULE:FREQ=WEEKLY");
      campo("fNoImprimirOT").SetAsBoolean(false);
      campo("fOTImprimida").SetAsBoolean(false);
    }
    // The number is asked for one task at a time and recorded only after Post, so a task that
    // fails to save does not record its number. If none is given, sNumOT is left unwritten.
    std::string numero;
    Siguiente_Num_OT(numero);
    if (!numero.empty()) campo("sNumOT").SetAsString(numero);
    tareas.Post();
    Grabar_Ultimo_Num_OT(numero);
  }
  tareas.Close();
  // The records were added through another table, so QryTareas has to read again to show them.
  QryTareas->Refresh();
}

// ---- Local copy of a server table

void TFormModuloDatos::Copiar_Tabla_Servidor(const std::string& tabla, const std::string& carpeta) {
  if (!Sesion_Remota_Activa()) {
    Error("Para realizar esta operación debe estar conectado al servidor remoto.");
    return;
  }
  // With an error code, a folder that cannot be examined counts as missing instead of raising an
  // exception.
  std::error_code ec;
  if (carpeta.empty() || !fs::is_directory(carpeta, ec)) {
    Error("No existe el siguiente directorio:\r\r" + carpeta);
    return;
  }
  // The engine finds table files without regard to case.
  const std::string fichero = Mayusculas(tabla + ".dat");
  // An existing table is never overwritten. For "BdTareas" a file called "bdtareas.DAT" also stops
  // the copy, since both names become "BDTAREAS.DAT".
  for (const auto& entrada : fs::directory_iterator(carpeta, ec)) {
    if (Mayusculas(entrada.path().filename().string()) == fichero) {
      Error("El fichero siguiente ya existe:\r\r" + entrada.path().string());
      return;
    }
  }

  tCursorEspera reloj;
  TKORVEXTable origen;
  origen.SetSessionName(SesionBds->SessionName());
  origen.SetDatabaseName(DbBds->DatabaseName());
  origen.SetTableName(tabla);
  // The definitions are loaded explicitly because they are needed to create the copy before the
  // source is opened.
  origen.FieldDefs().Update();
  origen.IndexDefs().Update();

  TKORVEXTable copia;
  // The copy lives in the default session, apart from the module's session with the server, and
  // takes the folder itself as its database name.
  copia.SetSessionName(korvex::components::GetDefaultSession().SessionName());
  copia.SetDatabaseName(carpeta);
  copia.SetTableName(tabla);
  // Fields are added in the order of the source, which is what lets the values be paired by
  // position later on.
  for (int i = 0; i < origen.FieldDefs().Count(); ++i) copia.FieldDefs().AddFieldDef().Assign(origen.FieldDefs().Items(i));
  for (int i = 0; i < origen.IndexDefs().Count(); ++i) copia.IndexDefs().AddIndexDef().Assign(origen.IndexDefs().Items(i));
  // Fields and indexes must be complete by now, since the file is created from them, with the
  // table options of the source.
  copia.CreateTable(origen.CurrentTableOptions());

  origen.Open();
  copia.Open();
  for (origen.First(); !origen.Eof(); origen.Next()) {
    copia.Append();
    // Values go by position, within the field count of both tables. Nothing is caught here, so an
    // error while reading or saving a record reaches the caller.
    for (int i = 0; i < origen.FieldCount() && i < copia.FieldCount(); ++i)
      copia.Field(i).SetValue(origen.Field(i).Value());
    copia.Post();
  }
  copia.Close();
  origen.Close();
}

}  // namespace nrv
