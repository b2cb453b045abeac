// What the program's start-up sequence asks of the main window.
//
// The start-up sequence creates the main window through a factory and
// drives it only through this interface, so it runs in tests with a fake
// window and no display.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QWidget;

namespace nrv {

class TFormModuloDatos;

class iVentanaPrincipal {
 public:
  virtual ~iVentanaPrincipal() = default;

  // The start is ready: the window takes the caption and is shown; its
  // first showing opens the data and posts the start message.
  virtual void Arrancar(const QString& titulo) = 0;
  // The start failed: the window is disabled and its first showing ends
  // the program at once.
  virtual void Arranque_Fallido() = 0;
  // Result of the start-up engine-format upgrade: when true the first
  // showing does not offer a second backup.
  virtual void Fijar_Motor_Actualizado(bool actualizado) = 0;
  // Called by the start message to close the splash window.
  virtual void Fijar_Cerrar_Splash(std::function<void()> cerrar) = 0;
  // A later copy of the program asked this one to come forward.
  virtual void Instancia_Avisada() = 0;
  // The window itself (parent of the start-up dialogs).
  virtual QWidget* Ventana() = 0;
};

// Builds the main window over the data module.
using tFabricaPrincipal = std::function<std::unique_ptr<iVentanaPrincipal>(TFormModuloDatos& datos)>;

}  // namespace nrv
