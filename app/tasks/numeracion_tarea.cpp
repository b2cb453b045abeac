/*
 * Connects the task code to the data module's numbering, and holds semaphore 1 of BdParam by
 * polling for it up to a time limit and giving it back once.
 */
#include "app/tasks/numeracion_tarea.h"

#include "data/modulo_datos.h"
#include "platform/os/clock.h"

namespace nrv {

bool tNumeracionModulo::Tomar_Semaforo() {
  if (!modulo_.TblParam->Active()) modulo_.TblParam->Open();
  return modulo_.TblParam->LockSemaphore(1);
}

void tNumeracionModulo::Soltar_Semaforo() noexcept {
  try {
    modulo_.TblParam->UnlockSemaphore(1);
  } catch (...) {
  }
}

std::string tNumeracionModulo::Siguiente() {
  if (!modulo_.TblParam->Active()) modulo_.TblParam->Open();
  std::string numero;
  modulo_.Siguiente_Num_OT(numero);
  return numero;
}

bool tNumeracionModulo::Grabar_Ultimo(const std::string& numero) { return modulo_.Grabar_Ultimo_Num_OT(numero); }

void tSemaforoOT::Tomar(std::chrono::milliseconds espera) {
  if (tomado_ || !numeracion_) return;
  const auto limite = platform::os::MonotonicClock::now() + espera;
  const auto& reloj = platform::os::ActiveClockCalls();
  for (;;) {
    if (numeracion_->Tomar_Semaforo()) {
      tomado_ = true;
      return;
    }
    // The limit is tested after an attempt, so even a wait of zero tries once before failing.
    if (reloj.now() >= limite) throw tErrorGrabacionTarea(kContadorOTEnUso);
    platform::os::SleepFor(kPausaSemaforoOT);
  }
}

void tSemaforoOT::Soltar() noexcept {
  if (!tomado_) return;
  // Cleared before the release, so the destructor finds nothing to release after an explicit
  // Soltar.
  tomado_ = false;
  numeracion_->Soltar_Semaforo();
}

}  // namespace nrv
