/*
 * Turns a caught exception into a kind, a code and a message, builds the Spanish text for them,
 * and shows and logs the result. Manejar_Excepcion drives the whole path on the handler shared by
 * the process: the filter may take the exception, then Clasificar stores its data, Mostrar
 * displays and logs it, and Limpiar ends the pending state. The text builders depend only on their
 * arguments, while everything the log needs from the system goes through the replaceable functions
 * in Servicios. Classifiers have to be registered before the errors they are meant to recognise.
 */
#include "foundation/ui/error_handler.h"

#include "platform/dataset/db_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "engine/values/engine_error.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "platform/os/codepage.h"

namespace nrv {

namespace {

// Built on first use, so another file can register a classifier even while its own static objects
// are being constructed. The order of registration is the order of consultation.
std::vector<tClasificador>& Clasificadores() {
  static std::vector<tClasificador> clasificadores;
  return clasificadores;
}

// Sola decides whether the sentence replaces the exception's message or follows it.
struct tFrase {
  const char* Texto;
  bool Sola;
};

// Sentences for kErrorBaseDatos. None of them stands alone, so the exception's message always
// comes first.
const std::map<int, tFrase>& Frases_Base_Datos() {
  static const std::map<int, tFrase> frases = {
      {8708, {"El registro al que intenta acceder ha sido borrado", false}},
      {8709, {"Registro no encontrado", false}},
      {8710, {"Registro no encontrado", false}},
      {9217, {"Se ha producido un error de lectura", false}},
      {9218, {"Se ha producido un error de escritura", false}},
      {9219, {"No tenemos acceso a un directorio", false}},
      {9220, {"No se ha podido borrar el registro", false}},
      {9729, {"La clave de este registro está duplicada", false}},
      {10241, {"Este registro está siendo modificado por otro usuario", false}},
      {10501, {"No tiene privilegios para modificar esta base de datos", false}},
  };
  return frases;
}

// Sentences for kErrorMotor, kept apart from the other table because the same code can behave
// differently: 9729 replaces the message here but follows it for a database error.
const std::map<int, tFrase>& Frases_Motor() {
  static const std::map<int, tFrase> frases = {
      {8708, {"El registro al que intenta acceder ha sido borrado", false}},
      {8710, {"Registro no encontrado", false}},
      {9217, {"Se ha producido un error de lectura", false}},
      {9218, {"Se ha producido un error de escritura", false}},
      {9729, {"La clave de este registro está duplicada", true}},
      {10241, {"Este registro está siendo modificado por otro usuario", false}},
      {10258, {"Este registro está siendo modificado por otro usuario", false}},
      {11013, {"No se ha podido abrir la base de datos al estar abierta por otro usuario.", false}},
      {11276, {"Se ha perdido la conexión con el servidor.", false}},
      {11280,
       {"No se ha podido completar la conexión con el servidor debido a una de estas causas:\r\r"
        "* El servidor no está funcionando.\r* El servidor está inactivo.\r"
        "* La Dirección IP o el puerto de conexión son incorrectos.\r\r"
        "Para obtener más información, consulte la ayuda del programa sobre la conexión con el servidor",
        false}},
      {11281, {"El servidor no acepta actualmente nuevas conexiones.\r\rConsulte con el administrador del sistema.", false}},
      {11282,
       {"No se puede conectar con el servidor debido a que se ha alcanzado el número máximo de conexiones "
        "simultáneas permitidas.",
        false}},
      {11283, {"No está permitida la conexión al servidor desde este ordenador.", false}},
      {11287,
       {"No se ha podido completar la conexión con el servidor debido a que el nombre de usuario o la palabra de "
        "acceso son incorrectos.",
        false}},
      {11288,
       {"No está autorizado a realizar la acción que ha intentado.\r\rPóngase en contacto con el administrador del "
        "sistema si desea poder realizar dicha acción en el futuro.",
        false}},
      {11289,
       {"El usuario seleccionado no está autorizado a conectar con el servidor por el puerto de administración.",
        false}},
      {11308, {"Se ha realizado una petición inválida al servidor.", false}},
  };
  return frases;
}

// Fallback for codes without a sentence: "Acceso denegado" with code 13 gives "Acceso denegado",
// two carriage returns and " con el código de error número 13".
QString Con_Codigo(const QString& mensaje, int codigo) {
  return QString("%1\r\r con el código de error número %2").arg(mensaje).arg(codigo);
}


}  // namespace

void Registrar_Clasificador_Errores(tClasificador clasificador) { Clasificadores().push_back(std::move(clasificador)); }

// Rethrows the exception so that the catch clauses can sort it by its dynamic type. The pointer
// must not be null, because std::rethrow_exception requires a real exception.
tClasificacion Clasificar_Error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const korvex::EKORVEXEngineError& e) {
    // Engine messages are converted from code page 1252, whereas the messages of other exceptions
    // are read as UTF-8 below. This clause has to stay ahead of the std::exception one, which
    // would otherwise take any engine error derived from that class.
    return {kErrorMotor, e.ErrorCode(), QString::fromStdString(platform::os::Cp1252ToUtf8(e.what()))};
  } catch (const std::exception& e) {
    // The first classifier that returns a value wins, so a specific one must be registered before
    // a more general one. They run ahead of the built-in checks because they can supply a code
    // that those checks do not have.
    for (const tClasificador& clasificador : Clasificadores()) {
      if (auto c = clasificador(e)) return *c;
    }
    const QString mensaje = QString::fromUtf8(e.what());
    // A database error that no classifier claimed gets code 0, which makes Texto_Error return its
    // message unchanged.
    if (dynamic_cast<const platform::dataset::EDatabaseError*>(&e)) return {kErrorBaseDatos, 0, mensaje};
    // Covers the standard exceptions derived from std::system_error too, such as
    // std::filesystem::filesystem_error, each with the value of its own error code.
    if (const auto* sistema = dynamic_cast<const std::system_error*>(&e)) {
      return {kErrorSistema, sistema->code().value(), mensaje};
    }
    return {kErrorSistema, 0, mensaje};
  } catch (...) {
    return {kErrorSistema, 0, QStringLiteral("Error desconocido")};
  }
}

