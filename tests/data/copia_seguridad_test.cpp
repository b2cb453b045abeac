// Backup and restore of a data folder: a round trip gives back every record
// of every table, in the plain, enciphered and old forms; a damaged archive,
// a wrong password and a process killed at any step of the swap leave the
// live folder exactly as it was (or, once the swap committed, wholly
// restored); the presenters refuse a foreign file and a wrong password.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/cambio_tablas.h"
#include "data/config.h"
#include "data/copia_seguridad.h"
#include "data/reindexar_bd.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/claves.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "platform/dataset/dataset.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;
using tFicheros = std::map<std::string, std::string>;

// Puts data folders through backup, restore, table swap and repair, and checks what is left in
// them. Folders are compared in two ways: as raw bytes by file name, which also shows leftover
// work folders, and as records read through the engine. The kill tests fork a child that dies at a
// chosen step; the parent then calls Completar_Cambio_Tablas, as the next start would, before it
// looks at the folder. The engine is shut down before table files are removed, copied or swapped,
// because tables it still holds could hide or disturb what is on disk.
std::string Leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Escribir(const fs::path& ruta, const std::string& bytes) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Every entry of the folder (hidden work folders included) by name.
tFicheros Contenido(const fs::path& carpeta) {
  // A subfolder is entered under its name with a fixed mark as its content, so a work folder left
  // behind makes the comparison fail.
  tFicheros ficheros;
  for (const auto& e : fs::directory_iterator(carpeta))
    ficheros[e.path().filename().string()] = e.is_regular_file() ? Leer(e.path()) : "<carpeta>";
  return ficheros;
}

