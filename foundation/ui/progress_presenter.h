// The logic of the progress window: bar limits, the step text, and the
// cancel question. No widgets: the view shows Estado() and forwards the
// user's close requests.
#pragma once

#include <QString>

#include "foundation/ui/message_box.h"

namespace nrv {

struct tEstadoProgreso {
  QString Texto;
  int Minimo = 0;
  int Maximo = 100;
  int Posicion = 0;
  bool Visible = true;
  bool Cancelable = false;  // the caller gave a cancel flag: Cancel button and close box
};

// Which controls of the window are enabled: Cancel and the close box only
// when the caller can be told to cancel; Minimise only when the operation
// started from the main window.
struct tBotonesProgreso {
  bool Cancelar = false;
  bool Cerrar = false;
  bool Minimizar = false;
  bool operator==(const tBotonesProgreso&) const = default;
};
tBotonesProgreso Botones_Progreso(bool cancelable, bool principalActiva);

class tProgreso {
 public:
  // cancelado: the caller's flag, or null when the operation cannot be
  // cancelled.
  tProgreso(tServicioAvisos& avisos, int minimo, int maximo, bool* cancelado);

  const tEstadoProgreso& Estado() const { return estado_; }
  // Step text; a positive increment advances the bar up to its maximum.
  void Avanzar(const QString& texto, int incremento);
  void Fijar_Posicion(int posicion);
  // The user asked to close (Cancel, the close box or Esc). True when the
  // window may close: the question was answered yes; the caller's flag is
  // then set and the window hidden.
  bool Pedir_Cierre();
  // The operation closes it: no question.
  void Cerrar() { estado_.Visible = false; }

 private:
  tServicioAvisos& avisos_;
  bool* cancelado_;
  tEstadoProgreso estado_;
};

}  // namespace nrv
