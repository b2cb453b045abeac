/*
 * Checks where an installed program finds its settings, keys, registry values, folders and titles.
 * The fixture points the user's configuration folder and the program's path into a temporary
 * folder, so the functions under test read and write real files there. Tests change those files
 * between calls and expect the new contents at once, so an answer must not be kept from an earlier
 * call. The environment variable and the program's path are shared by the whole process: TearDown
 * has to put them back, and these tests cannot run in parallel threads.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/claves.h"
#include "foundation/core/fichero_ini.h"
#include "foundation/core/nrvsoft.h"
#include "foundation/core/registro.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/core/titulo_version.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;
using prueba::Escribir;
namespace fs = std::filesystem;

// A program in a folder of its own, the user's XDG folders inside it too.
class Instalacion : public ::testing::Test {
 protected:
  // The old value must be saved before setenv replaces it, or TearDown would restore the temporary
  // folder. The program's folder is created but the executable is not; only its path is
  // registered.
  void SetUp() override {
    Guardar("XDG_CONFIG_HOME", configAnterior_);
    setenv("XDG_CONFIG_HOME", (carpeta_ / "config").c_str(), 1);
    fs::create_directories(carpeta_ / "programas/TareasNRV");
    Fijar_Ejecutable_Programa(carpeta_ / "programas/TareasNRV/TareasNRV");
  }
  // Runs before carpeta_ is destroyed, so the process no longer points at the folder when it is
  // deleted. A variable that did not exist is removed again, not set to an empty text.
  void TearDown() override {
    Fijar_Ejecutable_Programa("");
    if (configAnterior_) {
      setenv("XDG_CONFIG_HOME", configAnterior_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Copies the text because the pointer from getenv may stop being valid at the next setenv. An
  // unset variable leaves the optional empty.
  static void Guardar(const char* variable, std::optional<std::string>& valor) {
    const char* v = std::getenv(variable);
    if (v) valor = v;
  }

  CarpetaPrueba carpeta_;
  std::optional<std::string> configAnterior_;
};

TEST(FicheroIni, ReadsWritesAndComparesWithoutCase) {
  CarpetaPrueba carpeta;
  // The second section repeats the first in another case, and its entries must be found under the
  // same name. A value loses its trailing blank and runs from the first equals sign, so "Otra=1=2"
  // gives "1=2".
  Escribir(carpeta / "a.ini", "; comentario\n[Uno]\nClave = valor con blancos \nOtra=1=2\n\n[uno]\nMas=x\n");
  tFicheroIni ini;
  ASSERT_TRUE(ini.Cargar(carpeta / "a.ini"));
  EXPECT_EQ(ini.Valor("UNO", "clave"), "valor con blancos");
  EXPECT_EQ(ini.Valor("uno", "Otra"), "1=2");
  EXPECT_EQ(ini.Valor("Uno", "Mas"), "x");
  EXPECT_FALSE(ini.Valor("Dos", "Clave").has_value());
  // A line break inside a value would split the entry in the file, so the pair of characters is
  // read back as one blank.
  ini.Fijar("Dos", "Linea", "a\r\nb");
  ASSERT_TRUE(ini.Guardar(carpeta / "a.ini"));
  tFicheroIni otra;
  ASSERT_TRUE(otra.Cargar(carpeta / "a.ini"));
  EXPECT_EQ(otra.Valor("dos", "linea"), "a b");
  EXPECT_FALSE(otra.Cargar(carpeta / "falta.ini"));
}

TEST_F(Instalacion, EditionAndKeysAreSettingsWithBuiltInDefaults) {
  // No settings file exists yet, so everything up to the first Escribir comes from the built-in
  // defaults.
  EXPECT_FALSE(Es_Multiusuario());
  const std::string config = Clave_Config();
  const std::string tablas = Password_Tablas();
  const std::string acceso = Clave_Acceso_Programa();
  EXPECT_EQ(config.size(), 14u);
  EXPECT_EQ(tablas.size(), 9u);
  EXPECT_GE(acceso.size(), 2u);
  EXPECT_LE(acceso.size(), 16u);
  // Without a setting of their own, the server's key equals the configuration key and the tables'
  // key equals the tables' password.
  EXPECT_EQ(Clave_Servidor(), config);
  EXPECT_EQ(Clave_Tablas(), tablas);
  // Each key works as a cipher key of the key-checked routines.
  EXPECT_EQ(Desencripta(Encripta("secreto", config), config), "secreto");
  EXPECT_EQ(Desencripta(Encripta("secreto", acceso), acceso), "secreto");

  const std::string programa = carpeta_ / "programas/TareasNRV";
  Escribir(carpeta_ / "config/TareasNRV/Instalacion.ini", "[Instalacion]\nMultiusuario=1\n");
  // Permission bits do not stop root, so the read-only case can only be tested as another user.
  if (geteuid() != 0) {  // root writes anywhere
    // A read-only installation without its own file: the user's file.
    chmod(programa.c_str(), 0555);
    EXPECT_EQ(Ruta_Ajustes_Instalacion(), carpeta_ / "config/TareasNRV/Instalacion.ini");
    EXPECT_TRUE(Es_Multiusuario());
    // Write permission has to return before the installer's file is written below, and for the
    // folder to be deleted at the end.
    chmod(programa.c_str(), 0755);
  }
  // The installer's file beside the program wins.
  Escribir(programa + "/Instalacion.ini", "[Instalacion]\nMultiusuario=no\n[Claves]\nPasswordTablas=OtraClave\n");
  EXPECT_EQ(Ruta_Ajustes_Instalacion(), programa + "/Instalacion.ini");
  // The user's file still says 1, so this shows that the file beside the program replaces it.
  EXPECT_FALSE(Es_Multiusuario());
  EXPECT_EQ(Password_Tablas(), "OtraClave");
  EXPECT_EQ(Clave_Config(), config);  // not set: still the built-in one
}

TEST_F(Instalacion, BuiltInKeysNeverChange) {
  // Stored files depend on these values: encrypted tables, the remembered
  // server password, the access password. Compared without printing them.
  EXPECT_TRUE(Clave_Config() == "\x1C\x06\x80\x8A\xAF\x5D\x6E\xCF\xBD\xEF\x71\x45\xD1\x42");
  // Comparing with a literal stops at the literal's first null, so this form suits keys that
  // contain no zero byte.
  EXPECT_TRUE(Clave_Acceso_Programa() == "\xA7\x4C\x80\x5F\xCB\xCE\xFB\xD5\x88\x44\xBC\xA7\xC1\x6B");
  EXPECT_TRUE(Password_Tablas() == "Kx7Nrv4Tb");
  EXPECT_TRUE(Clave_Textos_Fabricante() == "\x8E\x84\xC3\x57\xC6\x19\x25\xD0\xC2\xD5\xDA\xAE");
}

TEST_F(Instalacion, RegistryValuesByType) {
  EXPECT_EQ(Ruta_Registro(), carpeta_ / "config/TareasNRV/Registro.ini");
  tValorRegistro valor;
  // A missing key and an unreadable value raise the same exception type; only the message tells
  // them apart, so both messages are checked word for word.
  try {
    Leer_Registro_Windows(tRaizRegistro::CurrentUser, "Software\\Falta", "X", valor);
    ADD_FAILURE() << "a missing key must raise";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "El sistema no puede encontrar el archivo especificado.");
  }

  // A section is the root's name and the key's path, and the form of the text after the equals
  // sign decides the type that is read.
  Escribir(Ruta_Registro(),
           "[HKEY_CURRENT_USER\\Software\\NRV]\n"
           "Texto=\"con \\\"comillas\\\"\"\n"
           "Plano=C:\\Archivos\n"
           "Numero=dword:0000007b\n"
           "Negativo=dword:ffffffff\n"
           "Datos=hex:00,01,ff\n"
           "Grande=qword:0000000000000001\n");
  const tRaizRegistro hkcu = tRaizRegistro::CurrentUser;
  // Backslashes at either end of the path are ignored, and so is the case of keys and names.
  Leer_Registro_Windows(hkcu, "\\Software\\NRV\\", "texto", valor);
  EXPECT_EQ(std::get<std::string>(valor), "con \"comillas\"");
  Leer_Registro_Windows(hkcu, "software\\nrv", "Plano", valor);
  EXPECT_EQ(std::get<std::string>(valor), "C:\\Archivos");
  Leer_Registro_Windows(hkcu, "Software\\NRV", "Numero", valor);
  // Hexadecimal 7b is 7 * 16 + 11 = 123. The digits are a signed 32-bit number, which makes
  // ffffffff -1.
  EXPECT_EQ(std::get<std::int32_t>(valor), 123);
  Leer_Registro_Windows(hkcu, "Software\\NRV", "Negativo", valor);
  EXPECT_EQ(std::get<std::int32_t>(valor), -1);
  Leer_Registro_Windows(hkcu, "Software\\NRV", "Datos", valor);
  // Binary data arrives as a string too. The length of 3 is given because the first byte is zero
  // and would otherwise end the literal.
  EXPECT_EQ(std::get<std::string>(valor), std::string("\x00\x01\xff", 3));
  // A value of a type that is not supported fails in the same way as one that does not exist.
  for (const char* ilegible : {"Grande", "NoExiste"}) {
    try {
      Leer_Registro_Windows(hkcu, "Software\\NRV", ilegible, valor);
      ADD_FAILURE() << ilegible;
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), "No se pudo leer la clave del Registro de configuración.");
    }
  }
  // The same path under the other root is a different key, and nothing has been written there.
  EXPECT_THROW(Leer_Registro_Windows(tRaizRegistro::LocalMachine, "Software\\NRV", "Numero", valor),
               platform::Exception);

  // Written values read back as they were.
  ASSERT_TRUE(Escribir_Registro_Windows(hkcu, "Software\\Run", "TareasNRV", std::string("\"/opt/x\" -a")));
  ASSERT_TRUE(Escribir_Registro_Windows(hkcu, "Software\\Run", "Veces", std::int32_t{-5}));
  ASSERT_TRUE(Escribir_Registro_Windows(hkcu, "Software\\Run", "Binario", std::string("a\nb", 3)));
  Leer_Registro_Windows(hkcu, "Software\\Run", "TareasNRV", valor);
  EXPECT_EQ(std::get<std::string>(valor), "\"/opt/x\" -a");
  Leer_Registro_Windows(hkcu, "Software\\Run", "Veces", valor);
  EXPECT_EQ(std::get<std::int32_t>(valor), -5);
  Leer_Registro_Windows(hkcu, "Software\\Run", "Binario", valor);
  EXPECT_EQ(std::get<std::string>(valor), "a\nb");
  ASSERT_TRUE(Borrar_Valor_Registro(hkcu, "Software\\Run", "Veces"));
  EXPECT_THROW(Leer_Registro_Windows(hkcu, "Software\\Run", "Veces", valor), platform::Exception);
  Leer_Registro_Windows(hkcu, "Software\\NRV", "Numero", valor);  // other keys kept
  EXPECT_EQ(std::get<std::int32_t>(valor), 123);
}

TEST_F(Instalacion, MakersTextsAndSharedFolder) {
  EXPECT_EQ(Direccion_Fabricante(), "https://www.nrvsoft.example");
  // The other addresses are built on this one, so a change to the maker's address carries through
  // to them.
  EXPECT_EQ(Direccion_Sitio_Web(), Direccion_Fabricante() + "/es");
  EXPECT_EQ(Direccion_Pagina_Programa(), Direccion_Sitio_Web() + "/tareasnrv");
  EXPECT_EQ(Direccion_Soporte(), Direccion_Sitio_Web() + "/soporte.htm");
  EXPECT_EQ(Direccion_Noticias(), Direccion_Sitio_Web() + "/noticias");
  EXPECT_EQ(Direccion_Descargas(), Direccion_Sitio_Web() + "/descargas");
  EXPECT_EQ(Nombre_Carpeta_Fabricante(), "NRV Soft");
  EXPECT_EQ(Texto_Contacto(), Direccion_Soporte());
  EXPECT_EQ(Clave_Textos_Fabricante().size(), 12u);

  // No program folder in the registry: the installed folder is rooted at "/".
  EXPECT_EQ(Directorio_Archivos_Programa(), "");
  EXPECT_EQ(Directorio_Compartido(true), "/NRV Soft/Shared");
  // With true the function names the installed folder even if it does not exist; with false it
  // gives one that does, and falls back to the current folder.
  EXPECT_EQ(Directorio_Compartido(false), fs::current_path().string());

  // The value goes into the fixture's Registro.ini, so the machine's own configuration is not
  // touched.
  ASSERT_TRUE(Escribir_Registro_Windows(tRaizRegistro::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                                        "ProgramFilesDir", carpeta_ / "programas"));
  EXPECT_EQ(Directorio_Archivos_Programa(), carpeta_ / "programas");
  EXPECT_EQ(Directorio_Compartido(true), carpeta_ / "programas/NRV Soft/Shared");
  fs::create_directories(carpeta_ / "programas/NRV Soft/Shared");
  EXPECT_EQ(Directorio_Compartido(false), carpeta_ / "programas/NRV Soft/Shared");
  // A "Shared" sibling of the program's folder wins even then.
  fs::create_directories(carpeta_ / "programas/Shared");
  EXPECT_EQ(Directorio_Compartido(false), carpeta_ / "programas/Shared");
}

TEST_F(Instalacion, TitleVersionAndCopyright) {
  Normalizar_Formato_Fecha();
  EXPECT_EQ(Titulo_Base(), "Tareas NRV");
  // The version and the build date are written out here, so a change to either in the program must
  // be made here as well.
  EXPECT_EQ(Version_Programa(), "6.70");
  EXPECT_EQ(Titulo_Version(), Titulo_Base() + " " + Version_Programa());
  EXPECT_EQ(Fecha_Compilacion(), "30 de Abril de 2018");
  const std::string copyright = Texto_Copyright();
  const std::string anio = std::to_string(Anio_Fecha(Now()));
  // Without this the subtraction below could wrap around, and substr would throw for a start
  // beyond the end.
  ASSERT_GE(copyright.size(), anio.size());
  EXPECT_EQ(copyright.substr(copyright.size() - anio.size()), anio);
}

}  // namespace
}  // namespace nrv
