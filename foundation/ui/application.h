// tAplicacion: the application object of both programs.
//
// Exceptions never cross the event loop: notify() catches whatever an event
// handler lets out and hands it to the global handler (Manejar_Excepcion),
// which shows it in Spanish and logs it; the program then goes on.
// "Posting" a window message is a queued call delivered by the event loop,
// "sending" it is a plain call.
#pragma once

#include <functional>

#include <QApplication>

namespace nrv {

class tAplicacion : public QApplication {
  Q_OBJECT

 public:
  tAplicacion(int& argc, char** argv);
  ~tAplicacion() override;

  bool notify(QObject* receptor, QEvent* evento) override;
};

// Runs a call on the event loop after the pending events (a posted message).
void Postar(QObject* destino, std::function<void()> llamada);

}  // namespace nrv
