// tConexionRed: the main window's side of the multi-user edition.
//
// Connecting: the permanent tables and the session close, the connection
// dialog opens the remote session, then the checks run in this order: the
// server's version stamps (compared as numbers), the control tables, the
// computer's address, the user's teams. A refusal disconnects and asks the
// window to offer the dialog again; a cancelled dialog disconnects.
// Disconnecting stops the network timer, closes the tables and the session.
//
// Lost connection: the main window's exception filter takes the first
// engine error 11276 or 11280 while connected, warns once, disables the
// window and swallows every error until the idle handler has closed the
// session (Completar_Desconexion), re-enabled the window and said so.
//
// Polling: every NumSegRefrescoTareas seconds the timer reads BdRedConfig's
// FechaModifTarea; a stamp later than the one last seen reloads the task
// views. A lost connection the timer meets goes to the same filter; other
// timer errors are only logged.
//
// The configuration keeps the last connection without its password; the
// password of this run stays in memory, so reconnecting asks for it only
// when the dialog does. Main thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "data/conexion_servidor.h"
#include "data/config.h"
#include "foundation/core/avisos.h"

namespace korvex::components {
class TKORVEXSession;
}

namespace nrv {

class TFormModuloDatos;

inline constexpr const char* kBaseDatosServidor = "TareasNrvMU";
inline constexpr const char* kVersionAdminMinima = "6.60";

inline constexpr const char* kAvisoVersionPrograma =
    "El servidor con el que intenta conectar necesita que la versión del programa sea como mínimo la %s\r\rSi "
    "desea más información, contacte con el administrador del sistema.";
inline constexpr const char* kAvisoVersionAdmin =
    "Antes de conectar con el servidor es necesario ejecutar la versión %s del programa Administrador para que se "
    "reestructuren las bases de datos.\r\rSi desea más información, contacte con el administrador del sistema.";
inline constexpr const char* kErrorTablaControl =
    "No se ha podido abrir una base de datos de control del servidor.\r\rSi desea más información, contacte con el "
    "administrador del sistema.";
inline constexpr const char* kAvisoIpNoAutorizada =
    "No está autorizado a conectar con el servidor desde este ordenador (IP %s).\r\rSi desea más información, "
    "contacte con el administrador del sistema.";
inline constexpr const char* kAvisoSinEquipos =
    "El usuario seleccionado no tiene privilegios para acceder a los datos de ningún equipo de trabajo.";
inline constexpr const char* kPreguntaDesconectar = "¿Desea desconectar del servidor de datos?";
inline constexpr const char* kAvisoConexionPerdida =
    "El programa va a desconectar del servidor remoto y a conectar con las bases de datos locales debido a que se "
    "ha perdido la conexión con el servidor.\r\rEste proceso de desconexión puede durar varios segundos.";
inline constexpr const char* kAvisoConexionPerdidaVentanas =
    "El programa va a desconectar del servidor remoto y a conectar con las bases de datos locales debido a que se "
    "ha perdido la conexión con el servidor.\r\rCierre todas las ventanas abiertas para que se produzca la "
    "desconexión.\r\rEste proceso de desconexión puede durar varios segundos.";
inline constexpr const char* kAvisoDesconexionTerminada =
    "El proceso de desconexión automática del servidor remoto ha terminado.\r\rEl programa está conectado a las "
    "bases de datos locales.";

// Compares two dotted version texts number by number ("6.59" < "6.60",
// "10.0" > "9.9"); a part that is no number counts 0. Negative, 0 or
// positive.
int Comparar_Versiones(const std::string& a, const std::string& b);

// The timer's interval for NumSegRefrescoTareas: at least 1000 ms.
int Intervalo_Refresco_Red(int32_t segundos);

// What the connection asks of the main window; each one left empty is
// skipped.
struct tEnlaceRed {
  std::function<void()> Actualizar_Titulo;
  std::function<void()> Habilitar_Mantenimiento;
  std::function<void(bool)> Habilitar_Ventana;
  // The active form is the main window or a list window.
  std::function<bool()> Principal_Activa;
  // The task views reload.
  std::function<void()> Refrescar_Tareas;
  // The planner change around the work after a connection (pairs), and
  // the planners' reading of the connected user's rights at its end.
  std::function<void()> Iniciar_Cambio_Planificador;
  std::function<void()> Terminar_Cambio_Planificador;
  std::function<void()> Leer_Privilegios_Planificadores;
  // Starts the network timer with this interval (0: stops it).
  std::function<void(int ms)> Temporizador;
  // The connection button and the two commands: connected or not.
  std::function<void(bool conectado)> Estado_Conexion;
  std::function<bool()> Vistas_Preparadas;
  std::function<void(int mensaje)> Postar;
};

struct tServiciosRed {
  tServicioAvisos* Avisos = nullptr;  // null: the service in force
  // The connection dialog (null: Dialogo_Conexion_Servidor).
  std::function<bool(korvex::components::TKORVEXSession&, bool conectarYa, bool mostrarClave, trDatosConexion&,
                     bool primeraConexion, bool puertoAdmin)>
      Dialogo;
  // The computer's address in the three-digit form (null: the host's).
  std::function<std::string()> Direccion_Local;
  std::string Version_Programa;  // empty: the program's
  std::function<double()> Hoy;   // null: today
};

class tConexionRed {
 public:
  tConexionRed(TFormModuloDatos& modulo, tConfiguracion& configuracion, tEnlaceRed enlace, tServiciosRed servicios);

  // The connection attempt; `rechazada` tells a refusal by a check.
  void Conectar_Servidor(bool alArrancar, bool mostrarClave, bool& rechazada);
  bool Comprobar_Version_Servidor();
  // "Conectar con el servidor" / "Desconectar del servidor".
  void Comando_Conectar(bool mostrarClave = false);
  void Comando_Desconectar();
  void Desconectar_Servidor();
  void Cerrar_Sesion_Remota();
  // True when the error was taken (lost connection, or one pending).
  bool Filtrar_Excepcion(const std::exception& error);
  // From the idle handler.
  void Completar_Desconexion();
  // The network timer's tick.
  void Temporizador();

  bool Conectado() const { return conectado_; }
  bool Desconexion_Pendiente() const { return pendiente_; }
  const trDatosConexion& Datos_Conexion() const { return datos_; }

 private:
  tServicioAvisos& Avisos();
  trConfig& Cfg();
  void Guardar_Conexion();
  void Aviso(const char* texto, const std::string& valor, int tipo);

  TFormModuloDatos& modulo_;
  tConfiguracion& configuracion_;
  tEnlaceRed enlace_;
  tServiciosRed servicios_;
  trDatosConexion datos_;
  bool conectado_ = false;
  bool pendiente_ = false;
  bool completando_ = false;
};

}  // namespace nrv
