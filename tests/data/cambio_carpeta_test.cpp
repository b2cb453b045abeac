// The switch of the data folder: the old folder is packed before the new one
// is stored, the new one is unpacked before it is upgraded, connected and
// opened, and a new folder that cannot be unpacked is never opened.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/cambio_carpeta.h"
#include "data/config.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;

TEST(CambioCarpeta, TheOldFolderIsPackedAndTheNewOneReadiedBeforeItsTablesOpen) {
  const fs::path raiz = fs::temp_directory_path() / ("nrv_cambio_carpeta_" + std::to_string(::getpid()));
  fs::create_directories(raiz / "nueva");
  tConfiguracion configuracion((raiz / "config.opc").string());
  configuracion.Config_Por_Defecto();
  configuracion.Registro().Fijar(cfg::DirDatos, (raiz / "vieja").string());
  const std::string nueva = (raiz / "nueva").string();
  for (bool desempaqueta : {true, false}) {
    SCOPED_TRACE(desempaqueta);
    configuracion.Registro().Fijar(cfg::DirDatos, (raiz / "vieja").string());
    std::vector<std::string> pasos;
    const auto carpeta = [&] { return std::string(configuracion.Registro().Leer(cfg::DirDatos)); };
    tServiciosCambioCarpeta s;
    s.Cerrar_Tablas = [&] { pasos.push_back("cerrar"); };
    s.Empaquetar = [&](const std::string& f) {
      pasos.push_back("empaquetar " + fs::path(f).filename().string() + " con " + fs::path(carpeta()).filename().string());
      return true;
    };
    s.Desempaquetar = [&](const std::string& f) {
      pasos.push_back("desempaquetar " + fs::path(f).filename().string());
      return desempaqueta;
    };
    s.Actualizar_Estructura = [&](const std::string& f) { pasos.push_back("estructura " + fs::path(f).filename().string()); };
    s.Conectar = [&] { pasos.push_back("conectar " + fs::path(carpeta()).filename().string()); };
    s.Abrir_Tablas = [&] {
      pasos.push_back("abrir");
      return true;
    };
    const bool hecho = Cambiar_Carpeta_Datos(configuracion, nueva, s);
    EXPECT_EQ(hecho, desempaqueta);
    std::vector<std::string> esperados{"cerrar", "empaquetar vieja con vieja", "desempaquetar nueva"};
    if (desempaqueta) {
      for (const char* p : {"estructura nueva", "conectar nueva", "abrir"}) esperados.push_back(p);
    }
    EXPECT_EQ(pasos, esperados);
    EXPECT_EQ(carpeta(), nueva);
  }
  fs::remove_all(raiz);
}

}  // namespace
}  // namespace nrv
