// The work-order number of a new task, taken safely among several programs.
//
// Protocol: whoever numbers a task takes semaphore 1 of BdParam, computes
// the next number, posts the task, records the number as the last used and
// only then releases the semaphore; every path out (errors included)
// releases it (tSemaforoOT). The wait is bounded (kEsperaSemaforoOT): past
// it the save fails with kContadorOTEnUso and the user may try again. A
// program that dies holding the semaphore does not block the others: the
// local semaphore is a byte lock of the data file, which the system drops
// with the process, and the server drops the semaphores of a session it
// closes.
//
// The numbering rules and the recording of the last number are the data
// module's (Siguiente_Num_OT, Grabar_Ultimo_Num_OT); iNumeracionOT is what
// the task code asks of them, so tests can replace or fail each call.
#pragma once

#include <chrono>
#include <string>

#include "platform/os/exceptions.h"

namespace nrv {

class TFormModuloDatos;

class iNumeracionOT {
 public:
  virtual ~iNumeracionOT() = default;
  // One attempt at semaphore 1 of BdParam (the engine's own lock retries
  // included); true when it is held now.
  virtual bool Tomar_Semaforo() = 0;
  // Releases it; never raises.
  virtual void Soltar_Semaforo() noexcept = 0;
  // The next number, re-read from BdParam; empty when numbering is off.
  virtual std::string Siguiente() = 0;
  // Records `numero` as the last used when it is the expected one; false,
  // after telling the user, when it could not be recorded.
  virtual bool Grabar_Ultimo(const std::string& numero) = 0;
};

// Over the data module's TblParam (opened when it is closed).
class tNumeracionModulo : public iNumeracionOT {
 public:
  explicit tNumeracionModulo(TFormModuloDatos& modulo) : modulo_(modulo) {}
  bool Tomar_Semaforo() override;
  void Soltar_Semaforo() noexcept override;
  std::string Siguiente() override;
  bool Grabar_Ultimo(const std::string& numero) override;

 private:
  TFormModuloDatos& modulo_;
};

inline constexpr std::chrono::milliseconds kEsperaSemaforoOT{10000};
inline constexpr std::chrono::milliseconds kPausaSemaforoOT{200};
inline constexpr const char* kContadorOTEnUso =
    "En este momento el contador de órdenes de trabajo está en uso por otro usuario.\r\r"
    "Vuelva a pulsar \"Aceptar\" dentro de unos segundos para grabar la tarea.";
inline constexpr const char* kNumeroOTNoRegistrado =
    "No se ha podido registrar el número de orden de trabajo utilizado; la tarea no se ha grabado.";

// The save could not go on; the message is the user's.
class tErrorGrabacionTarea : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Holds semaphore 1 of BdParam from Tomar until Soltar or its end. Without
// a numbering (null) it holds nothing.
class tSemaforoOT {
 public:
  explicit tSemaforoOT(iNumeracionOT* numeracion) : numeracion_(numeracion) {}
  ~tSemaforoOT() { Soltar(); }
  tSemaforoOT(const tSemaforoOT&) = delete;
  tSemaforoOT& operator=(const tSemaforoOT&) = delete;

  // Tries every kPausaSemaforoOT until `espera` has passed (the clock of
  // platform/os/clock.h); raises tErrorGrabacionTarea(kContadorOTEnUso)
  // when it was not granted.
  void Tomar(std::chrono::milliseconds espera = kEsperaSemaforoOT);
  void Soltar() noexcept;
  bool Tomado() const { return tomado_; }

 private:
  iNumeracionOT* numeracion_;
  bool tomado_ = false;
};

}  // namespace nrv
