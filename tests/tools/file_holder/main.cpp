// A second process for file-sharing tests: opens a file through the engine
// and keeps it open until its standard input closes.
//
//   file_holder <file> shared|exclusive
//
// Prints "open" (or "refused <code>") on a line of its own once the open has
// been tried. Exit code 0 after holding the file, 1 when the open was
// refused, 3 on bad arguments.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/session/data_engine.h"

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  korvex::TDataEngine engine;
  engine.Activate("korvex.lck");
  korvex::TEngineFile file(&engine);
  file.FileName = argv[1];
  file.Exclusive = std::strcmp(argv[2], "exclusive") == 0;
  try {
    file.Open();
  } catch (const korvex::EKORVEXEngineError& error) {
    std::printf("refused %u\n", static_cast<unsigned>(error.ErrorCode()));
    std::fflush(stdout);
    return 1;
  }
  std::printf("open\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
