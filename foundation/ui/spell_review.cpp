/*
 * Reviews an edit's text on a plain copy, asking the user about one doubtful word at a time, and
 * writes the changes back once the dialog has closed. Revisar_Ortografia joins
 * tRevisionOrtografica, which holds the text, position and answers, to TFormOrtografia, which
 * shows the current word. Each answer runs one presenter action and then Siguiente, so the actions
 * apply to the word found last. The presenter reaches the checker only through the functions of
 * tDiccionario. Opciones_Ortografia is separate and edits the checker's options.
 */
#include "foundation/ui/spell_review.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "foundation/core/cursor_espera.h"
#include "foundation/ui/form_base.h"

namespace nrv {

namespace {

// Compiled once, on first use. A word starts with a letter and may hold apostrophes, so "d'Or 25"
// yields just "d'Or".
const QRegularExpression& Expresion_Palabra() {
  static const QRegularExpression palabra(R"([\p{L}][\p{L}']*)");
  return palabra;
}

// Every answer button goes through Responder, which applies the action and moves on. The form
// keeps a reference to the review, which must outlive it.
class TFormOrtografia : public tFormBase {
 public:
  explicit TFormOrtografia(tRevisionOrtografica& revision, QWidget* padre) : tFormBase(padre), revision_(revision) {
    setObjectName("FormOrtografia");
    setWindowTitle("Ortografía");
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel("No está en el diccionario:", this));
    LblPalabra = new QLabel(this);
    LblPalabra->setObjectName("LblPalabra");
    QFont negrita = LblPalabra->font();
    negrita.setBold(true);
    LblPalabra->setFont(negrita);
    raiz->addWidget(LblPalabra);
    raiz->addWidget(new QLabel("Cambiar &por:", this));
    EdtCambio = new QLineEdit(this);
    EdtCambio->setObjectName("EdtCambio");
    raiz->addWidget(EdtCambio);
    LstSugerencias = new QListWidget(this);
    LstSugerencias->setObjectName("LstSugerencias");
    raiz->addWidget(LstSugerencias);
    auto* botones = new QHBoxLayout();
    auto boton = [&](const char* texto, const char* nombre, auto accion) {
      auto* b = new QPushButton(texto, this);
      b->setObjectName(nombre);
      // Push buttons in a dialog are auto-default; without this, Enter in the replacement field
      // could press one of them.
      b->setAutoDefault(false);
      connect(b, &QPushButton::clicked, this, accion);
      botones->addWidget(b);
      return b;
    };
    boton("&Omitir", "BtnOmitir", [this] { Responder([this] { revision_.Omitir(); }); });
    boton("Omitir &todas", "BtnOmitirTodas", [this] { Responder([this] { revision_.Omitir_Todas(); }); });
    boton("&Añadir", "BtnAnadir", [this] { Responder([this] { revision_.Anadir(); }); });
    boton("&Cambiar", "BtnCambiar", [this] { Responder([this] { revision_.Cambiar(EdtCambio->text()); }); });
    boton("Cambiar t&odas", "BtnCambiarTodas",
          [this] { Responder([this] { revision_.Cambiar_Todas(EdtCambio->text()); }); });
    // Ends the review early. Changes made so far are kept, because Revisar_Ortografia does not
    // look at the dialog's result.
    boton("C&errar", "BtnCerrar", [this] { reject(); });
    raiz->addLayout(botones);
    // Picking a suggestion fills the replacement field, so the double click below can take its
    // text from there just as the button does.
    connect(LstSugerencias, &QListWidget::currentTextChanged, EdtCambio, &QLineEdit::setText);
    connect(LstSugerencias, &QListWidget::itemDoubleClicked, this,
            [this] { Responder([this] { revision_.Cambiar(EdtCambio->text()); }); });
  }

  // Shows the current word; false when the text has no more.
  bool Mostrar_Palabra() {
    // Moves the review forward, so it must run once per answer; a second call would skip a word
    // unanswered.
    if (!revision_.Siguiente()) return false;
    LblPalabra->setText(revision_.Palabra());
    LstSugerencias->clear();
    const QStringList sugerencias = revision_.Sugerencias();
    LstSugerencias->addItems(sugerencias);
    // With no suggestion the word itself is offered for editing. Confirming it untouched changes
    // nothing, as Cambiar ignores an equal replacement.
    EdtCambio->setText(sugerencias.isEmpty() ? revision_.Palabra() : sugerencias.first());
    if (!sugerencias.isEmpty()) LstSugerencias->setCurrentRow(0);
    return true;
  }

