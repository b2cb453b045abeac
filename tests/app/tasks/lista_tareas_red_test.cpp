// The task list in the multi-user edition, against the real server
// program: a post through the browse query advances the shared change
// stamp that the other programs poll, and a stamp that cannot be written
// is shown to the user.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/conexion_red.h"
#include "app/tasks/presentador_tareas.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/error_handler.h"
#include "tests/app/red_prueba.h"
#include "tests/data/servidor_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;

#ifdef KORVEX_SERVER_PROGRAM

class ListaTareasRed : public prueba::ConexionConServidor {
 protected:
  ListaTareasRed() : ConexionConServidor("nrv_lista_red_") {}
};

class VistaMuda : public iVistaTareas {
 public:
  void Mostrar_Pagina_Info(int) override {}
  int Altura_Info() override { return 0; }
  void Fijar_Altura_Info(int) override {}
  void Enfocar_Rejilla() override {}
  void Conectar_Vistas(bool, bool) override {}
  void Mostrar_Contador(int) override {}
  void Mostrar_Registro(bool) override {}
  void Arrancar_Temporizador(int) override {}
  void Parar_Temporizador() override {}
  void Cargar_Pagina_Lenta(int, std::optional<int32_t>) override {}
  void Vaciar_Hoja() override {}
};

double Sello(TKORVEXSession& sesion) {
  TKORVEXTable config;
  config.SetSessionName(sesion.SessionName());
  config.SetDatabaseName(kBaseDatosServidor);
  config.SetTableName("BdRedConfig");
  config.Open();
  return config.FieldByName("FechaModifTarea").AsDateTime();
}

TEST_F(ListaTareasRed, APostThroughTheListAdvancesTheChangeStampAndAFailedStampIsShown) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa()) << testing::PrintToString(Textos());
  VistaMuda vista;
  tServiciosTareas s;
  s.Grabar_Fecha_Modif = [this] { modulo->Grabar_Fecha_Modif_Tareas(); };
  TPresentadorTareas lista(vista, *modulo->QryTareas, modulo->TblHistorial, s);

  // A second program, as "luis", reads the stamp the way the polling does.
  TKORVEXSession otra;
  Conectar_Otra(otra);
  const double antes = Sello(otra);

  auto& tareas = *modulo->QryTareas;
  tareas.Append();
  tareas.FieldByName("Descripcion").SetAsString("Tarea nueva");
  tareas.Post();
  const double despues = Sello(otra);
  EXPECT_GT(despues, antes);
  EXPECT_EQ(modulo->FechaModifTareaLeida, despues);
  EXPECT_TRUE(Textos().empty());

  // The stamp cannot be written (its table is gone): the post goes on and
  // the user is told.
  modulo->TblRedConfig->Close();
  tareas.Edit();
  tareas.FieldByName("Descripcion").SetAsString("Tarea cambiada");
  tareas.Post();
  EXPECT_EQ(tareas.FieldByName("Descripcion").AsString(), "Tarea cambiada");
  const std::vector<std::string> textos = Textos();
  ASSERT_EQ(textos.size(), 1u);
  EXPECT_EQ(textos[0].rfind("Error al grabar fecha de Tareas en red: ", 0), 0u) << textos[0];
  EXPECT_NE(log.find("Error al grabar fecha de Tareas en red"), std::string::npos);
  otra.Close();
}

#endif

}  // namespace
}  // namespace nrv
