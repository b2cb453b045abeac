/*
 * Shows a memo field in a large modal window to be read, searched, printed and, if the data set is
 * already in edit or insert state, changed. FormShow calls Preparar, which binds DbMemo to the
 * field and takes over the cursor and looks of the calling control, and its text when editable.
 * FormClose hands changed text and the cursor back to that control. cargado_ and modificado_ tell
 * the user's typing from the loading.
 */
#include "gridhelpers/ver_memo.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/core/textos.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/spell_checker.h"
#include "gridhelpers/buscar_texto.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_memo.h"

namespace nrv {

namespace ds = platform::dataset;

// Code 0 leaves the module out. With true, "Notas", 3 and "Ventas" it reads: Editar campo "Notas"
// del módulo "Ventas".
std::string Titulo_Ver_Memo(bool editable, const std::string& campo, int codigoModulo, const std::string& modulo) {
  std::string titulo = std::string(editable ? "Editar" : "Ver") + " campo \"" + campo + "\"";
  if (codigoModulo != 0) titulo += " del módulo \"" + modulo + "\"";
  return titulo;
}

std::string Titulo_Informe_Memo(const std::string& campo, int codigoModulo, const std::string& modulo) {
  std::string titulo = "Contenido del campo \"" + campo + "\"";
  if (codigoModulo != 0) titulo += " del módulo \"" + modulo + "\"";
  return titulo;
}

std::string Titulo_Impreso_Memo(const std::string& descripcion, const std::string& subtitulo) {
  return subtitulo.empty() ? descripcion : descripcion + "\r" + subtitulo;
}

// With whole words, "carta" in "cartas y carta" is first met at 0, refused because an "s" follows,
// and then found at 9. The search goes on one character after a refused hit, so overlapping ones
// are tried too. Gives -1 for an empty search text or a negative start.
int Buscar_En_Texto(const QString& texto, const QString& buscado, int desde, bool palabraEntera, bool mayusculas) {
  if (buscado.isEmpty() || desde < 0) return -1;
  const Qt::CaseSensitivity caso = mayusculas ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (qsizetype donde = texto.indexOf(buscado, desde, caso); donde >= 0;
       donde = texto.indexOf(buscado, donde + 1, caso)) {
    if (!palabraEntera) return static_cast<int>(donde);
    // Positions outside the text count as no letter, so a hit at either edge can be a whole word;
    // "_" belongs to a word.
    const auto letra = [&](qsizetype i) { return i >= 0 && i < texto.size() && (texto[i].isLetterOrNumber() || texto[i] == '_'); };
    if (!letra(donde - 1) && !letra(donde + buscado.size())) return static_cast<int>(donde);
  }
  return -1;
}

// ---------------------------------------------------------------- window

TFormVerMemo::TFormVerMemo(QPlainTextEdit& control, ds::TDataSource& fuente, const std::string& campo,
                           const std::string& subtitulo, const std::string& campoDescripcion,
                           tServiciosVerMemo servicios, QWidget* owner)
    : tFormBase(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      control_(control),
      fuente_(fuente),
      campo_(campo),
      subtitulo_(subtitulo),
      campoDescripcion_(campoDescripcion),
      s_(std::move(servicios)) {
  Contexto_Ayuda = 2494;
  setMinimumSize(600, 400);
  if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
    const QRect area = pantalla->availableGeometry();
    // 60% of the free width and 90% of the height, but no less than the minimum: 1920 x 1040 gives
    // 1152 x 936. Preparar replaces it when a size was remembered.
    resize(std::max(600, static_cast<int>(std::lround(area.width() * 0.6))),
           std::max(400, static_cast<int>(std::lround(area.height() * 0.9))));
  }
  if (fuente_.DataSet()) {
    if (const ds::TField* f = fuente_.DataSet()->FindField(campo_)) nombreCampo_ = f->DisplayName();
  }
  if (nombreCampo_.empty()) nombreCampo_ = campo_;

  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  tbPrincipal = new QToolBar(this);
  edDescripcion = new QLineEdit(tbPrincipal);
  Estado_Edicion_Control(edDescripcion, 0, true);
  edDescripcion->setReadOnly(true);
  tbPrincipal->addWidget(edDescripcion);
  const auto accion = [this](const char* titulo, const char* pista, QKeySequence atajo) {
    auto* a = new QAction(QString::fromUtf8(titulo), this);
    // The hint splits at "|": tooltip before, status text after. A hint without one, such as that
    // of Imprimir, leaves the status text empty.
    a->setToolTip(QString::fromUtf8(pista).section('|', 0, 0));
    a->setStatusTip(QString::fromUtf8(pista).section('|', 1));
    a->setShortcut(atajo);
    tbPrincipal->addAction(a);
    return a;
  };
  AccBuscar = accion("Buscar", "Buscar texto|Buscar una línea con un texto concreto", QKeySequence(Qt::CTRL | Qt::Key_F));
  AccRepBuscar = accion("Repetir", "Repetir búsqueda|Repetir la última búsqueda", QKeySequence(Qt::CTRL | Qt::Key_R));
  AccImprimir = accion("Imprimir", "Imprimir el contenido del campo", QKeySequence(Qt::CTRL | Qt::Key_P));
  AccCerrar = accion("Cerrar", "Cerrar|Cerrar la ventana", QKeySequence(Qt::Key_Escape));
  raiz->addWidget(tbPrincipal);
  DbMemo = new platform::ui::TDBMemo(this);
  DbMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  DbMemo->setTabChangesFocus(false);
  DbMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  DbMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Keys reach the memo itself but mouse events its viewport, so eventFilter must watch both.
  DbMemo->installEventFilter(this);
  DbMemo->viewport()->installEventFilter(this);
  raiz->addWidget(DbMemo, 1);

  connect(AccBuscar, &QAction::triggered, this, [this] { Abrir_Busqueda(); });
  connect(AccRepBuscar, &QAction::triggered, this, [this] {
    if (Texto_Buscado.isEmpty()) {
      Abrir_Busqueda();
    } else {
      Buscar_Texto(true);
    }
  });
  connect(AccImprimir, &QAction::triggered, this, [this] { Imprimir(); });
  connect(AccCerrar, &QAction::triggered, this, &QDialog::reject);
  connect(DbMemo, &QPlainTextEdit::textChanged, this, [this] {
    // Preparar fills the memo with cargado_ false, so only later changes count as the user's.
    if (cargado_) modificado_ = true;
  });
  if (s_.Preparar_Menu) s_.Preparar_Menu(*DbMemo);
  if (s_.Al_Abrir) s_.Al_Abrir(true);
  // Done before the window is shown, because Qt hides a visible window when its flags change.
  if (s_.Programa_Oculto && s_.Programa_Oculto()) setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

TFormVerMemo::~TFormVerMemo() {
  // The source belongs to the caller and DbMemo is destroyed only after this body, so the memo
  // lets go of it first.
  DbMemo->SetDataSource(nullptr);
  if (s_.Al_Abrir) s_.Al_Abrir(false);
  if (s_.Maximizando) *s_.Maximizando = false;
}

void TFormVerMemo::FormShow() {
  Preparar();
  if (s_.Maximizando) *s_.Maximizando = false;
  if (editable_) Ortografia_Entrar_Control(DbMemo);
}

void TFormVerMemo::Preparar() {
  cargado_ = false;
  codigoModulo_ = s_.Codigo_Modulo ? s_.Codigo_Modulo(fuente_) : 0;
  modulo_ = s_.Nombre_Modulo ? s_.Nombre_Modulo(codigoModulo_) : std::string();
  const ds::TDataSet* datos = fuente_.DataSet();
  // Settled here for the whole showing: a data set put into edit state later does not unlock the
  // memo.
  editable_ = datos && (datos->State() == ds::dsEdit || datos->State() == ds::dsInsert);
  if (!s_.Preparar_Menu) DbMemo->setContextMenuPolicy(control_.contextMenuPolicy());
  DbMemo->viewport()->setCursor(editable_ ? Qt::IBeamCursor : Qt::ArrowCursor);
  setWindowTitle(QString::fromStdString(Titulo_Ver_Memo(editable_, nombreCampo_, codigoModulo_, modulo_)));
  DbMemo->SetDataSource(&fuente_);
  DbMemo->SetDataField(campo_);
  DbMemo->SetReadOnly(!editable_);
  DbMemo->setReadOnly(!editable_);
  if (datos) {
    if (const ds::TField* d = datos->FindField(campoDescripcion_)) edDescripcion->setText(QString::fromStdString(d->AsString()));
  }
  DbMemo->setPalette(control_.palette());
  if (s_.Color_Informacion.isValid()) {
    QPalette paleta = edDescripcion->palette();
    paleta.setColor(QPalette::Base, s_.Color_Informacion);
    edDescripcion->setPalette(paleta);
  }
  if (s_.Fuente_Memo) {
    s_.Fuente_Memo(*DbMemo);
    QPalette paleta = DbMemo->palette();
    paleta.setColor(QPalette::Text, control_.palette().color(QPalette::Text));
    DbMemo->setPalette(paleta);
  } else {
    QFont fuente = DbMemo->font();
    // The larger of the two sizes plus 2: 9 and 10 give 12. A font set in pixels reports -1 and so
    // loses to the other.
    fuente.setPointSize(std::max(fuente.pointSize(), control_.font().pointSize()) + 2);
    DbMemo->setFont(fuente);
  }
  modificado_ = false;
  // Typing not yet handed to the field stays.
  if (editable_) DbMemo->setPlainText(control_.toPlainText());
  QTextCursor cursor = DbMemo->textCursor();
  // When not editable the memo shows the field's value, which can be shorter than the control's
  // text, so the position is held within it.
  cursor.setPosition(std::min(control_.textCursor().selectionStart(), static_cast<int>(DbMemo->toPlainText().size())));
  DbMemo->setTextCursor(cursor);
  // Width and height both 0 mean that no size is remembered, and the constructor's stays.
  if (s_.Recordar_Tamanio && s_.Ancho + s_.Alto > 0) {
    resize(s_.Ancho, s_.Alto);
    if (s_.Maximizada) setWindowState(windowState() | Qt::WindowMaximized);
  }
  cargado_ = true;
}

void TFormVerMemo::FormClose() {
  Ortografia_Salir_Control(DbMemo);
  // Writes to the control, not the field, without asking how the window was closed. Unchanged text
  // is left alone, since setPlainText also drops the control's undo history.
  if (editable_ && modificado_) control_.setPlainText(DbMemo->toPlainText());
  if (s_.Recordar_Tamanio && s_.Guardar_Tamanio) {
    const bool maximizada = isMaximized();
    // A maximized window passes on the earlier normal size: with 800 x 600 remembered, those
    // numbers are saved together with true.
    const QSize tamanio = maximizada ? QSize(s_.Ancho, s_.Alto) : size();
    s_.Guardar_Tamanio(tamanio.width(), tamanio.height(), maximizada);
  }
  // Fetched after the text is written, since setPlainText resets the cursor.
  QTextCursor cursor = control_.textCursor();
  cursor.setPosition(std::min(DbMemo->textCursor().selectionStart(), static_cast<int>(control_.toPlainText().size())));
  control_.setTextCursor(cursor);
}

bool TFormVerMemo::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == DbMemo && evento->type() == QEvent::KeyPress) {
    auto* tecla = static_cast<QKeyEvent*>(evento);
    // Return is the main key and Enter the keypad's. Answering true keeps the key from reaching
    // the memo.
    if ((tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter) && tecla->modifiers() & Qt::AltModifier) {
      accept();
      return true;
    }
  } else if (objeto == DbMemo->viewport() && evento->type() == QEvent::MouseButtonDblClick) {
    if (s_.Maximizar_Doble_Click || (s_.Maximizando && *s_.Maximizando)) {
      accept();
      return true;
    }
  }
  return tFormBase::eventFilter(objeto, evento);
}

