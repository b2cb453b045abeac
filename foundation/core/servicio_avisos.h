// A narrow hook through which foundation logic shows a message without
// depending on windows (QString texts, no questions). The window layer
// installs its message box here as well as in avisos.h; until then messages
// are dropped.
#pragma once

#include <QString>

namespace nrv {

class tMostradorAvisos {
 public:
  virtual ~tMostradorAvisos() = default;
  // tipo: 0 error, 1 information, 2 warning, 3 confirmation.
  virtual void Mostrar_Aviso(const QString& titulo, const QString& texto, int tipo) = 0;
};

// Not owned; nullptr removes it. Main thread only.
void Instalar_Mostrador_Avisos(tMostradorAvisos* mostrador);

// Shows a message through the installed message box, if any.
void Avisar(const QString& titulo, const QString& texto, int tipo);

}  // namespace nrv
