// The windows and tools the main window's commands open in the real
// program: the options dialog over the data module's parameters and
// countries, the about box, the unsafe-data warning, the own calculator,
// the desktop's text editor, the printer set-up and the switch of the local
// data to another folder. Services the caller already gave are kept.
#pragma once

#include "app/shell/presentador_principal.h"

class QWidget;

namespace nrv {

class TFormModuloDatos;

void Completar_Servicios_Comandos(tServiciosPrincipal& servicios, TFormModuloDatos& datos,
                                  tConfiguracion& configuracion, QWidget* principal);

}  // namespace nrv