// Runs `trabajo` in a child that kills itself at its `n`-th step; true when
// the child finished its work before reaching it (a failure of the work is
// a failure of the test).
bool Hijo_Muerto_En(int n, const std::function<void(std::function<void()>)>& trabajo) {
  // The child gets a copy of the whole test process. It must leave through _exit or the signal,
  // never by returning, or it would go on running the remaining tests as a second process.
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    int paso = 0;
    auto matar = [&] {
      // SIGKILL cannot be caught, so no destructor runs and no buffer is flushed, as when the
      // program is killed from outside. With n = 3 the first two steps pass and the third does not
      // return.
      if (++paso == n) ::raise(SIGKILL);
    };
    // An exception ends the child with code 3, which the parent tells apart from finished work (0)
    // and from a kill.
    try {
      trabajo(matar);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  // A normal exit means that step n was never reached. True is returned even when the code is not
  // 0, so the caller's loop ends after the failure is recorded.
  if (WIFEXITED(estado)) {
    EXPECT_EQ(WEXITSTATUS(estado), 0) << "the work failed at step " << n;
    return true;
  }
  // Death by another signal, such as a crash in the work itself, counts as a failure and not as
  // the planned kill.
  EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
  return false;
}

class CopiaSeguridad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep apart the folders of tests that run at the same time; a
    // leftover with the same name is cleared first.
    raiz = fs::temp_directory_path() / ("nrv_copia_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    datos = raiz / "Datos";
    fs::create_directories(datos);
    Fijar_Servicio_Avisos(&avisos);
  }
  // The step hook and the message service live outside the fixture, so they are reset before its
  // members go away. The engine is shut down before the folder under its tables is deleted.
  void TearDown() override {
    Paso_Cambio_Tablas = nullptr;
    Fijar_Servicio_Avisos(nullptr);
    korvex::components::ShutdownEngineComponents();
    fs::remove_all(raiz);
  }

  void Crear_Tabla(const fs::path& carpeta, const std::string& nombre, int filas) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    tabla.FieldDefs().Add("IdRegistro", platform::dataset::ftAutoInc, 0, false);
    tabla.FieldDefs().Add("Texto", platform::dataset::ftString, 40, false);
    tabla.FieldDefs().Add("Notas", platform::dataset::ftMemo, 0, false);
    tabla.IndexDefs().Add("Primario", "IdRegistro", platform::dataset::ixPrimary);
    tabla.CreateTable({});
    tabla.Open();
    for (int i = 1; i <= filas; ++i) {
      tabla.Append();
      tabla.FieldByName("Texto").SetAsString(nombre + " fila " + std::to_string(i));
      // The memo grows with the row, from 700 characters in row 1 to 28000 in row 40, and its
      // letter changes as well: 'b' in row 1, 'a' in row 26. Memos that were cut or swapped
      // between rows would show up.
      tabla.FieldByName("Notas").SetAsString(std::string(static_cast<size_t>(i) * 700, static_cast<char>('a' + i % 26)));
      tabla.Post();
    }
    tabla.Close();
  }

  // Every record of every table of the folder, field by field.
  std::map<std::string, std::vector<std::string>> Registros(const fs::path& carpeta) {
    std::map<std::string, std::vector<std::string>> tablas;
    for (const auto& e : fs::directory_iterator(carpeta)) {
      // Opening the .dat file by its table name is enough; index and blob files of the same table
      // would otherwise list it again.
      if (e.path().extension() != ".dat") continue;
      TKORVEXTable tabla;
      tabla.SetDatabaseName(carpeta.string());
      tabla.SetTableName(e.path().stem().string());
      tabla.Open();
      // The entry is made before the rows are read, so a table without rows still appears and
      // differs from a missing one.
      auto& filas = tablas[e.path().stem().string()];
      for (tabla.First(); !tabla.Eof(); tabla.Next()) {
        filas.push_back(tabla.FieldByName("IdRegistro").AsString() + "|" + tabla.FieldByName("Texto").AsString() +
                        "|" + tabla.FieldByName("Notas").AsString());
      }
      tabla.Close();
    }
    return tablas;
  }

  // The tables differ in their number of rows, and each row carries its table's name, so contents
  // restored under the wrong name are noticed.
  void Datos_Iniciales() {
    Crear_Tabla(datos, "BdTareas", 40);
    Crear_Tabla(datos, "BdHistorial", 12);
    Crear_Tabla(datos, "BdPaises", 3);
  }

  // Changes after the backup: rows added to one table, another emptied.
  void Cambiar_Datos() {
    korvex::components::ShutdownEngineComponents();
    // The table's files are deleted by hand and the table is made anew with a single row. A later
    // restore must bring back the lost rows here and drop the extra one in BdTareas.
    for (const char* ext : {".dat", ".idx", ".blb"}) fs::remove(datos / (std::string("BdPaises") + ext));
    Crear_Tabla(datos, "BdPaises", 1);
    TKORVEXTable tabla;
    tabla.SetDatabaseName(datos.string());
    tabla.SetTableName("BdTareas");
    tabla.Open();
    tabla.Append();
    tabla.FieldByName("Texto").SetAsString("después de la copia");
    tabla.Post();
    tabla.Close();
    // Closes the engine's hold on the files, so callers can take their bytes or replace them
    // straight away.
    korvex::components::ShutdownEngineComponents();
  }

  std::string Archivo() const { return (raiz / "Backup Tareas NRV 6.70.bck").string(); }
  // The title is the archive's name enciphered with the program's key. Reading a backup compares
  // it to tell the program's own files from foreign ones.
  std::string Titulo() const { return Encripta("Backup Tareas NRV 6.70.bck", Clave_Acceso_Programa()); }

  fs::path raiz, datos;
  prueba::tAvisosGrabados avisos;
};

// The two flags are not set together: `antigua` chooses the old writer, and otherwise `cifrada`
// decides whether a password is given.
struct tFormaCopia {
  const char* nombre;
  bool cifrada;
  bool antigua;
};

