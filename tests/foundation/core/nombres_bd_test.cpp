/*
 * Checks two lookups from small numbers to table names, then the life cycle of the Temp and
 * DatosTemp work folders. The folder functions take no path: they derive it from the program path
 * held for the whole process, so each folder test points Fijar_Ejecutable_Programa into its own
 * CarpetaPrueba first. Each one ends by setting an empty path, so that no later test inherits a
 * folder that is gone.
 */
#include "foundation/core/nombres_bd.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/rutas.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;
using prueba::Escribir;
namespace fs = std::filesystem;

TEST(NombresBd, ModuleCodesIgnoringTheHighBit) {
  // The position in the array is the code; 2 and 3 both give BdTareas, and 0 and 10 have no table.
  const std::string tablas[] = {"",          "BdHistorial", "BdTareas",   "BdTareas",
                                "BdProyectos", "BdClientes", "BdEquipos", "BdTrabajos",
                                "\"\\memory\\BdEstadisticas\"", "\"\\memory\\BdFacturacion\"", ""};
  for (int codigo = 0; codigo <= 10; ++codigo) {
    EXPECT_EQ(Nombre_Bd(codigo), tablas[codigo]) << codigo;
    // Bit 7 must not change the result: 4 | 0x80 = 132 has to give BdProyectos, as 4 does.
    EXPECT_EQ(Nombre_Bd(codigo | 0x80), tablas[codigo]) << (codigo | 0x80);
  }
  EXPECT_EQ(Nombre_Bd(130), "BdTareas");
  // 127 has bit 7 clear, so nothing is masked off and it is simply out of range.
  EXPECT_EQ(Nombre_Bd(127), "");
}

TEST(NombresBd, ModuleNumbersIgnoringTheHighBit) {
  // This numbering differs from the one above: 0 is BdTareas here but empty there, so the two
  // can't be swapped.
  const std::string tablas[] = {"BdTareas",   "BdHistorial", "BdProyectos",  "BdClientes",
                                "BdEquipos",  "BdTrabajos",  "\"\\memory\\BdEstadisticas\"",
                                "\"\\memory\\BdFacturacion\"", "", "BdEventosImg", "BdRedConfig",
                                "BdRedUsuarios", ""};
  for (int numero = 0; numero <= 12; ++numero) {
    EXPECT_EQ(Nombre_Bd_Modulo(numero), tablas[numero]) << numero;
    EXPECT_EQ(Nombre_Bd_Modulo(numero | 0x80), tablas[numero]) << (numero | 0x80);
  }
}

TEST(DirectoriosTrabajo, CreatedEmptiedAndRemoved) {
  CarpetaPrueba carpeta;
  Fijar_Ejecutable_Programa(carpeta / "TareasNRV");
  EXPECT_EQ(Directorio_Temp(), carpeta / "Temp");
  EXPECT_EQ(Directorio_DatosTemp(), carpeta / "DatosTemp");

  Crear_Directorio_Temp();
  ASSERT_TRUE(fs::is_directory(carpeta / "Temp"));
  Escribir(carpeta / "Temp/a.tmp", "a");
  Escribir(carpeta / "Temp/sub/b.tmp", "b");
  Crear_Directorio_Temp();  // empties the files
  EXPECT_FALSE(fs::exists(carpeta / "Temp/a.tmp"));
  EXPECT_TRUE(fs::exists(carpeta / "Temp/sub/b.tmp"));
  Borrar_Directorio_Temp();  // a folder inside keeps it
  EXPECT_TRUE(fs::exists(carpeta / "Temp"));
  // Only the subfolder blocked the removal; the loose file c.tmp written next must not.
  fs::remove_all(carpeta / "Temp/sub");
  Escribir(carpeta / "Temp/c.tmp", "c");
  Borrar_Directorio_Temp();
  EXPECT_FALSE(fs::exists(carpeta / "Temp"));

  Crear_Directorio_DatosTemp();
  Escribir(carpeta / "DatosTemp/x.dat", "x");
  Vaciar_Directorio_DatosTemp();
  // is_empty throws on a missing path, so this also proves that emptying keeps the folder itself.
  EXPECT_TRUE(fs::is_empty(carpeta / "DatosTemp"));
  Borrar_Directorio_DatosTemp();
  EXPECT_FALSE(fs::exists(carpeta / "DatosTemp"));
  Fijar_Ejecutable_Programa("");
}

TEST(DirectoriosTrabajo, EmptyingDoesNotFollowALinkedFolder) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "ajeno/importante.txt", "x");
  fs::create_directory(carpeta / "programa");
  // Temp is itself a link here, so deleting through it would destroy importante.txt outside the
  // program folder.
  fs::create_directory_symlink(carpeta / "ajeno", carpeta / "programa/Temp");
  Fijar_Ejecutable_Programa(carpeta / "programa/TareasNRV");
  Vaciar_Directorio_Temp();
  Borrar_Directorio_Temp();
  EXPECT_TRUE(fs::exists(carpeta / "ajeno/importante.txt"));
  Fijar_Ejecutable_Programa("");
}

TEST(DirectoriosTrabajo, DatosTempCreatesEveryMissingLevel) {
  CarpetaPrueba carpeta;
  // A program folder that is gone: work files go under the XDG data folder,
  // whose levels are all missing.
  Fijar_Ejecutable_Programa(carpeta / "a/TareasNRV");
  const char* anterior = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv; the pointer is later only tested
  // for null, to tell unset from empty.
  const std::string guardado = anterior ? anterior : "";
  setenv("XDG_DATA_HOME", (carpeta / "x/y").c_str(), 1);
  Crear_Directorio_DatosTemp();
  EXPECT_TRUE(fs::is_directory(carpeta / "x/y/TareasNRV/DatosTemp"));
  if (anterior) {
    setenv("XDG_DATA_HOME", guardado.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  Fijar_Ejecutable_Programa("");
}

}  // namespace
}  // namespace nrv
