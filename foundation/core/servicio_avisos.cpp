#include "foundation/core/servicio_avisos.h"

namespace nrv {
namespace {
tServicioAvisos* g_servicio = nullptr;
}  // namespace

void Instalar_Servicio_Avisos(tServicioAvisos* servicio) { g_servicio = servicio; }

tServicioAvisos* Servicio_Avisos() { return g_servicio; }

void Avisar(const QString& titulo, const QString& texto, int tipo, int aumento_fuente) {
  if (g_servicio != nullptr) g_servicio->Mostrar_Aviso(titulo, texto, tipo, aumento_fuente);
}

}  // namespace nrv
