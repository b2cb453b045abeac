// Fields show and read dates, times and numbers in the program's formats.
#pragma once

namespace nrv {

// Hands the process's date and time formats (Formato_Fecha_Proceso) to the
// data-set fields. The application object calls it at start; call it again
// after the formats change.
void Instalar_Formatos_Campos();

}  // namespace nrv
