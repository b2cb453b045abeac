// The global error handler tExcepcion and the error log.
//
// Every exception that no code catches reaches Manejar_Excepcion through the
// application object. It is classified into a kind (engine error, other
// database error, system or input/output error), shown in Spanish through
// the message box and appended to the error log "<Programa>_errores.txt" in
// the configuration folder. Code may also classify and show in separate
// steps, or only write to the log (Registrar_Error).
//
// The code shown and logged is always the exception's own: an exception
// without a code of its own gets 0, never whatever the system last left in
// errno. The log is created readable and writable by its owner only and
// holds what the user is shown, nothing more.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "foundation/ui/message_box.h"

namespace nrv {

constexpr uint8_t kErrorNinguno = 0;
constexpr uint8_t kErrorSistema = 1;
constexpr uint8_t kErrorBaseDatos = 2;
constexpr uint8_t kErrorMotor = 3;

struct tClasificacion {
  uint8_t Tipo = kErrorSistema;
  int Codigo = 0;
  QString Mensaje;
};

// The data-set layer registers how its own exceptions classify (kind 2 with
// the first error entry's code, or 0). Checked after engine errors.
using tClasificador = std::function<std::optional<tClasificacion>(const std::exception&)>;
void Registrar_Clasificador_Errores(tClasificador clasificador);

tClasificacion Clasificar_Error(const std::exception_ptr& error);

// The Spanish body of an error of a kind and code, after the exception's
// message where the sentence is not shown alone.
QString Texto_Error(uint8_t tipo, int codigo, const QString& mensaje);
// What the user sees: the user text (or "Se ha producido el siguiente
// error:") and the body.
QString Texto_Aviso_Error(const QString& textoUsuario, uint8_t tipo, int codigo, const QString& mensaje);

// File name of the error log for the program's file name: the extension
// replaced by "_Errores.txt", lower case, first letter in capitals
// ("TareasNRV" gives "Tareasnrv_errores.txt").
QString Nombre_Log_Errores(const QString& nombrePrograma);
// One log entry, lines ended by CR LF.
// momento: the date and time in the program's formats.
QByteArray Entrada_Log(const QString& momento, const QString& ordenador, const QString& usuario,
                       const QString& textoUsuario, const QString& textoError, int codigo);

// What writing the log needs from the system; tests replace any part.
struct tServiciosLog {
  std::function<QString()> Fichero;              // full path of the log
  std::function<QString()> Ahora;               // date and time in the program's formats
  std::function<QString()> Ordenador;
  std::function<QString()> Usuario;
  // Appends bytes to the file, creating it owner-only; false on failure.
  std::function<bool(const QString& fichero, const QByteArray& bytes)> Anadir;
  // The system's own question after a failed write; true to try again.
  std::function<bool()> Preguntar_Reintento;
};
tServiciosLog Servicios_Log_Sistema();

// Appends bytes to a file, creating it with owner-only permissions.
bool Anadir_Fichero_Privado(const QString& fichero, const QByteArray& bytes);

class tExcepcion {
 public:
  using tFiltro = std::function<bool(const std::exception&)>;

  tExcepcion();

  // Unless the filter takes it: kind, code and texts of the exception.
  void Clasificar(const std::exception_ptr& error, const QString& textoUsuario);
  // Shows the pending error and logs it when Log is on.
  void Mostrar();
  void Limpiar() { tipo_ = kErrorNinguno; }
  bool Hay_Error() const { return tipo_ != kErrorNinguno; }
  // Appends one entry with the last classified error.
  void Registrar_Error(const QString& texto);

  bool Log = true;
  tFiltro Filtro;
  // Services; null avisos means the message box in force.
  tServicioAvisos* Avisos = nullptr;
  tServiciosLog Servicios;

  uint8_t Tipo() const { return tipo_; }
  int Codigo() const { return codigo_; }
  const QString& Texto_Usuario() const { return textoUsuario_; }
  const QString& Texto_Error() const { return textoError_; }

 private:
  bool Filtrada(const std::exception_ptr& error) const;

  uint8_t tipo_ = kErrorNinguno;
  int codigo_ = 0;
  QString textoUsuario_;
  QString textoError_;
};

// The one handler of the process.
tExcepcion& Excepcion_Global();
void Instalar_Manejador_Excepciones(bool log, tExcepcion::tFiltro filtro);
void Manejar_Excepcion(const std::exception_ptr& error, const QString& textoUsuario = {});
// In a catch block: the exception being handled.
void Manejar_Excepcion_Actual(const QString& textoUsuario = {});
void Registrar_Error(const QString& texto);

}  // namespace nrv
