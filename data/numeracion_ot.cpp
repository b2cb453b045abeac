// Work-order numbering and the task change stamp.
#include "data/modulo_datos.h"

namespace nrv {

void TFormModuloDatos::Conectar_Numeracion_OT() {}

}  // namespace nrv
