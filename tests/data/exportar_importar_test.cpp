// Export files and the import merge: tasks with their history and event
// types travel to an empty and to a populated database (modify off and on),
// history is merged without duplicates, a declined report leaves every table
// as it was, a protected file holds no password and needs it, a hostile
// archive writes nothing outside the work folder, and the text import reads
// its lines as written and writes only fields the tasks table has.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/backup.h"
#include "data/config.h"
#include "data/copia_seguridad.h"
#include "data/esquema_bd.h"
#include "data/exportar.h"
#include "data/importar.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/claves.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "platform/os/codepage.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;
using platform::dataset::TFieldValue;
using tTablas = std::map<std::string, std::vector<std::string>>;

// Reads in binary mode so that searches see the exact bytes on disk. A missing file gives an empty
// string, in which a search for forbidden text finds nothing, so the tests assert that the export
// succeeded before they look inside it.
std::string Leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every file under `carpeta`, recursively, by path.
std::vector<std::string> Todo(const fs::path& carpeta) {
  std::vector<std::string> rutas;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) rutas.push_back(e.path().string());
  // Directory iteration has no defined order; sorting makes two listings of the same tree compare
  // equal.
  std::sort(rutas.begin(), rutas.end());
  return rutas;
}

// Two complete databases, `origen` and `destino`, share one data module that is pointed at either
// through Usar. The usual course of a test is to fill `origen` with Datos_Origen, write Archivo()
// with Exportar, merge it with Importar, and compare Tablas or Resumen of `destino`. The tables
// are filled and read through components separate from the module, so checks do not depend on the
// module's own query.
class ExportarImportar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the folders of tests that run at the same time.
    raiz = fs::temp_directory_path() / ("nrv_exportar_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz / "programa");
    Fijar_Ejecutable_Programa((raiz / "programa" / "TareasNRV").string());
    origen = raiz / "Origen";
    destino = raiz / "Destino";
    Crear_Base_Datos_Programa(origen.string());
    Crear_Base_Datos_Programa(destino.string());
    configuracion = std::make_unique<tConfiguracion>((raiz / "config.opc").string());
    configuracion->Config_Por_Defecto();
    // The recorder takes the place of message boxes: it keeps each notice in `avisos.avisos` and
    // answers questions with `avisos.respuesta`. It is a member of the fixture, so TearDown has to
    // unhook it before the fixture goes away.
    Fijar_Servicio_Avisos(&avisos);
    modulo = std::make_unique<TFormModuloDatos>();
    // The global pointer does not own the module; `modulo` does, which is why TearDown clears
    // both.
    FormModuloDatos = modulo.get();
  }
  // The order matters: the module with its query and database goes first, then the engine
  // components it is built on, and the folder holding the table files last.
  void TearDown() override {
    Fijar_Servicio_Avisos(nullptr);
    modulo.reset();
    FormModuloDatos = nullptr;
    korvex::components::ShutdownEngineComponents();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(raiz);
  }

  // The module on `carpeta`, its task query open.
  void Usar(const fs::path& carpeta) {
    // The folder is switched while both query and database are closed, query first, so no cursor
    // from the former folder is left open across the change.
    modulo->QryTareas->Close();
    modulo->DbBds->Close();
    modulo->DbBds->SetDirectoryName(carpeta.string());
    modulo->QryTareas->Open();
  }

  // Each call opens its own table component, so moving one cursor does not disturb another on the
  // same table. The caller owns the result and needs it alive while using its fields.
  std::unique_ptr<TKORVEXTable> Tabla(const fs::path& carpeta, const std::string& nombre) {
    auto t = std::make_unique<TKORVEXTable>();
    t->SetDatabaseName(carpeta.string());
    t->SetTableName(nombre);
    t->Open();
    return t;
  }

  // Adds a task directly to the tables, creating the event type and the history groups that it
  // names if they are missing, and returns the key of the new task. `historial` holds pairs of
  // group name and text.
  int32_t Tarea(const fs::path& carpeta, const std::string& descripcion, double fecha, const std::string& evento,
                const std::vector<std::pair<std::string, std::string>>& historial = {}) {
    auto eventos = Tabla(carpeta, "BdEventosImg");
    // Found or newly posted, the wanted row ends up as the current one, so the key read after this
    // block belongs to `evento` in both cases.
    if (!eventos->Locate("sEvento", {TFieldValue(evento)})) {
      eventos->Append();
      eventos->FieldByName("sEvento").SetAsString(evento);
      eventos->Post();
    }
    const int64_t idEvento = eventos->FieldByName("IdRegistro").AsInteger();
    auto tareas = Tabla(carpeta, "BdTareas");
    tareas->Append();
    tareas->FieldByName("Descripcion").SetAsString(descripcion);
    tareas->FieldByName("FechaClave").SetAsDateTime(fecha);
    // A date-time counts days, so adding 0.25 gives 06:00 of the same day.
    tareas->FieldByName("FechaEspIni").SetAsDateTime(fecha + 0.25);
    tareas->FieldByName("Notas").SetAsString("Notas de " + descripcion);
    tareas->FieldByName("pEvento").SetAsInteger(idEvento);
    // The count is stored separately from the history rows and has to agree with them. Resumen
    // prints both, so an import that brings rows without updating the count shows up as a
    // difference.
    tareas->FieldByName("NumHistoriales").SetAsInteger(static_cast<int64_t>(historial.size()));
    tareas->Post();
    // The key is read once the row is posted, because the history rows below point to it through
    // pRegistro.
    const int32_t clave = static_cast<int32_t>(tareas->FieldByName("IdRegistro").AsInteger());
    auto grupos = Tabla(carpeta, "BdHistorialGrupos");
    auto filas = Tabla(carpeta, "BdHistorial");
    for (const auto& [grupo, texto] : historial) {
      if (!grupos->Locate("Grupo", {TFieldValue(grupo)})) {
        // The gap of ten makes group keys differ between the databases. With 4 as the largest key,
        // a new group gets 14 here, while the import is expected to give it 5 in the destination;
        // history rows copied with their old pGrupo would then point to no group.
        int64_t ultimo = 0;
        for (grupos->First(); !grupos->Eof(); grupos->Next())
          ultimo = std::max(ultimo, grupos->FieldByName("IdGrupo").AsInteger());
        grupos->Append();
        grupos->FieldByName("Grupo").SetAsString(grupo);
        grupos->FieldByName("IdGrupo").SetAsInteger(ultimo + 10);
        grupos->Post();
      }
      filas->Append();
      filas->FieldByName("Fecha").SetAsDateTime(fecha);
      filas->FieldByName("pFuncion").SetAsInteger(3);
      filas->FieldByName("pRegistro").SetAsInteger(clave);
      filas->FieldByName("pGrupo").SetAsInteger(grupos->FieldByName("IdGrupo").AsInteger());
      filas->FieldByName("sDescripcion").SetAsString(texto);
      filas->Post();
    }
    return clave;
  }

  // Every row of the tables an import touches, field by field.
  tTablas Tablas(const fs::path& carpeta) {
    tTablas tablas;
    for (const char* nombre : {"BdTareas", "BdHistorial", "BdHistorialGrupos", "BdEventosImg"}) {
      auto t = Tabla(carpeta, nombre);
      // Rows are kept in the order the table returns them, so equality of two snapshots covers row
      // order as well as contents.
      for (t->First(); !t->Eof(); t->Next()) {
        std::string fila;
        for (int i = 0; i < t->FieldCount(); ++i) fila += t->Field(i).AsString() + "|";
        // The entry is created by the first row, so an empty table has none and `at` would throw
        // for it. Comparing two snapshots still notices a table that gains its first row or loses
        // its last.
        tablas[nombre].push_back(fila);
      }
    }
    return tablas;
  }

  // The tasks by description: event name, history rows (group name and
  // text), history count.
  std::map<std::string, std::string> Resumen(const fs::path& carpeta) {
    // Keys are replaced by the names they point to, so two databases that number their groups,
    // events or tasks differently give equal summaries when they mean the same. Tasks sharing a
    // description would overwrite each other, so the test data keeps descriptions distinct.
    std::map<std::string, std::string> resumen;
    auto tareas = Tabla(carpeta, "BdTareas");
    auto eventos = Tabla(carpeta, "BdEventosImg");
    auto grupos = Tabla(carpeta, "BdHistorialGrupos");
    auto filas = Tabla(carpeta, "BdHistorial");
    for (tareas->First(); !tareas->Eof(); tareas->Next()) {
      std::string r;
      if (eventos->Locate("IdRegistro", {tareas->FieldByName("pEvento").Value()}))
        r += eventos->FieldByName("sEvento").AsString();
      r += " n=" + tareas->FieldByName("NumHistoriales").AsString() + ":";
      std::vector<std::string> h;
      for (filas->First(); !filas->Eof(); filas->Next()) {
        if (filas->FieldByName("pRegistro").AsInteger() != tareas->FieldByName("IdRegistro").AsInteger()) continue;
        // The question mark stays when pGrupo matches no group, which makes a badly translated key
        // visible in the comparison.
        std::string g = "?";
        if (grupos->Locate("IdGrupo", {filas->FieldByName("pGrupo").Value()}))
          g = grupos->FieldByName("Grupo").AsString();
        h.push_back(g + "/" + filas->FieldByName("sDescripcion").AsString());
      }
      // The merge may add history rows in another order than the source; sorting keeps that out of
      // the comparison.
      std::sort(h.begin(), h.end());
      for (const std::string& x : h) r += " " + x;
      resumen[tareas->FieldByName("Descripcion").AsString()] = r;
    }
    return resumen;
  }

  std::string Archivo() const { return (raiz / "tareas.exp").string(); }

  // Exports the tasks of `origen` (with history).
  bool Exportar(bool proteger = false) {
    // Leaves the module on `origen` with its query closed; Importar moves it to `destino` by
    // itself.
    Usar(origen);
    tExportar exportar(Archivo(), {}, *modulo->QryTareas, *modulo, *configuracion);
    const bool hecho = exportar.Exportar(proteger, true);
    modulo->QryTareas->Close();
    return hecho;
  }

  // Extracts and imports the export file into `destino`.
  bool Importar(bool modificar, const std::function<std::optional<std::string>(const std::string&)>& pedir = {}) {
    Usar(destino);
    // A refused extraction returns here, before `cuentas` is updated, so the counts still belong
    // to the previous import and should not be read after such a failure.
    if (!Extraer_Fichero_Exportado(Archivo(), "BdTareas", "Tareas", *configuracion, pedir, {})) return false;
    tImportar importar(Archivo(), nullptr, modificar, *modulo->QryTareas, "BdTareas", *modulo);
    const bool hecho = importar.Importar();
    // The counts are copied even when the import returns false, since the tests of rejected and
    // declined merges check them.
    cuentas = importar.Cuentas();
    modulo->QryTareas->Close();
    modulo->DbBds->Close();
    return hecho;
  }

  // The three tasks cover the cases of the merge: groups and event types that the new database
  // already has, the group "Obra" and the event type "Especial" that it lacks, and a task without
  // history. They bring 2 + 1 + 0 = 3 history rows.
  void Datos_Origen() {
    Tarea(origen, "Revisar caldera", EncodeDate(2026, 3, 2), "Cita", {{"Llamadas", "Llamó el cliente"},
                                                                      {"Obra", "Acopio de material"}});
    Tarea(origen, "Pedir presupuesto", EncodeDate(2026, 3, 5), "Especial", {{"General", "Enviado"}});
    Tarea(origen, "Visitar nave", EncodeDate(2026, 3, 9), "Aviso");
    }

  fs::path raiz, origen, destino;
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TFormModuloDatos> modulo;
  prueba::tAvisosGrabados avisos;
  // Result of the last import that got past the extraction.
  tCuentasImportacion cuentas;
};

