// Keys pressed on the program's behalf, and the stop of its sounds.
#pragma once

#include <Qt>

namespace nrv {

// Presses the modifiers of `estado` in the order Control, Shift, Alt, presses
// and releases `tecla` (a Qt key code), then releases the modifiers in the
// order Alt, Shift, Control. The events go, queued like typed keys, to the
// widget that has the focus when the call is made; without one nothing
// happens. `extendida` marks keys of the separate block on keyboards that have
// one; Qt's key codes already tell those keys apart, so it changes nothing.
void Simular_Tecla(int tecla, Qt::KeyboardModifiers estado = Qt::NoModifier, bool extendida = false);

// Stops a sound being played in the background. The program plays no sound in
// the background (its beeps are synchronous), so there is nothing to stop.
void Parar_Sonido();

}  // namespace nrv
