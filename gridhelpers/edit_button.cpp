/*
 * Keeps a small button in step with the edit it serves, and holds the helpers for hints, focus,
 * scaling and writing into edits. Everything that can change the button's state (a new edit, the
 * edit's events, the data link, the button being shown) leads to Actualizar, which works the state
 * out afresh from the edit and its data set.
 */
#include "gridhelpers/edit_button.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>

#include "foundation/ui/form_base.h"
#include "gridhelpers/calendar_rules.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/db_edit.h"

namespace nrv {

namespace dataset = platform::dataset;

// Only the first "|" divides: "Fecha|Elegir la fecha" gives the tooltip "Fecha" and the status tip
// "Elegir la fecha", and a further "|" stays in the long part.
void Fijar_Hint(QWidget* control, const QString& hint) {
  const qsizetype barra = hint.indexOf('|');
  control->setToolTip(Hint_Corto(hint));
  control->setStatusTip(barra < 0 ? hint : hint.mid(barra + 1));
}

QString Hint_Corto(const QString& hint) {
  const qsizetype barra = hint.indexOf('|');
  return barra < 0 ? hint : hint.left(barra);
}

// In an inactive window hasFocus is false even for the control that will get the focus, so there
// the window's own focus widget is asked instead.
bool Tomar_Foco(QWidget* control) {
  control->setFocus(Qt::OtherFocusReason);
  if (!control->window()->isActiveWindow()) return control->window()->focusWidget() == control;
  return control->hasFocus();
}

// For a data-aware edit `texto` is ignored and only `asignar` writes. The record is not posted
// here: it stays in edit or insert state.
bool Escribir_En_Edit(QLineEdit* edit, const QString& texto,
                      const std::function<void(dataset::TField&)>& asignar) {
  auto* datos = dynamic_cast<platform::ui::TDBEdit*>(edit);
  if (!datos) {
    edit->setText(texto);
    return true;
  }
  dataset::TField* campo = datos->Field();
  dataset::TDataSource* fuente = datos->DataSource();
  if (!campo || !fuente) return false;
  dataset::TDataSet& conjunto = campo->DataSet();
  if (conjunto.State() == dataset::dsBrowse) {
    if (!fuente->AutoEdit) return false;
    conjunto.Edit();
  }
  // Checked after Edit as well, so that `asignar` never touches a field of a closed data set or of
  // one that did not enter edit state.
  if (conjunto.State() != dataset::dsEdit && conjunto.State() != dataset::dsInsert) return false;
  asignar(*campo);
  return true;
}

// The factor is a percentage: 96 dpi gives 100, 120 dpi gives 125. Without a screen the window
// keeps its size.
void Escalar_A_Resolucion(QWidget* ventana) {
  const QScreen* monitor = Monitor_De(ventana);
  if (!monitor) return;
  Escalar_Formulario(ventana, Redondear(monitor->logicalDotsPerInch() * 100 / 96));
}

// Follows the state of the edit's data set.
class tBotonEdit::tEnlace : public dataset::TDataLink {
 public:
  explicit tEnlace(tBotonEdit& boton) : boton_(boton) {}

 protected:
  void ActiveChanged() override { boton_.Actualizar(); }
  void EditingChanged() override { boton_.Actualizar(); }

 private:
  tBotonEdit& boton_;
};

// Without a focus policy a click on the button leaves the focus in the edit, so the edit's checks
// on leaving it do not run.
tBotonEdit::tBotonEdit(QWidget* parent) : QToolButton(parent), enlace_(std::make_unique<tEnlace>(*this)) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
}

tBotonEdit::~tBotonEdit() {
  if (edit_) edit_->removeEventFilter(this);
}

// The filter must leave the old edit before the pointer changes. Clearing `colocado_` lets the
// button be placed again beside the new edit; null detaches it.
void tBotonEdit::SetEditComp(QLineEdit* edit) {
  if (edit_) edit_->removeEventFilter(this);
  edit_ = edit;
  editIdentidad_ = edit;
  colocado_ = false;
  if (edit_) edit_->installEventFilter(this);
  Actualizar();
}

void tBotonEdit::Actualizar() {
  if (!edit_) {
    enlace_->SetDataSource(nullptr);
    return;
  }
  auto* datos = dynamic_cast<platform::ui::TDBEdit*>(edit_.data());
  dataset::TDataSource* fuente = datos ? datos->DataSource() : nullptr;
  // Changed only when the source differs, because Actualizar also runs from this link's own
  // callbacks.
  if (enlace_->DataSource() != fuente) enlace_->SetDataSource(fuente);
  // Placing waits until the button is visible and happens once per edit. The position goes through
  // global coordinates because the edit and the button may have different parents.
  if (!colocado_ && isVisible() && parentWidget()) {
    const QPoint origen = parentWidget()->mapFromGlobal(edit_->mapToGlobal(QPoint(0, 0)));
    const tRect sitio = Rect_Junto_A({origen.x(), origen.y(), edit_->width(), edit_->height()}, width(), 24);
    setGeometry(QRect_De(sitio));
    colocado_ = true;
  }
  setEnabled(Boton_Edit_Habilitado(edit_->isEnabled(), edit_->isReadOnly(), datos != nullptr,
                                   enlace_->Editing()));
}

// The event is only observed and goes on to the edit. The comparison uses the plain address, so it
// needs no live QLineEdit.
bool tBotonEdit::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == editIdentidad_) {
    switch (evento->type()) {
      case QEvent::EnabledChange:
      case QEvent::ReadOnlyChange:
      case QEvent::Show:
        Actualizar();
        break;
      default: break;
    }
  }
  return QToolButton::eventFilter(objeto, evento);
}

// The button already counts as visible here, so this call can do the placing that earlier ones had
// to put off.
void tBotonEdit::showEvent(QShowEvent* evento) {
  QToolButton::showEvent(evento);
  Actualizar();
}

}  // namespace nrv
