/*
 * Checks path joining and clean-up, the names taken from the executable, and the choice of a
 * folder for each class of file. That choice is tested at two levels. Decidir_Directorio_Archivos
 * gets all its inputs in a tEntornoRutas, so owner, home and XDG values can be varied without
 * touching the process; Directorio_Config and its companions use the program path set by
 * Fijar_Ejecutable_Programa, which is reset with an empty string afterwards.
 */
#include "foundation/core/rutas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;

TEST(Rutas, JoinsTrimsAndExpands) {
  // A relative result is completed with the working directory, so the expected text has to be read
  // at run time.
  const std::string actual = std::filesystem::current_path().string();
  EXPECT_EQ(Ruta_Fichero("/datos/", "/Temp"), "/datos/Temp");
  EXPECT_EQ(Ruta_Fichero("\\datos\\", "\\Temp"), "/datos/Temp");
  EXPECT_EQ(Ruta_Fichero("/datos", "sub/x.txt"), "/datos/sub/x.txt");
  EXPECT_EQ(Ruta_Fichero("", "x.txt"), actual + "/x.txt");
  // Outer blanks go from both parts and the double slash collapses: "  /a//b" with "c  " gives
  // "/a/b/c".
  EXPECT_EQ(Ruta_Fichero("  /a//b", "c  "), "/a/b/c");
  EXPECT_EQ(Ruta_Fichero("/a/b", "../c"), "/a/c");
  EXPECT_EQ(Ruta_Completa("//a/./b"), "/a/b");
  EXPECT_EQ(Ruta_Completa("/a/b/.."), "/a");
  // A final slash in the input is kept, whereas resolving ".." above leaves none.
  EXPECT_EQ(Ruta_Completa("/a/b/"), "/a/b/");
}

TEST(Rutas, ProgramNamesFollowTheExecutable) {
  Fijar_Ejecutable_Programa("/opt/tareas/TareasNRV.bin");
  EXPECT_EQ(Nombre_Programa(true), "TareasNRV.bin");
  EXPECT_EQ(Nombre_Programa(false), "TareasNRV");
  EXPECT_EQ(Directorio_Programa(), "/opt/tareas");
  Fijar_Ejecutable_Programa("");
  // With no path set, a program name must still be found.
  EXPECT_FALSE(Nombre_Programa(true).empty());
  EXPECT_FALSE(Nombre_Usuario_Windows().empty());
  EXPECT_FALSE(Nombre_Ordenador().empty());
}

TEST(Rutas, FilesGoBesideAWritableProgramOrUnderXdg) {
  CarpetaPrueba carpeta;
  tEntornoRutas entorno;
  entorno.directorioPrograma = carpeta / "programa";
  entorno.home = carpeta / "casa";
  entorno.usuario = geteuid();
  std::filesystem::create_directories(entorno.directorioPrograma);

  // Writable and our own: everything beside the program.
  for (auto clase : {tClaseArchivos::Configuracion, tClaseArchivos::Datos, tClaseArchivos::Trabajo})
    EXPECT_EQ(Decidir_Directorio_Archivos(clase, entorno), entorno.directorioPrograma);

  // Per-user settings never go beside the program.
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Usuario, entorno), carpeta / "casa/.config/TareasNRV");

  // Writable but another user's installation: work folders are ours alone.
  tEntornoRutas otro = entorno;
  // Only the recorded user changes, not the permissions, so the folder stays writable and just the
  // Trabajo class moves away.
  otro.usuario = entorno.usuario + 1;
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Configuracion, otro), otro.directorioPrograma);
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Trabajo, otro), carpeta / "casa/.local/share/TareasNRV");

  // A folder we cannot write: XDG folders, the variables when absolute.
  tEntornoRutas ajeno = entorno;
  // Never created, so it can't be written to.
  ajeno.directorioPrograma = carpeta / "no-existe";
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Configuracion, ajeno), carpeta / "casa/.config/TareasNRV");
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Datos, ajeno), carpeta / "casa/.local/share/TareasNRV");
  ajeno.xdgConfigHome = "/xdg/config";
  // A relative XDG value is ignored, and the default under home is used instead.
  ajeno.xdgDataHome = "relativo/no/vale";
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Configuracion, ajeno), "/xdg/config/TareasNRV");
  EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Trabajo, ajeno), carpeta / "casa/.local/share/TareasNRV");

  if (geteuid() != 0) {  // root writes anywhere
    chmod(entorno.directorioPrograma.c_str(), 0555);
    EXPECT_EQ(Decidir_Directorio_Archivos(tClaseArchivos::Configuracion, entorno), carpeta / "casa/.config/TareasNRV");
    chmod(entorno.directorioPrograma.c_str(), 0755);
  }
}

TEST(Rutas, TheProcessFoldersFollowTheDecision) {
  CarpetaPrueba carpeta;
  Fijar_Ejecutable_Programa(carpeta / "TareasNRV");
  // The test folder is writable and belongs to this user, so settings and work files both stay
  // beside the program.
  EXPECT_EQ(Directorio_Config(), carpeta.Ruta());
  EXPECT_EQ(Directorio_Archivos(tClaseArchivos::Trabajo), carpeta.Ruta());
  EXPECT_EQ(Directorio_Datos_Defecto(), carpeta / "Datos");
  Fijar_Ejecutable_Programa("");
}

}  // namespace
}  // namespace nrv