TEST_F(CopiaSeguridad, ARestoreGivesBackEveryRecordOfEveryTableInEachForm) {
  Datos_Iniciales();
  korvex::components::ShutdownEngineComponents();
  const auto originales = Registros(datos);
  korvex::components::ShutdownEngineComponents();
  // Each round ends with the original records back in the folder, so the next form is backed up
  // from the same data.
  for (const tFormaCopia& forma : {tFormaCopia{"plain", false, false}, tFormaCopia{"enciphered", true, false},
                                   tFormaCopia{"old", false, true}}) {
    SCOPED_TRACE(forma.nombre);
    fs::remove(Archivo());
    const std::string antigua = Forma_Antigua_Clave("secreta1");
    if (forma.antigua) {
      // The old form: the title followed by the password's stored form,
      // every chunk enciphered with that form.
      TBackupFile copia;
      copia.BackupTitle = Titulo() + antigua;
      copia.Password = antigua;
      ASSERT_TRUE(copia.MakeBackup(Ficheros_Copia(datos.string()), Archivo()));
    } else {
      // Without a password the archive is written plain, with its title readable to anyone.
      ASSERT_TRUE(Escribir_Copia(Ficheros_Copia(datos.string()), Archivo(), Titulo(),
                                 forma.cifrada ? std::optional<std::string>("secreta1") : std::nullopt, {}));
    }
    const std::string bytes = Leer(Archivo());
    EXPECT_EQ(bytes.find("secreta1"), std::string::npos);
    // An archive of the old form does not count as an enciphered file: its title can be read
    // without a password and carries the stored form behind it.
    EXPECT_EQ(Es_Fichero_Cifrado(Archivo()), forma.cifrada);
    const tInfoCopia info = Leer_Info_Copia(Archivo());
    EXPECT_EQ(info.Cifrada, forma.cifrada);
    // The title of an enciphered archive is hidden until the password is given, so the program
    // cannot yet claim it as its own. The check with "secreta1" below then succeeds for all three
    // forms.
    EXPECT_EQ(info.DeEstePrograma, !forma.cifrada);
    EXPECT_EQ(info.ClaveAntigua, forma.antigua ? antigua : "");
    EXPECT_TRUE(Leer_Info_Copia(Archivo(), "secreta1").DeEstePrograma);

    Cambiar_Datos();
    // If the data had not really changed, the equality after the restore would prove nothing.
    ASSERT_NE(Registros(datos), originales);
    korvex::components::ShutdownEngineComponents();
    tAperturaCopia apertura;
    if (forma.cifrada) apertura.Palabra = "secreta1";
    // The old form is opened with the stored form of the password, not with the word the user
    // types.
    if (forma.antigua) apertura.ClaveAntigua = antigua;
    ASSERT_TRUE(Restaurar_Copia(Archivo(), datos.string(), apertura, {}));
    EXPECT_EQ(Registros(datos), originales);
    EXPECT_FALSE(fs::exists(datos / kCarpetaCambio));
    korvex::components::ShutdownEngineComponents();
  }
}

TEST_F(CopiaSeguridad, ADamagedArchiveOrAWrongPasswordLeavesTheLiveFolderUnchanged) {
  Datos_Iniciales();
  korvex::components::ShutdownEngineComponents();
  const std::string archivoPlano = (raiz / "plano.bck").string();
  const std::string archivoCifrado = (raiz / "cifrado.bck").string();
  ASSERT_TRUE(Escribir_Copia(Ficheros_Copia(datos.string()), archivoPlano, Titulo(), std::nullopt, {}));
  ASSERT_TRUE(Escribir_Copia(Ficheros_Copia(datos.string()), archivoCifrado, Titulo(), "secreta1", {}));
  Cambiar_Datos();
  // Taken after the changes, so a restore that got through even in part would put back older bytes
  // and be seen.
  const tFicheros antes = Contenido(datos);

  struct tCaso {
    const char* nombre;
    std::string archivo;
    std::function<void(std::string&)> danar;
    std::optional<std::string> palabra;
  };
  // The middle byte is XORed with a value other than zero, so it is sure to change while the file
  // keeps its length.
  auto voltear = [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x5A); };
  // Keeps the first two thirds: an archive of 3000 bytes is cut to 2000.
  auto cortar = [](std::string& b) { b.resize(b.size() * 2 / 3); };
  // Takes away just the last 20 bytes, so what comes before the end is still whole and the loss
  // has to be noticed at the close of the stream.
  auto cortarFinal = [](std::string& b) { b.resize(b.size() - 20); };
  const std::vector<tCaso> casos = {
      {"plain byte flipped", archivoPlano, voltear, std::nullopt},
      {"plain cut short", archivoPlano, cortar, std::nullopt},
      {"enciphered byte flipped", archivoCifrado, voltear, "secreta1"},
      {"enciphered last frame cut", archivoCifrado, cortarFinal, "secreta1"},
      {"enciphered wrong password", archivoCifrado, [](std::string&) {}, "secreta2"},
  };
  for (const tCaso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const std::string danado = (raiz / "danado.bck").string();
    std::string bytes = Leer(caso.archivo);
    caso.danar(bytes);
    Escribir(danado, bytes);
    tAperturaCopia apertura;
    apertura.Palabra = caso.palabra;
    // Starts as true, so the check below passes only if the restore returns false or throws;
    // either way of refusing is accepted.
    bool hecho = true;
    try {
      hecho = Restaurar_Copia(danado, datos.string(), apertura, {});
    } catch (const std::exception&) {
      hecho = false;
    }
    EXPECT_FALSE(hecho);
    korvex::components::ShutdownEngineComponents();
    // Runs what the next start would run. Had the refused restore left a committed swap behind, it
    // would be carried out here and change the folder.
    Completar_Cambio_Tablas(datos.string());
    EXPECT_EQ(Contenido(datos), antes);
  }
}

