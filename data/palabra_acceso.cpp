/*
 * Lays out two modal password windows and wires their edits and buttons to presenters that hold
 * the rules. A text change goes to the presenter, which says whether the accept button may be
 * enabled; a click on that button asks the presenter for an outcome, which the window turns into
 * closing or a renewed selection. The free functions at the end run the first window and hand back
 * the typed text, a yes or no, or a callback for the configuration. They set the options between
 * construction and exec, because a presenter left with its defaults accepts any non-empty text.
 */
#include "data/palabra_acceso.h"

#include <utility>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/config.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"

namespace nrv {

namespace {

QLineEdit* Edit_Clave(QWidget* padre, const char* nombre) {
  auto* edit = new QLineEdit(padre);
  edit->setObjectName(nombre);
  edit->setMinimumWidth(200);
  return edit;
}

// The buddy makes the & in texto work: Alt with the marked letter moves the focus to companero.
// texto has to be UTF-8.
QLabel* Etiqueta(QWidget* padre, const char* nombre, const char* texto, QWidget* companero) {
  auto* etiqueta = new QLabel(QString::fromUtf8(texto), padre);
  etiqueta->setObjectName(nombre);
  etiqueta->setBuddy(companero);
  return etiqueta;
}

}  // namespace

// The presenter keeps a reference to the message service it is given here, so that service has to
// outlive the window.
TFormPassword::TFormPassword(QWidget* owner) : tFormBase(owner, kFlagsDialogo), presentador_(Servicio_Avisos()) {
  setObjectName("FormPassword");
  setWindowTitle("Acceso");
  Centrado_Fijo = true;

  PanelDatos = new QWidget(this);
  PanelDatos->setObjectName("PanelDatos");
  EditPassword = Edit_Clave(PanelDatos, "EditPassword");
  EditPassword->setEchoMode(QLineEdit::Password);
  LblPassword = Etiqueta(PanelDatos, "LblPassword", "&Introduzca la clave de acceso", EditPassword);
  auto* datos = new QVBoxLayout(PanelDatos);
  datos->addWidget(LblPassword);
  datos->addWidget(EditPassword);

  BtnAceptar = Boton(this, "BtnAceptar", "&Aceptar", "Aceptar la clave de acceso");
  BtnCancelar = Boton(this, "BtnCancelar", "&Cancelar", "Abandonar el diálogo");
  BtnAceptar->setDefault(true);

  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(PanelDatos);
  raiz->addLayout(Fila_Botones(BtnAceptar, BtnCancelar));
  // The layout dictates the window's size: it follows the contents and the user cannot resize it.
  raiz->setSizeConstraint(QLayout::SetFixedSize);

  Enganchar_Eventos_Foco(PanelDatos);
  Colorear_Controles(PanelDatos, 1);

  connect(EditPassword, &QLineEdit::textChanged, this, [this](const QString& texto) { Editado(texto); });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  // No textChanged has fired yet, so the first state is set by hand; with an empty text the button
  // starts disabled.
  BtnAceptar->setEnabled(presentador_.Aceptar_Habilitado());
}

// The current text is run through the presenter again, since Mayusculas may have changed. The
// count of wrong entries is not reset.
void TFormPassword::Fijar_Opciones(tOpcionesPassword opciones) {
  presentador_.Fijar_Opciones(std::move(opciones));
  Editado(EditPassword->text());
}

void TFormPassword::FormShow() {
  EditPassword->setFocus();
  raise();
  activateWindow();
}

// With Mayusculas at 1, "abc" comes back from the presenter as "ABC". setText then fires
// textChanged and enters this method again with "ABC", which comes back unchanged, so the nesting
// ends there.
void TFormPassword::Editado(const QString& texto) {
  const QString queda = presentador_.Editar(texto);
  if (queda != texto) {
    // setText moves the cursor to the end. Without saving and restoring the position, a letter
    // typed in the middle of the text would throw the user out of place.
    const int cursor = EditPassword->cursorPosition();
    EditPassword->setText(queda);
    EditPassword->setCursorPosition(cursor);
  }
  BtnAceptar->setEnabled(presentador_.Aceptar_Habilitado());
}

// The presenter counts the attempts and shows the warning itself, so by the time an outcome
// arrives here the user has already read it.
void TFormPassword::Aceptar() {
  switch (presentador_.Aceptar()) {
    case tFinPassword::Aceptado:
      accept();
      break;
    case tFinPassword::Cancelado:
      // Clearing fires textChanged, so the presenter's text and the button follow, and the wrong
      // entry does not stay in the edit after the dialog ends.
      EditPassword->clear();
      reject();
      break;
    case tFinPassword::Seguir:
      // With the whole text selected, the next keystroke replaces the wrong entry.
      EditPassword->selectAll();
      EditPassword->setFocus();
      break;
  }
}

TFormPalabraAcceso::TFormPalabraAcceso(QWidget* owner)
    : tFormBase(owner, kFlagsDialogo), presentador_(Servicio_Avisos()) {
  setObjectName("FormPalabraAcceso");
  setWindowTitle("Clave de acceso al programa");
  Centrado_Fijo = true;

  PanelInfo = new QFrame(this);
  PanelInfo->setObjectName("PanelInfo");
  PanelInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  LblInfo = new QLabel(
      QString::fromUtf8("Introduzca la clave de acceso al programa y a los datos. Es muy importante que tome "
                        "nota de la clave introducida, pues deberá recordarla exactamente igual que la escriba "
                        "ahora, teniendo en cuenta mayúsculas y minúsculas. Si olvida la clave no podrá "
                        "acceder al programa ni a los datos."),
      PanelInfo);
  LblInfo->setObjectName("LblInfo");
  LblInfo->setWordWrap(true);
  LblInfo->setFixedWidth(330);
  auto* info = new QVBoxLayout(PanelInfo);
  info->addWidget(LblInfo);

  auto* panelDatos = new QWidget(this);
  panelDatos->setObjectName("PanelDatos");
  EditPassword = Edit_Clave(panelDatos, "EditPassword");
  EditConfirmar = Edit_Clave(panelDatos, "EditConfirmar");
  // This is the limit the presenter cuts at too, which is why the handlers below can ignore the
  // text it returns: the edit never holds more than the presenter keeps.
  EditPassword->setMaxLength(kMaxPalabraAcceso);
  EditConfirmar->setMaxLength(kMaxPalabraAcceso);
  LblPassword = Etiqueta(panelDatos, "LblPassword", "I&ntroduzca la clave de acceso", EditPassword);
  LblConfirmar = Etiqueta(panelDatos, "LblConfirmar", "C&onfirme la clave de acceso", EditConfirmar);
  ChkEnmascarar = new QCheckBox("&Enmascarar la clave de acceso", panelDatos);
  ChkEnmascarar->setObjectName("ChkEnmascarar");
  // The check box is set before toggled is connected, so the handler does not run; the direct call
  // to Aplicar_Enmascarar further down brings the edits into line.
  ChkEnmascarar->setChecked(presentador_.Enmascarar());
  auto* datos = new QGridLayout(panelDatos);
  datos->addWidget(LblPassword, 0, 0);
  datos->addWidget(EditPassword, 0, 1);
  datos->addWidget(LblConfirmar, 1, 0);
  datos->addWidget(EditConfirmar, 1, 1);
  datos->addWidget(ChkEnmascarar, 2, 1);

  BtnAceptar = Boton(this, "BtnAceptar", "&Aceptar", "Aceptar la clave de acceso");
  BtnCancelar = Boton(this, "BtnCancelar", "&Cancelar", "Abandonar el diálogo");
  BtnAceptar->setDefault(true);

  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(PanelInfo);
  raiz->addWidget(panelDatos);
  raiz->addLayout(Fila_Botones(BtnAceptar, BtnCancelar));
  raiz->setSizeConstraint(QLayout::SetFixedSize);

  Colorear_Panel(PanelInfo, 1);
  Aplicar_Enmascarar();
  Actualizar_Botones();

  connect(EditPassword, &QLineEdit::textChanged, this, [this](const QString& texto) {
    presentador_.Editar_Password(texto);
    Actualizar_Botones();
  });
  connect(EditConfirmar, &QLineEdit::textChanged, this, [this](const QString& texto) {
    presentador_.Editar_Confirmar(texto);
    Actualizar_Botones();
  });
  connect(ChkEnmascarar, &QCheckBox::toggled, this, [this](bool marcado) {
    presentador_.Fijar_Enmascarar(marcado);
    Aplicar_Enmascarar();
  });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormPalabraAcceso::FormShow() {
  // The wrapped text's height in the font the window shows it in.
  LblInfo->setMinimumHeight(LblInfo->heightForWidth(LblInfo->width()));
  Aplicar_Enmascarar();
  raise();
  activateWindow();
  EditPassword->setFocus();
}

// Both edits take their mode from the presenter's one flag, so the password and its confirmation
// are masked or readable together.
void TFormPalabraAcceso::Aplicar_Enmascarar() {
  const QLineEdit::EchoMode modo = presentador_.Enmascarar() ? QLineEdit::Password : QLineEdit::Normal;
  EditPassword->setEchoMode(modo);
  EditConfirmar->setEchoMode(modo);
}

// Being enabled means only that both edits hold something. Length and equality are judged on
// accepting, so the user is not warned while still typing.
void TFormPalabraAcceso::Actualizar_Botones() { BtnAceptar->setEnabled(presentador_.Aceptar_Habilitado()); }

// A refusal keeps the window open and selects the edit to correct: "abc" is under the minimum of
// four and selects the first, while "abcd" confirmed as "abce" selects the second.
void TFormPalabraAcceso::Aceptar() {
  switch (presentador_.Aceptar()) {
    case tFinPalabraAcceso::Aceptada:
      accept();
      break;
    case tFinPalabraAcceso::SeleccionarPassword:
      EditPassword->selectAll();
      EditPassword->setFocus();
      break;
    case tFinPalabraAcceso::SeleccionarConfirmar:
      EditConfirmar->selectAll();
      EditConfirmar->setFocus();
      break;
  }
}

bool Pedir_Palabra_Acceso(std::string& resultado, const std::string& titulo, const std::string& esperada,
                          int intentos, int mayusculas, const std::string& clave) {
  // Emptied before the prompt runs, so a cancelled one cannot leave an older text with the caller.
  resultado.clear();
  TFormPassword prompt;
  prompt.setWindowTitle(QString::fromStdString(titulo));
  prompt.Fijar_Opciones({.Esperada = esperada, .Clave = clave, .Intentos = intentos, .Mayusculas = mayusculas});
  if (prompt.exec() != QDialog::Accepted) return false;
  // Editado keeps the edit equal to the presenter's text, so with mayusculas at 1 the caller
  // receives the upper-cased form.
  resultado = prompt.EditPassword->text().toStdString();
  return true;
}

// With no expected form, attempts are not counted. An empty edit cannot be accepted, so a result
// that is present is never an empty string.
std::optional<std::string> Pedir_Palabra_Libre(const std::string& titulo) {
  std::string tecleada;
  if (!Pedir_Palabra_Acceso(tecleada, titulo, "", 0, 0, "")) return std::nullopt;
  return tecleada;
}

bool Comprobar_Palabra_Acceso(const std::string& titulo, const std::string& esperada, const std::string& clave,
                              int intentos, int mayusculas) {
  std::string resultado;
  return Pedir_Palabra_Acceso(resultado, titulo, esperada, intentos, mayusculas, clave);
}

// The callback holds intentos by value because it runs after this function has returned. It passes
// 0 for mayusculas, so the text keeps its case.
void Instalar_Pedir_Palabra_Acceso(tEntornoConfig& entorno, int intentos) {
  entorno.Pedir_Palabra_Acceso = [intentos](const std::string& titulo, const std::string& esperada,
                                            const std::string& clave) -> std::optional<std::string> {
    std::string resultado;
    if (!Pedir_Palabra_Acceso(resultado, titulo, esperada, intentos, 0, clave)) return std::nullopt;
    return resultado;
  };
}

}  // namespace nrv
