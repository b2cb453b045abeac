/*
 * Gives edit controls their number, date and time checks, focus colour, spell checking and
 * read-only states. The Preparar and Enganchar functions mark a control with dynamic properties
 * and install one shared event filter, tClaseAux, which reads those properties to decide what to
 * do with a key or a focus change. Data-aware edits get part of their checks as handlers on their
 * field instead. Both ways report through the shared flag Validacion_OK, which Validacion_Correcta
 * reads and resets; a failed check brings the focus back. The rest of the code switches whole
 * containers between editable, locked and disabled.
 */
#include "foundation/ui/edit_hooks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyle>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/edit_rules.h"
#include "foundation/ui/spell_checker.h"
#include "platform/dataset/dataset.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_combo_box.h"
#include "platform/ui/db_memo.h"

namespace nrv {

namespace {

constexpr const char* kNumero = "nrvEtiquetaNumero";
// Two facts in one property: that it exists marks a date edit, and its value tells whether a date
// is required. Test for the mark with isValid(), not toBool().
constexpr const char* kFecha = "nrvFechaRequerida";
constexpr const char* kHora = "nrvHora";
constexpr const char* kFoco = "nrvFoco";
constexpr const char* kCheck = "nrvCheckList";
constexpr const char* kIntro = "nrvIntroCombo";

using platform::dataset::TField;
using platform::ui::TDBEdit;

TDBEdit* Datos(QWidget* control) { return qobject_cast<TDBEdit*>(control); }

using platform::ui::TDBMemo;

template <class C>
platform::dataset::TDataSet* Datos_De(const C* control) {
  return control->DataSource() ? control->DataSource()->DataSet() : nullptr;
}

// Data-aware controls are editable only while their data set (when they
// have one) is more than browsing.
template <class C>
bool Editable_Datos(const C* control) {
  const platform::dataset::TDataSet* conjunto = Datos_De(control);
  return !control->ReadOnly() && !control->isReadOnly() &&
         !(conjunto && conjunto->State() == platform::dataset::dsBrowse);
}

// A data-aware edit whose data set is closed gets no handlers: it says so.
bool Base_Cerrada(TDBEdit* edit) {
  platform::dataset::TDataSet* datos = Datos_De(edit);
  // A control without a data set is treated like one whose data set is closed.
  if (datos && datos->Active()) return false;
  Servicio_Avisos().Mostrar(
      "Error",
      QString("La base de datos del campo %1 está cerrada.\rNo se puede asignar control de errores al campo")
          .arg(edit->objectName())
          .toStdString(),
      taAtencion);
  return true;
}

// A data-aware edit stores a text the hooks wrote into it (editing the
// record first, as typing does); a text the field refuses is left alone.
void Guardar_En_Campo(QLineEdit* edit) {
  TDBEdit* datos = Datos(edit);
  if (!datos || !datos->Field()) return;
  const std::string texto = datos->EditText().toStdString();  // editing shows the field's text again
  try {
    if (datos->DataSource()) datos->DataSource()->Edit();
    datos->Field()->SetText(texto);
  } catch (const std::exception&) {
  }
}

// Gives the edit in which the text is typed: the control itself or a combo box's inner edit. The
// result is null for other controls and for a combo box that cannot be typed in, so callers test
// it.
QLineEdit* Linea(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit;
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->lineEdit();
  return nullptr;
}

bool Editable(QWidget* control) {
  if (!control->isEnabled()) return false;
  // The data-aware kinds come before the plain Qt ones. A TDBEdit is also a QLineEdit, and the
  // plain test would miss its data set's state. Controls of no listed kind count as editable.
  if (TDBEdit* datos = Datos(control)) return Editable_Datos(datos);
  if (auto* memo = dynamic_cast<TDBMemo*>(control)) return Editable_Datos(memo);
  if (auto* combo = dynamic_cast<platform::ui::TDBComboBox*>(control)) return Editable_Datos(combo);
  if (auto* e = qobject_cast<QLineEdit*>(control)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QTextEdit*>(control)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QPlainTextEdit*>(control)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QAbstractSpinBox*>(control)) return !e->isReadOnly();
  return true;
}

bool Solo_Lectura(QWidget* control) {
  if (auto* e = qobject_cast<QLineEdit*>(control)) return e->isReadOnly();
  if (auto* e = qobject_cast<QTextEdit*>(control)) return e->isReadOnly();
  if (auto* e = qobject_cast<QPlainTextEdit*>(control)) return e->isReadOnly();
  return false;
}

bool Lleva_Ortografia(QWidget* control) {
  if (auto* e = qobject_cast<QLineEdit*>(control)) {
    // Edits that hide their text, such as password edits, and masked ones, such as dates and
    // times, are not spell-checked.
    return e->echoMode() == QLineEdit::Normal && e->inputMask().isEmpty();
  }
  return qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control);
}

// The single event filter behind the hooked controls. Its fields describe the one control that has
// the focus, so they are filled by Entrar_Control and used up by Salir_Control; nothing about a
// second control can be kept at the same time.
class tClaseAux : public QObject {
 public:
  // Set by the checks and the field handlers, and read through Validacion_Correcta, which sets it
  // back to true.
  bool Validacion_OK = true;
  // Which control was painted on entry. As a QPointer it turns null by itself if the widget is
  // destroyed meanwhile.
  QPointer<QWidget> Control_Guardado;
  QColor Color_Guardado;
  bool Ortografia_Puesta = false;
  // The display format of a numeric field while its edit has the focus.
  std::string Formato_Guardado;