TEST_F(ExportarImportar, TasksHistoryAndEventTypesMergeIntoAnEmptyAndAPopulatedDatabase) {
  Datos_Origen();
  const auto enOrigen = Resumen(origen);
  ASSERT_TRUE(Exportar());
  // The export must clean up its work folder, not just empty it.
  EXPECT_FALSE(fs::exists(Directorio_Temp()));
  const std::string bytes = Leer(Archivo());
  EXPECT_FALSE(Es_Fichero_Cifrado(Archivo()));

  // Into the empty database: everything arrives; the group "Obra" and the
  // event type "Especial" are added, the history counts are the rows.
  ASSERT_TRUE(Importar(false));
  EXPECT_EQ(cuentas.Insertados, 3);
  EXPECT_EQ(cuentas.Errores, 0);
  auto enDestino = Resumen(destino);
  EXPECT_EQ(enDestino, enOrigen);
  // Comparing with the source alone would also pass if Resumen lost the history on both sides, so
  // one summary is spelled out. The rows come sorted, "Llamadas" before "Obra".
  EXPECT_EQ(enDestino["Revisar caldera"], "Cita n=2: Llamadas/Llamó el cliente Obra/Acopio de material");
  {
    auto grupos = Tabla(destino, "BdHistorialGrupos");
    ASSERT_TRUE(grupos->Locate("Grupo", {TFieldValue(std::string("Obra"))}));
    // The source holds this group under a key ten above its largest, so 5 proves that the import
    // assigned a key of the destination instead of copying the old one.
    EXPECT_EQ(grupos->FieldByName("IdGrupo").AsInteger(), 5);  // the next free key
    EXPECT_EQ(grupos->FieldByName("IdGrupoAnt").AsInteger(), 5);
  }
  const tTablas trasPrimera = Tablas(destino);

  // Again without modifying: every task is rejected, nothing is asked and
  // nothing changes.
  avisos.avisos.clear();
  // An import that changes nothing counts as not done and returns false. The notices were cleared
  // just before, so the single one expected below is the report itself, with no question after it.
  EXPECT_FALSE(Importar(false));
  EXPECT_EQ(cuentas.Rechazados, 3);
  EXPECT_EQ(cuentas.Insertados + cuentas.Modificados, 0);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_NE(avisos.avisos[0].Mensaje.toStdString().find("No se ha realizado ningún cambio"), std::string::npos);
  EXPECT_EQ(Tablas(destino), trasPrimera);

  // The populated database with a change of its own: modifying updates
  // the matching tasks, keeps their own history and adds none twice.
  Tarea(destino, "Tarea propia", EncodeDate(2026, 4, 1), "Cita");
  {
    auto filas = Tabla(destino, "BdHistorial");
    auto tareas = Tabla(destino, "BdTareas");
    ASSERT_TRUE(tareas->Locate("Descripcion", {TFieldValue(std::string("Visitar nave"))}));
    // Changing just the notes leaves the task recognizable as the same one, and gives the
    // modifying import something to overwrite; the exported notes must be back afterwards.
    tareas->Edit();
    tareas->FieldByName("Notas").SetAsString("cambiada");
    tareas->Post();
  }
  const double antes = Now();
  ASSERT_TRUE(Importar(true));
  EXPECT_EQ(cuentas.Modificados, 3);
  EXPECT_EQ(cuentas.Insertados, 0);
  enDestino = Resumen(destino);
  // The three imported tasks plus "Tarea propia", which the export file does not hold and the
  // import must leave in place.
  EXPECT_EQ(enDestino.size(), 4u);
  for (const auto& [tarea, resumen] : enOrigen) EXPECT_EQ(enDestino[tarea], resumen) << tarea;
  auto tareas = Tabla(destino, "BdTareas");
  ASSERT_TRUE(tareas->Locate("Descripcion", {TFieldValue(std::string("Visitar nave"))}));
  EXPECT_EQ(tareas->FieldByName("Notas").AsString(), "Notas de Visitar nave");
  // 1.0 / 86400 of a day is one second, a margin for a stored time that is slightly coarser than
  // Now().
  EXPECT_GE(tareas->FieldByName("FechaModif").AsDateTime(), antes - 1.0 / 86400);
  // The same three rows as after the first import. Adding the exported history again without
  // looking for duplicates would make six.
  EXPECT_EQ(Tablas(destino).at("BdHistorial").size(), 3u);
}