// The swap itself, killed at each of its steps: afterwards (and once the
// next start has finished a committed swap) the folder holds every table
// before or every table after, never a mix, and no work folder.
TEST_F(CopiaSeguridad, ASwapKilledAtAnyStepLeavesEveryTableBeforeOrAfter) {
  // Plain text stands in for tables, as the swap deals with files and not with records. BdA has an
  // index and a journal that the new set lacks, so both must go; BdC is not in the new set and
  // must stay.
  const tFicheros antes = {{"BdA.dat", "A viejo"}, {"BdA.idx", "A viejo idx"}, {"BdA.jnl", "A viejo jnl"},
                           {"BDB.DAT", "B viejo"}, {"BdC.dat", "C sin tocar"}};
  const tFicheros nuevos = {{"BdA.dat", "A nuevo"}, {"BdA.blb", "A nuevo blb"}, {"bdb.dat", "B nuevo"},
                            {"BdD.dat", "D nuevo"}};
  // "bdb.dat" replaces "BDB.DAT" without regard to case, and the file keeps the name it had in the
  // live folder.
  const tFicheros despues = {{"BdA.dat", "A nuevo"}, {"BdA.blb", "A nuevo blb"}, {"BDB.DAT", "B nuevo"},
                             {"BdC.dat", "C sin tocar"}, {"BdD.dat", "D nuevo"}};
  // An earlier round may have left the folder in either state, so it is built afresh each time.
  auto preparar = [&] {
    fs::remove_all(datos);
    fs::create_directories(datos);
    for (const auto& [nombre, bytes] : antes) Escribir(datos / nombre, bytes);
  };
  // The new files go into the preparation folder first; the live ones are at stake once Confirmar
  // is called. The hook is set before the swap object exists, so it is in place for the whole
  // swap.
  auto cambiar = [&](std::function<void()> paso) {
    Paso_Cambio_Tablas = paso;
    tCambioTablas cambio(datos.string());
    for (const auto& [nombre, bytes] : nuevos) Escribir(fs::path(cambio.Preparacion()) / nombre, bytes);
    cambio.Confirmar();
  };
  int vistosAntes = 0, vistosDespues = 0;
  bool terminado = false;
  // The kill moves one step further each round until the child finishes first. If the work had 12
  // steps, round 13 would end the loop; the limit of 200 stops a run that never finishes.
  for (int n = 1; !terminado && n < 200; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    preparar();
    terminado = Hijo_Muerto_En(n, cambiar);
    Completar_Cambio_Tablas(datos.string());
    const tFicheros ahora = Contenido(datos);
    EXPECT_TRUE(ahora == antes || ahora == despues);
    vistosAntes += ahora == antes;
    vistosDespues += ahora == despues;
  }
  EXPECT_TRUE(terminado);
  EXPECT_GT(vistosAntes, 1);
  // The last round, which is not killed, already gives one folder in the new state. More than one
  // therefore proves that a kill also fell after the commit, and its swap was still completed.
  EXPECT_GT(vistosDespues, 1);
}