// With kErrorMotor, code 9729 gives only the duplicate key sentence; with kErrorBaseDatos the same
// code gives the message, a blank line and that sentence. A code missing from the table of its
// kind goes to Con_Codigo.
QString Texto_Error(uint8_t tipo, int codigo, const QString& mensaje) {
  if (codigo == 0) return mensaje;
  // Stays null for kErrorSistema, so a system code such as 9217 is never looked up as if it were a
  // database code.
  const std::map<int, tFrase>* frases = nullptr;
  if (tipo == kErrorBaseDatos) frases = &Frases_Base_Datos();
  if (tipo == kErrorMotor) frases = &Frases_Motor();
  if (frases) {
    if (auto it = frases->find(codigo); it != frases->end()) {
      const QString frase = QString::fromUtf8(it->second.Texto);
      return it->second.Sola ? frase : mensaje + "\r\r" + frase;
    }
  }
  return Con_Codigo(mensaje, codigo);
}

QString Texto_Aviso_Error(const QString& textoUsuario, uint8_t tipo, int codigo, const QString& mensaje) {
  const QString cabecera =
      textoUsuario.isEmpty() ? QStringLiteral("Se ha producido el siguiente error:\r\r") : textoUsuario + "\r\r";
  return cabecera + Texto_Error(tipo, codigo, mensaje);
}

QString Nombre_Log_Errores(const QString& nombrePrograma) {
  // completeBaseName drops the folder and only the last extension: "Tareas.NRV.exe" leaves
  // "Tareas.NRV", which ends as "Tareas.nrv_errores.txt".
  const QString base = QFileInfo(nombrePrograma).completeBaseName();
  return QString::fromStdString(Primera_Mayuscula(Minusculas((base + "_Errores.txt").toStdString())));
}

QByteArray Entrada_Log(const QString& momento, const QString& ordenador, const QString& usuario,
                       const QString& textoUsuario, const QString& textoError, int codigo) {
  // The three values go in through one arg call, so a "%1" or "%2" inside a computer or user name
  // is kept as text and not replaced by the next value.
  QString entrada = QString("***** %1   Pc: %2, Usuario: %3\r\n")
                        .arg(momento, ordenador, usuario);
  if (!textoUsuario.isEmpty()) entrada += "Mensaje de usuario: " + textoUsuario + "\r\n";
  entrada += textoError + "\r\n";
  // Code 0 means that the exception carried no code, so the line is left out.
  if (codigo != 0) entrada += QString("Código de Error: %1\r\n").arg(codigo);
  return entrada.toUtf8();
}