TEST_F(ExportarImportar, DecliningTheReportLeavesEveryTableAsItWas) {
  Datos_Origen();
  // This task shares its description and date with one of the source but has another event type
  // and another history row, so the modifying round has real differences to merge. The snapshot is
  // taken after it is added.
  Tarea(destino, "Revisar caldera", EncodeDate(2026, 3, 2), "Reunión", {{"Llamadas", "Otra cosa"}});
  ASSERT_TRUE(Exportar());
  const tTablas antes = Tablas(destino);
  // From here on the recorder answers no to every question.
  avisos.respuesta = false;
  // Both rounds start from the same tables, because the first one checks that nothing changed.
  // Without modifying, there are still source tasks missing in the destination to insert.
  for (bool modificar : {false, true}) {
    SCOPED_TRACE(modificar);
    avisos.avisos.clear();
    EXPECT_FALSE(Importar(modificar));
    // The counts are above zero although nothing is kept: the merge is worked out before the
    // question is asked, so declining has to undo or discard real work.
    EXPECT_GT(cuentas.Insertados + cuentas.Modificados, 0);
    ASSERT_FALSE(avisos.avisos.empty());
    EXPECT_NE(avisos.avisos.back().Mensaje.toStdString().find("¿Desea hacer efectivos los cambios"),
              std::string::npos);
    EXPECT_EQ(Tablas(destino), antes);
    }
}

