// How the foundation's logic reaches the program's message box without
// depending on windows. The window layer installs its message box at start;
// until then (and in tests without one) messages are dropped.
#pragma once

#include <QString>

namespace nrv {

// Kinds of message, as the message box numbers them.
enum tTipoAviso : int {
  taError = 0,
  taInformacion = 1,
  taAtencion = 2,
  taConfirmacion = 3,
};

class tServicioAvisos {
 public:
  virtual ~tServicioAvisos() = default;
  virtual void Mostrar_Aviso(const QString& titulo, const QString& texto, int tipo,
                             int aumento_fuente) = 0;
};

// Installs the message box the foundation shows its messages in; nullptr
// removes it. Not owned. Main thread only.
void Instalar_Servicio_Avisos(tServicioAvisos* servicio);
tServicioAvisos* Servicio_Avisos();

// Shows a message through the installed message box, if any.
void Avisar(const QString& titulo, const QString& texto, int tipo, int aumento_fuente = 0);

}  // namespace nrv