  // Returning true swallows the event. Focus events return false so that the control still handles
  // them itself; for keys, Tecla decides.
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    auto* control = qobject_cast<QWidget*>(objeto);
    if (!control) return false;
    switch (evento->type()) {
      case QEvent::KeyPress: return Tecla(control, static_cast<QKeyEvent*>(evento));
      case QEvent::FocusIn:
        // A pop-up menu of the control (its context menu) neither takes nor
        // gives back the focus as far as the hooks are concerned.
        if (static_cast<QFocusEvent*>(evento)->reason() == Qt::PopupFocusReason) return false;
        if (control->property(kFoco).toBool()) Entrar_Control(control);
        return false;
      case QEvent::FocusOut:
        if (static_cast<QFocusEvent*>(evento)->reason() == Qt::PopupFocusReason) return false;
        // Called for any filtered control, not just those with focus hooks, because date and time
        // edits are checked on leaving even without them.
        Salir(control);
        return false;
      case QEvent::MouseButtonRelease:
        return false;
      default: return false;
    }
  }

  void Salir(QWidget* control) {
    const bool fecha = control->property(kFecha).isValid();
    const bool hora = control->property(kHora).toBool();
    // A data-aware control hands its text to its field (and the field's
    // set-text handler checks it) before the control is left.
    QWidget* siguiente = QApplication::focusWidget();
    // No widget of the application has the focus when the user switches to another program; the
    // text is then not yet handed to the field.
    if (siguiente && siguiente != control) {
      try {
        if (TDBEdit* datos = Datos(control)) datos->UpdateRecord();
        if (auto* memo = dynamic_cast<TDBMemo*>(control)) memo->UpdateRecord();
        if (auto* combo = dynamic_cast<platform::ui::TDBComboBox*>(control)) combo->UpdateRecord();
      } catch (...) {
        if (TDBEdit* datos = Datos(control)) datos->selectAll();
        Volver(control);
        throw;
      }
    }
    if (fecha) Comprobar_Fecha(control);
    if (hora) Comprobar_Hora(control);
    // Validacion_Correcta clears the flag when read, so a single branch may ask. Salir_Control
    // asks for focus-hooked controls; the other branch does so for date and time edits without
    // those hooks.
    if (control->property(kFoco).toBool()) {
      Salir_Control(control);
    } else if ((fecha || hora) && !Validacion_Correcta()) {
      Volver(control);
    }
  }

  // Gives the focus back from a zero timer, after the running focus change has ended; calling
  // setFocus inside the FocusOut event would interfere with it. The timer is tied to the control,
  // so nothing runs if it is destroyed first.
  static void Volver(QWidget* control) {
    QPointer<QWidget> c(control);
    QTimer::singleShot(0, control, [c] {
      if (c) c->setFocus();
    });
  }