TEST_F(ExportarImportar, AProtectedExportHoldsNoPasswordAndOpensOnlyWithIt) {
  Datos_Origen();
  // The password is stored in the configuration given to tExportar; Exportar itself receives just
  // the flag to protect.
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("secreta1"));
  ASSERT_TRUE(Exportar(true));
  EXPECT_TRUE(Es_Fichero_Cifrado(Archivo()));
  EXPECT_EQ(Leer(Archivo()).find("secreta1"), std::string::npos);
  EXPECT_EQ(Leer(Archivo()).find("Revisar caldera"), std::string::npos);

  // Another installation: wrong passwords are refused and nothing is read.
  configuracion = std::make_unique<tConfiguracion>((raiz / "otra.opc").string());
  // The fresh configuration starts from its defaults in a different file, so the password has to
  // come from `pedir`.
  configuracion->Config_Por_Defecto();
  std::vector<std::string> tecleadas{"mala1", "mala2", "secreta1"};
  int pedidas = 0;
  const auto pedir = [&](const std::string& titulo) -> std::optional<std::string> {
    EXPECT_EQ(titulo, "Acceso a fichero exportado");
    // Running out of prepared answers acts like a user who cancels the password dialog.
    if (pedidas >= static_cast<int>(tecleadas.size())) return std::nullopt;
    return tecleadas[static_cast<size_t>(pedidas++)];
  };
  EXPECT_FALSE(Importar(false, pedir));
  // Two wrong passwords end the attempt: the correct one, third in the list, is not even asked
  // for.
  EXPECT_EQ(pedidas, 2);
  EXPECT_TRUE(Resumen(destino).empty());
  // Starting at index 1 gives "mala2" first and "secreta1" second, so the right password still
  // works after one mistake.
  pedidas = 1;
  ASSERT_TRUE(Importar(false, pedir));
  EXPECT_EQ(cuentas.Insertados, 3);
}

