// TFormAvisos: the Qt dialog of the program's message box. It shows what
// Componer_Aviso and Disponer_Aviso decide; nothing else calls it directly.
#pragma once

#include <QWidget>

#include "foundation/ui/form_base.h"
#include "foundation/ui/message_box_rules.h"

class QLabel;
class QPushButton;

namespace nrv {

class tPanelDegradado : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFormAvisos : public tFormBase {
  Q_OBJECT

 public:
  explicit TFormAvisos(const tAviso& aviso, QWidget* owner = nullptr);

  // One showing: created, shown modally, freed. True for the first button.
  static bool Mostrar(const tAviso& aviso);

  QLabel* LblMensaje = nullptr;
  QLabel* ImgIcono = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;
  tPanelDegradado* PanelDatos = nullptr;
  QWidget* PnlBotones = nullptr;

 protected:
  void FormShow() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  tComposicionAviso composicion_;
};

}  // namespace nrv
