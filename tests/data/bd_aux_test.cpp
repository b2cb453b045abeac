// The auxiliary tables: the keys a table numbers itself are the engine's;
// a computed key starts at 1 in both key fields and two processes adding
// rows at once never take the same one; the actions follow the edition and
// the user's rights.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "data/bd_aux.h"
#include "data/esquema_bd.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;

// Each fixture test gets its own folder holding two empty tables, built field by field and index
// by index from the program's schema, so the key rules run against the real table layout. Rows go
// in through Anadir_Fila_Bd_Aux, and the keys are then read back from the table or taken from its
// return value. The fork test repeats this from two child processes sharing the folder. The last
// test needs no table: it feeds facts to Acciones_Bd_Aux and compares the permitted actions.
class BdAux : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = fs::temp_directory_path() / ("nrv_bdaux_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    for (const char* nombre : {"BdHistorialGrupos", "BdPaises"}) {
      const tTablaEsquema* esquema = Buscar_Tabla_Esquema(nombre);
      TKORVEXTable tabla;
      tabla.SetDatabaseName(carpeta.string());
      tabla.SetTableName(nombre);
      for (const tCampoEsquema& c : esquema->Campos) tabla.FieldDefs().Add(c.Nombre, c.Tipo, c.Tamano, false, c.Defecto);
      for (const tIndiceEsquema& i : esquema->Indices) tabla.IndexDefs().Add(i.Nombre, i.Campos, i.Opciones);
      tabla.CreateTable({});
    }
  }
  void TearDown() override {
    // The engine goes down before the folder is deleted, so it is not left working on files that
    // have vanished.
    korvex::components::ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  void Abrir(TKORVEXTable& tabla, const char* nombre) {
    tabla.SetDatabaseName(carpeta.string());
    tabla.SetTableName(nombre);
    tabla.Open();
  }
  fs::path carpeta;
};

TEST_F(BdAux, ComputedKeysStartAtOneAndFollowEachOtherAutoIncrementOnesAreTheEngines) {
  TKORVEXTable grupos;
  Abrir(grupos, "BdHistorialGrupos");
  const std::optional<tClaveBdAux> clave = Clave_Bd_Aux(grupos);
  ASSERT_TRUE(clave);
  EXPECT_EQ(clave->Campo, "IdGrupo");
  EXPECT_EQ(clave->Anterior, "IdGrupoAnt");
  EXPECT_EQ(Anadir_Fila_Bd_Aux(grupos, "Grupo", "Llamadas"), 1);
  EXPECT_EQ(Anadir_Fila_Bd_Aux(grupos, "Grupo", "Visitas"), 2);
  // No Locate comes first: the table must still stand on the row just added.
  EXPECT_EQ(grupos.FieldByName("IdGrupoAnt").AsInteger(), 2);

  TKORVEXTable paises;
  Abrir(paises, "BdPaises");
  EXPECT_FALSE(Clave_Bd_Aux(paises));
  const int64_t primero = Anadir_Fila_Bd_Aux(paises, "Pais", "España");
  // The engine picks the first number, so only the step between two rows is checked.
  EXPECT_EQ(Anadir_Fila_Bd_Aux(paises, "Pais", "Francia"), primero + 1);
}

TEST_F(BdAux, TwoProcessesAddingAtOnceNeverTakeTheSameKey) {
  // The engine is shut down before fork so that the children do not inherit its live state; each
  // starts its own by opening the table.
  korvex::components::ShutdownEngineComponents();
  constexpr int kPorProceso = 25;
  pid_t hijos[2];
  for (int p = 0; p < 2; ++p) {
    hijos[p] = ::fork();
    if (hijos[p] == 0) {
      int codigo = 0;
      try {
        TKORVEXTable grupos;
        Abrir(grupos, "BdHistorialGrupos");
        for (int i = 0; i < kPorProceso; ++i)
          Anadir_Fila_Bd_Aux(grupos, "Grupo", "P" + std::to_string(p) + " " + std::to_string(i));
        grupos.Close();
      } catch (...) {
        // An exception must not climb into the child's copy of the test runner. It becomes exit
        // code 3, which the parent reports as a failure.
        codigo = 3;
      }
      ::_exit(codigo);
    }
  }
  for (pid_t hijo : hijos) {
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
  }
  TKORVEXTable grupos;
  Abrir(grupos, "BdHistorialGrupos");
  std::set<int64_t> claves;
  int filas = 0;
  for (grupos.First(); !grupos.Eof(); grupos.Next()) {
    ++filas;
    claves.insert(grupos.FieldByName("IdGrupo").AsInteger());
    EXPECT_EQ(grupos.FieldByName("IdGrupoAnt").AsInteger(), grupos.FieldByName("IdGrupo").AsInteger());
  }
  EXPECT_EQ(filas, 2 * kPorProceso);
  EXPECT_EQ(claves.size(), static_cast<size_t>(2 * kPorProceso));
  // With 50 rows and 50 distinct keys, a highest key of 50 also shows that numbering from 1 left
  // no gaps.
  EXPECT_EQ(*claves.rbegin(), 2 * kPorProceso);
}

TEST(BdAuxReglas, ActionsFollowTheEditionAndTheRights) {
  struct tCaso {
    tHechosBdAux hechos;
    bool anadir, editar, eliminar;
  };
  // When the first fact is false the rights mask is ignored: 0 still allows adding. When it is
  // true, bit 2 is required for everything, 4 allows adding, and 8 with 16 allow editing and
  // deleting. The last fact must hold for editing or deleting in both modes.
  const tCaso casos[] = {
      {{false, false, 0, false}, true, false, false},
      {{false, false, 0, true}, true, true, true},
      {{true, false, 0xFFFF, true}, false, false, false},     // no live session
      {{true, true, 4 | 8 | 16, true}, false, false, false},  // without the auxiliary-tables right
      {{true, true, 2 | 4, true}, true, false, false},
      {{true, true, 2 | 8 | 16, true}, false, true, true},
      {{true, true, 2 | 8 | 16, false}, false, false, false},
  };
  for (const tCaso& c : casos) {
    const tAccionesBdAux a = Acciones_Bd_Aux(c.hechos);
    EXPECT_EQ(a.Anadir, c.anadir);
    EXPECT_EQ(a.Editar, c.editar);
    EXPECT_EQ(a.Eliminar, c.eliminar);
  }
  EXPECT_EQ(Nombres_Bd_Aux("BdPaises").Singular, "País");
  // The table name is matched without regard to case.
  EXPECT_EQ(Nombres_Bd_Aux("bdhistorialgrupos").Plural, "Grupos de historial");
  EXPECT_EQ(Nombres_Bd_Aux("BdOtra").Campo, "Error");
}

}  // namespace
}  // namespace nrv
