// The program database made by the schema builder: every table reads back as
// declared, verifies clean, holds the rows the first run needs, and a second
// run completes a half-made folder without touching what is there.
#include "data/esquema_bd.h"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXTable;

// Gives each test a folder of its own under the system's temporary one. SetUp only clears the
// path; the folder is made by the builder, and a test calls Abrir once there are tables to read.
class EsquemaBd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs going on at the same time apart.
    carpeta = fs::temp_directory_path() / ("nrv_esquema_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
  }
  void TearDown() override {
    // The order matters: the database is closed and the engine shut down before the files are
    // deleted. base is still null when a test stops before Abrir.
    if (base) base->Close();
    korvex::components::ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  // Registers the folder under the name "Programa", by which every table object in these tests
  // finds it.
  void Abrir() {
    base = new TKORVEXDatabase(&korvex::components::GetDefaultSession());
    base->SetDatabaseName("Programa");
    base->SetDirectoryName(carpeta.string());
    base->Open();
  }
  // Needs Abrir to have run in the test. The keys go into a set, so its size counts different
  // keys, not rows.
  std::set<int64_t> Claves(const char* tabla, const char* clave = "IdRegistro") {
    TKORVEXTable t;
    t.SetDatabaseName("Programa");
    t.SetTableName(tabla);
    t.Open();
    std::set<int64_t> claves;
    for (t.First(); !t.Eof(); t.Next()) claves.insert(t.FieldByName(clave).AsInteger());
    return claves;
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
};

TEST_F(EsquemaBd, EveryTableReadsBackAsDeclaredAndVerifiesClean) {
  // The true also makes the shared database's tables, which the loop over the whole schema
  // expects; the default leaves them out.
  Crear_Base_Datos_Programa(carpeta.string(), true);
  Abrir();
  for (const tTablaEsquema& esperada : Esquema_Bd_Programa()) {
    SCOPED_TRACE(esperada.Nombre);
    TKORVEXTable t;
    t.SetDatabaseName("Programa");
    t.SetTableName(esperada.Nombre);
    ASSERT_TRUE(t.TableExists());
    EXPECT_EQ(t.GetUserMajorVersion(), esperada.Version);
    EXPECT_EQ(t.GetLocaleID(), LocaleBdPrograma);
    t.FieldDefs().Update();
    // A hard stop, because the loop below uses the same index into both lists.
    ASSERT_EQ(t.FieldDefs().Count(), static_cast<int>(esperada.Campos.size()));
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      const tCampoEsquema& campo = esperada.Campos[static_cast<size_t>(i)];
      SCOPED_TRACE(campo.Nombre);
      EXPECT_EQ(t.FieldDefs().Items(i).Name, campo.Nombre);
      EXPECT_EQ(t.FieldDefs().Items(i).DataType(), campo.Tipo);
      // Only text fields have their size compared.
      if (campo.Tipo == ftString) {
        EXPECT_EQ(t.FieldDefs().Items(i).Size(), campo.Tamano);
      }
      EXPECT_EQ(t.FieldDefs().Items(i).DefaultValue, campo.Defecto);
    }
    t.IndexDefs().Update();
    // A table declared without indexes gets the engine's own primary one.
    if (!esperada.Indices.empty()) {
      ASSERT_EQ(t.IndexDefs().Count(), static_cast<int>(esperada.Indices.size()));
    }
    for (const tIndiceEsquema& indice : esperada.Indices) {
      SCOPED_TRACE(indice.Campos);
      bool hallado = false;
      for (int i = 0; i < t.IndexDefs().Count(); ++i) {
        const auto& leido = t.IndexDefs().Items(i);
        // Fields are compared by position but indexes by name, so the engine may list indexes in
        // another order. hallado catches one that is missing, which the loop alone would pass
        // over.
        if (leido.Name != indice.Nombre) continue;
        hallado = true;
        EXPECT_EQ(leido.Fields(), indice.Campos);
        // Other option bits the engine may report are masked out.
        EXPECT_EQ(leido.Options() & (ixPrimary | ixUnique | ixCaseInsensitive), indice.Opciones);
      }
      EXPECT_TRUE(hallado);
    }
    EXPECT_TRUE(t.RepairTable());
  }
}