  QLabel* LblPalabra = nullptr;
  QLineEdit* EdtCambio = nullptr;
  QListWidget* LstSugerencias = nullptr;

 private:
  template <class F>
  void Responder(F accion) {
    // The action must come first: it works on the current word, which Mostrar_Palabra then
    // replaces with the next.
    accion();
    if (!Mostrar_Palabra()) accept();
  }
  tRevisionOrtografica& revision_;
};

}  // namespace

// The functions capture the checker by reference, so it must outlive the result. The success flags
// of Anadir_Palabra and Aprender are dropped, and a failed write does not stop the review.
tDiccionario Diccionario_De(tCorrectorOrtografico& corrector) {
  tDiccionario d;
  d.Correcta = [&corrector](const QString& p) { return corrector.Correcta(p); };
  d.Sugerencias = [&corrector](const QString& p) { return corrector.Sugerencias(p); };
  d.Anadir = [&corrector](const QString& p) { corrector.Anadir_Palabra(p); };
  d.Aprender = [&corrector](const QString& p, const QString& r) { corrector.Aprender(p, r); };
  return d;
}

tRevisionOrtografica::tRevisionOrtografica(const QString& texto, tDiccionario diccionario)
    : texto_(texto), diccionario_(std::move(diccionario)) {}

bool tRevisionOrtografica::Siguiente() {
  palabra_.clear();
  auto it = Expresion_Palabra().globalMatch(texto_, siguiente_);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const QString palabra = m.captured();
    inicio_ = static_cast<int>(m.capturedStart());
    siguiente_ = static_cast<int>(m.capturedEnd());
    // Compared exactly, case included: skipping all "nrv" still stops at "Nrv".
    if (omitidas_.contains(palabra)) continue;
    if (auto c = cambiarTodas_.find(palabra); c != cambiarTodas_.end()) {
      palabra_ = palabra;
      Cambiar(c.value());
      continue;
    }
    // Without a Correcta function every word that reaches this point counts as misspelt.
    if (diccionario_.Correcta && diccionario_.Correcta(palabra)) continue;
    palabra_ = palabra;
    return true;
  }
  // Leaves the position at the end, so a further call finds nothing and returns false again.
  siguiente_ = static_cast<int>(texto_.size());
  return false;
}

QStringList tRevisionOrtografica::Sugerencias() const {
  return diccionario_.Sugerencias ? diccionario_.Sugerencias(palabra_) : QStringList();
}

// Nothing to do: Siguiente has already set siguiente_ past the word, so the next call goes on from
// there.
void tRevisionOrtografica::Omitir() {}

void tRevisionOrtografica::Omitir_Todas() { omitidas_.insert(palabra_); }

// The position stays put; later occurrences pass because Siguiente asks the dictionary again for
// each word.
void tRevisionOrtografica::Anadir() {
  if (diccionario_.Anadir) diccionario_.Anadir(palabra_);
}

// An equal replacement is neither counted nor learned. An empty one deletes the word, and the
// checker's Aprender refuses to store it.
void tRevisionOrtografica::Cambiar(const QString& reemplazo) {
  if (palabra_.isEmpty() || reemplazo == palabra_) return;
  texto_.replace(inicio_, palabra_.size(), reemplazo);
  cambios_.push_back({inicio_, static_cast<int>(palabra_.size()), reemplazo});
  // After an answer from the form the search resumes behind the new text, so the replacement is
  // not checked itself: "ola" at 4 changed to "hola" resumes at 8.
  siguiente_ = inicio_ + static_cast<int>(reemplazo.size());
  if (diccionario_.Aprender && !cambiarTodas_.contains(palabra_)) diccionario_.Aprender(palabra_, reemplazo);
}

void tRevisionOrtografica::Cambiar_Todas(const QString& reemplazo) {
  // Stored before Cambiar runs, which therefore finds the word in cambiarTodas_ and does not pass
  // the replacement to Aprender.
  cambiarTodas_.insert(palabra_, reemplazo);
  Cambiar(reemplazo);
}

