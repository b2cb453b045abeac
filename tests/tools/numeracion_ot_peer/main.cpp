// A second program numbering work orders as the task editor does: holding
// semaphore 1 of BdParam from the proposal until the number is recorded.
//
//   numeracion_ot_peer <folder> <count>
//
// Prints one line per number, "<number> ok" or "<number> failed"; exit code
// 0, or 2 when the table cannot be opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  const int cuenta = std::atoi(argv[2]);
  int resultado = 0;
  {
    nrv::TFormModuloDatos modulo;
    modulo.DbBds->SetDirectoryName(argv[1]);
    try {
      modulo.TblParam->Open();
      for (int i = 0; i < cuenta; ++i) {
        while (!modulo.TblParam->LockSemaphore(1)) ::usleep(1000);
        std::string numero;
        modulo.Siguiente_Num_OT(numero);
        const bool grabado = modulo.Grabar_Ultimo_Num_OT(numero);
        modulo.TblParam->UnlockSemaphore(1);
        std::printf("%s %s\n", numero.c_str(), grabado ? "ok" : "failed");
      }
      modulo.TblParam->Close();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      resultado = 2;
    }
  }
  korvex::components::ShutdownEngineComponents();
  return resultado;
}
