// The display texts of the data module's flag fields ("Sí;No" for the
// task's embedded-document flag): set when the module is made, and again
// after the program options were accepted.
#pragma once

namespace nrv {

class TFormModuloDatos;

void Fijar_Textos_Logicos(TFormModuloDatos& modulo);

}  // namespace nrv
