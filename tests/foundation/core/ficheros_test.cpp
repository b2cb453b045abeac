/*
 * Tests mask matching and the helpers that find, measure, copy and delete files, working on real
 * files in a folder that belongs to the test. Copying and deleting may ask or report through a
 * global message service, so those tests install a fake that gives a preset answer and keeps the
 * texts. Most outcomes are checked both by the result and by what is left on disk, since a refusal
 * must also leave the files as they were.
 */
#include "foundation/core/ficheros.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"
#include "foundation/core/avisos.h"
#include "foundation/core/mascaras.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;
using prueba::Escribir;
using prueba::Leer;

// Records what was shown and asked; answers questions as told.
class AvisosFalsos : public tServicioAvisos {
 public:
  // Installed as the message service for as long as the object lives; the destructor sets null, so
  // use one at a time.
  AvisosFalsos() { Fijar_Servicio_Avisos(this); }
  ~AvisosFalsos() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string&, const std::string& texto, int tipo) override {
    mostrados.push_back(texto);
    ultimoTipo = tipo;
  }
  bool Preguntar(const std::string&, const std::string& texto, bool, int tipo, int) override {
    preguntas.push_back(texto);
    ultimoTipo = tipo;
    return respuesta;
  }
  std::vector<std::string> mostrados, preguntas;
  // Shared by messages and questions, so it holds the kind of whichever came last.
  int ultimoTipo = -1;
  bool respuesta = true;
};

TEST(Mascaras, MatchAsTheShellDoes) {
  // Case is ignored and ? stands for one character, so ab.txt fails ?.txt. A name with no dot
  // still matches *.* and LEEME.*, and * matches even an empty name.
  struct Caso {
    const char* nombre;
    const char* mascara;
    bool coincide;
  } casos[] = {
      {"BdTareas.dat", "BD*.dat", true}, {"BdTareas.idx", "BD*.dat", false}, {"LEEME", "*.*", true},
      {"a.txt", "?.txt", true},          {"ab.txt", "?.txt", false},         {"x.tar.gz", "*.gz", true},
      {"LEEME", "LEEME.*", true},        {"korvex.lck", "*.LCK", true},      {"", "*", true},
  };
  for (const Caso& c : casos) EXPECT_EQ(Coincide_Mascara(c.nombre, c.mascara), c.coincide) << c.nombre << " " << c.mascara;
}

TEST(Ficheros, ExistenceSizesAndListings) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "BdTareas.dat", "12345");
  Escribir(carpeta / "BdClientes.dat", "");
  Escribir(carpeta / "notas.txt", "x");
  // A folder whose name fits the mask, to separate calls that take files only from those that take
  // folders too.
  std::filesystem::create_directory(carpeta / "sub.dat");

  EXPECT_TRUE(Existe_Fichero(carpeta / "BdTareas.dat"));
  // A mask is accepted in place of a name and is compared without regard to case.
  EXPECT_TRUE(Existe_Fichero(carpeta / "bd*.DAT"));
  EXPECT_TRUE(Existe_Fichero(carpeta.Ruta()));
  EXPECT_FALSE(Existe_Fichero(carpeta / "*.idx"));
  EXPECT_FALSE(Existe_Fichero("   "));
  EXPECT_EQ(Tamanio_Fichero(carpeta / "BdTareas.dat"), 5);
  // A missing file measures 0, the same as an empty one, so the size cannot tell whether it
  // exists.
  EXPECT_EQ(Tamanio_Fichero(carpeta / "falta.dat"), 0);
  EXPECT_EQ(Contar_Ficheros(carpeta.Ruta(), "*.dat"), 2);  // the folder is not counted
  EXPECT_EQ(Contar_Ficheros(carpeta / "no-existe", "*.*"), 0);

  std::vector<std::string> lista;
  // The first flag puts the path before each name. The other two together bring in the extension
  // and the folders: with both off, BdTareas.dat is listed as BdTareas and sub.dat is left out.
  Listar_Ficheros(carpeta / "*.dat", lista, false, false, false);
  EXPECT_EQ(lista, (std::vector<std::string>{"BdClientes", "BdTareas"}));
  lista.clear();
  Listar_Ficheros(carpeta / "*.dat", lista, true, true, true);
  EXPECT_EQ(lista, (std::vector<std::string>{carpeta / "BdClientes.dat", carpeta / "BdTareas.dat", carpeta / "sub.dat"}));
  lista.clear();
  Listar_Ficheros(carpeta / "*", lista, false, true, true);
  // Three files, the folder sub.dat, and the two entries . and .. make six.
  EXPECT_EQ(lista.size(), 6u);
  EXPECT_EQ(lista[0], ".");
  EXPECT_EQ(lista[1], "..");
}