  void Comprobar_Fecha(QWidget* control) {
    QLineEdit* edit = Linea(control);
    if (!edit || edit->isReadOnly()) return;
    // Starts from true so that an earlier failure does not count against this edit.
    Validacion_OK = true;
    const tValidacionFecha v = Validar_Fecha(edit->displayText(), control->property(kFecha).toBool());
    if (v.Vaciar) edit->clear();
    if (!v.Correcta) {
      Validacion_OK = false;
      Servicio_Avisos().Mostrar("", v.Mensaje.toStdString(), taAtencion);
    }
  }

  void Comprobar_Hora(QWidget* control) {
    QLineEdit* edit = Linea(control);
    if (!edit || edit->isReadOnly()) return;
    Validacion_OK = true;
    const QString am = Formato_AM_PM() ? QString::fromStdString(Formato_Fecha_Proceso().TimeAMString) : QString();
    const tValidacionHora v = Validar_Hora(edit->displayText(), am);
    // The check may return a tidied text. It is shown in either case but stored in the field just
    // when it is valid.
    if (v.Texto != edit->displayText()) {
      edit->setText(v.Texto);
      if (v.Correcta) Guardar_En_Campo(edit);
    }
    if (!v.Correcta) {
      Validacion_OK = false;
      Servicio_Avisos().Mostrar("", v.Mensaje.toStdString(), taAtencion);
    }
  }

  // The edit shows the hours and minutes alone for a moment, then the whole
  // text with the caret on the AM/PM text, which a data-aware edit then
  // stores in its field.
  static void Mostrar_AM_PM(QLineEdit* edit, const QString& texto) {
    edit->setText(texto.left(5));
    QPointer<QLineEdit> destino(edit);
    QTimer::singleShot(100, edit, [destino, texto] {
      if (!destino) return;
      destino->setText(texto);
      Guardar_En_Campo(destino);
      // In a text such as "09:05 AM" the time fills positions 0 to 4 and the blank is 5, so 6 is
      // the first letter of the mark.
      destino->setCursorPosition(6);
    });
  }

  // Tries the hooks in a fixed order: Enter on a combo box, arrows on a time, the AM/PM letters,
  // and last the number filter. True means the key is used up; a key no hook takes goes on to the
  // control.
  bool Tecla(QWidget* control, QKeyEvent* evento) {
    if (control->property(kIntro).toBool() &&
        (evento->key() == Qt::Key_Return || evento->key() == Qt::Key_Enter)) {
      auto* combo = qobject_cast<QComboBox*>(control);
      combo->hidePopup();
      // Emitted by hand so that Enter counts as choosing the current item, even when the choice
      // has not changed.
      emit combo->activated(combo->currentIndex());
      return true;
    }
    if (control->property(kHora).toBool() && (evento->key() == Qt::Key_Up || evento->key() == Qt::Key_Down)) {
      QLineEdit* edit = Linea(control);
      if (edit && !edit->isReadOnly()) {
        // Kept because setText moves the caret to the end. Paso_Hora also receives the position,
        // and putting the caret back lets repeated presses work from the same place.
        const int cursor = edit->cursorPosition();
        const QString texto = Paso_Hora(edit->displayText(), cursor, evento->key() == Qt::Key_Up, Formato_AM_PM());
        if (texto != edit->displayText()) {
          edit->setText(texto);
          Guardar_En_Campo(edit);
        }
        edit->setCursorPosition(cursor);
      }
      // The arrows are swallowed even when the edit is read-only or the text did not change.
      return true;
    }
    if (control->property(kHora).toBool() && Formato_AM_PM() && !evento->text().isEmpty()) {
      QLineEdit* edit = Linea(control);
      if (edit && !edit->isReadOnly()) {
        const tFormatoFecha& f = Formato_Fecha_Proceso();
        const tTeclaHora r = Tecla_Hora(edit->displayText(), edit->cursorPosition(), evento->text().at(0),
                                        QString::fromStdString(f.TimeAMString), QString::fromStdString(f.TimePMString));
        if (r.Texto != edit->displayText()) Mostrar_AM_PM(edit, r.Texto);
        if (r.Tragada) return true;
      }
    }
    const QVariant etiqueta = control->property(kNumero);
    // Keys without text, such as the arrows, skip the filter, so moving about stays possible.
    if (etiqueta.isValid() && !evento->text().isEmpty()) {
      QLineEdit* edit = Linea(control);
      if (!edit) return false;
      const QChar tecla = evento->text().at(0);
      const QChar separador = QLocale().decimalPoint().at(0);
      const tTeclaNumero r = Filtrar_Tecla_Numero(edit->text(), edit->cursorPosition(), etiqueta.toInt(), tecla, separador);
      if (!r.Aceptada) return true;
      // The filter may answer with another character than the one typed. That one is inserted here
      // and the original key swallowed, or both would appear.
      if (r.Caracter != tecla) {
        edit->insert(QString(r.Caracter));
        return true;
      }
    }
    return false;
  }
};

