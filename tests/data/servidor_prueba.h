// The server program serving a program database of the test's own as
// "TareasNrvMU" on loopback ports fixed at the first start, so the test can
// stop it and start it again where the clients expect it. Users are added
// to the server's configuration (password "clave" unless given) and, with
// their teams, to BdRedUsuarios.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "engine/server/configuration.h"
#include "tests/engine/server/program_run.h"

#ifdef KORVEX_SERVER_PROGRAM
namespace nrv::prueba {

// A port nobody listens on now.
inline uint16_t Puerto_Libre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t largo = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo);
  ::close(s);
  return ntohs(a.sin_port);
}

class tServidorPrueba {
 public:
  // The database in `carpeta` (made when missing, with the shared tables).
  explicit tServidorPrueba(std::filesystem::path carpeta) : carpeta_(std::move(carpeta)) {
    if (!Existe_Base_Datos_Programa(carpeta_.string())) Crear_Base_Datos_Programa(carpeta_.string(), true);
    config_ = carpeta_ / "dezeru.scf";
    korvex::TConfiguration configuracion(korvex::components::GetEngineComponent().Engine(), config_.string());
    configuracion.SetPassword(korvex::kDefaultConfigurationPassword);
    configuracion.LoadConfiguration();
    bool fallo = false;
    EXPECT_TRUE(configuracion.AddDatabase("TareasNrvMU", "", carpeta_.string(), fallo));
    configuracion.SaveConfiguration();
  }
  ~tServidorPrueba() { Parar(); }

  // A server user with rights on the database and a row in BdRedUsuarios
  // (team `equipo`, 0: none; `ip`: the only address it may use, empty any).
  void Anadir_Usuario(const std::string& usuario, int equipo, const std::string& ip = {},
                      const std::string& clave = "clave") {
    {
      korvex::TConfiguration configuracion(korvex::components::GetEngineComponent().Engine(), config_.string());
      configuracion.SetPassword(korvex::kDefaultConfigurationPassword);
      configuracion.LoadConfiguration();
      EXPECT_TRUE(configuracion.AddUser(usuario, clave, "", false, 10));
      EXPECT_TRUE(configuracion.AddDatabaseUser("TareasNrvMU", usuario, korvex::kAllDatabaseRights));
      configuracion.SaveConfiguration();
    }
    korvex::components::TKORVEXTable usuarios;
    usuarios.SetDatabaseName(carpeta_.string());
    usuarios.SetTableName("BdRedUsuarios");
    usuarios.Open();
    usuarios.Append();
    usuarios.FieldByName("sUsuario").SetAsString(usuario.substr(0, 15));
    usuarios.FieldByName("pEquipo").SetAsInteger(equipo);
    if (!ip.empty()) {
      usuarios.FieldByName("fIpConexion").SetAsBoolean(true);
      usuarios.FieldByName("sIpConexion").SetAsString(ip);
    }
    usuarios.Post();
  }
  // BdRedConfig's version stamps.
  void Fijar_Versiones(const std::string& admin, const std::string& minimaPrograma) {
    korvex::components::TKORVEXTable config;
    config.SetDatabaseName(carpeta_.string());
    config.SetTableName("BdRedConfig");
    config.Open();
    if (config.RecordCount() == 0)
      config.Append();
    else
      config.Edit();
    config.FieldByName("sVersionAdmin").SetAsString(admin);
    config.FieldByName("sVersionMinPrograma").SetAsString(minimaPrograma);
    config.Post();
  }

  void Arrancar() {
    if (puerto == 0) {
      puerto = Puerto_Libre();
      puertoAdmin = Puerto_Libre();
    }
    const std::filesystem::path ini = carpeta_ / "servidor.ini";
    std::ofstream(ini) << "[Server Parameters]\nServer Address=127.0.0.1\nServer Port=" << puerto
                       << "\nAdministration Address=127.0.0.1\nAdministration Port=" << puertoAdmin
                       << "\nConfiguration File=" << config_.string() << "\n";
    run_ = std::make_unique<testing_support::ProgramRun>(ini);
    const uint16_t escuchando = run_->WaitStarted();
    ASSERT_EQ(escuchando, puerto) << testing_support::ProgramRun::Rest(run_->errors);
    // The server's log is read as it comes: a server writing into a full
    // pipe stops.
    lector_ = std::thread([run = run_.get()] { testing_support::ProgramRun::Rest(run->output); });
  }
  void Parar() {
    if (run_) run_->Stop(SIGKILL);
    if (lector_.joinable()) lector_.join();
    run_.reset();
  }

  uint16_t puerto = 0;
  uint16_t puertoAdmin = 0;

 private:
  std::filesystem::path carpeta_;
  std::filesystem::path config_;
  std::unique_ptr<testing_support::ProgramRun> run_;
  std::thread lector_;
};

}  // namespace nrv::prueba
#endif