bool Revisar_Ortografia(QWidget* edit) {
  tCorrectorOrtografico* corrector = Corrector_Ortografico();
  if (!corrector || !edit) return false;
  auto* rico = qobject_cast<QTextEdit*>(edit);
  auto* plano = qobject_cast<QPlainTextEdit*>(edit);
  if (!rico && !plano) return false;
  const QString texto = rico ? rico->toPlainText() : plano->toPlainText();
  tRevisionOrtografica revision(texto, Diccionario_De(*corrector));
  TFormOrtografia dialogo(revision, edit->window());
  bool abierto = false;
  {
    tCursorEspera espera;
    // Looks for the first word before the dialog opens, so a text without misspelt words shows no
    // dialog. The block ends the life of espera before exec.
    abierto = dialogo.Mostrar_Palabra();
  }
  if (abierto) dialogo.exec();
  if (revision.Cambios() == 0) return false;
  // Each change replaces only its word, so the edit keeps its formatting; one
  // undo step takes them all back.
  QTextDocument* documento = rico ? rico->document() : plano->document();
  QTextCursor cursor(documento);
  cursor.beginEditBlock();
  // Order matters. In "ola mundp", changing "ola" to "hola" records position 0, length 3; "mundp"
  // is then recorded at 5, although it began at 4 in the original.
  for (const tRevisionOrtografica::tCambio& cambio : revision.Lista_Cambios()) {
    cursor.setPosition(cambio.Posicion);
    // Moving with the anchor kept selects the old word, which insertText then replaces.
    cursor.setPosition(cambio.Posicion + cambio.Largo, QTextCursor::KeepAnchor);
    cursor.insertText(cambio.Reemplazo);
  }
  cursor.endEditBlock();
  return true;
}

bool Opciones_Ortografia(QWidget* owner) {
  tCorrectorOrtografico* corrector = Corrector_Ortografico();
  if (!corrector) return false;
  tFormBase dialogo(owner);
  dialogo.setObjectName("FormOpcionesOrtografia");
  dialogo.setWindowTitle("Opciones de ortografía");
  auto* raiz = new QVBoxLayout(&dialogo);
  auto casilla = [&](const char* texto, const char* nombre, bool marcada) {
    auto* c = new QCheckBox(QString::fromUtf8(texto), &dialogo);
    c->setObjectName(nombre);
    c->setChecked(marcada);
    raiz->addWidget(c);
    return c;
  };
  QCheckBox* alEscribir =
      casilla("Revisar la ortografía &mientras se escribe", "ChkAlEscribir", corrector->Revisar_Al_Escribir);
  QCheckBox* mayusculas =
      casilla("Omitir las palabras en ma&yúsculas", "ChkMayusculas", corrector->Ignorar_Mayusculas);
  QCheckBox* direcciones =
      casilla("Omitir las &direcciones de Internet", "ChkDirecciones", corrector->Ignorar_Direcciones);
  auto* botones = new QDialogButtonBox(&dialogo);
  botones->addButton("&Aceptar", QDialogButtonBox::AcceptRole)->setObjectName("BtnAceptar");
  botones->addButton("&Cancelar", QDialogButtonBox::RejectRole)->setObjectName("BtnCancelar");
  QObject::connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
  QObject::connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  raiz->addWidget(botones);
  // The checker is untouched until the dialog is accepted, so cancelling needs no undoing.
  if (dialogo.exec() != QDialog::Accepted) return false;
  const bool antes = corrector->Revisar_Al_Escribir;
  corrector->Revisar_Al_Escribir = alEscribir->isChecked();
  corrector->Ignorar_Mayusculas = mayusculas->isChecked();
  corrector->Ignorar_Direcciones = direcciones->isChecked();
  // An edit being checked stops at once; the others start when entered.
  if (antes && !corrector->Revisar_Al_Escribir) {
    if (QWidget* foco = QApplication::focusWidget(); foco && corrector->Revisando(foco)) corrector->Quitar_Control(foco);
  }
  // The new options already apply in memory; false here means only that they could not be saved.
  return corrector->Grabar_Opciones();
}

}  // namespace nrv
