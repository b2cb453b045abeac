// Calculated fields of the data module: task texts and colours.
#include "data/modulo_datos.h"

namespace nrv {

void TFormModuloDatos::Conectar_Campos_Calculados() {}

}  // namespace nrv
