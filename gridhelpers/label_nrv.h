// tLabelNrv: a label that enables and disables the control it labels (its
// buddy, the class library's FocusControl) together with itself.
#pragma once

#include <QLabel>

namespace nrv {

class tLabelNrv : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // The label's and its buddy's enabled state; the buddy repaints at once.
  void Habilitar(bool activo);
};

}  // namespace nrv