TEST_F(ExportarImportar, AnExportOfTheOldFormIsReadWithTheUsersPassword) {
  Datos_Origen();
  ASSERT_TRUE(Exportar());
  // The old form: the title followed by the password's stored form, every
  // chunk enciphered with that form.
  const fs::path extraida = raiz / "extraida";
  fs::create_directories(extraida);
  // The contents come from a genuine unprotected export, so that just the title and the encryption
  // of the repacked archive differ from the present form.
  ASSERT_TRUE(Extraer_Archivo(Archivo(), extraida.string(), {}, {}));
  std::vector<std::string> ficheros;
  for (const auto& e : fs::directory_iterator(extraida)) ficheros.push_back(e.path().string());
  const std::string antigua = Forma_Antigua_Clave("secreta1");
  {
    TBackupFile copia;
    copia.BackupTitle = Encripta(kTituloExportacion, Clave_Acceso_Programa()) + antigua;
    // The archive is enciphered with the stored form, not with the password as typed, so the
    // reader has to convert what the user enters before it can decipher anything.
    copia.Password = antigua;
    copia.CompressionLevel = clMax;
    fs::remove(Archivo());
    ASSERT_TRUE(copia.MakeBackup(ficheros, Archivo()));
  }
  int pedidas = 0;
  const auto pedir = [&](const std::string&) -> std::optional<std::string> {
    // The first answer is wrong and the following ones right, so exactly two questions show that
    // the old form also allows another try.
    return ++pedidas == 1 ? "mala" : "secreta1";
  };
  ASSERT_TRUE(Importar(false, pedir));
  EXPECT_EQ(pedidas, 2);
  EXPECT_EQ(cuentas.Insertados, 3);
}