void TFormVerMemo::Abrir_Busqueda() {
  QDialog dialogo(this);
  dialogo.setWindowTitle("Buscar");
  auto* capa = new QVBoxLayout(&dialogo);
  auto* texto = new QLineEdit(Texto_Buscado, &dialogo);
  auto* entera = new QCheckBox("Sólo palabras &completas", &dialogo);
  auto* caso = new QCheckBox("&Mayúsculas y minúsculas", &dialogo);
  entera->setChecked(Palabra_Entera);
  caso->setChecked(Mayusculas);
  auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialogo);
  botones->button(QDialogButtonBox::Ok)->setText("&Buscar siguiente");
  capa->addWidget(texto);
  capa->addWidget(entera);
  capa->addWidget(caso);
  capa->addWidget(botones);
  connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
  connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  // Cancelling leaves the earlier search text and options in place for Repetir.
  if (dialogo.exec() != QDialog::Accepted) return;
  Texto_Buscado = texto->text();
  Palabra_Entera = entera->isChecked();
  Mayusculas = caso->isChecked();
  Buscar_Texto(false);
}

void TFormVerMemo::Buscar_Texto(bool repetir) {
  if (Texto_Buscado.isEmpty()) return;
  // One past the start of the selected hit, so a hit at 9 is not found again but one overlapping
  // it can be. A new search starts at 0; a repeat does not wrap round.
  const int desde = repetir ? DbMemo->textCursor().selectionStart() + 1 : 0;
  const int donde = Buscar_En_Texto(DbMemo->toPlainText(), Texto_Buscado, desde, Palabra_Entera, Mayusculas);
  if (donde >= 0) {
    DbMemo->setFocus();
    QTextCursor cursor = DbMemo->textCursor();
    cursor.setPosition(donde);
    // Moving with KeepAnchor selects the hit, whose start the next repeat counts from.
    cursor.setPosition(donde + static_cast<int>(Texto_Buscado.size()), QTextCursor::KeepAnchor);
    DbMemo->setTextCursor(cursor);
    return;
  }
  const std::string aviso = Texto_No_Encontrado(Texto_Buscado.toStdString(), !repetir, "");
  if (s_.Aviso) s_.Aviso(aviso);
}

void TFormVerMemo::Imprimir() {
  if (!s_.Vista_Previa) {
    if (s_.Aviso) s_.Aviso("La vista previa de informes no está disponible.");
    return;
  }
  // Takes the text as it stands in the window, including typing not yet handed back.
  s_.Vista_Previa(Titulo_Informe_Memo(nombreCampo_, codigoModulo_, modulo_),
                  Titulo_Impreso_Memo(edDescripcion->text().toStdString(), subtitulo_),
                  Separar_Lineas(DbMemo->toPlainText().toStdString()));
}

void Ver_Memo(QPlainTextEdit& control, ds::TDataSource& fuente, const std::string& campo, const std::string& subtitulo,
              const std::string& campoDescripcion, const tServiciosVerMemo& servicios) {
  // The window keeps references to control and fuente, which must outlive exec(). The services are
  // copied, so a new size reaches the caller through Guardar_Tamanio.
  TFormVerMemo ventana(control, fuente, campo, subtitulo, campoDescripcion, servicios);
  ventana.exec();
}

}  // namespace nrv
