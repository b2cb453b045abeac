/*
 * Checks that the program's start option writes or deletes its desktop autostart entry, and that a
 * separate one-time entry is written and then consumed. XDG_CONFIG_HOME is pointed at a temporary
 * folder before the first call, so the user's own autostart folder stays untouched.
 */
#include "app/shell/inicio_escritorio.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace nrv {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing entry fails the text checks.
std::string Leer(const std::string& fichero) {
  std::ifstream f(fichero);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(InicioEscritorio, TheStartOptionWritesOrDeletesTheAutostartEntry) {
  const fs::path carpeta = fs::temp_directory_path() / ("nrv_autostart_" + std::to_string(::getpid()));
  fs::remove_all(carpeta);
  ::setenv("XDG_CONFIG_HOME", carpeta.c_str(), 1);
  EXPECT_EQ(Fichero_Autoarranque(), (carpeta / "autostart" / "tareasnrv.desktop").string());

  const std::string programa = "/opt/Mis \"Tareas\"/Tareas$NRV";
  struct tCaso {
    int inicio;
    bool existe;
  };
  // Only 1 leaves an entry. The repeated 2 finds nothing to delete and must still report success.
  for (const tCaso& caso : {tCaso{1, true}, tCaso{0, false}, tCaso{1, true}, tCaso{2, false}, tCaso{2, false}}) {
    SCOPED_TRACE(caso.inicio);
    EXPECT_TRUE(Aplicar_Inicio_Programa(caso.inicio, programa));
    EXPECT_EQ(fs::exists(Fichero_Autoarranque()), caso.existe);
  }
  EXPECT_FALSE(fs::exists(Fichero_Autoarranque_Una_Vez()));

  ASSERT_TRUE(Registrar_Inicio_Una_Vez(programa));
  const std::string entrada = Leer(Fichero_Autoarranque_Una_Vez());
  EXPECT_TRUE(entrada.starts_with("[Desktop Entry]\nType=Application\n")) << entrada;
  // Quoted, the reserved characters escaped, the backslashes doubled.
  EXPECT_NE(entrada.find("\nExec=\"/opt/Mis \\\\\"Tareas\\\\\"/Tareas\\\\$NRV\"\n"), std::string::npos) << entrada;
  Consumir_Inicio_Una_Vez();
  EXPECT_FALSE(fs::exists(Fichero_Autoarranque_Una_Vez()));
  fs::remove_all(carpeta);
}

}  // namespace
}  // namespace nrv
