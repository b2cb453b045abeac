/*
 * Checks words against Hunspell and the user's own lists, and marks the unknown ones in an edit
 * while it has the focus. Configurar_Ortografia sets the paths, then reads the options and
 * dictionaries, and the pointer in Actual lets the focus handlers find the checker. Entering an
 * edit attaches a highlighter that asks Correcta about the words it finds; leaving the edit
 * deletes it. Choices in the context menu go to Aprender and Anadir_Palabra, which update memory
 * and append to the files that Cargar reads at the next load.
 */
#include "foundation/ui/spell_checker.h"

#include <hunspell.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QRegularExpression>
#include <QSettings>
#include <QSyntaxHighlighter>
#include <QTextEdit>

#include "foundation/core/nrvsoft.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/error_handler.h"

namespace nrv {

namespace {

const QString kCarpetaSistema = "/usr/share/hunspell";

// Returns a reference to the pointer, so callers can also assign it. It does not own the checker;
// the checker's destructor sets it back to null.
tCorrectorOrtografico*& Actual() {
  static tCorrectorOrtografico* actual = nullptr;
  return actual;
}

// Underlines the words the checker does not know.
class tResaltadorOrtografia : public QSyntaxHighlighter {
 public:
  // The document becomes the parent and may delete the highlighter first, which is why
  // resaltadores_ holds QPointers. The checker is held by reference and must outlive the
  // highlighter.
  tResaltadorOrtografia(QTextDocument* documento, const tCorrectorOrtografico& corrector)
      : QSyntaxHighlighter(documento), corrector_(corrector) {}

 protected:
  // Qt calls this for one text block at a time, so match offsets within texto are what setFormat
  // expects. The format is display only and does not enter the document's own formatting.
  void highlightBlock(const QString& texto) override {
    static const QRegularExpression palabra(R"(\b[\p{L}']+\b)");
    QTextCharFormat formato;
    formato.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    formato.setUnderlineColor(Qt::red);
    formato.setForeground(Qt::red);
    formato.setFontWeight(QFont::Bold);
    for (auto it = palabra.globalMatch(texto); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (!corrector_.Correcta(m.captured())) setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), formato);
    }
  }

 private:
  const tCorrectorOrtografico& corrector_;
};

bool Anadir_Linea(const QString& fichero, const QString& linea) {
  if (fichero.isEmpty()) return false;
  return Anadir_Fichero_Privado(fichero, (linea + "\n").toUtf8());
}

}  // namespace

tCorrectorOrtografico::tCorrectorOrtografico() = default;

tCorrectorOrtografico::~tCorrectorOrtografico() {
  // The highlighters refer to this checker, so they go with it. A QPointer whose highlighter died
  // with its document gives null, which delete accepts.
  for (auto it = resaltadores_.begin(); it != resaltadores_.end(); ++it) delete it.value().data();
  if (Actual() == this) Actual() = nullptr;
}

// Builds a new Hunspell from the first folder that has both files, then adds the user's words to
// it, since a new instance knows nothing of earlier additions. Without a dictionary it stops
// before reading the user's files.
bool tCorrectorOrtografico::Cargar() {
  hunspell_.reset();
  ficheroDic_.clear();
  QStringList carpetas = Carpetas_Diccionarios;
  carpetas << kCarpetaSistema;
  for (const QString& carpeta : carpetas) {
    const QDir dir(carpeta);
    const QString aff = dir.filePath(Diccionario_Principal + ".aff");
    const QString dic = dir.filePath(Diccionario_Principal + ".dic");
    // A folder holding only one file of the pair is passed over and the search goes on.
    if (QFileInfo::exists(aff) && QFileInfo::exists(dic)) {
      hunspell_ = std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
      ficheroDic_ = dic;
      break;
    }
  }
  if (!hunspell_) return false;
  QFile usuario(Diccionario_Usuario);
  if (usuario.open(QIODevice::ReadOnly | QIODevice::Text)) {
    while (!usuario.atEnd()) {
      const QString palabra = QString::fromUtf8(usuario.readLine()).trimmed();
      if (!palabra.isEmpty()) hunspell_->add(palabra.toStdString());
    }
  }
  aprendidas_.clear();
  QFile aprendizaje(Fichero_Aprendizaje);
  if (aprendizaje.open(QIODevice::ReadOnly | QIODevice::Text)) {
    while (!aprendizaje.atEnd()) {
      const QString linea = QString::fromUtf8(aprendizaje.readLine()).trimmed();
      const int igual = linea.indexOf('=');
      // The first equals sign splits the line: "ola=hola" has it at 3, giving "ola" and "hola". A
      // line without one (-1) or with an empty word (0) is dropped. A later line for the same word
      // wins, so the file can simply be appended to.
      if (igual > 0) aprendidas_.insert(linea.left(igual), linea.mid(igual + 1));
    }
  }
  return true;
}

