// Small helpers shared by the engine tests: a temporary folder removed with
// its contents, the engine error code an action raises, and a field
// definition as a test writes it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"

namespace testing_support {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "korvex") {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // Folders a test made read-only are opened up again first.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The code of the engine error the action raises (its text into message
// when given); 0 when it raises none.
inline uint16_t ErrorOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const korvex::EKORVEXEngineError& error) {
    if (message != nullptr) *message = error.what();
    return error.ErrorCode();
  }
  return 0;
}

// A field definition as a test writes it.
inline korvex::TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint16_t size = 0,
                                      uint8_t subtype = korvex::stNone) {
  korvex::TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.SubType = subtype;
  field.Size = size;
  return field;
}

}  // namespace testing_support
