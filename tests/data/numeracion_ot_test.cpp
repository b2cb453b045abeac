// Work-order numbering: the rules of both modes, recording on the BdParam
// row (only the expected number, retries through the clock, the user told
// when it fails) and two programs numbering at once.
#include "data/numeracion_ot.h"

#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "tests/data/modulo_prueba.h"
#include "platform/os/clock.h"
#include "tests/support/test_tools.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;

TEST(CalcularSiguienteNumOT, BothModes) {
  struct Caso {
    const char* ultimo;
    bool automatico, propio;
    int anio;
    const char* siguiente;
  } casos[] = {
      {"2023/17", true, true, 2024, "2024/1"},
      {"2023/17", true, true, 2023, "2023/18"},
      {" 2023/17 ", true, true, 2023, "2023/18"},
      {"", true, true, 2024, "2024/1"},
      {"OT-5", true, true, 2024, "2024/1"},
      {"2024/x", true, true, 2024, "2024/1"},
      {"/5", true, true, 2024, "2024/1"},
      {"OT-0099", true, false, 2024, "OT-100"},
      {"A", true, false, 2024, "A/1"},
      {"A/", true, false, 2024, "A/1"},
      {"", true, false, 2024, "1"},
      {"0009", true, false, 2024, "10"},
      {"2023/17", true, false, 2024, "2023/18"},
      {"X99999999999999999999", true, false, 2024, "X99999999999999999999/1"},
      {"2023/17", false, true, 2024, ""},
      {"OT-1", false, false, 2024, ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Calcular_Siguiente_Num_OT(c.ultimo, c.automatico, c.propio, c.anio), c.siguiente)
        << c.ultimo << " auto " << c.automatico << " propio " << c.propio << " year " << c.anio;
}

// Sleeps and timed waits take no real time and move the monotonic clock on,
// so the engine's lock waits and the retries end at once; Dormido tells what
// the sleeps asked for.
class tRelojInstantaneo {
 public:
  tRelojInstantaneo() : calls_(Llamadas()) {}
  std::chrono::nanoseconds Dormido() const { return dormido_; }

 private:
  platform::os::ClockCalls Llamadas() {
    platform::os::ClockCalls calls = platform::os::SystemClockCalls();
    const auto inicio = calls.now();
    calls.now = [this, inicio] { return inicio + avance_; };
    calls.sleepFor = [this](std::chrono::nanoseconds duracion) {
      if (duracion <= std::chrono::nanoseconds::zero()) return;
      dormido_ += duracion;
      avance_ += duracion;
    };
    // A timed wait (a lock's, woken by its release) that nobody ends within
    // a millisecond of real time ends at its deadline, which the clock
    // reaches at once.
    calls.waitUntil = [this, inicio](std::condition_variable& cambio, std::unique_lock<std::mutex>& cerrojo,
                                     platform::os::MonotonicTime limite, const std::function<bool()>& hecho) {
      if (hecho()) return true;
      cambio.wait_for(cerrojo, std::chrono::milliseconds(1));
      if (hecho()) return true;
      if (limite > inicio + avance_) avance_ = limite - inicio;
      return hecho();
    };
    return calls;
  }
  std::chrono::nanoseconds dormido_{0}, avance_{0};
  platform::os::ScopedClockCalls calls_;
};

class NumeracionOT : public prueba::ModuloConBaseDatos {
 protected:
  NumeracionOT() : ModuloConBaseDatos("nrv_numot") {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    modulo->TblParam->Open();
  }
  void Fijar_Fila(const std::string& ultimo, bool automatico, bool propio) {
    auto& param = *modulo->TblParam;
    param.Edit();
    param.FieldByName("sUltNumOT").SetAsString(ultimo);
    param.FieldByName("fNumOTAuto").SetAsBoolean(automatico);
    param.FieldByName("fNumOTAutoPropio").SetAsBoolean(propio);
    param.Post();
  }
  std::string Ultimo() {
    modulo->TblParam->Refresh();
    return modulo->TblParam->FieldByName("sUltNumOT").AsString();
  }
};

TEST_F(NumeracionOT, RecordsOnlyTheExpectedNumber) {
  Fijar_Fila("OT-0099", true, false);
  std::string numero;
  modulo->Siguiente_Num_OT(numero);
  EXPECT_EQ(numero, "OT-100");
  // A number typed by the user is saved with the task, not as the last one.
  EXPECT_TRUE(modulo->Grabar_Ultimo_Num_OT("OT-555"));
  EXPECT_EQ(Ultimo(), "OT-0099");
  EXPECT_TRUE(modulo->Grabar_Ultimo_Num_OT("ot-100"));
  EXPECT_EQ(Ultimo(), "ot-100");
  EXPECT_TRUE(modulo->Grabar_Ultimo_Num_OT("  "));
  EXPECT_EQ(Ultimo(), "ot-100");
  // Numbering off: whatever is given becomes the last number.
  Fijar_Fila("OT-7", false, false);
  modulo->Siguiente_Num_OT(numero);
  EXPECT_EQ(numero, "");
  EXPECT_TRUE(modulo->Grabar_Ultimo_Num_OT("libre"));
  EXPECT_EQ(Ultimo(), "libre");
  EXPECT_TRUE(avisos.avisos.empty());
}

TEST_F(NumeracionOT, ANumberThatCannotBeRecordedIsReported) {
  Fijar_Fila("7", true, false);
  // Another program holds the row.
  TKORVEXSession otraSesion;
  otraSesion.SetSessionName("OtraSesion");
  TKORVEXDatabase otraBase(&otraSesion);
  otraBase.SetSessionName("OtraSesion");
  otraBase.SetDatabaseName("OtraBase");
  otraBase.SetDirectoryName(carpeta.string());
  TKORVEXTable otra;
  otra.SetSessionName("OtraSesion");
  otra.SetDatabaseName("OtraBase");
  otra.SetTableName("BdParam");
  otra.Open();
  otra.Edit();

  // The user declines each offer to try the locked row again.
  avisos.respuesta = false;
  tRelojInstantaneo reloj;
  EXPECT_FALSE(modulo->Grabar_Ultimo_Num_OT("8"));
  EXPECT_GE(reloj.Dormido(), std::chrono::milliseconds(800));
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_NE(avisos.avisos.back().Mensaje.indexOf("\"8\""), -1);
  avisos.respuesta = true;
  EXPECT_EQ(modulo->TblParam->State(), platform::dataset::dsBrowse);

  otra.Cancel();
  otra.Close();
  EXPECT_TRUE(modulo->Grabar_Ultimo_Num_OT("8"));
  EXPECT_EQ(Ultimo(), "8");
}

TEST_F(NumeracionOT, StampingTheTasksNeedsARemoteSession) {
  modulo->TblRedConfig->Open();
  modulo->FechaModifTareaLeida = 0;
  modulo->Grabar_Fecha_Modif_Tareas();
  EXPECT_EQ(modulo->FechaModifTareaLeida, 0);
  EXPECT_TRUE(modulo->TblRedConfig->FieldByName("FechaModifTarea").IsNull());
}

TEST_F(NumeracionOT, TwoProgramsNeverTakeTheSameNumber) {
  Fijar_Fila("", true, false);
  modulo->TblParam->Close();
  constexpr int kCuenta = 40;
  auto lanzar = [&] {
    return std::async(std::launch::async, [&] {
      return testing_support::RunTestTool("numeracion_ot_peer", {carpeta.string(), std::to_string(kCuenta)});
    });
  };
  auto a = lanzar(), b = lanzar();
  std::set<int> numeros;
  for (auto* ejecucion : {&a, &b}) {
    const testing_support::ToolRun run = ejecucion->get();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream lineas(run.Output);
    std::string numero, estado;
    int leidos = 0;
    while (lineas >> numero >> estado) {
      EXPECT_EQ(estado, "ok") << numero;
      EXPECT_TRUE(numeros.insert(std::stoi(numero)).second) << "twice: " << numero;
      ++leidos;
    }
    EXPECT_EQ(leidos, kCuenta);
  }
  // None lost: 1 to 2 * kCuenta, the last one recorded.
  ASSERT_EQ(numeros.size(), 2u * kCuenta);
  EXPECT_EQ(*numeros.begin(), 1);
  EXPECT_EQ(*numeros.rbegin(), 2 * kCuenta);
  modulo->TblParam->Open();
  EXPECT_EQ(Ultimo(), std::to_string(2 * kCuenta));
}

}  // namespace
}  // namespace nrv