// Returns true only when every byte was accepted by write and close also succeeded. An empty array
// still creates the file.
bool Anadir_Fichero_Privado(const QString& fichero, const QByteArray& bytes) {
  const QByteArray ruta = QFile::encodeName(fichero);
  // O_APPEND places each write at the current end of the file, even if another process has added
  // to it meanwhile. The permission bits count only when this call creates the file; an existing
  // log keeps its own.
  const int fd = ::open(ruta.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  const char* p = bytes.constData();
  qsizetype resto = bytes.size();
  bool ok = true;
  // write may accept fewer bytes than asked: after 40 of 100 the pointer advances by 40 and the
  // next turn asks for the other 60.
  while (resto > 0) {
    const ssize_t escritos = ::write(fd, p, static_cast<size_t>(resto));
    if (escritos < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += escritos;
    resto -= escritos;
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Each member is a function, so the path, time and names are read when an entry is written and not
// when the handler is built.
tServiciosLog Servicios_Log_Sistema() {
  tServiciosLog s;
  s.Fichero = [] {
    const QString nombre = Nombre_Log_Errores(QString::fromStdString(Nombre_Programa(true)));
    return QString::fromStdString(Ruta_Fichero(Directorio_Config(), nombre.toStdString()));
  };
  s.Ahora = [] {
    const TDateTime ahora = Now();
    return QString::fromStdString(DateToStr(ahora) + " " + TimeToStr(ahora));
  };
  s.Ordenador = [] { return QString::fromStdString(Nombre_Ordenador()); };
  s.Usuario = [] { return QString::fromStdString(Nombre_Usuario_Windows()); };
  s.Anadir = Anadir_Fichero_Privado;
  s.Preguntar_Reintento = [] {
    return QMessageBox::question(nullptr, "Grabar mensaje de error",
                                 "No podemos grabar el mensaje de error.\n¿Desea volver a intentarlo?",
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  return s;
}

tExcepcion::tExcepcion() : Servicios(Servicios_Log_Sistema()) {}

// A null pointer, a missing filter or an exception not derived from std::exception counts as not
// filtered.
bool tExcepcion::Filtrada(const std::exception_ptr& error) const {
  if (!Filtro || !error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Filtro(e);
  } catch (...) {
    return false;
  }
}

// A filtered exception leaves the earlier kind, code and texts untouched.
void tExcepcion::Clasificar(const std::exception_ptr& error, const QString& textoUsuario) {
  if (Filtrada(error)) return;
  const tClasificacion c = Clasificar_Error(error);
  tipo_ = c.Tipo;
  codigo_ = c.Codigo;
  textoUsuario_ = textoUsuario;
  textoError_ = c.Mensaje;
}

// Does nothing without a pending error, and does not clear it afterwards: a second call would show
// and log it again until Limpiar runs.
void tExcepcion::Mostrar() {
  if (!Hay_Error()) return;
  const QString texto = Texto_Aviso_Error(textoUsuario_, tipo_, codigo_, textoError_);
  (Avisos ? *Avisos : Servicio_Avisos()).Mostrar("Error", texto.toStdString(), taError);
  if (Log) Registrar_Error(textoUsuario_.isEmpty() ? QString() : textoUsuario_ + "\r");
}

// The entry carries the exception's own message and code, not the sentence that Texto_Error adds
// for the screen.
void tExcepcion::Registrar_Error(const QString& texto) {
  // Built once before the loop, so a retry writes the same time and text.
  const QByteArray entrada =
      Entrada_Log(Servicios.Ahora(), Servicios.Ordenador(), Servicios.Usuario(), texto, textoError_, codigo_);
  const QString fichero = Servicios.Fichero();
  // Makes at most three attempts. The user is asked after the first and second failures; after the
  // third, or on a refusal, the entry is dropped without raising a new error.
  for (int intento = 1; intento <= 3; ++intento) {
    if (Servicios.Anadir(fichero, entrada)) return;
    if (intento == 3 || !Servicios.Preguntar_Reintento()) return;
  }
}

tExcepcion& Excepcion_Global() {
  static tExcepcion excepcion;
  return excepcion;
}

// Replaces both settings on each call. An empty filter lets every exception through to the message
// box.
void Instalar_Manejador_Excepciones(bool log, tExcepcion::tFiltro filtro) {
  Excepcion_Global().Log = log;
  Excepcion_Global().Filtro = std::move(filtro);
}

void Manejar_Excepcion(const std::exception_ptr& error, const QString& textoUsuario) {
  tExcepcion& e = Excepcion_Global();
  if (e.Filtro) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& x) {
      if (e.Filtro(x)) return;
    } catch (...) {
    }
  }
  e.Clasificar(error, textoUsuario);
  e.Mostrar();
  // Only the kind is reset, so a later Registrar_Error still writes the message and code of this
  // error.
  e.Limpiar();
}

void Manejar_Excepcion_Actual(const QString& textoUsuario) { Manejar_Excepcion(std::current_exception(), textoUsuario); }

void Registrar_Error(const QString& texto) { Excepcion_Global().Registrar_Error(texto); }

}  // namespace nrv