tClaseAux& Aux() {
  // Created on first use and not deleted, so widgets and field handlers that outlive other static
  // objects can still reach it at exit.
  static tClaseAux* aux = new tClaseAux;
  return *aux;
}

void Filtrar(QWidget* control) {
  // A control prepared for several hooks keeps one filter, so a key is not handled twice.
  // Installing it again also makes it the first to run.
  control->removeEventFilter(&Aux());
  control->installEventFilter(&Aux());
}

QPalette::ColorRole Rol_Fondo(QWidget*) { return QPalette::Base; }

void Pintar(QWidget* control, const QColor& color) {
  QPalette paleta = control->palette();
  paleta.setColor(Rol_Fondo(control), color);
  control->setPalette(paleta);
}

bool Es_Control_Edicion(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QListWidget*>(w);
}

}  // namespace

namespace {

// Takes a comma or a point as decimal mark: "3,50" becomes "3.50" and gives 3.5. Text that is no
// number would give 0, so the field handler checks it with Es_Real_Valido first.
double Leer_Real(const QString& texto) {
  QString normal = texto.trimmed();
  normal.replace(',', '.');
  return normal.toDouble();
}

}  // namespace

void Preparar_Edicion_Numero(QWidget* edit, bool real, bool conSigno) {
  if (!edit) return;
  if (TDBEdit* datos = Datos(edit)) {
    if (Base_Cerrada(datos) || !datos->Field()) return;
    TField* campo = datos->Field();
    const auto* numero = dynamic_cast<platform::dataset::TNumericField*>(campo);
    // A field with an edit format or mask of its own does without the key filter; the handler
    // below is still set.
    const bool teclas = numero ? numero->EditFormat().empty() : campo->EditMask().empty();
    if (teclas && !edit->property(kNumero).isValid()) {
      edit->setProperty(kNumero, Etiqueta_Numero(real, conSigno));
      Filtrar(edit);
    }
    // A handler the program has already put on the field is kept.
    if (!campo->OnSetText) {
      campo->OnSetText = [real](TField& f, const std::string& texto) {
        const QString q = QString::fromStdString(texto);
        Aux().Validacion_OK = real ? Es_Real_Valido(q) : Es_Entero_Valido(q);
        // Leaves the field untouched; the flag, still false, makes Salir_Control bring the focus
        // back. Blank text is different: it passes the check and clears the field.
        if (!Aux().Validacion_OK) return;
        if (q.trimmed().isEmpty()) f.Clear();
        else if (real) f.SetAsFloat(Leer_Real(q));
        else f.SetAsInteger(q.trimmed().toLongLong());
      };
    }
    return;
  }
  if (edit->property(kNumero).isValid()) return;
  edit->setProperty(kNumero, Etiqueta_Numero(real, conSigno));
  Filtrar(edit);
  // In a combo box that can be typed in, the inner edit receives the keys, so it needs the mark
  // and the filter too.
  if (auto* combo = qobject_cast<QComboBox*>(edit); combo && combo->lineEdit()) {
    combo->lineEdit()->setProperty(kNumero, Etiqueta_Numero(real, conSigno));
    Filtrar(combo->lineEdit());
  }
}

