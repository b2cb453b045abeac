// The data module over a program database made in a temporary folder of the
// test's own, every message recorded. Tests of the data module derive their
// fixtures from it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/avisos.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv::prueba {

class ModuloConBaseDatos : public ::testing::Test {
 protected:
  // The folder's name begins with `prefijo`; the shared database's own
  // tables are made too with `conTablasRed`.
  explicit ModuloConBaseDatos(std::string prefijo = "nrv_modulo", bool conTablasRed = true)
      : prefijo_(std::move(prefijo)), conTablasRed_(conTablasRed) {}

  void SetUp() override {
    std::string nombre = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : nombre) {
      if (c == '/') c = '_';
    }
    carpeta = std::filesystem::temp_directory_path() / (prefijo_ + "_" + std::to_string(::getpid()) + "_" + nombre);
    std::filesystem::remove_all(carpeta);
    Crear_Base_Datos_Programa(carpeta.string(), conTablasRed_);
    modulo = std::make_unique<TFormModuloDatos>();
    FormModuloDatos = modulo.get();
    modulo->DbBds->SetDirectoryName(carpeta.string());
    Fijar_Servicio_Avisos(&avisos);
  }
  void TearDown() override {
    Fijar_Servicio_Avisos(nullptr);
    modulo.reset();
    korvex::components::ShutdownEngineComponents();
    std::filesystem::remove_all(carpeta);
  }

  std::filesystem::path carpeta;
  std::unique_ptr<TFormModuloDatos> modulo;
  tAvisosGrabados avisos;

 private:
  std::string prefijo_;
  bool conTablasRed_;
};

}  // namespace nrv::prueba
