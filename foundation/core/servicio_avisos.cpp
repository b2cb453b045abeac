/*
 * Avisar forwards through one unsynchronised pointer, so an installed object must be removed with
 * nullptr before it is destroyed.
 */
#include "foundation/core/servicio_avisos.h"

namespace nrv {
namespace {
tMostradorAvisos* g_mostrador = nullptr;
}  // namespace

void Instalar_Mostrador_Avisos(tMostradorAvisos* mostrador) { g_mostrador = mostrador; }

void Avisar(const QString& titulo, const QString& texto, int tipo) {
  if (g_mostrador != nullptr) g_mostrador->Mostrar_Aviso(titulo, texto, tipo);
}

}  // namespace nrv