void Preparar_Edicion_Fecha(QLineEdit* edit, bool blancoPermitido) {
  if (!edit) return;
  if (TDBEdit* datos = Datos(edit)) {
    if (Base_Cerrada(datos) || !datos->Field()) return;
    TField* campo = datos->Field();
    // Replaces any handler already on the field, unlike the number version. It reads Required when
    // it runs, so a later change of the field is respected.
    campo->OnSetText = [](TField& f, const std::string& texto) {
      const QString q = QString::fromStdString(texto);
      tClaseAux& aux = Aux();
      aux.Validacion_OK = true;
      const tValidacionFecha v = Validar_Fecha(q, f.Required());
      TDateTime fecha = 0;
      if (v.Vaciar) {
        f.Clear();
      } else if (!v.Correcta || !TryStrToDate(q.toStdString(), fecha)) {
        aux.Validacion_OK = false;
        Servicio_Avisos().Mostrar("", v.Mensaje.toStdString(), taAtencion);
      } else {
        f.SetAsDateTime(fecha);
      }
    };
    campo->SetEditMask("!99/99/9999;1;_");
    // Only ever switches the requirement on: allowing blanks does not lift one the field already
    // has.
    if (!blancoPermitido && !campo->Required()) campo->SetRequired(true);
    return;
  }
  if (edit->property(kFecha).isValid()) return;
  edit->setProperty(kFecha, !blancoPermitido);
  if (edit->inputMask().isEmpty()) edit->setInputMask("99/99/9999;_");
  Filtrar(edit);
}

void Preparar_Edicion_Hora(QLineEdit* edit) {
  if (!edit) return;
  edit->setProperty(kHora, true);
  TDBEdit* datos = Datos(edit);
  // A data-aware edit takes its mask from its field while it edits.
  const bool sinMascara = datos ? datos->Field() && datos->Field()->EditMask().empty() : edit->inputMask().isEmpty();
  // For a data-aware edit this is true just when it has a field, so the field can be used below
  // without another test.
  if (sinMascara) {
    const tFormatoFecha& f = Formato_Fecha_Proceso();
    const QString am = QString::fromStdString(f.TimeAMString);
    const QString pm = QString::fromStdString(f.TimePMString);
    if (datos) {
      datos->Field()->SetEditMask(Mascara_Hora_Campo(Formato_AM_PM(), am, pm).toStdString());
    } else {
      edit->setInputMask(Mascara_Hora(Formato_AM_PM(), am, pm));
    }
    // Measures a sample as wide as the longest text, with one M for each character of the AM mark,
    // and adds 8 pixels.
    QString muestra = "HH:MM  ";
    if (Formato_AM_PM()) muestra += QString(static_cast<int>(f.TimeAMString.size()), 'M') + " ";
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(muestra) + 8);
  }
  Filtrar(edit);
}

// Marks the edits, combo boxes, lists and date editors at any depth below contenedor. The state is
// judged at the moment of the call: an edit that is read-only now stays without focus hooks until
// this runs again. Controls already marked are skipped, so repeated calls do no harm.
void Enganchar_Eventos_Foco(QWidget* contenedor) {
  if (!contenedor) return;
  for (QWidget* control : contenedor->findChildren<QWidget*>()) {
    const bool esEdicion = qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
                           qobject_cast<QPlainTextEdit*>(control);
    const bool esLista = qobject_cast<QComboBox*>(control) || qobject_cast<QListWidget*>(control) ||
                         qobject_cast<QDateTimeEdit*>(control);
    if (!esEdicion && !esLista) continue;
    if (qobject_cast<QComboBox*>(control->parentWidget())) continue;  // a combo box's own line edit
    if (esEdicion && Solo_Lectura(control)) continue;  // read-only edits
    if (control->property(kFoco).toBool()) continue;
    control->setProperty(kFoco, true);
    Filtrar(control);
  }
}

