// A database of the engine in a folder of its own for one test: made in
// the constructor, removed with the engine's components in the destructor.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "tests/support/qt_app.h"

namespace nrv::testing_gridhelpers {

class tBaseMotor {
 public:
  explicit tBaseMotor(const std::string& nombre)
      : carpeta_(std::filesystem::temp_directory_path() / ("korvex_" + nombre + "_" + std::to_string(::getpid()))) {
    testing_support::AplicacionQt();
    std::filesystem::remove_all(carpeta_);
    std::filesystem::create_directories(carpeta_);
    base_ = new korvex::components::TKORVEXDatabase(&korvex::components::GetDefaultSession());  // the session owns it
    base_->SetDatabaseName(nombre);
    base_->SetDirectoryName(carpeta_.string());
    base_->Open();
  }
  ~tBaseMotor() {
    korvex::components::ShutdownEngineComponents();
    std::filesystem::remove_all(carpeta_);
  }
  tBaseMotor(const tBaseMotor&) = delete;
  tBaseMotor& operator=(const tBaseMotor&) = delete;

  korvex::components::TKORVEXDatabase& Base() const { return *base_; }
  const std::filesystem::path& Carpeta() const { return carpeta_; }

 private:
  std::filesystem::path carpeta_;
  korvex::components::TKORVEXDatabase* base_ = nullptr;
};

}  // namespace nrv::testing_gridhelpers
