// tBotonEdit: the small button that serves an edit (date button, calculator
// button). Once shown it places itself 2 pixels right of its edit, at the
// edit's top, as high as the edit and as wide as its height but at least 24
// pixels; it is enabled while the edit is enabled and not read-only and,
// for a data-aware edit, while the edit's data set is being edited or
// inserted. The rule is that of Boton_Edit_Habilitado; the button follows
// the edit's state changes and the data set's.
//
// Also here: the hints "short|long" of the class library, what a date or a
// number written into an edit does to a data-aware edit's data set, and
// the program's glyphs of these buttons.
#pragma once

#include <functional>
#include <memory>

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

class QLineEdit;

namespace platform::dataset {
class TField;
}

namespace nrv {

// "short|long": the tooltip gets the short part, the status tip the long
// one (the whole text when there is no "|").
void Fijar_Hint(QWidget* control, const QString& hint);
QString Hint_Corto(const QString& hint);

// Gives the control the focus; false when another control kept it (a
// check on leaving it failed). A window that is not active takes note of
// the focus for later: that counts as taken.
bool Tomar_Foco(QWidget* control);

// Writes into an edit: a plain edit receives the text; a data-aware edit
// (platform::ui::TDBEdit) has its field set by asignar, its data set put
// into edit state first when it is browsing and its data source edits
// automatically (a browsing data set whose source does not: nothing is
// written). False when nothing was written.
bool Escribir_En_Edit(QLineEdit* edit, const QString& texto,
                      const std::function<void(platform::dataset::TField&)>& asignar);

// The window scaled to the screen's resolution (design resolution 96 dpi).
void Escalar_A_Resolucion(QWidget* ventana);

class tBotonEdit : public QToolButton {
  Q_OBJECT

 public:
  explicit tBotonEdit(QWidget* parent = nullptr);
  ~tBotonEdit() override;

  QLineEdit* EditComp() const { return edit_; }
  void SetEditComp(QLineEdit* edit);
  bool fScaled = false;
  QString Titulo;

  // Places the button (the first time) and sets its enabled state.
  void Actualizar();

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  void showEvent(QShowEvent* evento) override;

 private:
  class tEnlace;
  QPointer<QLineEdit> edit_;
  // The edit's address, only compared: events reach the filter while the edit
  // is being destroyed, when it no longer is a QLineEdit.
  const QObject* editIdentidad_ = nullptr;
  std::unique_ptr<tEnlace> enlace_;
  bool colocado_ = false;
};

}  // namespace nrv
