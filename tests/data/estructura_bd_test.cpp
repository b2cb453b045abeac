// The structure upgrade of a data folder: databases written at every older
// structure version reach the current one with their records; a failing
// table puts the whole folder back and is named; old periodic tasks get
// their rule text; old engine formats and other locales are converted.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/cambio_tablas.h"
#include "data/esquema_bd.h"
#include "data/estructura_bd.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/storage/table_headers.h"
#include "engine/values/field_definition.h"
#include "foundation/core/avisos.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/rutas.h"
#include "platform/dataset/fields.h"
#include "tests/engine/maintenance/old_table_writer.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;

// What each structure version added, written down here independently of
// the upgrade: an old table is today's table without the later fields.
const std::map<std::string, std::map<int, std::vector<std::string>>>& Campos_Por_Version() {
  // Table, then version, then the fields that version added. A table at version 4 holds the
  // entries up to 4: BdTareas lacks those of 5 to 9. A version may be absent because it added no
  // field; version 2 of BdTareas brought an index, which Crear_Tabla_Antigua handles apart.
  static const std::map<std::string, std::map<int, std::vector<std::string>>> m = {
      {"BdTareas",
       {{3, {"fPrueba"}},
        {4, {"sNumOT", "mNotasOT", "fNoImprimirOT", "fOTImprimida"}},
        {5, {"mRecurrencia", "mRecurrenciaBk", "MinTime", "MaxTime"}},
        {6, {"fOcultarRecurrencia", "pCreadaPor"}},
        {7, {"fHojaCalc"}},
        {8, {"FechaFacturacion", "HorasFacturadas", "ImporteFacturado"}},
        {9, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdHistorial",
       {{2, {"Entero", "Real", "Moneda", "fPrueba"}}, {3, {"fHojaCalc"}},
        {4, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdProyectos", {{2, {"fPrueba"}}, {3, {"fHojaCalc"}}, {4, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdClientes",
       {{2, {"mNotasOT"}}, {3, {"fPrueba"}}, {4, {"sCodCliente"}}, {5, {"fHojaCalc"}},
        {6, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdEquipos",
       {{2, {"pGrupo"}}, {3, {"fPrueba"}}, {5, {"fHojaCalc"}},
        {6, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdTrabajos",
       {{2, {"mNotasOT"}}, {3, {"fPrueba"}}, {4, {"fHojaCalc"}},
        {5, {"sModificadoPor", "FechaCreacion", "sCreadoPor"}}}},
      {"BdEventosImg", {{3, {"IndIcono"}}}},
      {"BdRedConfig", {{2, {"FechaModifTarea"}}}},
      {"BdRedUsuarios",
       {{2, {"fModificarEstado"}},
        {3, {"fHistorialTareas", "fHistorialTareasSoloPropias", "fHistorialBdsAux", "fHistorialBdsAuxSoloPropias"}},
        {4, {"fOtrosGrupos", "mOtrosGrupos"}}}},
  };
  return m;
}

// Reads the definitions without opening the table. The folder's path stands in for a registered
// database name, and the set leaves field order out of the comparison.
std::set<std::string> Campos_Tabla(const std::string& carpeta, const std::string& nombre) {
  TKORVEXTable tabla;
  tabla.SetDatabaseName(carpeta);
  tabla.SetTableName(nombre);
  tabla.FieldDefs().Update();
  std::set<std::string> campos;
  for (int i = 0; i < tabla.FieldDefs().Count(); ++i) campos.insert(tabla.FieldDefs().Items(i).Name);
  return campos;
}

// Binary mode keeps the bytes as they are, so two readings can be compared for an exact restore.
std::string Leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Turns the progress calls into lines of text in the order they come. The list belongs to the
// fixture and is held by reference, so the steps can still be read after the upgrade has destroyed
// its progress object.
class tProgresoGrabado : public iProgresoEstructura {
 public:
  explicit tProgresoGrabado(std::vector<std::string>& pasos) : pasos_(pasos) {}
  void Mostrar_Progreso(int modo, int maximo) override {
    pasos_.push_back("ventana " + std::to_string(modo) + " " + std::to_string(maximo));
  }
  void Avanzar() override { pasos_.push_back("+"); }
  void Completar() override { pasos_.push_back("lleno"); }

 private:
  std::vector<std::string>& pasos_;
};

// Replaces what the upgrade would show or wait for with recorders, and builds old tables for it.
// Crear_Tabla_Antigua and Filas work as a pair: the first notes in textos which field holds the
// row's text, the second reads that field back.
class EstructuraBd : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = fs::temp_directory_path() / ("nrv_estructura_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    carpeta = raiz / "datos";
    fs::create_directories(carpeta);
    fs::create_directories(raiz / "programa");
    // The program's path is set inside raiz, so folders worked out from it stay within what
    // TearDown deletes.
    Fijar_Ejecutable_Programa((raiz / "programa" / "TareasNRV").string());
    Fijar_Servicio_Avisos(&avisos);
    Crear_Progreso_Estructura = [this] { return std::make_unique<tProgresoGrabado>(pasos); };
    // The pause is noted, not slept: at 2000 ms a time, the eight rounds of the first test alone
    // would wait 16 seconds.
    Pausa_Estructura = [this](int ms) { pasos.push_back("pausa " + std::to_string(ms)); };
  }
  void TearDown() override {
    // The hooks capture this fixture and the message service points to one of its members, so all
    // are taken back before it is destroyed. The engine then lets go of its files before the
    // folder is removed.
    Crear_Progreso_Estructura = nullptr;
    Pausa_Estructura = nullptr;
    Fijar_Servicio_Avisos(nullptr);
    Fijar_Ejecutable_Programa("");
    korvex::components::ShutdownEngineComponents();
    fs::remove_all(raiz);
  }

  // Today's table `nombre` without the fields later than `version`, made
  // at that version, with three rows whose first text field says "Fila n".
  void Crear_Tabla_Antigua(const std::string& nombre, int version, bool conCamposPosteriores = false) {
    // A failed assertion here leaves only this helper; the test that called it goes on.
    const tTablaEsquema* esquema = Buscar_Tabla_Esquema(nombre);
    ASSERT_NE(esquema, nullptr);
    std::set<std::string> posteriores;
    // With conCamposPosteriores the table keeps today's fields under an old version number, which
    // is how a test makes the upgrade fail.
    if (!conCamposPosteriores) {
      for (const auto& [v, campos] : Campos_Por_Version().at(nombre)) {
        // Strictly later versions only: BdClientes at 3 keeps mNotasOT and fPrueba but loses
        // sCodCliente, fHojaCalc and the three fields of version 6.
        if (v > version) posteriores.insert(campos.begin(), campos.end());
      }
    }
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    std::string texto;
    for (const tCampoEsquema& campo : esquema->Campos) {
      if (posteriores.contains(campo.Nombre)) continue;
      tabla.FieldDefs().Add(campo.Nombre, campo.Tipo, campo.Tamano, false, campo.Defecto);
      // Takes the first text field with room for "Fila 1", six characters. A table without one
      // leaves texto empty, and its rows are then told apart by key.
      if (texto.empty() && campo.Tipo == platform::dataset::ftString && campo.Tamano >= 8) texto = campo.Nombre;
    }
    for (const tIndiceEsquema& indice : esquema->Indices) {
      // Version 2 of BdTareas added this index, not a field, so a table at version 1 must lack it
      // for the upgrade to have it to add.
      if (nombre == "BdTareas" && version < 2 && std::string(indice.Nombre) == "IndEquipo") continue;
      tabla.IndexDefs().Add(indice.Nombre, indice.Campos, indice.Opciones);
    }
    TKORVEXTable::TTableOptions opciones;
    opciones.LocaleID = LocaleBdPrograma;
    opciones.UserMajorVersion = static_cast<uint16_t>(version);
    tabla.CreateTable(opciones);
    tabla.Open();
    for (int i = 1; i <= 3; ++i) {
      tabla.Append();
      if (!texto.empty()) tabla.FieldByName(texto).SetAsString("Fila " + std::to_string(i));
      tabla.Post();
    }
    tabla.Close();
    textos[nombre] = texto;
  }

  std::vector<std::string> Filas(const std::string& nombre) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    tabla.Open();
    std::vector<std::string> filas;
    // Without a text field the line is made from IdRegistro, so the same "Fila 1" to "Fila 3" then
    // checks that the keys were kept.
    for (tabla.First(); !tabla.Eof(); tabla.Next())
      filas.push_back(textos[nombre].empty() ? "Fila " + tabla.FieldByName("IdRegistro").AsString()
                                             : tabla.FieldByName(textos[nombre]).AsString());
    return filas;
  }

  uint16_t Version(const std::string& nombre) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    return tabla.GetUserMajorVersion();
  }

  fs::path raiz, carpeta;
  prueba::tAvisosGrabados avisos;
  std::vector<std::string> pasos;
  std::map<std::string, std::string> textos;
};

TEST_F(EstructuraBd, EveryOlderVersionReachesTheCurrentOneWithItsRecords) {
  for (int edad = 1; edad <= 8; ++edad) {
    SCOPED_TRACE("version " + std::to_string(edad));
    // Every round starts from an empty folder; otherwise it would find the upgraded tables of the
    // round before.
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    pasos.clear();
    int viejas = 0;
    for (const auto& [nombre, versiones] : Campos_Por_Version()) {
      const int esperada = Buscar_Tabla_Esquema(nombre)->Version;
      // Capped at one below the current version, so that every table is behind in every round. A
      // table now at version 4 is made at 3 even when edad is 8.
      Crear_Tabla_Antigua(nombre, std::min(edad, esperada - 1));
      ++viejas;
    }
    const std::vector<std::string> fallidas = Cambiar_Estructura_Bds(carpeta.string(), false, true, {});
    EXPECT_TRUE(fallidas.empty());
    EXPECT_TRUE(avisos.avisos.empty());
    for (const auto& [nombre, versiones] : Campos_Por_Version()) {
      SCOPED_TRACE(nombre);
      const tTablaEsquema* esquema = Buscar_Tabla_Esquema(nombre);
      EXPECT_EQ(Version(nombre), esquema->Version);
      std::set<std::string> esperados;
      for (const tCampoEsquema& c : esquema->Campos) esperados.insert(c.Nombre);
      // Equal sets mean no field is missing and none is left over.
      EXPECT_EQ(Campos_Tabla(carpeta.string(), nombre), esperados);
      EXPECT_EQ(Filas(nombre), (std::vector<std::string>{"Fila 1", "Fila 2", "Fila 3"}));
    }
    ASSERT_FALSE(pasos.empty());
    // The window is opened with the number of tables to upgrade as its maximum, here one for each
    // table in Campos_Por_Version.
    EXPECT_EQ(pasos.front(), "ventana 1 " + std::to_string(viejas));
    EXPECT_EQ(pasos.back(), "pausa 2000");
    EXPECT_FALSE(fs::exists(Directorio_Temp()));
  }
  // Nothing older left: no window, no copy.
  pasos.clear();
  EXPECT_TRUE(Cambiar_Estructura_Bds(carpeta.string(), false, true, {}).empty());
  EXPECT_TRUE(pasos.empty());
}

TEST_F(EstructuraBd, AFailingTablePutsTheWholeFolderBackAndIsNamed) {
  Crear_Tabla_Antigua("BdTareas", 8);
  Crear_Tabla_Antigua("BdClientes", 3);
  // BdEquipos at version 2 that already holds the fields of later versions:
  // adding them again fails.
  Crear_Tabla_Antigua("BdEquipos", 2, true);
  // The bytes of every file by name. Comparing the two maps shows a changed file, a lost one and
  // one left behind.
  std::map<std::string, std::string> antes;
  for (const auto& e : fs::directory_iterator(carpeta)) antes[e.path().filename().string()] = Leer(e.path());

  const std::vector<std::string> fallidas = Cambiar_Estructura_Bds(carpeta.string(), false, true, {});

  // Only the table that failed is named, although the other two go back to their old versions with
  // it.
  EXPECT_EQ(fallidas, std::vector<std::string>{"BdEquipos"});
  ASSERT_EQ(avisos.avisos.size(), 1u);
  const std::string mensaje = avisos.avisos[0].Mensaje.toStdString();
  EXPECT_TRUE(mensaje.starts_with("Se ha producido un error al reestructurar las siguientes bases de "
                                  "datos:\r\rBdEquipos\r\rPor favor, contacte urgentemente con el autor:\r"))
      << mensaje;
  std::map<std::string, std::string> despues;
  for (const auto& e : fs::directory_iterator(carpeta)) despues[e.path().filename().string()] = Leer(e.path());
  EXPECT_EQ(despues, antes);
  EXPECT_EQ(Version("BdTareas"), 8);
  EXPECT_EQ(Version("BdClientes"), 3);
  EXPECT_FALSE(fs::exists(Directorio_Temp()));
}

// The upgrade killed at each step of its copy and swap: the next start
// finds every table at its old version or every one upgraded, with its rows.
TEST_F(EstructuraBd, AnUpgradeKilledAtAnyStepLeavesEveryTableOldOrEveryOneNew) {
  Crear_Tabla_Antigua("BdTareas", 8);
  Crear_Tabla_Antigua("BdClientes", 3);
  // Shut down before the copy and the forks, so the sample is taken from released files and a
  // child doesn't inherit an engine already in use.
  korvex::components::ShutdownEngineComponents();
  const fs::path muestra = raiz / "muestra";
  fs::copy(carpeta, muestra);
  const uint16_t nuevaTareas = Buscar_Tabla_Esquema("BdTareas")->Version;
  const uint16_t nuevaClientes = Buscar_Tabla_Esquema("BdClientes")->Version;
  bool terminado = false;
  int viejas = 0, nuevas = 0;
  // Each round kills the upgrade one step later. The loop ends with the first child that gets
  // through, and the limit of 200 keeps it from running on for ever, in which case terminado stays
  // false and the test fails.
  for (int n = 1; !terminado && n < 200; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    fs::remove_all(carpeta);
    fs::copy(muestra, carpeta);
    const pid_t hijo = ::fork();
    // The child counts the steps and kills itself at step n. SIGKILL can't be caught, so no
    // destructor or cleanup runs, as in a real kill. If it gets through it leaves by _exit, which
    // skips the parent's test teardown; code 3 means a table failed.
    if (hijo == 0) {
      int paso = 0;
      Paso_Cambio_Tablas = [&] {
        if (++paso == n) ::raise(SIGKILL);
      };
      korvex::components::GetDefaultSession().Open();
      ::_exit(Cambiar_Estructura_Bds(carpeta.string(), false, false, {}).empty() ? 0 : 3);
    }
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    // False when the signal ended the child, true when the upgrade had fewer than n steps.
    terminado = WIFEXITED(estado);
    if (terminado) {
      EXPECT_EQ(WEXITSTATUS(estado), 0);
    }
    // Stands for the next start of the program, which settles a change cut short. It has to come
    // before the versions are read, since until then the folder may hold a half-done swap.
    Completar_Cambio_Tablas(carpeta.string());
    EXPECT_FALSE(fs::exists(carpeta / kCarpetaCambio));
    const uint16_t tareas = Version("BdTareas"), clientes = Version("BdClientes");
    // One table old and the other new is the state that must not come about.
    EXPECT_TRUE((tareas == 8 && clientes == 3) || (tareas == nuevaTareas && clientes == nuevaClientes))
        << tareas << " " << clientes;
    viejas += tareas == 8;
    nuevas += tareas == nuevaTareas;
    EXPECT_EQ(Filas("BdTareas"), (std::vector<std::string>{"Fila 1", "Fila 2", "Fila 3"}));
    // The next round deletes the folder and forks again, so the engine opened for these checks
    // must be gone.
    korvex::components::ShutdownEngineComponents();
  }
  EXPECT_TRUE(terminado);
  // Kills must land on both sides of the point where the new tables take over. The child that
  // finishes adds one to nuevas by itself, so more than one needs at least one killed upgrade that
  // still ended up new.
  EXPECT_GT(viejas, 1);
  EXPECT_GT(nuevas, 1);
}

TEST_F(EstructuraBd, OldPeriodicTasksGetTheirRuleText) {
  // Version 4 is the last one without mRecurrencia, MinTime and MaxTime, so the upgrade has to
  // work them out from the old period fields.
  Crear_Tabla_Antigua("BdTareas", 4);
  {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName("BdTareas");
    tabla.Open();
    struct Fila {
      int Tipo, Estado, Unidad, Periodo;
    };
    int dia = 0;
    tabla.First();
    // Units 0, 1 and 2 become DAILY, WEEKLY and MONTHLY. A period of 1 writes no INTERVAL, and
    // Estado 2 is the finished task whose rule goes to mRecurrenciaBk.
    for (const Fila f : {Fila{1, 0, 2, 3}, Fila{1, 1, 0, 1}, Fila{1, 2, 1, 2}}) {
      tabla.Edit();
      tabla.FieldByName("Tipo").SetAsInteger(f.Tipo);
      tabla.FieldByName("Estado").SetAsInteger(f.Estado);
      tabla.FieldByName("UnidadPeriodo").SetAsInteger(f.Unidad);
      tabla.FieldByName("Periodo").SetAsInteger(f.Periodo);
      // The day number carries the time as its fraction: .375 is 9:00 and .5 is 12:00. Both are
      // exact in binary, so the checks below can compare with equality.
      tabla.FieldByName("FechaIniActual").SetAsDateTime(45000.375 + dia);
      tabla.FieldByName("FechaFinActual").SetAsDateTime(45000.5 + dia);
      tabla.Post();
      tabla.Next();
      ++dia;
    }
  }
  EXPECT_TRUE(Cambiar_Estructura_Bds(carpeta.string(), false, true, {}).empty());
  TKORVEXTable tabla;
  tabla.SetDatabaseName(carpeta.string());
  tabla.SetTableName("BdTareas");
  tabla.Open();
  tabla.First();
  EXPECT_EQ(tabla.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=MONTHLY;INTERVAL=3");
  EXPECT_EQ(tabla.FieldByName("MinTime").AsDateTime(), 45000.375);
  EXPECT_GT(tabla.FieldByName("MaxTime").AsDateTime(), 45000.5 + 300);  // ten years of occurrences
  tabla.Next();
  EXPECT_EQ(tabla.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=DAILY");
  tabla.Next();
  // A finished task keeps its rule aside and spans its own dates.
  EXPECT_EQ(tabla.FieldByName("mRecurrencia").AsString(), "");
  EXPECT_EQ(tabla.FieldByName("mRecurrenciaBk").AsString(), "RRULE:FREQ=WEEKLY;INTERVAL=2");
  // The third row has dia at 2, so its own end is 45000.5 + 2.
  EXPECT_EQ(tabla.FieldByName("MaxTime").AsDateTime(), 45002.5);
  // The first argument is the unit; one outside the known units gives no rule at all.
  EXPECT_EQ(Regla_Periodo_Antiguo(4, 2), "");
}

TEST_F(EstructuraBd, OldEngineFormatsAndOtherLocalesAreConverted) {
  using korvex::testing::TOldTableWriter;
  // BdFiestas: today's format, traditional Spanish sort.
  {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName("BdFiestas");
    tabla.FieldDefs().Add("Fiesta", platform::dataset::ftString, 50);
    TKORVEXTable::TTableOptions opciones;
    opciones.LocaleID = 0x040A;
    tabla.CreateTable(opciones);
  }
  // BdPaises: an older engine format.
  TOldTableWriter viejo;
  viejo.Version = 4;
  // Agrees with the two records written below.
  viejo.LastRecordId = 2;
  viejo.Language = 0x040A;
  korvex::TFieldDefinition campo;
  campo.DataType = korvex::dtString;
  campo.Size = 25;
  // The engine's own function works out the stored width of a 25-character text. The field entry
  // and the padding of both records use that one value, since the reader finds fields by their
  // width.
  korvex::SetFieldPhysicalSize(campo);
  viejo.Fields = {{1, "Pais", korvex::dtString, 0, 25, 0, {}, static_cast<uint8_t>(campo.PhysicalSize)}};
  viejo.Indexes = {{"", true, {1}}};
  viejo.Records = {{TOldTableWriter::Text("Chile", campo.PhysicalSize)},
                   {TOldTableWriter::Text("Peru", campo.PhysicalSize)}};
  viejo.Write(carpeta / "BdPaises.dat", carpeta / "BdPaises.idx");
  // Makes sure the file really starts in the old format; otherwise the conversion below would
  // prove nothing.
  ASSERT_EQ(Formato_Fichero_Tabla((carpeta / "BdPaises.dat").string()), 4);

  EXPECT_TRUE(Cambiar_Version_Interna_Bds(carpeta.string(), false, {}));

  EXPECT_EQ(Formato_Fichero_Tabla((carpeta / "BdPaises.dat").string()), korvex::kTableFormatVersion);
  for (const char* nombre : {"BdFiestas", "BdPaises"}) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    // Both tables started with 0x040A and end with the system's default, so the table in the old
    // format had its locale changed as well.
    EXPECT_EQ(tabla.GetLocaleID(), Idioma_Sistema_Defecto()) << nombre;
  }
  // This table wasn't made by Crear_Tabla_Antigua, so Filas has to be told its text field; it
  // would otherwise look for IdRegistro, which the table lacks.
  textos["BdPaises"] = "Pais";
  EXPECT_EQ(Filas("BdPaises"), (std::vector<std::string>{"Chile", "Peru"}));
  // The window's mode is 0 for this conversion, against 1 for the structure upgrade, and 2 is the
  // number of tables.
  EXPECT_EQ(pasos.front(), "ventana 0 2");
  // Nothing left to do the second time.
  pasos.clear();
  // The result tells whether anything was converted, not whether the call succeeded.
  EXPECT_FALSE(Cambiar_Version_Interna_Bds(carpeta.string(), false, {}));
  EXPECT_TRUE(pasos.empty());
}

TEST_F(EstructuraBd, TheBackupIsOfferedOnceEvenForSeveralUpgrades) {
  Crear_Tabla_Antigua("BdProyectos", 2);
  Crear_Tabla_Antigua("BdTrabajos", 2);
  int copias = 0;
  // The recorder will answer yes to the question, so the copy callback is run.
  avisos.respuesta = true;
  EXPECT_TRUE(Cambiar_Estructura_Bds(carpeta.string(), true, true, [&] { ++copias; }).empty());
  // Two tables, each several versions behind, still lead to one question and one copy.
  EXPECT_EQ(copias, 1);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), kPreguntaCopiaEstructura);
}

}  // namespace
}  // namespace nrv
