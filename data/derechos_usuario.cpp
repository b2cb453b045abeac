// User rights and team visibility in the multi-user edition.
#include "data/modulo_datos.h"

namespace nrv {

void TFormModuloDatos::Conectar_Derechos_Usuario() {}

}  // namespace nrv