bool tCorrectorOrtografico::Correcta(const QString& palabra) const {
  if (!hunspell_ || palabra.isEmpty()) return true;
  // A single capital still goes to the dictionary; "ONU" equals its upper-case form and has more
  // than one letter, so it passes.
  if (Ignorar_Mayusculas && palabra.size() > 1 && palabra == palabra.toUpper()) return true;
  if (Ignorar_Direcciones && (palabra.contains('@') || palabra.startsWith("http", Qt::CaseInsensitive) ||
                              palabra.startsWith("www.", Qt::CaseInsensitive))) {
    return true;
  }
  return hunspell_->spell(palabra.toStdString());
}

QStringList tCorrectorOrtografico::Sugerencias(const QString& palabra) const {
  QStringList resultado;
  // The learned replacement works without a dictionary too. The check in the loop below keeps it
  // from appearing twice when Hunspell suggests it as well.
  if (auto it = aprendidas_.find(palabra); it != aprendidas_.end()) resultado << it.value();
  if (!hunspell_) return resultado;
  for (const std::string& s : hunspell_->suggest(palabra.toStdString())) {
    const QString sugerencia = QString::fromStdString(s);
    if (!resultado.contains(sugerencia)) resultado << sugerencia;
  }
  return resultado;
}

// The word counts as correct at once when a dictionary is loaded, even if the file cannot be
// written; the result reports only the file. An inner newline is refused because the file holds
// one word a line.
bool tCorrectorOrtografico::Anadir_Palabra(const QString& palabra) {
  const QString limpia = palabra.trimmed();
  if (limpia.isEmpty() || limpia.contains('\n')) return false;
  if (hunspell_) hunspell_->add(limpia.toStdString());
  return Anadir_Linea(Diccionario_Usuario, limpia);
}

bool tCorrectorOrtografico::Aprender(const QString& palabra, const QString& reemplazo) {
  const QString a = palabra.trimmed();
  const QString b = reemplazo.trimmed();
  // The word may not contain an equals sign, as Cargar splits at the first one; the replacement
  // may. A newline in either would break the entry in two.
  if (a.isEmpty() || b.isEmpty() || a.contains('=') || a.contains('\n') || b.contains('\n')) return false;
  aprendidas_.insert(a, b);
  return Anadir_Linea(Fichero_Aprendizaje, a + "=" + b);
}

void tCorrectorOrtografico::Leer_Opciones() {
  if (Fichero_Opciones.isEmpty() || !QFileInfo::exists(Fichero_Opciones)) return;
  QSettings ini(Fichero_Opciones, QSettings::IniFormat);
  ini.beginGroup(Nombre_Configuracion);
  // The present value is the default, so a key missing from the file leaves the option as it was.
  Revisar_Al_Escribir = ini.value("LiveSpelling", Revisar_Al_Escribir).toBool();
  Ignorar_Mayusculas = ini.value("IgnoreAllCaps", Ignorar_Mayusculas).toBool();
  Ignorar_Direcciones = ini.value("IgnoreInternetAddresses", Ignorar_Direcciones).toBool();
}

bool tCorrectorOrtografico::Grabar_Opciones() const {
  if (Fichero_Opciones.isEmpty()) return false;
  QSettings ini(Fichero_Opciones, QSettings::IniFormat);
  ini.beginGroup(Nombre_Configuracion);
  ini.setValue("LiveSpelling", Revisar_Al_Escribir);
  ini.setValue("IgnoreAllCaps", Ignorar_Mayusculas);
  ini.setValue("IgnoreInternetAddresses", Ignorar_Direcciones);
  ini.endGroup();
  // Writes now instead of later, so that status() can report a failed write.
  ini.sync();
  return ini.status() == QSettings::NoError;
}

namespace {

// The context menu of a checked edit: suggestions for a misspelt word under
// the mouse and "Añadir al diccionario" ahead of the edit's own entries.
template <class Edit>
void Menu_Ortografia(Edit* edit, tCorrectorOrtografico& corrector, const QPoint& punto) {
  // The menu owns the actions created below and is deleted on return; exec blocks, so it lives as
  // long as it is shown.
  std::unique_ptr<QMenu> menu(edit->createStandardContextMenu(punto));
  QTextCursor cursor = edit->cursorForPosition(punto);
  cursor.select(QTextCursor::WordUnderCursor);
  const QString palabra = cursor.selectedText();
  if (!palabra.isEmpty() && !corrector.Correcta(palabra)) {
    // Null when the standard menu is empty; insertAction then appends instead of inserting before
    // it.
    QAction* primera = menu->actions().value(0);
    const QStringList sugerencias = corrector.Sugerencias(palabra).mid(0, 8);
    for (const QString& sugerencia : sugerencias) {
      QAction* accion = new QAction(sugerencia, menu.get());
      // The cursor is copied with its selection, so insertText replaces the word. The lambda is
      // mutable because insertText changes that copy.
      QObject::connect(accion, &QAction::triggered, edit, [edit, cursor, palabra, sugerencia, &corrector]() mutable {
        cursor.insertText(sugerencia);
        corrector.Aprender(palabra, sugerencia);
      });
      menu->insertAction(primera, accion);
    }
    QAction* anadir = new QAction("Añadir al diccionario", menu.get());
    QObject::connect(anadir, &QAction::triggered, edit, [edit, palabra, &corrector] {
      corrector.Anadir_Palabra(palabra);
      // The new word may occur elsewhere in the text, so the marks are worked out again for the
      // whole document.
      for (QSyntaxHighlighter* r : edit->document()->template findChildren<QSyntaxHighlighter*>()) r->rehighlight();
    });
    menu->insertAction(primera, anadir);
    menu->insertSeparator(primera);
  }
  menu->exec(edit->viewport()->mapToGlobal(punto));
}

}  // namespace

