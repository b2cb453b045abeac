// TFormSplash: the window shown while the program starts. A plain frameless
// window centred on the primary monitor: a drawn background, a grey frame
// and four labels in Verdana, navy (title, copyright, the maker's name and
// web address). Shown on its own it closes itself after 3 seconds; the
// start-up stops that timer right after showing it and closes it with the
// start message.
#pragma once

#include <memory>
#include <string>

#include <QIcon>
#include <QWidget>

#include "app/shell/arranque.h"

class QLabel;
class QTimer;

namespace nrv {

class TFormSplash : public QWidget {
 public:
  explicit TFormSplash(QWidget* parent = nullptr);

  // Sets the title and copyright labels, shows the window and paints it at
  // once; the build date is not shown.
  void Mostrar(const std::string& titulo, const std::string& fecha, const std::string& copyright);
  // Stay-on-top as designed; the start-up makes it a normal window.
  void Fijar_Encima(bool encima);

  QLabel* LblTitulo = nullptr;
  QLabel* LblCopyright = nullptr;
  QLabel* LblNRVSoft = nullptr;
  QLabel* LblWeb = nullptr;
  QTimer* Timer = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Colocar_Etiquetas();
};

// The splash of the start-up: a TFormSplash made a normal window, shown with
// its timer stopped, closed by Cerrar.
std::unique_ptr<iSplash> Crear_Splash_Arranque();

// The program's icon (the drawing of the installed tareasnrv.svg), for the
// windows and the tray.
QIcon Icono_Programa();

}  // namespace nrv
