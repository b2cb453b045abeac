/*
 * Places a pair of arrows beside an associated widget and turns each click into one step through
 * its entries. Placement waits until the pair is visible, so it is tried both on association and
 * on showing; a click goes either to a lookup combo or to a plain QComboBox.
 */
#include "gridhelpers/combo_updn.h"

#include <QComboBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/ui/form_base.h"
#include "gridhelpers/calendar_rules.h"
#include "gridhelpers/small_controls_rules.h"

namespace nrv {

namespace {

QToolButton* Flecha(QWidget* padre, Qt::ArrowType flecha) {
  auto* boton = new QToolButton(padre);
  boton->setArrowType(flecha);
  boton->setFocusPolicy(Qt::NoFocus);
  boton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return boton;
}

}  // namespace

tComboUpDn::tComboUpDn(QWidget* parent) : QWidget(parent) {
  Arriba = Flecha(this, Qt::UpArrow);
  Abajo = Flecha(this, Qt::DownArrow);
  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  capa->setSpacing(0);
  capa->addWidget(Arriba);
  capa->addWidget(Abajo);
  resize(16, 21);
  connect(Arriba, &QToolButton::clicked, this, [this] { Click(false); });
  connect(Abajo, &QToolButton::clicked, this, [this] { Click(true); });
  setEnabled(false);
}

void tComboUpDn::SetAssociate(QWidget* control) {
  asociado_ = control;
  // A new association clears the flag, so the pair is placed again even if it already sat beside
  // another control.
  colocado_ = false;
  setEnabled(control != nullptr);
  Colocar();
}

void tComboUpDn::Colocar() {
  // An early return leaves colocado_ false, so showEvent can retry; once placed, later shows don't
  // move the pair.
  if (colocado_ || !asociado_ || !parentWidget() || !isVisible()) return;
  const QPoint origen = parentWidget()->mapFromGlobal(asociado_->mapToGlobal(QPoint(0, 0)));
  const tRect sitio = Rect_Junto_A({origen.x(), origen.y(), asociado_->width(), asociado_->height()}, width(), 0);
  setGeometry(QRect_De(sitio));
  colocado_ = true;
}

void tComboUpDn::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  Colocar();
}

void tComboUpDn::Click(bool abajo) {
  if (!asociado_) return;
  if (auto* consulta = dynamic_cast<tComboConsulta*>(asociado_.data())) {
    if (Paso_Consulta(*consulta, abajo)) consulta->Click();
    return;
  }
  auto* combo = qobject_cast<QComboBox*>(asociado_.data());
  if (!combo || !Combo_UpDn_Actua(tTipoComboUpDn::Combo, combo->isEnabled(), combo->isVisible())) return;
  const std::optional<int> entrada = Paso_Combo(combo->count(), combo->currentIndex(), abajo);
  if (!entrada) return;
  combo->setCurrentIndex(*entrada);
  // QComboBox emits activated only for user choices, not for setCurrentIndex, so handlers of that
  // signal would miss the step without this.
  emit combo->activated(*entrada);
}

}  // namespace nrv
