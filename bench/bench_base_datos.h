// A benchmark's database of `registros` records, built once into
// bench_data/ under the build folder and reused by later runs: a marker
// file ("completa") says its tables are whole. The database is opened
// under `nombre` in the default session and stays open for the run.
// Main thread only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"

namespace korvex::bench {

// `carpeta`: the folder's name under bench_data/; `preparar` runs on the
// empty folder before the database opens, `llenar` fills the open
// database; both only when the marker is missing.
inline std::string Base_Datos_Bench(const std::string& carpeta, const std::string& nombre, int registros,
                                    const std::function<void(const std::string& carpeta)>& preparar,
                                    const std::function<void(const std::string& nombre)>& llenar) {
  static std::map<std::string, std::string> abiertas;
  if (auto it = abiertas.find(nombre); it != abiertas.end()) return it->second;
  const std::filesystem::path ruta = std::filesystem::path(KORVEX_BENCH_DATA_DIR) / carpeta;
  const std::filesystem::path completa = ruta / "completa";
  const bool construir = !std::filesystem::exists(completa);
  if (construir) {
    std::filesystem::remove_all(ruta);
    std::filesystem::create_directories(ruta);
    if (preparar) preparar(ruta.string());
  }
  auto* base = new korvex::components::TKORVEXDatabase(&korvex::components::GetDefaultSession());
  base->SetDatabaseName(nombre);
  base->SetDirectoryName(ruta.string());
  base->Open();
  if (construir) {
    std::fprintf(stderr, "building %d records in %s\n", registros, ruta.c_str());
    llenar(nombre);
    std::ofstream(completa) << registros << "\n";
  }
  return abiertas[nombre] = nombre;
}

}  // namespace korvex::bench
