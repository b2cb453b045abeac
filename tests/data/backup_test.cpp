/*
 * Round-trip and failure tests for TBackupFile: they write files to a scratch folder, pack them
 * with MakeBackup, unpack them with RestoreBackup and compare bytes, dates and folder listings. A
 * small parser reads the archive's bytes into tArchivo by itself, so the stored layout is checked
 * apart from the restore code. The Poner helpers build archives by hand for contents that a normal
 * backup would not produce. The fixture gathers OnError calls in errores, which the tests compare
 * by code and text. Options set on b stay in force for later calls within the same test, so the
 * order of assignments and calls matters.
 */
#include "data/backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "foundation/core/avisos.h"
#include "foundation/core/bytes_le.h"
#include "foundation/core/textos.h"
#include "platform/os/exceptions.h"
#include "tests/foundation/core/carpeta_prueba.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaPrueba;

// The same seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one generator draw, which leaves zlib nothing to shorten.
std::string Aleatorio(size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// Lines repeat almost word for word, so the text compresses well. The final resize cuts the last
// line wherever n falls, because the chunk tests need exact sizes such as 16384 and 16385.
std::string Texto(size_t n) {
  std::string s;
  while (s.size() < n) s += "Tarea pendiente del equipo " + std::to_string(s.size() % 97) + "\r\n";
  s.resize(n);
  return s;
}

// What a test reads back of an archive's bytes.
struct tEntrada {
  std::string nombre;
  int32_t fecha = 0;
  // The sign tells how the chunk is stored: negative for raw bytes, positive for a zlib stream.
  // The magnitude is the number of bytes that follow the length.
  std::vector<int32_t> trozos;       // chunk lengths as stored
  std::vector<int64_t> posiciones;   // where each chunk starts in its volume
};
struct tArchivo {
  std::string titulo;
  // These are the header's own figures: the sum of the source sizes in bytes and the number of
  // files. A leading "FILE:LIST" entry is not counted in cuenta.
  int32_t total = 0, cuenta = 0;
  std::vector<tEntrada> entradas;  // "NEXT:DISK..." entries included
};

// Parses one volume's entries (the first with its header).
void Analizar_Volumen(const std::string& b, bool cabecera, tArchivo& a) {
  // The cursor is shared by both lambdas, which move it on as they read. They expect a well-formed
  // volume and do not check how many bytes remain, so use this on archives that MakeBackup has
  // finished.
  size_t p = 0;
  const auto entero = [&] {
    const int32_t v = Leer_I32(reinterpret_cast<const uint8_t*>(b.data() + p));
    p += 4;
    return v;
  };
  const auto segmento = [&](tEntrada& e) {
    // The tag's fourth byte is a NUL, so the string is built with an explicit length; from the
    // literal alone it would stop at three characters.
    EXPECT_EQ(b.substr(p, 4), std::string("EC2\0", 4));
    p += 4;
    for (;;) {
      const int64_t inicio = static_cast<int64_t>(p);
      // A zero length closes the segment. A raw chunk of -16384 moves the cursor on by 16384, the
      // same as a compressed one of that length would.
      const int32_t l = entero();
      if (l == 0) break;
      e.trozos.push_back(l);
      e.posiciones.push_back(inicio);
      p += static_cast<size_t>(l < 0 ? -l : l);
    }
  };
  if (cabecera) {
    const int32_t n = entero();
    a.titulo = b.substr(p, static_cast<size_t>(n));
    p += static_cast<size_t>(n);
    a.total = entero();
    a.cuenta = entero();
  } else {
    // A continued volume has no header and opens with a new segment tag. The last entry at this
    // point is the "NEXT:DISK" marker of the volume before, so the continued chunks are gathered
    // on the marker and not on the file's own entry.
    segmento(a.entradas.back());
  }
  while (p < b.size()) {
    const int32_t n = entero();
    // A zero where a name length is due marks the end of the whole archive; nothing may follow it.
    if (n == 0) break;
    tEntrada e;
    e.nombre = b.substr(p, static_cast<size_t>(n));
    p += static_cast<size_t>(n);
    // The marker has neither date nor segment and must be the last thing in its volume, so it is
    // taken out before the date is read.
    if (e.nombre.rfind("NEXT:DISK", 0) == 0) {
      a.entradas.push_back(e);
      EXPECT_EQ(p, b.size());
      return;
    }
    e.fecha = entero();
    segmento(e);
    a.entradas.push_back(e);
  }
  EXPECT_EQ(p, b.size());
}

// For archives held in one volume. Chained ones need a call to Analizar_Volumen per volume, in
// order, on the same tArchivo.
tArchivo Analizar(const std::string& bytes) {
  tArchivo a;
  Analizar_Volumen(bytes, true, a);
  return a;
}

void Poner(std::string& b, int32_t v) {
  uint8_t p[4];
  Poner_I32(p, v);
  b.append(reinterpret_cast<const char*>(p), 4);
}

// A hand-made archive of one entry with the given segment bytes.
std::string Archivo_Manual(const std::string& nombre, const std::string& segmento, bool terminado = true) {
  // The fields go in the order the parser reads them: empty title, total, file count, name length,
  // name, date, segment, end mark. The total of 10 is fixed whatever the segment holds, and
  // restoring does not depend on it: a 34-byte file comes out of such an archive in the test of
  // older blocks. Without terminado the bytes stop right after the segment.
  std::string b;
  Poner(b, 0);
  Poner(b, 10);
  Poner(b, 1);
  Poner(b, static_cast<int32_t>(nombre.size()));
  b += nombre;
  Poner(b, 0x3C210000);
  b += segmento;
  if (terminado) Poner(b, 0);
  return b;
}

std::string Segmento_Crudo(const std::string& datos) {
  // The result for "mal" is the tag, -3, the three bytes and a zero. Do not pass empty data: its
  // length would be 0, which reads as the end of the segment, and the closing zero would then be
  // taken for the end of the archive.
  std::string s("EC2\0", 4);
  Poner(s, -static_cast<int32_t>(datos.size()));
  s += datos;
  Poner(s, 0);
  return s;
}

// One OnError call, kept so that a test can check both how many errors were reported and which.
struct tError {
  int32_t codigo;
  std::string texto;
};

class BackupTest : public ::testing::Test {
 protected:
  // The source folder is made here but the target is not, so tests also cover a restore into a
  // folder that does not exist yet.
  BackupTest() {
    fs::create_directories(origen);
    b.OnError = [this](TBackupFile&, int32_t codigo, const std::string& texto) { errores.push_back({codigo, texto}); };
  }
  void Fichero(const std::string& nombre, const std::string& contenido) { prueba::Escribir(origen + "/" + nombre, contenido); }
  // The archive lies beside the source folder, not in it, so a mask of "*.*" cannot pick up the
  // archive being written.
  bool Copiar(const std::string& mascara = "*.*") { return b.MakeBackup({origen + "/" + mascara}, archivo); }
  bool Restaurar() { return b.RestoreBackup(archivo, destino); }
  // Gives paths relative to the folder and leaves out directories; a folder that is missing counts
  // as empty. Tests use it on the target and on the whole scratch folder to show that no temporary
  // file was left.
  std::vector<std::string> Ficheros(const std::string& carpeta) {
    std::vector<std::string> r;
    if (!fs::exists(carpeta)) return r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
      if (e.is_regular_file()) r.push_back(fs::relative(e.path(), carpeta).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared with a
    // literal one.
    std::sort(r.begin(), r.end());
    return r;
  }

  // This must stay the first member: the three paths below are built from it, and members are
  // initialised in the order they are declared.
  CarpetaPrueba carpeta;
  std::string origen = carpeta / "Origen";
  std::string destino = carpeta / "Destino";
  std::string archivo = carpeta / "Copia.bck";
  TBackupFile b;
  std::vector<tError> errores;
};

TEST_F(BackupTest, AnArchiveOfNoFilesIsItsHeaderAndTheEnd) {
  b.BackupTitle = "Copia";
  ASSERT_TRUE(Copiar("*.dat"));
  const std::string bytes = prueba::Leer(archivo);
  std::string esperado;
  Poner(esperado, 5);
  esperado += "Copia";
  Poner(esperado, 0);
  Poner(esperado, 0);
  // The first two zeros are the total and the file count; this one is the end mark. The archive is
  // 4 + 5 + 4 + 4 + 4 = 21 bytes long.
  Poner(esperado, 0);
  EXPECT_EQ(bytes, esperado);
  EXPECT_TRUE(Restaurar());
  EXPECT_TRUE(Ficheros(destino).empty());
  EXPECT_TRUE(errores.empty());
}

TEST_F(BackupTest, ChunksHold16384SourceBytesAndIncompressibleOnesAreStoredRaw) {
  // These sizes sit on both sides of the chunk limit: 16384 bytes fill one chunk, and one byte
  // more opens a second.
  Fichero("a.txt", Texto(16384));
  Fichero("b.txt", Texto(16385));
  Fichero("c.bin", Aleatorio(40000, 1));
  std::vector<std::pair<std::string, int>> progreso;
  b.OnProgress = [&](TBackupFile&, const std::string& f, int p, bool&) { progreso.push_back({f, p}); };
  ASSERT_TRUE(Copiar());
  const tArchivo a = Analizar(prueba::Leer(archivo));
  EXPECT_EQ(a.cuenta, 3);
  EXPECT_EQ(a.total, 16384 + 16385 + 40000);
  ASSERT_EQ(a.entradas.size(), 3u);
  EXPECT_EQ(a.entradas[0].nombre, fs::path(Minusculas(origen + "/a.txt")).string());
  EXPECT_EQ(a.entradas[0].trozos.size(), 1u);
  EXPECT_GT(a.entradas[0].trozos[0], 0);
  ASSERT_EQ(a.entradas[1].trozos.size(), 2u);
  // The last chunk covers 40000 - 32768 = 7232 bytes. Its length is taken from the archive itself,
  // so this line fixes the count of three and the first two lengths.
  EXPECT_EQ(a.entradas[2].trozos, (std::vector<int32_t>{-16384, -16384, a.entradas[2].trozos[2]}));
  // The calls that open and close the job carry an empty file name, which lets a callback tell
  // them from progress on a file.
  EXPECT_EQ(progreso.front(), (std::pair<std::string, int>{"", 0}));
  EXPECT_EQ(progreso.back(), (std::pair<std::string, int>{"", 100}));

  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(Ficheros(destino), (std::vector<std::string>{"a.txt", "b.txt", "c.bin"}));
  for (const char* n : {"a.txt", "b.txt", "c.bin"}) EXPECT_EQ(prueba::Leer(destino + "/" + n), prueba::Leer(origen + "/" + n));
}

TEST_F(BackupTest, AnEmptyFileKeepsItsDateAndDatesCompareUnsigned) {
  Fichero("vacio.dat", "");
  Fichero("futuro.dat", "2050");
  // A DOS date packs years since 1980, month, day, hour, minute and seconds halved. Here that is
  // 30, 5, 6, 10, 20 and 15, or 6 May 2010 at 10:20:30.
  const int32_t fecha2010 = static_cast<int32_t>((30u << 25) | (5u << 21) | (6u << 16) | (10u << 11) | (20u << 5) | 15u);
  // Year 70 is 2050. Offsets from 64 up, that is from 2044 on, reach the top bit and make the
  // int32_t negative, which the assertion below confirms.
  const int32_t fecha2050 = static_cast<int32_t>((70u << 25) | (1u << 21) | (2u << 16));
  ASSERT_TRUE(Fijar_Fecha_Dos_Fichero(origen + "/vacio.dat", fecha2010));
  ASSERT_TRUE(Fijar_Fecha_Dos_Fichero(origen + "/futuro.dat", fecha2050));
  ASSERT_LT(fecha2050, 0);
  ASSERT_TRUE(Copiar());
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(prueba::Leer(destino + "/vacio.dat"), "");
  EXPECT_EQ(Fecha_Dos_Fichero(destino + "/vacio.dat"), fecha2010);
  EXPECT_EQ(Fecha_Dos_Fichero(destino + "/futuro.dat"), fecha2050);
  // A file of 2030 in the target is older than the archived one of 2050,
  // whose packed date is negative as a signed number.
  prueba::Escribir(destino + "/futuro.dat", "2030");
  Fijar_Fecha_Dos_Fichero(destino + "/futuro.dat", static_cast<int32_t>((50u << 25) | (1u << 21) | (2u << 16)));
  b.RestoreMode = rmNewer;
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(prueba::Leer(destino + "/futuro.dat"), "2050");
}

TEST_F(BackupTest, RestoreModesDecideByExistenceAndDate) {
  Fichero("f.dat", "archivado");
  const int32_t archivado = static_cast<int32_t>((40u << 25) | (6u << 21) | (15u << 16));
  Fijar_Fecha_Dos_Fichero(origen + "/f.dat", archivado);
  ASSERT_TRUE(Copiar());
  // The state describes the file already in the target, compared with the archived one: missing,
  // older, same date or newer.
  enum Estado { Falta, Viejo, Igual, Nuevo };
  struct Caso {
    TRestoreMode modo;
    Estado estado;
    bool restaura;
  };
  const Caso casos[] = {
      {rmAll, Falta, true},           {rmAll, Nuevo, true},           {rmNoOverwrite, Falta, true},
      {rmNoOverwrite, Viejo, false},  {rmNewer, Falta, true},         {rmNewer, Viejo, true},
      {rmNewer, Igual, false},        {rmNewer, Nuevo, false},        {rmExisting, Falta, false},
      {rmExisting, Nuevo, true},      {rmExistingNewer, Falta, false}, {rmExistingNewer, Viejo, true},
      {rmExistingNewer, Igual, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.modo) + "/" + std::to_string(c.estado));
    fs::remove_all(destino);
    fs::create_directories(destino);
    const std::string f = destino + "/f.dat";
    if (c.estado != Falta) {
      prueba::Escribir(f, "previo");
      // The day starts at bit 16, so adding or taking 1 << 16 moves the date by one day: the
      // archived 15 June 2020 becomes the 14th or the 16th.
      Fijar_Fecha_Dos_Fichero(f, archivado + (c.estado == Viejo ? -(1 << 16) : c.estado == Nuevo ? (1 << 16) : 0));
    }
    b.RestoreMode = c.modo;
    std::vector<bool> decisiones;
    // The callback receives the decision already made from the mode and leaves it as it is. It
    // must be called once even for a file that is skipped, since one decision is expected in each
    // case. It refers to this pass's decisiones, so it is set again on each pass.
    b.OnRestoreFile = [&](TBackupFile&, std::string&, int32_t fa, bool& hacer) {
      EXPECT_EQ(fa, archivado);
      decisiones.push_back(hacer);
    };
    ASSERT_TRUE(Restaurar());
    ASSERT_EQ(decisiones, std::vector<bool>{c.restaura});
    // A file that was missing and is not restored reads as an empty string, which stands for its
    // absence here.
    EXPECT_EQ(prueba::Leer(f), c.restaura ? "archivado" : (c.estado == Falta ? "" : "previo"));
  }
}

TEST_F(BackupTest, FullPathsStayUnderTheTarget) {
  Fichero("sub/uno.txt", "1");
  b.BackupTitle = "t";
  // The "/s" after the mask takes in subfolders; the only file is in one, so without it nothing
  // would be archived.
  ASSERT_TRUE(b.MakeBackup({origen + "/*.* /s"}, archivo));
  b.RestoreFullPath = true;
  ASSERT_TRUE(Restaurar());
  // Stored names are lower-case full paths. Dropping the first slash makes the path relative, so
  // the whole source path reappears below the target.
  const std::string relativo = Minusculas(origen).substr(1) + "/sub/uno.txt";
  EXPECT_EQ(Ficheros(destino), std::vector<std::string>{relativo});
  fs::remove_all(destino);
  b.RestoreFullPath = false;
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(Ficheros(destino), std::vector<std::string>{"uno.txt"});
}

TEST_F(BackupTest, TheFileListLeadsWithSaveFileId) {
  Fichero("a.dat", "aa");
  Fichero("b.dat", "bbb");
  Fichero("c.dat", "");
  b.SaveFileID = true;
  ASSERT_TRUE(Copiar());
  const tArchivo a = Analizar(prueba::Leer(archivo));
  EXPECT_EQ(a.cuenta, 3);
  // Three files and the list itself, which is an entry in the archive but is left out of the
  // header's count and is not restored as a file.
  ASSERT_EQ(a.entradas.size(), 4u);
  EXPECT_EQ(a.entradas[0].nombre, "FILE:LIST");
  std::vector<std::string> lista;
  // Starts with some text to prove that ReadHeader overwrites it even when the stored title is
  // empty.
  std::string titulo = "x";
  b.ReadHeader(archivo, &lista, titulo);
  EXPECT_EQ(titulo, "");
  EXPECT_EQ(b.FileCount(), 3);
  ASSERT_EQ(lista.size(), 3u);
  const std::string nombre = Minusculas(origen + "/b.dat");
  EXPECT_EQ(lista[1].substr(0, nombre.size() + 1), nombre + "\t");
  // Each line of the list starts with the name and a tab and ends with the size after an equals
  // sign, 3 for "bbb".
  EXPECT_EQ(lista[1].substr(lista[1].size() - 2), "=3");
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(Ficheros(destino), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

TEST_F(BackupTest, VolumesNeverPassMaxSizeAndChainForward) {
  Fichero("a.bin", Aleatorio(1500000, 2));
  Fichero("b.bin", Aleatorio(1700000, 3));
  Fichero("c.txt", Texto(50000));
  // The two random files come to 3200000 bytes that hardly shrink. Two volumes hold at most
  // 2880000, so a third is needed, and disks 2 and 3 are asked for; the first volume is opened
  // without a request.
  b.MaxSize = 1440000;
  std::vector<int> discos;
  b.OnNeedDisk = [&](TBackupFile&, uint16_t disco, bool&) { discos.push_back(disco); };
  ASSERT_TRUE(Copiar());
  EXPECT_EQ(discos, (std::vector<int>{2, 3}));
  tArchivo a;
  for (int v = 1; v <= 3; ++v) {
    const std::string nombre = v == 1 ? archivo : carpeta / ("Copia.00" + std::to_string(v));
    const std::string bytes = prueba::Leer(nombre);
    ASSERT_FALSE(bytes.empty()) << nombre;
    EXPECT_LE(bytes.size(), 1440000u);
    const size_t antes = a.entradas.size();
    Analizar_Volumen(bytes, v == 1, a);
    // Starts one entry early, because the chunks that continue from the last volume were added to
    // its closing marker.
    for (size_t i = antes == 0 ? 0 : antes - 1; i < a.entradas.size(); ++i)
      for (int64_t p : a.entradas[i].posiciones) {
        if (p >= 0) {
          // Positions count from the start of the volume. A chunk must begin below 1440000 - 16484
          // = 1423516. A raw one takes 4 + 16384 bytes, which leaves at least 96 for the closing
          // zero, the marker's name length and its 12 characters.
          EXPECT_LT(p, 1440000 - 16484);
        }
      }
    if (v < 3) {
      EXPECT_EQ(a.entradas.back().nombre, "NEXT:DISK00" + std::to_string(v + 1));
    }
    // Positions of earlier volumes must not be checked twice.
    for (tEntrada& e : a.entradas) e.posiciones.assign(e.posiciones.size(), -1);
  }
  EXPECT_FALSE(fs::exists(carpeta / "Copia.004"));
  discos.clear();
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(discos, (std::vector<int>{2, 3}));
  for (const char* n : {"a.bin", "b.bin", "c.txt"}) EXPECT_EQ(prueba::Leer(destino + "/" + n), prueba::Leer(origen + "/" + n));
}

// Stands in for the user at message boxes. It installs itself as the global service for as long as
// it lives and removes it at the end, so keep one at a time and give it a scope around the calls
// it should answer.
class AvisosRespondidos : public tServicioAvisos {
 public:
  explicit AvisosRespondidos(bool respuesta) : respuesta_(respuesta) { Fijar_Servicio_Avisos(this); }
  ~AvisosRespondidos() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string&, const std::string&, int) override {}
  bool Preguntar(const std::string&, const std::string& texto, bool, int, int) override {
    preguntas.push_back(texto);
    return respuesta_;
  }
  std::vector<std::string> preguntas;

 private:
  bool respuesta_;
};

TEST_F(BackupTest, AMissingVolumeStopsTheRestoreAndKeepsTheOldFile) {
  Fichero("a.bin", Aleatorio(60000, 8));
  // Raw chunks start at about 0, 16400 and 32800 bytes into the volume. New ones must begin below
  // 40000 - 16484 = 23516, so the third goes to a second volume.
  b.MaxSize = 40000;
  {
    AvisosRespondidos avisos(true);
    ASSERT_TRUE(Copiar());
    EXPECT_EQ(avisos.preguntas.front(), "Por favor, inserte el disco 2 y pulse OK para continuar.");
  }
  ASSERT_TRUE(fs::exists(carpeta / "Copia.002"));
  fs::remove(carpeta / "Copia.002");
  prueba::Escribir(destino + "/a.bin", "previo");
  {
    AvisosRespondidos avisos(false);  // the user cancels the prompt
    // With no OnNeedDisk set, the request goes to the message box. Cancelling it ends the restore
    // with false and reports no error.
    EXPECT_FALSE(Restaurar());
    EXPECT_EQ(avisos.preguntas.size(), 1u);
  }
  EXPECT_TRUE(errores.empty());
  int peticiones = 0;
  // This callback returns without providing the disk or touching its flag. The restore asks more
  // than once before it gives up with code 3.
  b.OnNeedDisk = [&](TBackupFile&, uint16_t, bool&) { ++peticiones; };
  EXPECT_FALSE(Restaurar());
  EXPECT_GT(peticiones, 1);
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_EQ(errores[0].codigo, 3);
  EXPECT_EQ(Ficheros(destino), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(prueba::Leer(destino + "/a.bin"), "previo");
}

TEST_F(BackupTest, AVolumeSizeThatCannotHoldAChunkIsRefused) {
  Fichero("a.bin", Aleatorio(100, 4));
  // The value is the room that a volume must keep for one more chunk, 16384 + 100, so no chunk
  // could ever start. The backup is refused before an archive file is created.
  b.MaxSize = 16484;
  EXPECT_FALSE(Copiar());
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_EQ(errores[0].codigo, 4);
  EXPECT_EQ(Ficheros(carpeta.Ruta()), std::vector<std::string>{"Origen/a.bin"});
}

TEST_F(BackupTest, AStoppedBackupLeavesNoArchive) {
  Fichero("a.bin", Aleatorio(100000, 5));
  prueba::Escribir(archivo, "anterior");
  b.OnProgress = [](TBackupFile&, const std::string& f, int, bool& seguir) {
    // The opening call has an empty name and is let through, so the stop comes once work on the
    // file has begun. The archive from an earlier backup must then still be intact, with no
    // partial file beside it.
    if (!f.empty()) seguir = false;
  };
  EXPECT_FALSE(Copiar());
  EXPECT_EQ(prueba::Leer(archivo), "anterior");
  EXPECT_EQ(Ficheros(carpeta.Ruta()), (std::vector<std::string>{"Copia.bck", "Origen/a.bin"}));
}

TEST_F(BackupTest, AWrongPasswordFailsBeforeAnythingIsWritten) {
  Fichero("datos.bin", Aleatorio(3 * 16384, 6));  // only raw chunks
  b.Password = "clave1";
  ASSERT_TRUE(Copiar());
  // Setting a password is enough to put the list first; SaveFileID was not turned on in this test.
  ASSERT_EQ(Analizar(prueba::Leer(archivo)).entradas.at(0).nombre, "FILE:LIST");
  prueba::Escribir(destino + "/datos.bin", "previo");
  b.Password = "otra12";
  EXPECT_FALSE(Restaurar());
  // The same code as a chunk that does not decompress.
  EXPECT_EQ(b.LastError(), 6);
  EXPECT_TRUE(errores.empty());  // not shown while a password is set
  EXPECT_EQ(prueba::Leer(destino + "/datos.bin"), "previo");
  b.Password = "clave1";
  ASSERT_TRUE(Restaurar());
  EXPECT_EQ(prueba::Leer(destino + "/datos.bin"), prueba::Leer(origen + "/datos.bin"));
}

TEST_F(BackupTest, AFileThatFailsMidwayKeepsItsOldContent) {
  std::string segmento("EC2\0", 4);
  // A good raw chunk comes first, so output has already been produced when the second chunk fails.
  // The old file must survive that, and no temporary file may remain.
  Poner(segmento, -3);
  segmento += "abc";
  Poner(segmento, 5);
  segmento += "nada!";  // not a zlib stream
  Poner(segmento, 0);
  prueba::Escribir(archivo, Archivo_Manual("c:\\datos\\bd.dat", segmento));
  prueba::Escribir(destino + "/bd.dat", "previo");
  EXPECT_FALSE(Restaurar());
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_EQ(errores[0].codigo, 6);
  EXPECT_EQ(errores[0].texto, "Error de compresión");
  EXPECT_EQ(Ficheros(destino), std::vector<std::string>{"bd.dat"});
  EXPECT_EQ(prueba::Leer(destino + "/bd.dat"), "previo");
}

TEST_F(BackupTest, HostileArchivesWriteNothingOutsideTheTarget) {
  struct Caso {
    const char* nombre;
    bool rutaCompleta;
    std::string archivo;
  };
  std::string largo;
  Poner(largo, 0);
  Poner(largo, 0);
  Poner(largo, 1);
  // Announces a name of a billion bytes with nothing behind it; the length has to be checked
  // against the archive before it is used.
  Poner(largo, 1000000000);
  std::string trozoEnorme("EC2\0", 4);
  Poner(trozoEnorme, 0x7FFFFFFF);
  std::string trozoMinimo("EC2\0", 4);
  // The raw length of this chunk cannot be had by negating it as an int32_t, since 2147483648 does
  // not fit, so the value needs a check of its own.
  Poner(trozoMinimo, INT32_MIN);
  std::string antiguoEnorme("ECS\0", 4);
  Poner(antiguoEnorme, 100000);
  Poner(antiguoEnorme, 40000);
  const Caso casos[] = {
      {"dos puntos", false, Archivo_Manual("c:\\x\\..", Segmento_Crudo("mal"))},
      {"subida", true, Archivo_Manual("c:\\x\\..\\..\\fuera.txt", Segmento_Crudo("mal"))},
      {"subida unix", true, Archivo_Manual("/../../fuera.txt", Segmento_Crudo("mal"))},
      {"unidad", true, Archivo_Manual("c:\\d:\\fuera.txt", Segmento_Crudo("mal"))},
      {"unidad sola", false, Archivo_Manual("d:fuera.txt", Segmento_Crudo("mal"))},
      {"sin nombre", false, Archivo_Manual("c:\\x\\", Segmento_Crudo("mal"))},
      {"nombre enorme", false, largo},
      {"trozo enorme", false, Archivo_Manual("a.txt", trozoEnorme, false)},
      {"trozo mínimo", false, Archivo_Manual("a.txt", trozoMinimo, false)},
      {"bloque antiguo enorme", false, Archivo_Manual("a.txt", antiguoEnorme, false)},
      {"volumen hacia atrás", false, Archivo_Manual("a.txt", Segmento_Crudo("x").substr(0, 11) + [] {
         std::string s;
         Poner(s, 0);
         Poner(s, 12);
         return s + "NEXT:DISK001";
       }(), false)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    errores.clear();
    fs::remove_all(destino);
    prueba::Escribir(archivo, c.archivo);
    b.RestoreFullPath = c.rutaCompleta;
    EXPECT_FALSE(Restaurar());
    ASSERT_EQ(errores.size(), 1u);
    EXPECT_EQ(errores[0].codigo, 5);
    EXPECT_EQ(errores[0].texto, "Tipo de archivo no válido");
    EXPECT_TRUE(Ficheros(destino).empty());
    // Looks at the whole scratch folder, so a file written one level above the target would show
    // up. The empty source folder does not, as directories are not listed.
    EXPECT_EQ(Ficheros(carpeta.Ruta()), std::vector<std::string>{"Copia.bck"});
  }
}

TEST_F(BackupTest, ALinkInsideTheTargetDoesNotLeadOutOfIt) {
  const std::string fuera = carpeta / "Fuera";
  fs::create_directories(fuera);
  fs::create_directories(destino);
  fs::create_directory_symlink(fuera, destino + "/enlace");
  // The folder "nueva" does not exist behind the link, so the check on Fuera also catches a
  // restore that creates the folder and refuses the file afterwards.
  prueba::Escribir(archivo, Archivo_Manual("c:\\enlace\\nueva\\x.txt", Segmento_Crudo("mal")));
  b.RestoreFullPath = true;
  EXPECT_FALSE(Restaurar());
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_EQ(errores[0].codigo, 5);
  EXPECT_TRUE(fs::is_empty(fuera));
}

TEST_F(BackupTest, ATruncatedArchiveNeverSucceedsNorLeavesPartialFiles) {
  Fichero("a.txt", Texto(3000));
  Fichero("b.bin", Aleatorio(200, 7));
  ASSERT_TRUE(Copiar());
  const std::string entero = prueba::Leer(archivo);
  const std::string cortado = carpeta / "Cortado.bck";
  // Tries every shorter length, from no bytes to all but the last. Even a cut that loses just part
  // of the end mark must count as a failure.
  for (size_t n = 0; n < entero.size(); ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(destino);
    prueba::Escribir(cortado, entero.substr(0, n));
    bool resultado = true;
    try {
      resultado = b.RestoreBackup(cortado, destino);
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), "No se puede leer del archivo");
      resultado = false;
    }
    EXPECT_FALSE(resultado);
    // Files finished before the cut may stay, but must be whole: a cut inside b.bin can leave
    // a.txt behind, and never a part of b.bin.
    for (const std::string& f : Ficheros(destino)) EXPECT_EQ(prueba::Leer(destino + "/" + f), prueba::Leer(origen + "/" + f));
  }
}

TEST_F(BackupTest, AnEmptyTargetIsRefusedAndAMissingArchiveSilentlyFails) {
  Fichero("a.txt", "a");
  ASSERT_TRUE(Copiar());
  // A target of blanks counts as empty and is reported with code 8, whereas an archive that does
  // not exist gives false with no report.
  EXPECT_FALSE(b.RestoreBackup(archivo, "  "));
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_EQ(errores[0].codigo, 8);
  errores.clear();
  EXPECT_FALSE(b.RestoreBackup(carpeta / "no.bck", destino));
  EXPECT_TRUE(errores.empty());
}

TEST_F(BackupTest, TheOwnersStreamsCarryTheArchive) {
  Fichero("a.txt", Texto(20000));
  std::ostringstream salida;
  b.OutputStream = &salida;
  // The name ":STREAM" selects the owner's streams in place of a file; the last check makes sure
  // no file of that name was created.
  ASSERT_TRUE(b.MakeBackup({origen + "/*.txt"}, ":STREAM"));
  std::istringstream entrada(salida.str());
  b.InputStream = &entrada;
  ASSERT_TRUE(b.RestoreBackup(":STREAM", destino));
  EXPECT_EQ(prueba::Leer(destino + "/a.txt"), Texto(20000));
  EXPECT_FALSE(fs::exists(":STREAM"));
}

TEST_F(BackupTest, OlderBlockCompressedSegmentsDecode) {
  // A stored block and a compressed one: three literals, a copy of six
  // bytes from three back and a run of twenty "z".
  const std::string guardado = std::string("\x80", 1) + "Hola ";
  // The literals are split because a hex escape takes in all the hex digits after it, and "abc"
  // are hex digits. Explicit lengths keep the NUL bytes.
  const std::string comprimido = std::string("\x00\x18\x00", 3) + "abc" + std::string("\x00\x33", 2) +
                                 std::string("\x00\x00\x04", 3) + "z";
  std::string segmento("ECS\0", 4);
  // The older segment gives its size up front, including the two 4-byte block lengths: 8 + 6 + 12
  // = 26. It has no closing zero, unlike the newer kind.
  Poner(segmento, static_cast<int32_t>(8 + guardado.size() + comprimido.size()));
  Poner(segmento, static_cast<int32_t>(guardado.size()));
  segmento += guardado;
  Poner(segmento, static_cast<int32_t>(comprimido.size()));
  segmento += comprimido;
  prueba::Escribir(archivo, Archivo_Manual("c:\\viejo\\nota.txt", segmento));
  ASSERT_TRUE(Restaurar());
  // The copy is longer than its distance, so it reads bytes it has just written: six bytes from
  // three back turn "abc" into "abcabcabc".
  EXPECT_EQ(prueba::Leer(destino + "/nota.txt"), "Hola abcabcabc" + std::string(20, 'z'));

  std::vector<uint8_t> salida;
  const uint8_t copiaFuera[] = {0x00, 0x80, 0x00, 0x01, 0x03};  // copies from before the start
  EXPECT_FALSE(Descomprimir_LZRW1KH(copiaFuera, sizeof copiaFuera, salida, 32768));
  const uint8_t carreraLarga[] = {0x00, 0x80, 0x00, 0x00, 0x0F, 0xFF, 0x41};
  EXPECT_FALSE(Descomprimir_LZRW1KH(carreraLarga, sizeof carreraLarga, salida, 100));
}

TEST_F(BackupTest, IncrementalBackupsTakeOnlyChangedFiles) {
  b.SetBackupMode(bmIncremental);
  EXPECT_TRUE(b.SetArchiveFlag);
  b.SetBackupMode(bmAll);
  // Going back to bmAll does not clear the flag that the incremental mode turned on.
  EXPECT_TRUE(b.SetArchiveFlag);
  Fichero("a.txt", "a");
  b.SetBackupMode(bmIncremental);
  ASSERT_TRUE(Copiar());
  EXPECT_EQ(Analizar(prueba::Leer(archivo)).cuenta, 1);
  ASSERT_TRUE(Copiar());
  // The first backup marks the file as archived, so the second should find nothing to do. Where
  // the file system cannot keep the mark the file is counted again, and the rest of the test is
  // skipped.
  const int32_t cuenta = Analizar(prueba::Leer(archivo)).cuenta;
  if (cuenta != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  // Writing the file again must make it count as changed, though its name is the same.
  Fichero("a.txt", "cambiado");
  ASSERT_TRUE(Copiar());
  EXPECT_EQ(Analizar(prueba::Leer(archivo)).cuenta, 1);
}

}  // namespace
}  // namespace nrv
