/*
 * Checks the way of an error from exception to message and log. An exception is first sorted into
 * a kind, a code and a text; kind and code then choose the Spanish sentence for the user, while
 * the log keeps the original text. The handler object holds the current error between Clasificar,
 * Mostrar and Limpiar, and reaches the clock, the user name, the file and the retry question
 * through functions that the tests replace.
 */
#include "foundation/ui/error_handler.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/dataset/db_types.h"

#include "engine/session/data_engine.h"
#include "platform/os/exceptions.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

using prueba::tAvisosGrabados;

// Created on the first call and shared by the tests after that.
korvex::TDataEngine& Motor() {
  static korvex::TDataEngine motor;
  return motor;
}

// Raises a real engine error and hands it back as a pointer, which keeps the exception alive after
// the catch block ends.
std::exception_ptr Error_Motor(uint16_t codigo) {
  try {
    korvex::TErrorNames nombres;
    nombres.TableName = "BdTareas";
    Motor().RaiseError(codigo, nombres);
  } catch (...) {
    return std::current_exception();
  }
}

TEST(Clasificar, KindAndCodeComeFromTheExceptionItself) {
  const tClasificacion motor = Clasificar_Error(Error_Motor(9729));
  EXPECT_EQ(motor.Tipo, kErrorMotor);
  EXPECT_EQ(motor.Codigo, 9729);
  EXPECT_TRUE(motor.Mensaje.startsWith("KORVEX Engine Error # 9729 ")) << motor.Mensaje.toStdString();

  const tClasificacion sistema =
      Clasificar_Error(std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "abrir")));
  EXPECT_EQ(sistema.Tipo, kErrorSistema);
  EXPECT_EQ(sistema.Codigo, EACCES);

  // A plain error gets no code, whatever the system last left in errno.
  errno = ENOENT;
  const tClasificacion plano = Clasificar_Error(std::make_exception_ptr(platform::EConvertError("no es una fecha")));
  EXPECT_EQ(plano.Tipo, kErrorSistema);
  EXPECT_EQ(plano.Codigo, 0);
  errno = EPERM;
  EXPECT_EQ(Clasificar_Error(std::make_exception_ptr(std::runtime_error("x"))).Codigo, 0);
  // A thrown int is not a std::exception and has no text to read, so a fixed message stands in for
  // it.
  EXPECT_EQ(Clasificar_Error(std::make_exception_ptr(42)).Mensaje, "Error desconocido");

  const tClasificacion datos =
      Clasificar_Error(std::make_exception_ptr(platform::dataset::EDatabaseError("Field 'Nombre' must have a value")));
  EXPECT_EQ(datos.Tipo, kErrorBaseDatos);
  EXPECT_EQ(datos.Codigo, 0);
  EXPECT_EQ(datos.Mensaje, "Field 'Nombre' must have a value");
}

TEST(Clasificar, TheDataSetLayerAddsItsOwnKinds) {
  // A local type with the same name as the data set layer's class but unrelated to it, so only the
  // classifier registered below can recognise it.
  struct EDatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Returning nullopt leaves the exception to the other rules. The lambda captures nothing, so it
  // stays valid after this test ends.
  Registrar_Clasificador_Errores([](const std::exception& e) -> std::optional<tClasificacion> {
    if (!dynamic_cast<const EDatabaseError*>(&e)) return std::nullopt;
    return tClasificacion{kErrorBaseDatos, 9729, QString::fromUtf8(e.what())};
  });
  const tClasificacion c = Clasificar_Error(std::make_exception_ptr(EDatabaseError("Key violation")));
  EXPECT_EQ(c.Tipo, kErrorBaseDatos);
  EXPECT_EQ(c.Codigo, 9729);
}

TEST(TextoError, SpanishSentencesByKindAndCode) {
  struct Caso {
    uint8_t tipo;
    int codigo;
    const char* esperado;
  };
  // The same code reads differently by kind: 8709 has a sentence for database errors but only its
  // number for engine errors, and 10258 is the other way round. For 9729 an engine error shows the
  // sentence alone, while a database error keeps its message "M" in front. Code 0 adds nothing.
  const Caso casos[] = {
      {kErrorMotor, 0, "M"},
      {kErrorMotor, 9729, "La clave de este registro está duplicada"},
      {kErrorBaseDatos, 9729, "M\r\rLa clave de este registro está duplicada"},
      {kErrorMotor, 8709, "M\r\r con el código de error número 8709"},
      {kErrorBaseDatos, 8709, "M\r\rRegistro no encontrado"},
      {kErrorMotor, 10258, "M\r\rEste registro está siendo modificado por otro usuario"},
      {kErrorBaseDatos, 10258, "M\r\r con el código de error número 10258"},
      {kErrorMotor, 11276, "M\r\rSe ha perdido la conexión con el servidor."},
      {kErrorMotor, 11308, "M\r\rSe ha realizado una petición inválida al servidor."},
      {kErrorSistema, 0, "M"},
      {kErrorSistema, 9729, "M\r\r con el código de error número 9729"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Texto_Error(c.tipo, c.codigo, "M"), QString::fromUtf8(c.esperado)) << int(c.tipo) << " " << c.codigo;
  }
  EXPECT_EQ(Texto_Aviso_Error("", kErrorSistema, 0, "Fallo"), "Se ha producido el siguiente error:\r\rFallo");
  EXPECT_EQ(Texto_Aviso_Error("Al grabar", kErrorSistema, 0, "Fallo"), "Al grabar\r\rFallo");
}