void Entrar_Control(QWidget* control) {
  // Hooked controls, and named ones called directly; nothing else.
  if (!control || (control->objectName().isEmpty() && !control->property(kFoco).toBool())) return;
  tClaseAux& aux = Aux();
  aux.Formato_Guardado.clear();
  if (TDBEdit* datos = Datos(control); datos && datos->Field()) {
    // A formatted number is edited as the bare number.
    auto* entero = dynamic_cast<platform::dataset::TIntegerField*>(datos->Field());
    auto* real = dynamic_cast<platform::dataset::TFloatField*>(datos->Field());
    platform::dataset::TNumericField* numero = entero;
    // Integers and plain floats lose their display format while edited; currency fields keep it.
    if (real && !real->Currency() && real->DataType() == platform::dataset::ftFloat) numero = real;
    if (numero && !numero->DisplayFormat().empty()) {
      aux.Formato_Guardado = numero->DisplayFormat();
      numero->SetDisplayFormat("");
    }
  }
  // The format above is removed even for a control that cannot be edited; the steps below are for
  // editable ones. Salir_Control follows the same order and puts the format back before its own
  // test.
  if (!Editable(control)) return;
  // Must be read before painting, or the focus colour itself would be saved as the one to restore.
  aux.Color_Guardado = control->palette().color(QPalette::Base);
  aux.Control_Guardado = control;
  Pintar(control, Color_Qt(Apariencia().Color_Foco));
  aux.Ortografia_Puesta = Lleva_Ortografia(control);
  if (aux.Ortografia_Puesta) Ortografia_Entrar_Control(control);
}

void Salir_Control(QWidget* control) {
  if (!control) return;
  tClaseAux& aux = Aux();
  if (TDBEdit* datos = Datos(control); datos && datos->Field() && !aux.Formato_Guardado.empty()) {
    if (auto* numero = dynamic_cast<platform::dataset::TNumericField*>(datos->Field())) {
      numero->SetDisplayFormat(aux.Formato_Guardado);
    }
    aux.Formato_Guardado.clear();
  }
  // Control_Guardado shows that Entrar_Control painted this control. One that was not editable on
  // entry has no saved colour to give back.
  if (!Editable(control) || aux.Control_Guardado != control) return;
  Pintar(control, aux.Color_Guardado);
  aux.Control_Guardado = nullptr;
  if (!Validacion_Correcta()) tClaseAux::Volver(control);
  if (aux.Ortografia_Puesta) Ortografia_Salir_Control(control);
  aux.Ortografia_Puesta = false;
}

// Reading uses the result up: after a failure the first call gives false and the next one true.
// Call it once per check and keep the answer if it is needed twice.
bool Validacion_Correcta() {
  const bool ok = Aux().Validacion_OK;
  Aux().Validacion_OK = true;
  return ok;
}

// State 1 makes the control editable and 0 locks it; other values change nothing. With plano, line
// edits also lose their frame while locked.
void Estado_Edicion_Control(QWidget* control, int estado, bool plano) {
  if (!control || (estado != 0 && estado != 1)) return;
  const bool editable = estado == 1;
  // Tested before QLineEdit, which a TDBEdit also is, so that its own SetReadOnly is called.
  if (TDBEdit* datos = Datos(control)) {
    datos->SetReadOnly(!editable);
    if (plano) datos->setFrame(editable);
  } else if (auto* e = qobject_cast<QLineEdit*>(control)) {
    e->setReadOnly(!editable);
    if (plano) e->setFrame(editable);
  } else if (auto* t = qobject_cast<QTextEdit*>(control)) {
    t->setReadOnly(!editable);
  } else if (auto* memo = dynamic_cast<TDBMemo*>(control)) {
    memo->SetReadOnly(!editable);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(control)) {
    p->setReadOnly(!editable);
  } else if (auto* s = qobject_cast<QAbstractSpinBox*>(control)) {
    s->setReadOnly(!editable);
  } else if (auto* c = qobject_cast<QComboBox*>(control)) {
    // A combo box has no read-only mode in Qt, so locking it means disabling it.
    c->setEnabled(editable);
  }
  Pintar(control, Color_Qt(Color_Estado(estado)));
  // Locked controls are left out of the Tab order and do not take the focus on a click. Kinds
  // without a branch above, such as lists, get just this and the colour.
  control->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
}

void Estado_Edicion_Controles(QWidget* contenedor, int estado, bool plano) {
  if (!contenedor) return;
  for (QWidget* control : contenedor->findChildren<QWidget*>()) {
    // A combo box is handled as a whole, so its inner edit is passed over. Multi-line edits are
    // not in the list below and keep their state.
    if (qobject_cast<QComboBox*>(control->parentWidget())) continue;
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
        qobject_cast<QDateTimeEdit*>(control) || qobject_cast<QListWidget*>(control)) {
      Estado_Edicion_Control(control, estado, plano);
    }
  }
}