// A whole restore killed at each step of the swap and at each chunk it
// writes leaves the live tables before or after.
TEST_F(CopiaSeguridad, ARestoreKilledHalfWayLeavesTheLiveTablesBeforeOrAfter) {
  Crear_Tabla(datos, "BdTareas", 8);
  Crear_Tabla(datos, "BdHistorial", 3);
  Crear_Tabla(datos, "BdPaises", 2);
  korvex::components::ShutdownEngineComponents();
  ASSERT_TRUE(Escribir_Copia(Ficheros_Copia(datos.string()), Archivo(), Titulo(), std::nullopt, {}));
  // The backup holds 8, 3 and 2 rows; after the change BdTareas has 9 and BdPaises 1, so a mix of
  // both states would match neither set.
  const auto restaurados = Registros(datos);
  Cambiar_Datos();
  const auto vivos = Registros(datos);
  korvex::components::ShutdownEngineComponents();
  const fs::path muestra = raiz / "muestra";
  // Each round starts from a copy of these files, so the live state is the same whichever step the
  // previous child died at.
  fs::copy(datos, muestra);
  bool terminado = false;
  int vistosAntes = 0;
  for (int n = 1; !terminado && n < 400; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    fs::remove_all(datos);
    fs::copy(muestra, datos);
    terminado = Hijo_Muerto_En(n, [&](std::function<void()> paso) {
      Paso_Cambio_Tablas = paso;
      // Progress calls and swap steps feed the same counter, so kills fall first among the chunks
      // being written and later inside the swap.
      auto progreso = [paso](TBackupFile&, const std::string&, TPercentage, bool&) { paso(); };
      // A restore that reports false must not pass for finished work: code 4 makes the parent
      // record a failure.
      if (!Restaurar_Copia(Archivo(), datos.string(), {}, progreso)) ::_exit(4);
    });
    Completar_Cambio_Tablas(datos.string());
    const auto ahora = Registros(datos);
    korvex::components::ShutdownEngineComponents();
    EXPECT_TRUE(ahora == vivos || ahora == restaurados);
    vistosAntes += ahora == vivos;
    EXPECT_FALSE(fs::exists(datos / kCarpetaCambio));
  }
  EXPECT_TRUE(terminado);
  EXPECT_GT(vistosAntes, 1);
}

// The restore dialog: a foreign file is refused; an enciphered backup asks
// the password and refuses two wrong ones; each refusal closes no table.
TEST_F(CopiaSeguridad, TheRestoreDialogRefusesForeignFilesAndWrongPasswords) {
  Datos_Iniciales();
  korvex::components::ShutdownEngineComponents();
  ASSERT_TRUE(Escribir_Copia(Ficheros_Copia(datos.string()), Archivo(), Titulo(), "secreta1", {}));
  const std::string ajeno = (raiz / "ajeno.bck").string();
  {
    TBackupFile copia;
    // The archive is well formed and its title is enciphered with the right key; only the name
    // inside the title differs.
    copia.BackupTitle = Encripta("Otra cosa.bck", Clave_Acceso_Programa());
    ASSERT_TRUE(copia.MakeBackup(Ficheros_Copia(datos.string()), ajeno));
  }
  tConfiguracion configuracion((raiz / "config.opc").string());
  configuracion.Config_Por_Defecto();
  std::vector<std::string> tecleadas;
  int cerradas = 0, pedidas = 0;
  tServiciosCopia s;
  s.Ahora = [] { return EncodeDate(2026, 12, 16); };
  s.Directorio_Datos = [this] { return datos.string(); };
  s.Cerrar_Tablas = [&] { ++cerradas; };
  // Hands out the typed words in order and counts them. When none is left it returns no value, as
  // if the user had cancelled.
  s.Pedir_Palabra = [&](const std::string& titulo) -> std::optional<std::string> {
    EXPECT_EQ(titulo, "Acceso a copia de seguridad");
    if (pedidas >= static_cast<int>(tecleadas.size())) return std::nullopt;
    return tecleadas[static_cast<size_t>(pedidas++)];
  };
  const tFicheros antes = Contenido(datos);

  tRestaurarBackup ajena(configuracion, s);
  ajena.Archivo = ajeno;
  EXPECT_FALSE(ajena.Restaurar());
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "El fichero seleccionado no es una copia de seguridad de este programa");

  // The right word is third in line and must never be asked for: after two wrong ones the dialog
  // gives up, so the count stays at 2.
  tecleadas = {"mala1", "mala2", "secreta1"};
  tRestaurarBackup cifrada(configuracion, s);
  cifrada.Archivo = Archivo();
  EXPECT_FALSE(cifrada.Restaurar());
  EXPECT_EQ(pedidas, 2);
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "No se le permite el acceso a la copia de seguridad seleccionada");
  // Tables are closed only after the file and password have been accepted, so neither refusal has
  // disturbed the program.
  EXPECT_EQ(cerradas, 0);
  EXPECT_EQ(Contenido(datos), antes);

  // The right password at the second try restores.
  pedidas = 0;
  tecleadas = {"mala1", "secreta1"};
  avisos.avisos.clear();
  Cambiar_Datos();
  // The same presenter is used again after its refusal, so its tries must start anew with each
  // call.
  EXPECT_TRUE(cifrada.Restaurar());
  EXPECT_EQ(cerradas, 1);
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(), "La copia de seguridad ha sido restaurada satisfactoriamente");
}