TEST(RegistroErrores, FileNameAndEntryFormat) {
  // The name comes from the program file without its folder or .exe, with the first letter in
  // upper case and the rest in lower case.
  EXPECT_EQ(Nombre_Log_Errores("/opt/x/TareasNRV"), "Tareasnrv_errores.txt");
  EXPECT_EQ(Nombre_Log_Errores("AdminTareasNrv.exe"), "Admintareasnrv_errores.txt");

  const QString momento = "25/04/2018 17:05";
  // The user text brings its own \r, hence \r\r\n after it. The literal is split after \xB3
  // because the "d" that follows would be read as one more hex digit.
  EXPECT_EQ(Entrada_Log(momento, "PC1", "ana", "Al grabar\r", "Fallo", 9729),
            QByteArray("***** 25/04/2018 17:05   Pc: PC1, Usuario: ana\r\n"
                       "Mensaje de usuario: Al grabar\r\r\n"
                       "Fallo\r\n"
                       "C\xC3\xB3" "digo de Error: 9729\r\n"));
  // Without texts and with code 0, just the heading and an empty line remain.
  EXPECT_EQ(Entrada_Log(momento, "PC1", "ana", "", "", 0),
            QByteArray("***** 25/04/2018 17:05   Pc: PC1, Usuario: ana\r\n\r\n"));
}

// Fixed replies for the time, computer and user make the log text predictable, and the file goes
// to a temporary folder that is removed with the fixture.
struct tExcepcionPrueba : ::testing::Test {
  tExcepcionPrueba() {
    e.Avisos = &avisos;
    e.Servicios.Fichero = [this] { return QDir(carpeta.path()).filePath("Prueba_errores.txt"); };
    e.Servicios.Ahora = [] { return QString("02/01/2026 03:04"); };
    e.Servicios.Ordenador = [] { return QString("PC"); };
    e.Servicios.Usuario = [] { return QString("ana"); };
    e.Servicios.Preguntar_Reintento = [this] {
      ++preguntas;
      return true;
    };
  }
  // Gives empty bytes when the file cannot be opened, so an empty result also covers a log that
  // was never created.
  QByteArray Log() {
    QFile f(e.Servicios.Fichero());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir carpeta;
  tAvisosGrabados avisos;
  tExcepcion e;
  int preguntas = 0;
};

TEST_F(tExcepcionPrueba, ShowsInSpanishAndAppendsToAnOwnerOnlyLog) {
  e.Clasificar(Error_Motor(9729), "");
  ASSERT_TRUE(e.Hay_Error());
  e.Mostrar();
  e.Limpiar();
  EXPECT_FALSE(e.Hay_Error());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Titulo, "Error");
  EXPECT_EQ(avisos.avisos[0].Tipo, taError);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "Se ha producido el siguiente error:\r\rLa clave de este registro está duplicada");

  e.Clasificar(std::make_exception_ptr(std::runtime_error("Sin papel")), "Al imprimir");
  e.Mostrar();
  // The file starts with the engine error and ends with the second one, so the second write
  // appended. The second entry has no code line because its code is 0.
  const QByteArray log = Log();
  EXPECT_TRUE(log.startsWith("***** 02/01/2026 03:04   Pc: PC, Usuario: ana\r\nKORVEX Engine Error # 9729 "));
  EXPECT_TRUE(log.contains("digo de Error: 9729\r\n"));
  EXPECT_TRUE(log.endsWith("Mensaje de usuario: Al imprimir\r\r\nSin papel\r\n"));

  struct stat datos {};
  ASSERT_EQ(::stat(QFile::encodeName(e.Servicios.Fichero()).constData(), &datos), 0);
  // The mask keeps the nine permission bits: read and write for the owner, nothing for the rest.
  EXPECT_EQ(datos.st_mode & 0777, 0600);
}

TEST_F(tExcepcionPrueba, AFilterThatTakesTheErrorSilencesIt) {
  // The filter gets the exception itself, so it can ask for the engine's own type and code.
  e.Filtro = [](const std::exception& x) {
    auto* motor = dynamic_cast<const korvex::EKORVEXEngineError*>(&x);
    return motor && motor->ErrorCode() == 11276;
  };
  e.Clasificar(Error_Motor(11276), "");
  e.Mostrar();
  EXPECT_FALSE(e.Hay_Error());
  EXPECT_TRUE(avisos.avisos.empty());
  EXPECT_TRUE(Log().isEmpty());
}

TEST_F(tExcepcionPrueba, AnUnwritableLogAsksTwiceThenGivesUp) {
  int intentos = 0;
  // Replaces the write with one that fails and counts, so no real file is needed.
  e.Servicios.Anadir = [&intentos](const QString&, const QByteArray&) {
    ++intentos;
    return false;
  };
  e.Registrar_Error("x");
  // The first try plus one after each of the two questions. A third failure ends it without asking
  // again, even though the answer is always yes.
  EXPECT_EQ(intentos, 3);
  EXPECT_EQ(preguntas, 2);

  intentos = 0;
  preguntas = 0;
  e.Servicios.Preguntar_Reintento = [this] {
    ++preguntas;
    return false;
  };
  e.Registrar_Error("x");
  // Answering no stops at once, after a single try and a single question.
  EXPECT_EQ(intentos, 1);
  EXPECT_EQ(preguntas, 1);
}

}  // namespace
}  // namespace nrv