void Colorear_Controles(QWidget* contenedor, int estado) {
  if (!contenedor) return;
  const QColor color = Color_Qt(Color_Estado(estado));
  for (QWidget* control : contenedor->findChildren<QWidget*>()) {
    // Changes the background alone; read-only state and focus policy stay as they are.
    if (Es_Control_Edicion(control) || qobject_cast<QAbstractItemView*>(control)) Pintar(control, color);
  }
}

void Habilitar_Panel(QWidget* panel, bool habilitado) {
  if (!panel) return;
  for (QWidget* control : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Children disabled one by one stay disabled when just the panel is enabled again, so undo
    // this with the same function and true.
    control->setEnabled(habilitado);
  }
  panel->setEnabled(habilitado);
}

// Walks down through tab pages and containers and switches the controls at the ends. Text edits,
// item views and labels are passed over, so on a disabled page they can still be read, scrolled
// and copied from.
void Habilitar_Controles_Pagina(QWidget* contenedor, bool habilitado) {
  if (!contenedor) return;
  if (auto* paginas = qobject_cast<QTabWidget*>(contenedor)) {
    for (int i = 0; i < paginas->count(); ++i) Habilitar_Controles_Pagina(paginas->widget(i), habilitado);
    return;
  }
  for (QWidget* control : contenedor->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
        qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QAbstractItemView*>(control) ||
        control->inherits("QLabel")) {
      continue;
    }
    // A control with children is taken for a container and entered rather than switched. Combo
    // boxes and spin boxes have inner widgets too, so they are named here to be switched whole.
    if (!control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty() &&
        !qobject_cast<QComboBox*>(control) && !qobject_cast<QAbstractSpinBox*>(control)) {
      Habilitar_Controles_Pagina(control, habilitado);
      continue;
    }
    control->setEnabled(habilitado);
  }
}

namespace {

// Remembers where the mouse went down on a check list, so a click can tell
// its box from its text.
class tPulsacionLista : public QObject {
 public:
  using QObject::QObject;
  QPoint Punto;
  bool eventFilter(QObject*, QEvent* evento) override {
    // The filter sits on the list's viewport, so the point is in the same coordinates as
    // visualItemRect. Returning false lets the list handle the click as usual.
    if (evento->type() == QEvent::MouseButtonPress) Punto = static_cast<QMouseEvent*>(evento)->position().toPoint();
    return false;
  }
};

}  // namespace

void Enganchar_CheckListBox(QListWidget* lista) {
  if (!lista || lista->property(kCheck).toBool()) return;
  lista->setProperty(kCheck, true);
  // Owned by the list, so it lives as long as the click handler that reads it.
  auto* pulsacion = new tPulsacionLista(lista);
  lista->viewport()->installEventFilter(pulsacion);
  // Qt toggles an item when its box is clicked; a click on the text does it too.
  QObject::connect(lista, &QListWidget::itemClicked, lista, [lista, pulsacion](QListWidgetItem* item) {
    if (!item || !lista->isVisible() || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    const QRect fila = lista->visualItemRect(item);
    const int caja = lista->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 2 * lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 2;
    // Clicks up to the box's width are left to Qt; toggling here as well would undo its change.
    // With an indicator of 13 and a margin of 2, caja is 13 + 4 + 2 = 19, so a click 20 pixels in
    // counts as on the text.
    if (pulsacion->Punto.x() - fila.left() <= caja) return;
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
}

void Enganchar_Intro_Combo(QComboBox* combo) {
  if (!combo || combo->property(kIntro).toBool()) return;
  combo->setProperty(kIntro, true);
  Filtrar(combo);
}

void Enganchar_Dibujo_Lista(QListWidget* lista) {
  if (!lista) return;
  QPalette paleta = lista->palette();
  // Changes the selection just for the inactive state. The colour is copied now, so a later change
  // of the appearance settings needs another call.
  paleta.setColor(QPalette::Inactive, QPalette::Highlight, Color_Qt(Apariencia().Color_Seleccion_Inactiva));
  paleta.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
  lista->setPalette(paleta);
}

}  // namespace nrv
