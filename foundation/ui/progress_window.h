// The progress window of long operations (TFormProgreso) and the module
// routines that drive the one window that may be open at a time.
//
// Progreso_Mostrar opens it (nothing when one is open, so nested operations
// share the outer window); Progreso_Avanzar sets the step and pumps the event
// loop, so the screen stays alive and Cancel can be clicked; Progreso_Cerrar
// closes it and enables its owner again. Advancing with no window open does
// nothing.
#pragma once

#include <memory>

#include <QPixmap>

#include "foundation/ui/form_base.h"
#include "foundation/ui/progress_presenter.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace nrv {

class TFormProgreso : public tFormBase {
  Q_OBJECT

 public:
  TFormProgreso(tServicioAvisos& avisos, int minimo, int maximo, bool* cancelado);
  ~TFormProgreso() override;

  tProgreso& Presentador() { return presentador_; }
  void Habilitar_Botones(bool principalActiva);
  void Mostrar_Estado();

  QLabel* ImgIcono = nullptr;
  QLabel* LblInfo = nullptr;
  QLabel* LblProgreso = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* BtnCancelar = nullptr;
  QPushButton* BtnMinimizar = nullptr;
  QWidget* Propietario = nullptr;  // the window disabled while this one is open

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Cancelar();
  tProgreso presentador_;
};

void Progreso_Mostrar(QWidget* propietario, const QString& titulo, const QString& descripcion, int minimo,
                      int maximo, const QPixmap* imagen = nullptr, bool* cancelado = nullptr);
void Progreso_Avanzar(const QString& texto, int incremento);
// The bar of the open window; only while one is open.
QProgressBar* Progreso_Barra();
void Progreso_Cerrar();
// The open window, or null.
TFormProgreso* Progreso_Actual();

}  // namespace nrv