// The compact and repair dialog: a declined question closes nothing; an
// accepted one closes the tables, runs the loop over every table of the
// folder and opens them again, also when a table fails; an empty folder is
// an error that names the mask.
TEST_F(CopiaSeguridad, CompactAndRepairRunOverEveryTableBetweenClosingAndReopening) {
  Datos_Iniciales();
  korvex::components::ShutdownEngineComponents();
  const auto originales = Registros(datos);
  // The session owns its database components.
  auto base = [this]() -> korvex::components::TKORVEXDatabase& {
    auto* db = new korvex::components::TKORVEXDatabase(&korvex::components::GetDefaultSession());
    db->SetDatabaseName("DbCopia");
    db->SetDirectoryName(datos.string());
    db->SetKeepConnection(false);
    return *db;
  };
  const std::string mascara = (datos / "*.dat").string();
  for (tModoReindexar modo : {tModoReindexar::Compactar, tModoReindexar::Reparar}) {
    korvex::components::TKORVEXDatabase& db = base();
    std::vector<std::string> pasos;
    tServiciosReindexar s;
    s.Cerrar_Tablas = [&] { pasos.push_back("cerrar"); };
    s.Abrir_Tablas = [&] { pasos.push_back("abrir"); };
    // Stands where the program would run its loop: it notes the call and then does the real work
    // for the mode on the test folder.
    s.Ejecutar = [&](tModoReindexar m, tBarraProgreso* barra) {
      pasos.push_back("ejecutar");
      return m == tModoReindexar::Compactar ? Compactar_Bds(db, mascara, barra, true) : Reparar_Bds(db, mascara, barra);
    };
    tReindexarBD reindexar(modo, s);
    // The recorder answers the confirmation question with no, so none of the three services may be
    // called.
    avisos.respuesta = false;
    EXPECT_FALSE(reindexar.Ejecutar(nullptr));
    EXPECT_TRUE(pasos.empty());
    avisos.respuesta = true;
    avisos.avisos.clear();
    EXPECT_TRUE(reindexar.Ejecutar(nullptr));
    EXPECT_EQ(pasos, (std::vector<std::string>{"cerrar", "ejecutar", "abrir"}));
    // The question is the first message and the result the second, which is why the text is
    // checked at position 1.
    ASSERT_EQ(avisos.avisos.size(), 2u);
    EXPECT_EQ(avisos.avisos[1].Mensaje.toStdString(),
              modo == tModoReindexar::Compactar ? "La compactación ha terminado satisfactoriamente"
                                                : "La reparación ha terminado satisfactoriamente");
    EXPECT_EQ(Registros(datos), originales);
    korvex::components::ShutdownEngineComponents();
    pasos.clear();
    // The replacement uses no database component, since the engine has just been shut down. It
    // does not note its call either, so the steps expected below are just "cerrar" and "abrir".
    s.Ejecutar = [&](tModoReindexar, tBarraProgreso*) -> bool { throw std::runtime_error("tabla dañada"); };
    tReindexarBD fallido(modo, s);
    // The error reaches the caller, but the tables are opened again and the busy mark is cleared
    // on the way out.
    EXPECT_THROW(fallido.Ejecutar(nullptr), std::runtime_error);
    EXPECT_EQ(pasos, (std::vector<std::string>{"cerrar", "abrir"}));
    EXPECT_FALSE(fallido.Ocupado());
  }
  avisos.avisos.clear();
  const std::string vacia = (raiz / "vacia" / "*.dat").string();
  // The folder exists but holds no table, so the failure comes from the mask matching nothing and
  // not from a missing path.
  fs::create_directories(raiz / "vacia");
  EXPECT_FALSE(Reparar_Bds(base(), vacia, nullptr));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), "No existen ficheros asociados con la máscara\r\"" + vacia + "\"");
}

}  // namespace
}  // namespace nrv
