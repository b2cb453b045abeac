// Query builders of the lists and the live twin queries.
#include "data/modulo_datos.h"

namespace nrv {

void TFormModuloDatos::Conectar_Constructor_Queries() {}

}  // namespace nrv