void tCorrectorOrtografico::Anadir_Control(QWidget* control) {
  if (!control || resaltadores_.contains(control)) return;
  QTextDocument* documento = nullptr;
  auto* rico = qobject_cast<QTextEdit*>(control);
  auto* plano = qobject_cast<QPlainTextEdit*>(control);
  if (rico) documento = rico->document();
  if (plano) documento = plano->document();
  if (!documento) return;
  auto* resaltador = new tResaltadorOrtografia(documento, *this);
  resaltadores_.insert(control, resaltador);
  if (control->contextMenuPolicy() != Qt::DefaultContextMenu) return;  // the window has its own menu
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  // With the highlighter as context object, the connection ends when the highlighter is deleted,
  // and Quitar_Control can pick out this connection by its receiver.
  QObject::connect(control, &QWidget::customContextMenuRequested, resaltador, [this, rico, plano](const QPoint& p) {
    if (rico) Menu_Ortografia(rico, *this, p);
    if (plano) Menu_Ortografia(plano, *this, p);
  });
}

void tCorrectorOrtografico::Quitar_Control(QWidget* control) {
  auto it = resaltadores_.find(control);
  if (it == resaltadores_.end()) return;
  if (it.value()) {
    // The disconnect succeeds only if Anadir_Control had installed its menu, so the menu policy a
    // window chose for itself is left alone.
    if (QObject::disconnect(control, &QWidget::customContextMenuRequested, it.value().data(), nullptr)) {
      control->setContextMenuPolicy(Qt::DefaultContextMenu);
    }
  }
  // Deleting the highlighter also takes its marks off the text.
  delete it.value().data();
  resaltadores_.erase(it);
}

bool tCorrectorOrtografico::Revisando(const QWidget* control) const {
  return resaltadores_.contains(const_cast<QWidget*>(control));
}

tCorrectorOrtografico* Corrector_Ortografico() { return Actual(); }

QString Directorio_Ortografia(bool instalado) {
  const QString compartido = QString::fromStdString(Directorio_Compartido(instalado));
  if (instalado) return QDir(compartido).filePath("Spell");
  const QString programa = QDir(QString::fromStdString(Directorio_Programa())).absolutePath();
  if (QFileInfo(QDir(programa).filePath("Spell")).isDir()) return QDir(programa).filePath("Spell");
  const QString otro = QDir(compartido).filePath("Spell");
  if (QFileInfo(otro).isDir()) return otro;
  return programa;
}

QString Directorio_Ortografia_Usuario() {
  const QString carpeta = QString::fromStdString(Ruta_Fichero(Directorio_Config(), "Spell"));
  QDir().mkpath(carpeta);
  return carpeta;
}

void Configurar_Ortografia(tCorrectorOrtografico& corrector, int ayudaOrtografia, int ayudaOpciones) {
  Actual() = &corrector;
  corrector.Ayuda_Ortografia = ayudaOrtografia;
  corrector.Ayuda_Opciones = ayudaOpciones;
  const QString local = Directorio_Ortografia(false);
  const QString instalado = Directorio_Ortografia(true);
  const QString usuario = Directorio_Ortografia_Usuario();
  // The order is the priority: a dictionary in the user's folder hides the others. Cargar adds the
  // system folder last.
  corrector.Carpetas_Diccionarios = {usuario, local, instalado};
  corrector.Fichero_Opciones = QDir(usuario).filePath("Spell.cfg");
  corrector.Diccionario_Usuario = QDir(usuario).filePath("Diccionario_Usuario.adu");
  corrector.Fichero_Aprendizaje = QDir(usuario).filePath("Aprendizaje.adl");
  // Set before Leer_Opciones so that it acts as the default and a stored choice overrides it. Both
  // calls below need the paths set above.
  corrector.Revisar_Al_Escribir = true;
  corrector.Leer_Opciones();
  corrector.Cargar();
}

void Ortografia_Entrar_Control(QWidget* control) {
  tCorrectorOrtografico* corrector = Actual();
  if (corrector && corrector->Revisar_Al_Escribir) corrector->Anadir_Control(control);
}

// Does not look at Revisar_Al_Escribir, so an edit attached before the option was turned off is
// still released.
void Ortografia_Salir_Control(QWidget* control) {
  if (tCorrectorOrtografico* corrector = Actual()) corrector->Quitar_Control(control);
}

}  // namespace nrv
