// The remembered bounds of dialogs and other windows that keep them in the
// configuration record (trPosVentana), under the option "&Recordar su
// posición y tamaño" (PosicionVentanas).
//
// Saving stores left, top, width and height only while the window is in
// its normal state (a maximised window keeps its normal bounds), and always
// its state; nothing is stored with the option off. Restoring applies what
// was stored (a position counts as stored only when Posicion_Guardada says
// so); a size-only restore keeps the window where it was placed. With the
// option off a size-only restore gives the window its minimum size.
#pragma once

#include <optional>

#include "data/registro_config.h"

class QWidget;

namespace nrv {

// What a restore does to the window.
struct tRestauracionDialogo {
  std::optional<int> Left, Top, Width, Height;
  bool Maximizar = false;
  bool operator==(const tRestauracionDialogo&) const = default;
};
// `minimoAncho`, `minimoAlto`: the window's minimum size (0 none).
tRestauracionDialogo Restauracion_Dialogo(bool posicionVentanas, const trPosVentana& guardada, bool soloTamanio,
                                          int minimoAncho, int minimoAlto);
// The record to store; nothing with the option off. `estado` 0 normal,
// 1 minimised, 2 maximised; `normal` the window's bounds now.
std::optional<trPosVentana> Posicion_A_Guardar(bool posicionVentanas, const trPosVentana& anterior, uint8_t estado,
                                               int left, int top, int width, int height);

// On a live window, with the program's configuration record.
void Restaurar_Posicion_Dialogo(QWidget* form, cPosVentana posicion, bool soloTamanio = false);
void Guardar_Posicion_Dialogo(const QWidget* form, cPosVentana posicion);

}  // namespace nrv
