/*
 * Holds the process's single calculator record, created on first use.
 */
#include "foundation/core/util_sistema.h"

namespace nrv {

trInfoCalculadora& Info_Calculadora() {
  static trInfoCalculadora info;
  return info;
}

void Limpiar_Info_Calculadora() { Info_Calculadora() = trInfoCalculadora{}; }

}  // namespace nrv
