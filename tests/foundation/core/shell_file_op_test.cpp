/*
 * Checks TShellFileOp, which collects names and then deletes, copies or recycles them in one
 * operation. The options stay on the object between operations, but each run consumes the list of
 * names, even when it fails, so the tests add names again before the next run. Questions go to the
 * process-wide notice service, played here by Preguntas. All files lie inside a CarpetaPrueba, and
 * the trash is moved there too through XDG_DATA_HOME.
 */
#include "foundation/core/shell_file_op.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"
#include "foundation/core/avisos.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;
using prueba::Escribir;
using prueba::Leer;
namespace fs = std::filesystem;

// Counts the questions and answers each with respuesta, which declines unless changed. It must be
// alive whenever an operation may ask.
class Preguntas : public tServicioAvisos {
 public:
  Preguntas() { Fijar_Servicio_Avisos(this); }
  ~Preguntas() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string&, const std::string&, int) override {}
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override {
    ++veces;
    return respuesta;
  }
  int veces = 0;
  bool respuesta = false;
};

TEST(ShellFileOp, EachOperationConsumesThePendingList) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "a.txt", "a");
  TShellFileOp op;
  op.NoConfirmation = true;
  EXPECT_FALSE(op.DeleteFiles());  // empty list
  op.AddFiles({carpeta / "a.txt", carpeta / "a.txt", carpeta / "falta.txt"});
  EXPECT_EQ(op.Pending().size(), 2u);  // the same name once
  // False does not mean that nothing happened: a.txt is deleted although the missing name makes
  // the whole run fail.
  EXPECT_FALSE(op.DeleteFiles());      // one name named nothing
  EXPECT_FALSE(fs::exists(carpeta / "a.txt"));
  EXPECT_TRUE(op.Pending().empty());
  EXPECT_FALSE(op.CopyFiles(carpeta / "destino"));  // nothing left to copy
  // An empty list must not even create the destination.
  EXPECT_FALSE(fs::exists(carpeta / "destino"));
}

TEST(ShellFileOp, CopiesFilesAndFoldersAndNamesCollisions) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "o/uno.dat", "1");
  Escribir(carpeta / "o/dos.dat", "2");
  // A folder whose name also matches the pattern, to tell apart runs with and without FilesOnly.
  Escribir(carpeta / "o/sub.dat/dentro.txt", "3");
  Escribir(carpeta / "d/uno.dat", "viejo");

  TShellFileOp op;
  op.NoConfirmation = true;
  op.RenameOnCollision = true;
  // The upper-case pattern must match the lower-case names, whatever the file system does.
  op.AddFile(carpeta / "o/*.DAT");
  EXPECT_TRUE(op.CopyFiles(carpeta / "d"));
  EXPECT_EQ(Leer(carpeta / "d/uno.dat"), "viejo");
  // The number goes before the extension, and the file already there keeps its content.
  EXPECT_EQ(Leer(carpeta / "d/uno (2).dat"), "1");
  EXPECT_EQ(Leer(carpeta / "d/dos.dat"), "2");
  EXPECT_EQ(Leer(carpeta / "d/sub.dat/dentro.txt"), "3");

  // Files only: the folder is left out; without confirmation the replace is asked.
  Preguntas preguntas;
  op.NoConfirmation = false;
  op.RenameOnCollision = false;
  op.FilesOnly = true;
  op.AutoMakeDir = true;
  op.AddFile(carpeta / "o/*.dat");
  // The first copy left both uno.dat and dos.dat in the destination, so there is one question for
  // each; sub.dat is skipped without asking.
  EXPECT_FALSE(op.CopyFiles(carpeta / "d"));  // both replacements declined
  EXPECT_EQ(preguntas.veces, 2);
  EXPECT_EQ(Leer(carpeta / "d/uno.dat"), "viejo");

  op.AddFile(carpeta / "o/*.dat");
  // Nothing exists at the destination, so no replacement is asked about and the declining
  // Preguntas doesn't matter. AutoMakeDir has to create both levels.
  EXPECT_TRUE(op.CopyFiles(carpeta / "nueva/carpeta"));
  EXPECT_FALSE(fs::exists(carpeta / "nueva/carpeta/sub.dat"));
  EXPECT_EQ(Leer(carpeta / "nueva/carpeta/dos.dat"), "2");
}

TEST(ShellFileOp, AskedDeletionDeclinedDeletesNothing) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "a.txt", "a");
  Preguntas preguntas;
  TShellFileOp op;
  op.AddFile(carpeta / "a.txt");
  // NoConfirmation is left at its default, so the deletion asks once for the list and is declined.
  EXPECT_FALSE(op.DeleteFiles());
  EXPECT_EQ(preguntas.veces, 1);
  EXPECT_TRUE(fs::exists(carpeta / "a.txt"));
}

TEST(ShellFileOp, RecycledFilesGoToTheUsersTrash) {
  CarpetaPrueba carpeta;
  const char* anterior = std::getenv("XDG_DATA_HOME");
  const std::string guardado = anterior ? anterior : "";
  setenv("XDG_DATA_HOME", (carpeta / "datos").c_str(), 1);

  Escribir(carpeta / "x.txt", "uno");
  Escribir(carpeta / "otra/x.txt", "dos");
  TShellFileOp op;
  op.NoConfirmation = true;
  // Two files with the same base name force a collision in the trash. The text "dosuno" expected
  // below means that otra/x.txt takes the plain name and x.txt becomes x.2.txt, although x.txt was
  // added first.
  op.AddFiles({carpeta / "x.txt", carpeta / "otra/x.txt"});
  EXPECT_TRUE(op.RecycleFiles());
  EXPECT_FALSE(fs::exists(carpeta / "x.txt"));
  EXPECT_FALSE(fs::exists(carpeta / "otra/x.txt"));
  // Both kept under different names, each with its information file.
  EXPECT_EQ(Leer(carpeta / "datos/Trash/files/x.txt") + Leer(carpeta / "datos/Trash/files/x.2.txt"), "dosuno");
  const std::string info = Leer(carpeta / "datos/Trash/info/x.txt.trashinfo");
  // Only the start of the path is compared, which fits either file.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + carpeta.Ruta()), std::string::npos);
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);

  if (anterior) {
    setenv("XDG_DATA_HOME", guardado.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace nrv
