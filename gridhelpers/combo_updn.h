// tComboUpDn: an up-down arrow pair beside a combo box that steps through
// its entries (or through a lookup combo box's list). The rules are those
// of small_controls_rules.h.
#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;

namespace nrv {

class tComboUpDn : public QWidget {
  Q_OBJECT

 public:
  explicit tComboUpDn(QWidget* parent = nullptr);

  // A QComboBox, or a widget that is a tComboConsulta.
  QWidget* Associate() const { return asociado_; }
  void SetAssociate(QWidget* control);

  // The arrows: down moves to the next entry, up to the previous one.
  void Click(bool abajo);

  QToolButton* Arriba = nullptr;
  QToolButton* Abajo = nullptr;

 protected:
  void showEvent(QShowEvent* evento) override;

 private:
  void Colocar();

  QPointer<QWidget> asociado_;
  bool colocado_ = false;
};

}  // namespace nrv