TEST_F(EsquemaBd, FirstRowsHoldTheKeysTheDemonstrationTasksReferTo) {
  Crear_Base_Datos_Programa(carpeta.string());
  Abrir();
  // Checks for a subset, so further rows in a table do no harm.
  const auto contiene = [](const std::set<int64_t>& claves, std::initializer_list<int64_t> buscadas) {
    for (int64_t clave : buscadas) {
      if (!claves.count(clave)) return false;
    }
    return true;
  };
  EXPECT_TRUE(contiene(Claves("BdEquipos"), {2, 3, 4}));
  EXPECT_TRUE(contiene(Claves("BdProyectos"), {7, 8}));
  EXPECT_TRUE(contiene(Claves("BdClientes"), {2, 4}));
  EXPECT_TRUE(contiene(Claves("BdTrabajos"), {1, 3, 4, 5}));
  EXPECT_TRUE(contiene(Claves("BdEventosImg"), {6, 9, 12, 17, 21, 25}));
  EXPECT_EQ(Claves("BdParam").size(), 1u);
  EXPECT_TRUE(Claves("BdTareas").empty());

  TKORVEXTable paises;
  paises.SetDatabaseName("Programa");
  paises.SetTableName("BdPaises");
  paises.Open();
  paises.First();
  // The ñ is outside ASCII, so this also shows that such text survives being written and read.
  EXPECT_EQ(paises.FieldByName("Pais").AsString(), "España");
  // The shared database's own tables are left out of a local one.
  EXPECT_FALSE(fs::exists(carpeta / "BdRedUsuarios.dat"));
}

TEST_F(EsquemaBd, ASecondRunCompletesMissingTablesAndNeverOverwrites) {
  Crear_Base_Datos_Programa(carpeta.string());
  EXPECT_TRUE(Existe_Base_Datos_Programa(carpeta.string()));
  // With no table missing, a second run throws instead of quietly doing nothing.
  EXPECT_THROW(Crear_Base_Datos_Programa(carpeta.string()), std::exception);

  // A folder left with some tables (a run killed half-way): the rest is made,
  // the tables there keep their rows.
  for (const char* extension : {".dat", ".idx", ".blb"}) fs::remove(carpeta / (std::string("BdPaises") + extension));
  Abrir();
  {
    TKORVEXTable equipos;
    equipos.SetDatabaseName("Programa");
    equipos.SetTableName("BdEquipos");
    equipos.Open();
    // The four first rows plus this one make the 5 keys expected below; a rebuilt BdEquipos would
    // be back at 4. The key itself is not set here.
    equipos.Append();
    equipos.FieldByName("sNombre").SetAsString("Nuevo");
    equipos.Post();
  }
  // Closed so that the second run doesn't meet its tables held open by the test.
  base->Close();
  Crear_Base_Datos_Programa(carpeta.string());
  EXPECT_EQ(Claves("BdEquipos").size(), 5u);
  EXPECT_FALSE(Claves("BdPaises").empty());
  EXPECT_FALSE(fs::exists(carpeta / ".nueva_bd"));
}

TEST(EsquemaBdNombres, TableNamesAreFoundWhateverTheCaseOfTheirExtension) {
  struct Caso {
    const char* nombre;
    const char* tabla;  // nullptr: none
  };
  // The name's own case is ignored as well, and the result carries the schema's spelling. Only the
  // .dat extension is taken off: "BdTareas.idx" finds nothing, and ".dat" leaves no name to look
  // for.
  const Caso casos[] = {{"BdHistorial", "BdHistorial"},         {"BdHistorial.dat", "BdHistorial"},
                        {"BdHistorialGrupos.DAT", "BdHistorialGrupos"}, {"bdtareas.Dat", "BdTareas"},
                        {"BdTareas.idx", nullptr},              {"BdNada", nullptr},
                        {".dat", nullptr}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const tTablaEsquema* tabla = Buscar_Tabla_Esquema(caso.nombre);
    if (!caso.tabla) {
      EXPECT_EQ(tabla, nullptr);
    } else {
      ASSERT_NE(tabla, nullptr);
      EXPECT_STREQ(tabla->Nombre, caso.tabla);
    }
  }
}

}  // namespace
}  // namespace nrv