TEST(Ficheros, SixtyFourBitSizes) {
  CarpetaPrueba carpeta;
  const std::string ruta = carpeta / "grande.dat";
  const int fd = open(ruta.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Only the length is set, so hardly any disk space is used. The value is above 4,294,967,296;
  // cut to 32 bits it would read as 705,032,704.
  ASSERT_EQ(ftruncate(fd, 5'000'000'000LL), 0);  // sparse
  close(fd);
  EXPECT_EQ(Tamanio_Fichero(ruta), 5'000'000'000LL);
}

TEST(Ficheros, NamesInUseAndValidity) {
  CarpetaPrueba carpeta;
  const std::string ruta = carpeta / "datos.dat";
  Escribir(ruta, "abc");
  EXPECT_FALSE(Fichero_En_Uso(ruta));
  EXPECT_FALSE(Fichero_En_Uso(carpeta / "falta.dat"));
  {
    // Another open file description holding a lock far beyond the end.
    const int fd = open(ruta.c_str(), O_RDWR);
    // It has to be zeroed: F_OFD_SETLK fails unless l_pid is 0.
    struct flock bloqueo{};
    bloqueo.l_type = F_WRLCK;
    bloqueo.l_whence = SEEK_SET;
    // This is byte 2,147,483,632 of a file that holds 3, so looking for locks only over the
    // existing data would miss it.
    bloqueo.l_start = 0x7FFFFFF0;
    bloqueo.l_len = 1;
    // This kind of lock belongs to the open file description and conflicts even within one
    // process, which lets the test play the other user. An ordinary F_SETLK lock would not
    // conflict here.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &bloqueo), 0);
    EXPECT_TRUE(Fichero_En_Uso(ruta));
    // Closing the only descriptor releases the lock, so the check after this block finds the file
    // free.
    close(fd);
  }
  EXPECT_FALSE(Fichero_En_Uso(ruta));

  EXPECT_FALSE(Nombre_Fichero_Valido(""));
  EXPECT_TRUE(Nombre_Fichero_Valido(ruta));
  EXPECT_TRUE(Nombre_Fichero_Valido(carpeta / "nuevo.txt"));
  // Checking a new name must not leave a file of that name behind.
  EXPECT_FALSE(std::filesystem::exists(carpeta / "nuevo.txt"));
  EXPECT_FALSE(Nombre_Fichero_Valido(carpeta / "no/existe/x.txt"));

  // The folder a does not exist, so the .. has to be resolved from the text of the path and not by
  // walking the disk.
  EXPECT_TRUE(Mismo_Fichero(carpeta / "a/../datos.dat", ruta));
  // Case counts here, whereas Copiar_Fichero refuses to copy a.txt over A.TXT.
  EXPECT_FALSE(Mismo_Fichero(carpeta / "DATOS.dat", ruta));
}

TEST(Ficheros, CopyAsksBeforeReplacing) {
  CarpetaPrueba carpeta;
  AvisosFalsos avisos;
  Escribir(carpeta / "a.txt", "nuevo");
  Escribir(carpeta / "b.txt", "viejo");

  avisos.respuesta = false;
  // The last argument asks for the question. Answering no gives false and keeps the old content.
  EXPECT_FALSE(Copiar_Fichero(carpeta / "a.txt", carpeta / "b.txt", true));
  EXPECT_EQ(Leer(carpeta / "b.txt"), "viejo");
  ASSERT_EQ(avisos.preguntas.size(), 1u);
  EXPECT_EQ(avisos.preguntas[0], "El fichero ya existe:\r" + carpeta / "b.txt" + "\r\r¿Desea modificarlo?");
  EXPECT_EQ(avisos.ultimoTipo, taConfirmacion);

  avisos.respuesta = true;
  EXPECT_TRUE(Copiar_Fichero(carpeta / "a.txt", carpeta / "b.txt", true));
  EXPECT_EQ(Leer(carpeta / "b.txt"), "nuevo");

  // Onto itself, under another spelling or through a link: refused, untouched.
  EXPECT_FALSE(Copiar_Fichero(carpeta / "a.txt", carpeta / "A.TXT", false));
  std::filesystem::create_symlink(carpeta / "a.txt", carpeta / "enlace.txt");
  EXPECT_FALSE(Copiar_Fichero(carpeta / "a.txt", carpeta / "enlace.txt", false));
  // A copy that emptied its target before reading would have lost this text.
  EXPECT_EQ(Leer(carpeta / "a.txt"), "nuevo");
  EXPECT_FALSE(Copiar_Fichero(carpeta / "falta.txt", carpeta / "c.txt", false));
}

TEST(Ficheros, CopyAndDeleteByMask) {
  CarpetaPrueba carpeta;
  AvisosFalsos avisos;
  Escribir(carpeta / "origen/x.dat", "1");
  Escribir(carpeta / "origen/y.DAT", "2");
  Escribir(carpeta / "origen/z.txt", "3");
  std::filesystem::create_directory(carpeta / "origen/carpeta.dat");

  // The folder destino does not exist yet, so the copy has to create it. Names keep their case:
  // y.DAT fits *.dat and stays y.DAT.
  EXPECT_TRUE(Copiar_Ficheros(carpeta / "origen", "*.dat", carpeta / "destino"));
  EXPECT_EQ(Leer(carpeta / "destino/x.dat"), "1");
  EXPECT_EQ(Leer(carpeta / "destino/y.DAT"), "2");
  EXPECT_FALSE(std::filesystem::exists(carpeta / "destino/z.txt"));
  EXPECT_FALSE(std::filesystem::exists(carpeta / "destino/carpeta.dat"));

  // Nothing matching: nothing done, nothing shown.
  EXPECT_TRUE(Borrar_Ficheros(carpeta / "origen", "*.idx", false, false));
  EXPECT_TRUE(avisos.mostrados.empty());

  EXPECT_TRUE(Borrar_Ficheros(carpeta / "origen", "*.dat", false, false));
  EXPECT_FALSE(std::filesystem::exists(carpeta / "origen/x.dat"));
  EXPECT_TRUE(std::filesystem::exists(carpeta / "origen/z.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(carpeta / "origen/carpeta.dat"));

  // A full erase into the trash is refused with a message, nothing deleted.
  EXPECT_FALSE(Borrar_Ficheros(carpeta / "origen", "*.txt", true, true));
  ASSERT_EQ(avisos.mostrados.size(), 1u);
  EXPECT_EQ(avisos.mostrados[0], "No se puede hacer un borrado total y enviar los ficheros borrados a la papelera");
  EXPECT_EQ(avisos.ultimoTipo, taAtencion);
  EXPECT_TRUE(std::filesystem::exists(carpeta / "origen/z.txt"));
}

TEST(Ficheros, FullEraseOverwritesThenDeletes) {
  CarpetaPrueba carpeta;
  AvisosFalsos avisos;
  Escribir(carpeta / "a.dat", std::string(70000, 'x'));
  Escribir(carpeta / "b.dat", "secreto");
  Escribir(carpeta / "c.txt", "queda");
  EXPECT_TRUE(Borrar_Ficheros(carpeta.Ruta(), "*.dat", false, true));
  EXPECT_FALSE(std::filesystem::exists(carpeta / "a.dat"));
  EXPECT_FALSE(std::filesystem::exists(carpeta / "b.dat"));
  EXPECT_EQ(Leer(carpeta / "c.txt"), "queda");
  EXPECT_TRUE(avisos.mostrados.empty());

  if (geteuid() != 0) {  // root opens anything
    // A file that cannot be opened for writing: reported, nothing deleted.
    Escribir(carpeta / "d.dat", "uno");
    // The mask now finds only d.dat and e.dat, as the first erase removed the others.
    Escribir(carpeta / "e.dat", "dos");
    chmod((carpeta / "e.dat").c_str(), 0400);
    EXPECT_FALSE(Borrar_Ficheros(carpeta.Ruta(), "*.dat", false, true));
    ASSERT_EQ(avisos.mostrados.size(), 1u);
    // The message names the folder and mask, not the file that failed.
    EXPECT_EQ(avisos.mostrados[0],
              "Se ha producido un error al borrar los ficheros siguientes:\r\r" + carpeta / "*.dat");
    // d.dat could be written and still survives: one file that cannot be opened keeps the whole
    // group from being deleted.
    EXPECT_TRUE(std::filesystem::exists(carpeta / "d.dat"));
    EXPECT_TRUE(std::filesystem::exists(carpeta / "e.dat"));
  }
}

}  // namespace
}  // namespace nrv
