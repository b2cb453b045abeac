/*
 * Posts leave the queue oldest first, one per Entregar call.
 */
#include "app/shell/mensajes_registro.h"

#include <algorithm>

namespace nrv {

void tColaRegistro::Postar(iVentanaRegistro& ventana, const tMensajeVentana& mensaje) {
  cola_.push_back({&ventana, mensaje});
  if (Despertar) Despertar();
}

bool tColaRegistro::Entregar() {
  if (cola_.empty()) return false;
  // Copied out and removed before the handler runs, so the handler can post, deliver or call
  // Retirar without disturbing the entry in use.
  const tPendiente pendiente = cola_.front();
  cola_.pop_front();
  pendiente.Ventana->Mensaje(pendiente.Mensaje);
  return true;
}

void tColaRegistro::Drenar() {
  while (Entregar()) {
  }
}

void tColaRegistro::Retirar(const iVentanaRegistro& ventana) {
  std::erase_if(cola_, [&ventana](const tPendiente& p) { return p.Ventana == &ventana; });
}

tColaRegistro& Cola_Registro() {
  static tColaRegistro cola;
  return cola;
}

}  // namespace nrv