// Writes an archive whose entries have the given names, each holding `datos`
// stored raw.
void Archivo_Con_Nombres(const fs::path& ruta, const std::string& titulo, const std::vector<std::string>& nombres,
                         const std::string& datos) {
  std::string b;
  // Appends the four bytes of a number, lowest first, whatever the machine's byte order: 300,
  // which is 0x12C, becomes 2C 01 00 00. The cast to unsigned makes the shift well defined for
  // negative values too.
  const auto entero = [&b](int32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  entero(static_cast<int32_t>(titulo.size()));
  b += titulo;
  // The total size of the contents, as each entry holds the same `datos`: one entry with
  // "contenido" gives 9.
  entero(static_cast<int32_t>(datos.size() * nombres.size()));
  entero(static_cast<int32_t>(nombres.size()));
  for (const std::string& n : nombres) {
    entero(static_cast<int32_t>(n.size()));
    b += n;
    entero(0x5A210000);
    // The explicit length keeps the zero byte at the end, which construction from the literal
    // alone would drop.
    b += std::string("EC2\0", 4);
    // The negative sign marks the chunk as raw: nine bytes of "contenido" are announced as -9,
    // written F7 FF FF FF.
    entero(-static_cast<int32_t>(datos.size()));
    b += datos;
    entero(0);
  }
  entero(0);
  // Truncating lets each name of the test below replace the archive of the one before.
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f << b;
}

TEST_F(ExportarImportar, AHostileExportFileWritesNothingOutsideTheWorkFolder) {
  const fs::path fuera = raiz / "fuera";
  fs::create_directories(fuera);
  // The title is the right one for the task list, so the archives pass the title check and it is
  // the entry name that gets them refused.
  const std::string titulo = Encripta(kTituloExportacion, Clave_Acceso_Programa());
  Usar(destino);
  // Taken once the database is open and `fuera` exists, so files that appear for those reasons do
  // not count as written by the extraction.
  const std::vector<std::string> antes = Todo(raiz);
  // Paths that climb with either kind of slash, an absolute path, a drive root, a path relative to
  // a drive and the bare parent folder. The Windows forms must be refused on every platform,
  // although elsewhere they are ordinary file names.
  for (const std::string& nombre :
       {std::string("../../fuera/x"), (fuera / "x").string(), std::string("C:\\x"), std::string("C:x"),
        std::string(".."), std::string("..\\..\\fuera\\x")}) {
    SCOPED_TRACE(nombre);
    Archivo_Con_Nombres(Archivo(), titulo, {nombre}, "contenido");
    avisos.avisos.clear();
    EXPECT_FALSE(Extraer_Fichero_Exportado(Archivo(), "BdTareas", "Tareas", *configuracion, {}, {}));
    ASSERT_FALSE(avisos.avisos.empty());
    EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
              "No se han podido extraer los datos contenidos en el siguiente fichero:\r\r" + Archivo());
    EXPECT_FALSE(fs::exists(fuera / "x"));
    std::vector<std::string> ahora = Todo(raiz);
    // The work folder and the archive itself may differ from the first listing; anything else new
    // under `raiz` makes the comparison fail, also under a name the test did not foresee.
    std::erase_if(ahora, [&](const std::string& r) { return r.starts_with(Directorio_Temp()) || r == Archivo(); });
    EXPECT_EQ(ahora, antes);
    // A refused extraction may leave the work folder in place, but with nothing in it.
    EXPECT_TRUE(!fs::exists(Directorio_Temp()) || fs::is_empty(Directorio_Temp()));
  }
  // A file of another record list is refused by its title.
  Archivo_Con_Nombres(Archivo(), Encripta("BdClientes.dat", Clave_Acceso_Programa()), {"bdclientes.dat"}, "x");
  EXPECT_FALSE(Extraer_Fichero_Exportado(Archivo(), "BdTareas", "Tareas", *configuracion, {}, {}));
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "El fichero \"" + Archivo() + "\" no contiene datos de la función \"Tareas\"");
}

