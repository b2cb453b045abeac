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
#include "tests/data/servidor_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;

#ifdef KORVEX_SERVER_PROGRAM

class ListaTareasRed : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = fs::temp_directory_path() / ("nrv_lista_red_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta / "programa");
    std::ofstream(carpeta / "programa" / "Instalacion.ini") << "[Instalacion]\nMultiusuario=1\n";
    Fijar_Ejecutable_Programa((carpeta / "programa" / "TareasNRV").string());
    servidor = std::make_unique<prueba::tServidorPrueba>(carpeta / "servidor");
    servidor->Anadir_Usuario("ana", 1);
    servidor->Anadir_Usuario("luis", 1);
    servidor->Anadir_Usuario("sinequipo", 999);
    servidor->Anadir_Usuario("lejos", 1, "010.000.000.009");
    servidor->Fijar_Versiones("6.60", "6.00");
    servidor->Arrancar();

    Fijar_Servicio_Avisos(&avisos);
    Excepcion_Global().Avisos = &avisos;
    Excepcion_Global().Servicios.Anadir = [this](const QString&, const QByteArray& bytes) {
      log += bytes.toStdString();
      return true;
    };
    modulo = std::make_unique<TFormModuloDatos>();
    FormModuloDatos = modulo.get();
    configuracion = std::make_unique<tConfiguracion>((carpeta / "programa" / "config.cfg").string());
    trConfig& c = configuracion->Registro();
    c.Fijar(cfg::ServidorPuerto, servidor->puerto);
    c.Fijar(cfg::ServidorIP, "127.000.000.001");
    c.Fijar(cfg::RefrescarTareasRed, true);
    c.Fijar(cfg::NumSegRefrescoTareas, 10);

    enlace.Habilitar_Ventana = [this](bool h) { sucesos.push_back(h ? "ventana on" : "ventana off"); };
    enlace.Temporizador = [this](int ms) { temporizador = ms; };
    enlace.Refrescar_Tareas = [this] { sucesos.push_back("refrescar"); };
    enlace.Estado_Conexion = [this](bool c) { sucesos.push_back(c ? "conectado" : "desconectado"); };
    enlace.Vistas_Preparadas = [] { return true; };
    enlace.Postar = [this](int m) { mensajes.push_back(m); };
    servicios.Direccion_Local = [] { return std::string("127.000.000.001"); };
    servicios.Version_Programa = "6.70";
    servicios.Hoy = [] { return 46000.0; };
    // The dialog as the user fills it in: the typed user, password "clave".
    servicios.Dialogo = [this](TKORVEXSession& sesion, bool, bool, trDatosConexion& datos, bool primera, bool) {
      ++dialogos;
      if (usuario.empty()) return false;
      trDatosConexion tecleados = datos;
      tecleados.Usuario = usuario;
      tecleados.Clave = "clave";
      tConexionServidor dialogo(sesion, false, true, tecleados, primera, false);
      dialogo.Mostrar();
      if (!dialogo.Conectar()) return false;
      datos = dialogo.Datos();
      return true;
    };
    red = std::make_unique<tConexionRed>(*modulo, *configuracion, enlace, servicios);
    Excepcion_Global().Filtro = [this](const std::exception& e) { return red->Filtrar_Excepcion(e); };
  }
  void TearDown() override {
    Excepcion_Global().Filtro = nullptr;
    red.reset();
    modulo->SesionBds->Close();
    modulo.reset();
    FormModuloDatos = nullptr;
    UsuarioRed.clear();
    Excepcion_Global().Avisos = nullptr;
    Excepcion_Global().Servicios = Servicios_Log_Sistema();
    Fijar_Servicio_Avisos(nullptr);
    korvex::components::ShutdownEngineComponents();
    servidor.reset();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(carpeta);
  }
  std::vector<std::string> Textos() {
    std::vector<std::string> t;
    for (const auto& a : avisos.avisos) t.push_back(a.Mensaje.toStdString());
    avisos.avisos.clear();
    return t;
  }

  fs::path carpeta;
  std::unique_ptr<prueba::tServidorPrueba> servidor;
  std::unique_ptr<TFormModuloDatos> modulo;
  std::unique_ptr<tConfiguracion> configuracion;
  tEnlaceRed enlace;
  tServiciosRed servicios;
  std::unique_ptr<tConexionRed> red;
  prueba::tAvisosGrabados avisos;
  std::string usuario = "ana";
  std::string log;
  std::vector<std::string> sucesos;
  std::vector<int> mensajes;
  int temporizador = -1;
  int dialogos = 0;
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
  otra.SetSessionName("Otra");
  otra.SetSessionType(korvex::components::stRemote);
  otra.SetRemoteAddress("127.0.0.1");
  otra.SetRemotePort(servidor->puerto);
  otra.SetRemoteUser("luis");
  otra.SetRemotePassword("clave");
  otra.Open();
  otra.OpenDatabase(kBaseDatosServidor);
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
