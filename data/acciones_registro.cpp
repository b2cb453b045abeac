// Stamping, task normalisation, lock conflicts and deletions of the data module.
#include "data/modulo_datos.h"

namespace nrv {

void TFormModuloDatos::Conectar_Acciones_Registro() {}

}  // namespace nrv