TEST_F(ExportarImportar, OnlyTheTaskListIsExportedAndImported) {
  Usar(origen);
  modulo->QryClientes->Open();
  tExportar exportar(Archivo(), {}, *modulo->QryClientes, *modulo, *configuracion);
  EXPECT_FALSE(exportar.Exportar(false, false));
  // The refusal comes before the file is created, so no empty or partial export is left behind.
  EXPECT_FALSE(fs::exists(Archivo()));
  tImportar importar(Archivo(), nullptr, false, *modulo->QryClientes, "BdClientes", *modulo);
  EXPECT_FALSE(importar.Importar());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "No encontramos información de la base de datos en el siguiente fichero:\r\r" + Archivo());
}

// ---- Delimited text

TEST(TextoImportacion, LinesSplitAsTheTextWriterWritesThem) {
  struct tCaso {
    const char* linea;
    char separador, delimitador;
    std::vector<std::string> valores;
  };
  // A trailing separator closes the last value instead of opening an empty one, so "a;b;" gives
  // two values, while leading and inner gaps are kept, so ";b;;d" gives four. A separator inside
  // delimiters is text, a doubled delimiter stands for one, and an unclosed delimiter leaves the
  // rest of the line as a single value with its quote. Delimiter 0 means none.
  const tCaso casos[] = {
      {"a;b;", ';', 0, {"a", "b"}},
      {"a", ';', '"', {"a"}},
      {"\"x;y\";z", ';', '"', {"x;y", "z"}},
      {";b;;d", ';', 0, {"", "b", "", "d"}},
      {"\"dijo \"\"sí\"\"\";2", ';', '"', {"dijo \"sí\"", "2"}},
      {"\"sin cierre;z", ';', '"', {"\"sin cierre;z"}},
      {"a\tb", '\t', '"', {"a", "b"}},
      {"\"\";b", ';', '"', {"", "b"}},
  };
  for (const tCaso& c : casos) {
    EXPECT_EQ(Separar_Valores_Linea(c.linea, c.separador, c.delimitador), c.valores) << c.linea;
  }
  // The 300 separators would make 300 empty values; the result stops at the maximum.
  EXPECT_EQ(Separar_Valores_Linea(std::string(300, ';'), ';', 0).size(), static_cast<size_t>(kMaxValoresLinea));
}

TEST(TextoImportacion, BooleansAndTaskTypesReadAsTheListsSay) {
  // Case is ignored, and "sí" counts with or without its accent. The digit "1" in the next list
  // reads as false.
  for (const char* cierto : {"sí", "Sí", "S", "yes", "t", "TRUE", "si", "Y"}) EXPECT_TRUE(Leer_Booleano_Texto(cierto)) << cierto;
  for (const char* falso : {"no", "0", "1", "", "verdad"}) EXPECT_FALSE(Leer_Booleano_Texto(falso)) << falso;
  EXPECT_EQ(Leer_Tipo_Tarea("única"), 0);
  EXPECT_EQ(Leer_Tipo_Tarea("PERIÓDICA"), 1);
  // An unknown type gives -1, distinct from both valid values.
  EXPECT_EQ(Leer_Tipo_Tarea("diaria"), -1);
}

