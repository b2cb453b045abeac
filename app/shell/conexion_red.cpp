/*
 * Runs the life of the remote session: it connects, checks that the server accepts this program
 * and user, refreshes the tasks on a timer and winds down after a lost connection.
 * Comando_Conectar wraps Conectar_Servidor and then judges success by Sesion_Remota_Activa; every
 * failed check goes through Desconectar_Servidor, which resets the user, timer and session. A lost
 * connection is handled in two steps: Filtrar_Excepcion marks it pending and disables the window,
 * and Completar_Desconexion later closes the session. The flags conectado_, pendiente_ and
 * completando_ keep these paths from running into each other.
 */
#include "app/shell/conexion_red.h"

#include <QString>
#include <algorithm>
#include <sstream>
#include <vector>

#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "foundation/core/claves.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/titulo_version.h"
#include "foundation/core/util_internet.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"

namespace nrv {

using korvex::components::TKORVEXTable;

namespace {

// Splits at the dots and yields one number per part. A part that is not a number, has other text
// behind it, is negative or overflows counts as 0: "12.3b.4" gives 12, 0, 4. An empty text gives
// no parts.
std::vector<long> Partes_Version(const std::string& texto) {
  std::vector<long> partes;
  std::stringstream s(texto);
  std::string parte;
  while (std::getline(s, parte, '.')) {
    try {
      size_t usado = 0;
      const long n = std::stol(parte, &usado);
      partes.push_back(usado == parte.size() && n >= 0 ? n : 0);
    } catch (const std::exception&) {
      partes.push_back(0);
    }
  }
  return partes;
}

// Replaces only the first "%s" and interprets nothing else, so a percent sign inside the value
// stays as it is. A pattern without the mark is returned unchanged.
std::string Con_Valor(const char* patron, const std::string& valor) {
  std::string texto = patron;
  const size_t marca = texto.find("%s");
  if (marca != std::string::npos) texto.replace(marca, 2, valor);
  return texto;
}

}  // namespace

// Compares part by part as numbers, so "2.10" is newer than "2.9". The shorter version is filled
// up with zeros, which makes "3" equal to "3.0". The result is -1, 0 or 1.
int Comparar_Versiones(const std::string& a, const std::string& b) {
  std::vector<long> pa = Partes_Version(a), pb = Partes_Version(b);
  const size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

int Intervalo_Refresco_Red(int32_t segundos) {
  // The product is formed in 64 bits because a large number of seconds would overflow 32. The
  // result stays between one second and one day: 0 or a negative value gives 1000, 100000 seconds
  // give 86400000. It is therefore never 0, the value that Desconectar_Servidor passes to the
  // timer.
  const int64_t ms = static_cast<int64_t>(segundos) * 1000;
  return ms < 1000 ? 1000 : ms > 86400000 ? 86400000 : static_cast<int>(ms);
}

tConexionRed::tConexionRed(TFormModuloDatos& modulo, tConfiguracion& configuracion, tEnlaceRed enlace,
                           tServiciosRed servicios)
    : modulo_(modulo), configuracion_(configuracion), enlace_(std::move(enlace)), servicios_(std::move(servicios)) {}

tServicioAvisos& tConexionRed::Avisos() { return servicios_.Avisos ? *servicios_.Avisos : Servicio_Avisos(); }
trConfig& tConexionRed::Cfg() { return configuracion_.Registro(); }

void tConexionRed::Aviso(const char* texto, const std::string& valor, int tipo) {
  Avisos().Mostrar("", Con_Valor(texto, valor), tipo);
}

void tConexionRed::Guardar_Conexion() {
  // Everything but the password, which is never stored.
  Cfg().Fijar(cfg::ServidorHost, datos_.Host);
  Cfg().Fijar(cfg::ServidorIP, Formatear_IP(datos_.IP));
  Cfg().Fijar(cfg::ServidorPuerto, datos_.Puerto);
  Cfg().Fijar(cfg::ServidorCompresion, datos_.NivelCompresion);
  Cfg().Fijar(cfg::ServidorUsuario, datos_.Usuario);
  Cfg().Fijar(cfg::ServidorClave, std::string());
}

// Returns normally on failure too; the caller learns the outcome from the session. rechazada
// becomes true when the version check does not pass, the address is not allowed or there are no
// teams. It stays false when the dialog is cancelled or the network tables do not open.
void tConexionRed::Conectar_Servidor(bool alArrancar, bool mostrarClave, bool& rechazada) {
  rechazada = false;
  tCursorEspera espera;
  auto& sesion = *modulo_.SesionBds;
  modulo_.Cerrar_Bases_Datos_Permanentes();
  sesion.Close();

  // The run's own password is kept for the same user and server.
  const std::string claveRun = datos_.Clave;
  Inicializar_Datos_Conexion(datos_);
  // A zero date means that no connection has been recorded yet. The dialog then starts from this
  // machine's own address instead of the stored server and user.
  const bool primera = Cfg().Leer(cfg::FechaUltConexion) == 0;
  if (!primera) {
    datos_.Usuario = Cfg().Leer(cfg::ServidorUsuario);
    datos_.Host = Cfg().Leer(cfg::ServidorHost);
    datos_.IP = Formatear_IP(Cfg().Leer(cfg::ServidorIP));
    datos_.Clave = claveRun;
  } else if (servicios_.Direccion_Local) {
    datos_.IP = servicios_.Direccion_Local();
  } else {
    std::string host, direccion, error;
    if (Nombre_Y_Direccion_Host(host, direccion, error)) datos_.IP = direccion;
  }
  datos_.Puerto = Cfg().Leer(cfg::ServidorPuerto);
  datos_.NivelCompresion = Cfg().Leer(cfg::ServidorCompresion);

  const auto& dialogo = servicios_.Dialogo ? servicios_.Dialogo : Dialogo_Conexion_Servidor;
  // A cancelled dialog still goes through Desconectar_Servidor, because the previous tables and
  // session were already closed above.
  if (!dialogo(sesion, alArrancar, mostrarClave || !datos_.Clave.empty(), datos_, primera, false)) {
    Desconectar_Servidor();
    return;
  }
  sesion.AddPassword(Clave_Tablas());
  // The database is closed before it is pointed at the server, and the table password is added
  // before any table is opened.
  modulo_.DbBds->Close();
  modulo_.DbBds->SetDirectoryName("");
  modulo_.DbBds->SetRemoteDatabase(kBaseDatosServidor);
  std::string direccionLocal;
  if (servicios_.Direccion_Local) {
    direccionLocal = servicios_.Direccion_Local();
  } else {
    std::string host, error;
    Nombre_Y_Direccion_Host(host, direccionLocal, error);
  }

  // Runs before the permanent tables are opened, so a server that does not fit this program is
  // left without touching them.
  if (!Comprobar_Version_Servidor()) {
    Desconectar_Servidor();
    rechazada = true;
    return;
  }
  auto& qry = *modulo_.QryTareas;
  // Must be balanced by EnableControls on every way out, hence the call in the catch block as well
  // as after it.
  qry.DisableControls();
  try {
    modulo_.Abrir_Bases_Datos_Permanentes();
    // The order matters: the address and team checks work on the opened tables. Active is tested
    // before RecordCount so that a closed table is not counted.
    if (!modulo_.Bds_Red_Abiertas()) {
      Avisos().Mostrar("", kErrorTablaControl, taError);
      Desconectar_Servidor();
    } else if (!modulo_.Ip_Conexion_Permitida(datos_.Usuario, direccionLocal)) {
      Aviso(kAvisoIpNoAutorizada, direccionLocal, taAtencion);
      Desconectar_Servidor();
      rechazada = true;
    } else if (!modulo_.TblEquipos->Active() || modulo_.TblEquipos->RecordCount() == 0) {
      Avisos().Mostrar("", kAvisoSinEquipos, taAtencion);
      Desconectar_Servidor();
      rechazada = true;
    } else {
      UsuarioRed = datos_.Usuario;
      IdUsuarioRed = modulo_.Id_Usuario_Red(datos_.Usuario);
      if (Cfg().Leer(cfg::ParamVentanas)) Guardar_Conexion();
      if (enlace_.Actualizar_Titulo) enlace_.Actualizar_Titulo();
      if (enlace_.Temporizador) enlace_.Temporizador(Intervalo_Refresco_Red(Cfg().Leer(cfg::NumSegRefrescoTareas)));
      conectado_ = true;
    }
  } catch (...) {
    qry.EnableControls();
    if (enlace_.Habilitar_Mantenimiento) enlace_.Habilitar_Mantenimiento();
    throw;
  }
  qry.EnableControls();
  if (enlace_.Habilitar_Mantenimiento) enlace_.Habilitar_Mantenimiento();
}

// Reads the server's control table through a table of its own. The program must reach the minimum
// the server asks for, and the server's sVersionAdmin must reach kVersionAdminMinima. With a
// minimum of "2.10", program "2.9" is turned away.
bool tConexionRed::Comprobar_Version_Servidor() {
  TKORVEXTable config;
  config.SetSessionName(NombreSesionBds);
  config.SetDatabaseName(NombreBaseDatosBds);
  config.SetTableName("BdRedConfig");
  // A failed open is not reported here; Active is then false and leads to the control table
  // message below.
  try {
    config.Open();
  } catch (const std::exception&) {
  }
  bool pasa = false;
  if (config.Active()) {
    const std::string minima = config.FieldByName("sVersionMinPrograma").AsString();
    const std::string admin = config.FieldByName("sVersionAdmin").AsString();
    const std::string version =
        servicios_.Version_Programa.empty() ? Version_Programa() : servicios_.Version_Programa;
    if (Comparar_Versiones(version, minima) < 0) {
      Aviso(kAvisoVersionPrograma, minima, taAtencion);
    } else if (Comparar_Versiones(admin, kVersionAdminMinima) < 0) {
      Aviso(kAvisoVersionAdmin, kVersionAdminMinima, taAtencion);
    } else {
      pasa = true;
    }
  } else {
    Avisos().Mostrar("", kErrorTablaControl, taError);
  }
  try {
    config.Close();
  } catch (const std::exception&) {
  }
  return pasa;
}

void tConexionRed::Comando_Conectar(bool mostrarClave) {
  const bool vistas = enlace_.Vistas_Preparadas && enlace_.Vistas_Preparadas();
  bool rechazada = false;
  Conectar_Servidor(!vistas, mostrarClave, rechazada);
  if (Sesion_Remota_Activa()) {
    // The planners read the new session's tasks and rights once, at the end.
    const bool cambio = vistas && enlace_.Iniciar_Cambio_Planificador && enlace_.Terminar_Cambio_Planificador;
    if (cambio) enlace_.Iniciar_Cambio_Planificador();
    try {
      if (enlace_.Estado_Conexion) enlace_.Estado_Conexion(true);
      // Must come before the date is written, since the zero date is what marks the first
      // connection. That connection is saved even when ParamVentanas is off.
      if (Cfg().Leer(cfg::FechaUltConexion) == 0) Guardar_Conexion();
      Cfg().Fijar(cfg::FechaUltConexion, servicios_.Hoy ? servicios_.Hoy() : Date());
    } catch (...) {
      if (cambio) enlace_.Terminar_Cambio_Planificador();
      throw;
    }
    if (!cambio) return;
    enlace_.Terminar_Cambio_Planificador();
    if (enlace_.Leer_Privilegios_Planificadores) enlace_.Leer_Privilegios_Planificadores();
    return;
  }
  if (enlace_.Estado_Conexion) enlace_.Estado_Conexion(false);
  if (!vistas || !enlace_.Postar) return;
  // These are wmReconectar and wmCerrarSinPregunta: a rejected connection asks to connect again,
  // any other failure to close. Neither is posted while the views are not ready.
  enlace_.Postar(rechazada ? 0x81C2 : 0x81BD);
}

void tConexionRed::Comando_Desconectar() {
  if (!Sesion_Remota_Activa()) return;
  if (!Avisos().Preguntar("", kPreguntaDesconectar, false, taConfirmacion, baSiNo)) {
    // Declining leaves the session open, so the connected state is shown again.
    if (enlace_.Estado_Conexion) enlace_.Estado_Conexion(true);
    return;
  }
  Desconectar_Servidor();
  // Leaving a server leads straight to a new connection attempt, with the outcomes described by
  // Comando_Conectar.
  Comando_Conectar();
}

void tConexionRed::Cerrar_Sesion_Remota() {
  tCursorEspera espera;
  modulo_.Cerrar_Bases_Datos_Permanentes();
  try {
    modulo_.SesionBds->Close();
  } catch (const std::exception&) {
    // A session whose connection is gone closes without its server.
  }
  modulo_.Desactivar_Solo_Lectura();
}

// Also serves attempts that never finished, so it must work without an open session. The timer
// stops and conectado_ falls before anything is closed; an engine error raised while closing is
// then not taken for a newly lost connection.
void tConexionRed::Desconectar_Servidor() {
  if (enlace_.Temporizador) enlace_.Temporizador(0);
  conectado_ = false;
  UsuarioRed.clear();
  IdUsuarioRed = 0;
  Cerrar_Sesion_Remota();
  if (enlace_.Habilitar_Mantenimiento) enlace_.Habilitar_Mantenimiento();
  if (enlace_.Estado_Conexion) enlace_.Estado_Conexion(false);
}

// True means the error has been dealt with and needs no further report. While a disconnection is
// pending, every error is absorbed, whatever its type. Otherwise only the two lost-connection
// codes count, and only while connected.
bool tConexionRed::Filtrar_Excepcion(const std::exception& error) {
  if (pendiente_) return true;
  const auto* motor = dynamic_cast<const korvex::EKORVEXEngineError*>(&error);
  if (!conectado_ || motor == nullptr ||
      (motor->ErrorCode() != korvex::KORVEX_REMOTECONNECT && motor->ErrorCode() != korvex::KORVEX_REMOTECOMMLOST))
    return false;
  // Set before the notice, so that an error or timer tick arriving while it is shown returns early
  // instead of starting a second notice.
  pendiente_ = true;
  if (enlace_.Temporizador) enlace_.Temporizador(0);
  const bool principal = !enlace_.Principal_Activa || enlace_.Principal_Activa();
  Avisos().Mostrar("", principal ? kAvisoConexionPerdida : kAvisoConexionPerdidaVentanas, taAtencion);
  // The wait cursor and the disabled window outlast this call; Completar_Desconexion undoes both.
  Cursor_Espera();
  if (enlace_.Habilitar_Ventana) enlace_.Habilitar_Ventana(false);
  return true;
}

// Does nothing until a loss is pending and the main window is active, so it can be called
// repeatedly. completando_ stops a nested call while the session is being closed or the last
// notice is shown.
void tConexionRed::Completar_Desconexion() {
  if (!pendiente_ || completando_) return;
  if (enlace_.Principal_Activa && !enlace_.Principal_Activa()) return;
  completando_ = true;
  try {
    Desconectar_Servidor();
  } catch (const std::exception&) {
    // The failure is only logged, so the window is enabled again and the cursor restored in any
    // case.
    Registrar_Error(QStringLiteral("Error al desconectar del servidor"));
  }
  if (enlace_.Habilitar_Ventana) enlace_.Habilitar_Ventana(true);
  Cursor_Restaurar();
  Avisos().Mostrar("", kAvisoDesconexionTerminada, taAtencion);
  pendiente_ = false;
  completando_ = false;
}

void tConexionRed::Temporizador() {
  // Without a usable session the timer switches itself off.
  if (pendiente_ || !Sesion_Remota_Activa()) {
    if (enlace_.Temporizador) enlace_.Temporizador(0);
    return;
  }
  try {
    auto& tareas = *modulo_.QryTareas;
    auto& config = *modulo_.TblRedConfig;
    const bool principal = !enlace_.Principal_Activa || enlace_.Principal_Activa();
    if (!Cfg().Leer(cfg::RefrescarTareasRed) || !tareas.Active() || !config.Active() || !principal ||
        tareas.State() != platform::dataset::dsBrowse)
      return;
    config.Refresh();
    const double fecha = config.FieldByName("FechaModifTarea").AsDateTime();
    // The tasks are read again only when the server's stamp is newer than the last one seen: with
    // 45000.5 stored, 45000.5 ends here and 45000.75 refreshes.
    if (fecha <= modulo_.FechaModifTareaLeida) return;
    modulo_.FechaModifTareaLeida = fecha;
    if (tareas.State() != platform::dataset::dsBrowse) return;
    tCursorEspera espera(crSQLWait);
    Refrescar_Bd(tareas, "IdRegistro");
    if (enlace_.Refrescar_Tareas) enlace_.Refrescar_Tareas();
  } catch (const std::exception& e) {
    // A lost connection becomes a pending disconnection; any other error is logged and the timer
    // keeps running.
    if (Filtrar_Excepcion(e)) return;
    Registrar_Error(QString::fromStdString(std::string("Error al refrescar Tareas de red: ") + e.what()));
  }
}

}  // namespace nrv
