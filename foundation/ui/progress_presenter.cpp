/*
 * Keeps the bar's position within its limits and decides whether the user's request to close goes
 * through, with the view reading the state again after each change.
 */
#include "foundation/ui/progress_presenter.h"

#include <algorithm>

namespace nrv {

tBotonesProgreso Botones_Progreso(bool cancelable, bool principalActiva) {
  return {cancelable, cancelable, principalActiva};
}

tProgreso::tProgreso(tServicioAvisos& avisos, int minimo, int maximo, bool* cancelado)
    : avisos_(avisos), cancelado_(cancelado) {
  estado_.Minimo = minimo;
  // A maximum below the minimum is raised to it, because std::clamp in Fijar_Posicion needs an
  // ordered range: 10 and 5 become 10 and 10.
  estado_.Maximo = std::max(minimo, maximo);
  estado_.Posicion = minimo;
  estado_.Cancelable = cancelado != nullptr;
}

void tProgreso::Avanzar(const QString& texto, int incremento) {
  estado_.Texto = texto;
  if (incremento > 0) estado_.Posicion = std::min(estado_.Posicion + incremento, estado_.Maximo);
}

void tProgreso::Fijar_Posicion(int posicion) { estado_.Posicion = std::clamp(posicion, estado_.Minimo, estado_.Maximo); }

// Cancelable is true only for a non-null flag, so the write through cancelado_ is reached only
// with one. A window already hidden agrees without asking twice.
bool tProgreso::Pedir_Cierre() {
  if (!estado_.Cancelable) return false;
  if (!estado_.Visible) return true;
  if (!avisos_.Preguntar("", "¿Desea abandonar el proceso en curso?", true, taConfirmacion, baSiNo)) {
    return false;
  }
  *cancelado_ = true;
  estado_.Visible = false;
  return true;
}

}  // namespace nrv