TEST_F(ExportarImportar, TheTextImportMergesByDescriptionAndWritesOnlyTheTablesFields) {
  Tarea(destino, "Existente", EncodeDate(2026, 5, 1), "Cita");
  Usar(destino);
  // The columns: description, a skipped one, a boolean, the type, a field
  // the tasks table does not have (a calculated one of the query).
  platform::dataset::TDataSet& qry = *modulo->QryTareas;
  platform::dataset::TField* calculado = nullptr;
  for (int i = 0; i < qry.FieldCount(); ++i) {
    if (qry.Field(i).FieldKind() == platform::dataset::fkCalculated) calculado = &qry.Field(i);
  }
  // Without a calculated field the last column would test nothing.
  ASSERT_NE(calculado, nullptr);
  std::vector<tCampoLista> campos{{"Descripción", &qry.FieldByName("Descripcion")},
                                  {kNoImportarCampo, nullptr},
                                  {"", &qry.FieldByName("fNoImprimirOT")},
                                  {"", &qry.FieldByName("Tipo")},
                                  {"", calculado}};
  const fs::path texto = raiz / "tareas.txt";
  {
    std::ofstream f(texto, std::ios::binary);
    // The file is written in code page 1252, where each accented letter is one byte. Of the four
    // data lines, "corta" has too few values and is a format error, while the last line lacks just
    // its final value and is accepted.
    f << platform::os::Utf8ToCp1252(
        "Descripción;x;No imprimir;Tipo;Calculado\r\n"
        "\"Nueva; con punto y coma\";x;sí;Periódica;zzz\r\n"
        "existente;x;no;Única;zzz\r\n"
        "corta\r\n"
        "Falta el último;x;S;Única\r\n");
  }
  for (bool modificar : {false, true}) {
    SCOPED_TRACE(modificar);
    avisos.respuesta = !modificar;  // the first import is kept, the second declined
    tImportarTxt importar(qry, nullptr, campos, modificar, true, '"', ';', 5, texto.string(), "BdTareas", *modulo);
    importar.Importar();
    const tCuentasImportacion c = importar.Cuentas();
    EXPECT_EQ(c.ErroresFormato, 1);
    EXPECT_EQ(c.ErroresGrabacion, 0);
    if (!modificar) {
      // "Nueva; con punto y coma" and "Falta el último" are new. The rejected line is "existente",
      // which matches "Existente" despite the capital.
      EXPECT_EQ(c.Insertados, 2);
      EXPECT_EQ(c.Rechazados, 1);
    } else {
      EXPECT_EQ(c.Insertados, 0);
      // The second run finds all three tasks present, two of them from the first run, and counts
      // them as modified even though the changes are then declined.
      EXPECT_EQ(c.Modificados, 3);
    }
  }
  modulo->QryTareas->Close();
  modulo->DbBds->Close();
  auto tareas = Tabla(destino, "BdTareas");
  EXPECT_EQ(tareas->RecordCount(), 3);
  ASSERT_TRUE(tareas->Locate("Descripcion", {TFieldValue(std::string("Nueva; con punto y coma"))}));
  EXPECT_TRUE(tareas->FieldByName("fNoImprimirOT").AsBoolean());
  EXPECT_EQ(tareas->FieldByName("Tipo").AsInteger(), 1);
  // The text has no column for this date nor for FechaClave; the import fills in both for a new
  // task.
  EXPECT_EQ(tareas->FieldByName("FechaIntro").AsDateTime(), Date());
  EXPECT_FALSE(tareas->FieldByName("FechaClave").IsNull());
  ASSERT_TRUE(tareas->Locate("Descripcion", {TFieldValue(std::string("Existente"))}));
  EXPECT_FALSE(tareas->FieldByName("fNoImprimirOT").AsBoolean());
}

}  // namespace
}  // namespace nrv
