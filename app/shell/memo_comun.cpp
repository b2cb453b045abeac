/*
 * Gives text editors a shared context menu and lets data-bound memos open in a larger viewer.
 * Preparar_Memo hangs an event filter on an editor's viewport; the filter hands context-menu
 * requests to the menu registered in MenuMemo and double clicks to Ampliar_Memo, which gathers the
 * titles and services and calls Ver_Memo. The menu acts on the editor it popped up for, or else on
 * the focused one. Its maximize entry sends a synthetic double click, so both routes run the same
 * code, and MaximizandoMemo tells them apart.
 */
#include "app/shell/memo_comun.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

#include "app/shell/vista_previa.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/spell_review.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/report/band_report.h"

namespace nrv {

namespace ds = platform::dataset;
namespace rp = platform::ui::report;

// True only while Ejecutar delivers its synthetic double click. Ampliar_Memo reads it, and the
// viewer gets its address through the services.
bool MaximizandoMemo = false;
// The first TMenuMemo built registers itself here and clears the pointer when destroyed, so users
// check it for null.
TMenuMemo* MenuMemo = nullptr;

// Copying needs only a selection and so stays available in read-only text. Deleting asks for no
// selection, because Ejecutar then removes the character at the caret.
tEstadoMenuMemo Estado_Menu_Memo(const tHechosMenuMemo& h) {
  tEstadoMenuMemo e;
  e.Deshacer = h.Escribible && h.Deshacer;
  e.Cortar = h.Escribible && h.Seleccion;
  e.Copiar = h.Seleccion;
  e.Pegar = h.Escribible && h.Portapapeles;
  e.Eliminar = h.Escribible;
  e.Ortografia = h.Escribible;
  return e;
}

namespace {

// Null has two meanings: the control is not a data-bound memo, or it is one with no dataset
// connected.
const ds::TDataSet* Datos_Memo(const QPlainTextEdit& control) {
  const auto* memo = dynamic_cast<const platform::ui::TDBMemo*>(&control);
  if (!memo || !memo->DataSource()) return nullptr;
  return memo->DataSource()->DataSet();
}

}  // namespace

// A plain editor needs only to be enabled and not read-only. A data-bound memo must also have a
// dataset in edit or insert state, so the answer changes as the record enters and leaves editing.
bool Memo_Escribible(const QPlainTextEdit& control) {
  if (control.isReadOnly() || !control.isEnabled()) return false;
  const auto* memo = dynamic_cast<const platform::ui::TDBMemo*>(&control);
  if (!memo) return true;
  if (memo->ReadOnly()) return false;
  const ds::TDataSet* datos = Datos_Memo(control);
  return datos && (datos->State() == ds::dsEdit || datos->State() == ds::dsInsert);
}

std::string Subtitulo_Memo(bool consultaTareas, const std::string& numeroOT) {
  // For a task query and number 1234 the result is " (Orden de Trabajo=1234)"; the leading space
  // lets it follow a title directly.
  if (!consultaTareas || numeroOT.empty()) return "";
  return " (Orden de Trabajo=" + numeroOT + ")";
}

// ---- The menu

namespace {

struct tItemMemo {
  const char* Nombre;
  const char* Titulo;
  QKeySequence Atajo;
};

}  // namespace

// The QMenu is created without a parent, so the destructor has to delete it.
TMenuMemo::TMenuMemo(QObject* owner) : QObject(owner), menu_(new QMenu) {
  setObjectName("MenuMemoComun");
  menu_->setObjectName("MenuMemo");
  QMenu* ortografia = menu_->addMenu("Ortografía");
  ortografia->menuAction()->setObjectName("OpcOrtografia");
  const auto anadir = [this](QMenu* menu, const tItemMemo& item) {
    auto* accion = menu->addAction(QString::fromUtf8(item.Titulo));
    accion->setObjectName(item.Nombre);
    if (!item.Atajo.isEmpty()) accion->setShortcut(item.Atajo);
    // The lambda keeps the pointer and not a copy of the text, so the names given to anadir must
    // be string literals or live as long as the menu.
    const char* nombre = item.Nombre;
    connect(accion, &QAction::triggered, this, [this, nombre] { Ejecutar(nombre); });
  };
  anadir(ortografia, {"OpcRevisarOrtografia", "Revisar ortografía", {}});
  anadir(ortografia, {"OpcOpcionesOrtografia", "Opciones", {}});
  menu_->addSeparator();
  anadir(menu_, {"OpcMaximizar", "&Maximizar", QKeySequence(Qt::ALT | Qt::Key_Return)});
  menu_->addSeparator();
  anadir(menu_, {"OpcDeshacer", "&Deshacer", QKeySequence::Undo});
  menu_->addSeparator();
  anadir(menu_, {"OpcCortar", "C&ortar", QKeySequence::Cut});
  anadir(menu_, {"OpcCopiar", "&Copiar", QKeySequence::Copy});
  anadir(menu_, {"OpcPegar", "&Pegar", QKeySequence::Paste});
  anadir(menu_, {"OpcEliminar", "&Eliminar", {}});
  menu_->addSeparator();
  anadir(menu_, {"OpcSeleccionarTodo", "Seleccionar &todo", QKeySequence::SelectAll});
  // Kept so that Viendo_Memo can put the caption back, mnemonic included, after showing
  // "&Restaurar".
  tituloMaximizar_ = Accion("OpcMaximizar")->text();
  connect(menu_, &QMenu::aboutToShow, this, [this] { Preparar(); });
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    // The triggered entry runs after the hide: forget the target then.
    QMetaObject::invokeMethod(this, [this] { emergente_ = nullptr; }, Qt::QueuedConnection);
  });
  if (!MenuMemo) MenuMemo = this;
}

TMenuMemo::~TMenuMemo() {
  if (MenuMemo == this) MenuMemo = nullptr;
  delete menu_;
}

// The search is recursive and so also finds the entries of the spelling submenu. Callers use the
// result unchecked: a name must match one set in the constructor.
QAction* TMenuMemo::Accion(const char* nombre) const { return menu_->findChild<QAction*>(nombre); }

// The pop-up's editor goes first, since a right click need not have given it the focus. The cast
// gives null when the focus is on something else or nowhere.
QPlainTextEdit* TMenuMemo::Objetivo() const {
  if (emergente_) return emergente_;
  return qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
}

void TMenuMemo::Mostrar(QPlainTextEdit& control, const QPoint& punto) {
  // Set before the pop-up, because aboutToShow runs Preparar, which reads the target.
  emergente_ = &control;
  menu_->popup(punto);
}

// Recomputes the entries each time the menu is about to show; between showings they keep their
// last state.
void TMenuMemo::Preparar() {
  QPlainTextEdit* objetivo = Objetivo();
  tHechosMenuMemo h;
  if (objetivo) {
    h.Escribible = Memo_Escribible(*objetivo);
    h.Deshacer = objetivo->document()->isUndoAvailable();
    h.Seleccion = objetivo->textCursor().hasSelection();
    const QMimeData* datos = QApplication::clipboard()->mimeData();
    h.Portapapeles = datos && datos->hasText();
  }
  const tEstadoMenuMemo e = Estado_Menu_Memo(h);
  Accion("OpcDeshacer")->setEnabled(e.Deshacer);
  Accion("OpcCortar")->setEnabled(e.Cortar);
  Accion("OpcCopiar")->setEnabled(e.Copiar);
  Accion("OpcPegar")->setEnabled(e.Pegar);
  Accion("OpcEliminar")->setEnabled(e.Eliminar);
  Accion("OpcRevisarOrtografia")->setEnabled(e.Ortografia);
  Accion("OpcMaximizar")->setEnabled(objetivo != nullptr);
  Accion("OpcSeleccionarTodo")->setEnabled(objetivo != nullptr);
}

void TMenuMemo::Viendo_Memo(bool abierto) {
  Accion("OpcMaximizar")->setText(abierto ? QString("&Restaurar") : tituloMaximizar_);
}

void TMenuMemo::Ejecutar(const char* nombre) {
  // Held as a string so that the comparisons below look at the text and not at the pointers.
  const std::string item = nombre;
  // The options concern no particular editor, so they come before the target is required.
  if (item == "OpcOpcionesOrtografia") {
    Opciones_Ortografia(QApplication::activeWindow());
    return;
  }
  // A QPointer turns null if the editor is destroyed while the command runs, which matters for the
  // comparison at the end.
  QPointer<QPlainTextEdit> objetivo = Objetivo();
  if (!objetivo) return;
  objetivo->setFocus();
  // Asked again because the entries were enabled when the menu was shown, and the dataset may have
  // left its edit state since.
  const bool escribible = Memo_Escribible(*objetivo);
  if (item == "OpcMaximizar") {
    // The memo's own double click decides what opening (or closing) means.
    MaximizandoMemo = true;
    // The event goes to the viewport because that is where the filter is installed and where a
    // real click would arrive.
    const QPoint centro = objetivo->viewport()->rect().center();
    QMouseEvent doble(QEvent::MouseButtonDblClick, centro, objetivo->viewport()->mapToGlobal(centro), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only after the event has been handled, so the flag stays true all through
    // Ampliar_Memo and is cleared right after.
    QApplication::sendEvent(objetivo->viewport(), &doble);
    MaximizandoMemo = false;
  } else if (item == "OpcDeshacer") {
    if (escribible) objetivo->undo();
  } else if (item == "OpcCortar") {
    if (escribible) objetivo->cut();
  } else if (item == "OpcCopiar") {
    objetivo->copy();
  } else if (item == "OpcPegar") {
    if (escribible) objetivo->paste();
  } else if (item == "OpcEliminar") {
    if (!escribible) return;
    // With no selection the character at the caret goes (a line break is one).
    QTextCursor cursor = objetivo->textCursor();
    // With the caret after the "a" of "abc" the "b" is selected and removed; at the end of the
    // text the move fails and nothing is removed.
    if (!cursor.hasSelection()) cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    objetivo->setTextCursor(cursor);
  } else if (item == "OpcSeleccionarTodo") {
    objetivo->selectAll();
  } else if (item == "OpcRevisarOrtografia") {
    if (escribible) Revisar_Ortografia(objetivo);
  }
  // Cleared only if it is still this editor, so a menu meanwhile opened for another one keeps its
  // target.
  if (objetivo == emergente_) emergente_ = nullptr;
}

// ---- The data module's memos

namespace {

// Double click, pop-up menu and cursor of a prepared memo.
class tEnganchesMemo : public QObject {
 public:
  // Being a child of the editor, the filter is destroyed with it, so the reference it holds is not
  // left behind. The object name is the mark Preparado looks for.
  explicit tEnganchesMemo(QPlainTextEdit& control) : QObject(&control), control_(control) {
    setObjectName("EnganchesMemo");
  }

  // Returning true keeps the event from the editor. A double click that opens no viewer goes on
  // and selects a word as usual, and without a registered menu the editor shows its own.
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    switch (evento->type()) {
      case QEvent::MouseButtonDblClick:
        if (Ampliar_Memo(control_)) return true;
        break;
      case QEvent::Enter:
      case QEvent::MouseMove:
        // The arrow marks a memo whose dataset is not being edited. It is worked out at each move
        // because the dataset can change state without any event reaching the viewport.
        control_.viewport()->setCursor(Memo_Escribible(control_) || !Datos_Memo(control_) ? Qt::IBeamCursor
                                                                                              : Qt::ArrowCursor);
        break;
      case QEvent::ContextMenu:
        if (MenuMemo) {
          MenuMemo->Mostrar(control_, static_cast<QContextMenuEvent*>(evento)->globalPos());
          return true;
        }
        break;
      default:
        break;
    }
    return QObject::eventFilter(objeto, evento);
  }

 private:
  QPlainTextEdit& control_;
};

// The memo's lines in a report: a title, the program's report title and
// page numbers, one growing text per line.
void Vista_Previa_Memo(const std::string& titulo, const std::string& cabecera, const std::vector<std::string>& lineas) {
  rp::TReportTable tabla;
  tabla.Fields = {"Linea"};
  for (const std::string& linea : lineas) tabla.Rows.push_back({QString::fromStdString(linea)});
  rp::TBandReport informe;
  informe.Title = QString::fromStdString(titulo);
  // The report points to the local table, which exists only until this function returns.
  informe.Data = &tabla;
  informe.PrintIfEmpty = true;
  const double ancho = informe.PrintableWidthMm();
  const auto banda = [](const char* nombre, rp::TBandKind clase, double alto) {
    rp::TBand b;
    b.Name = nombre;
    b.Kind = clase;
    b.HeightMm = alto;
    return b;
  };
  // expresion decides which field receives valor: fixed captions go to Text, while "[Linea]" and
  // the page number go to Expression.
  const auto texto = [](const char* nombre, QRectF rect, const QString& valor, bool expresion,
                        Qt::Alignment alineacion = Qt::AlignLeft | Qt::AlignVCenter) {
    rp::TBandElement e;
    e.Name = nombre;
    e.RectMm = rect;
    (expresion ? e.Expression : e.Text) = valor;
    e.Align = alineacion;
    return e;
  };

  rp::TBand pagina = banda("PageHeader", rp::TBandKind::PageHeader, 8);
  pagina.Frame.Bottom = true;
  // The two header texts share the width: of 190 mm the caption takes the first 114 and the
  // program name the remaining 76.
  pagina.Add(texto("LblTituloInforme", {0, 1, ancho * 0.6, 6}, informe.Title, false));
  pagina.Add(texto("LblNombrePrograma", {ancho * 0.6, 1, ancho * 0.4, 6}, QString::fromStdString(Titulo_Informes()),
                   false, Qt::AlignRight | Qt::AlignVCenter));
  informe.AddBand(std::move(pagina));

  rp::TBand tituloBanda = banda("Title", rp::TBandKind::Title, 12);
  rp::TBandElement lbl = texto("LblTitulo", {0, 2, ancho, 8}, QString::fromStdString(cabecera), false, Qt::AlignCenter);
  lbl.Grows = true;
  lbl.Font.Points = 14;
  tituloBanda.Add(std::move(lbl));
  informe.AddBand(std::move(tituloBanda));

  rp::TBand detalle = banda("Detail", rp::TBandKind::Detail, 5);
  rp::TBandElement linea = texto("QRMemo", {0, 0, ancho, 5}, "[Linea]", true);
  linea.Grows = true;
  detalle.Add(std::move(linea));
  informe.AddBand(std::move(detalle));

  rp::TBand pie = banda("PageFooter", rp::TBandKind::PageFooter, 7);
  pie.Frame.Top = true;
  pie.Add(texto("QRPagina", {0, 1, ancho / 2, 5}, "'Página '+[Página #]", true));
  pie.Add(texto("QRFecha", {ancho / 2, 1, ancho / 2, 5}, "[Fecha]+' '+[Hora]", true, Qt::AlignRight | Qt::AlignVCenter));
  informe.AddBand(std::move(pie));
  Vista_Previa_Informe(informe);
}

// Preparar_Memo already ran on the control (its hooks are a child named so).
bool Preparado(const QPlainTextEdit& control) {
  // Only direct children count, so the hooks of an editor nested deeper do not mark this one as
  // prepared.
  return control.findChild<QObject*>("EnganchesMemo", Qt::FindDirectChildrenOnly) != nullptr;
}

// Finds the main window by its object name; when there is none, the program counts as not hidden.
bool Programa_Oculto() {
  for (QWidget* ventana : QApplication::topLevelWidgets()) {
    if (ventana->objectName() == "FormPrincipal") return !ventana->isVisible() || ventana->isMinimized();
  }
  return false;
}

}  // namespace

void Preparar_Memo(QPlainTextEdit& control) {
  // A second filter would handle the same double click and menu request again.
  if (Preparado(control)) return;
  auto* enganches = new tEnganchesMemo(control);
  control.viewport()->installEventFilter(enganches);
  // Without tracking, moves arrive only while a button is held, and the cursor shape would not
  // follow the dataset's state.
  control.viewport()->setMouseTracking(true);
  control.viewport()->setCursor(Memo_Escribible(control) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

// Most settings are read once, here, and stay as they were for the viewer. Guardar_Tamanio instead
// keeps a reference to the registry, so configuracion must outlive the returned services.
tServiciosVerMemo Servicios_Ver_Memo(tConfiguracion& configuracion) {
  trConfig& c = configuracion.Registro();
  tServiciosVerMemo s;
  s.Recordar_Tamanio = c.Leer(cfg::PosicionVentanas);
  s.Maximizar_Doble_Click = c.Leer(cfg::MaximizarMemos);
  const trPosVentana guardada = c.Leer(cfg::PosVerMemo);
  // Without a saved position the size fields keep the defaults of tServiciosVerMemo.
  if (Posicion_Guardada(guardada)) {
    s.Ancho = guardada.Width;
    s.Alto = guardada.Height;
    s.Maximizada = guardada.Estado == 2;
  }
  s.Guardar_Tamanio = [&c](int ancho, int alto, bool maximizada) {
    // Starts from the stored record, so the fields not set here keep their values. Estado is
    // written as 2 for maximized and 0 otherwise, matching the test for 2 when reading.
    trPosVentana p = c.Leer(cfg::PosVerMemo);
    p.Width = ancho;
    p.Height = alto;
    p.Estado = maximizada ? 2 : 0;
    p.Guardado = true;
    c.Fijar(cfg::PosVerMemo, p);
  };
  s.Codigo_Modulo = [](const ds::TDataSource& fuente) {
    // Code 0 stands for no module, which Nombre_Modulo turns into an empty name.
    return FormModuloDatos && fuente.DataSet() ? FormModuloDatos->Funcion_Bd(fuente.DataSet()) : 0;
  };
  s.Nombre_Modulo = [](int codigo) {
    // With a list of 10 names, codes 1 to 9 give a name, while 0, negative codes and 10 give an
    // empty string.
    return codigo > 0 && codigo < static_cast<int>(ListaNombresFunciones.size()) ? ListaNombresFunciones[codigo]
                                                                                   : std::string();
  };
  s.Titulo_Informes = Titulo_Informes();
  s.Vista_Previa = Vista_Previa_Memo;
  s.Aviso = [](const std::string& texto) { Mostrar_Aviso("", QString::fromStdString(texto)); };
  s.Maximizando = &MaximizandoMemo;
  s.Preparar_Menu = [](QPlainTextEdit& memo) {
    // A memo that went through Preparar_Memo already gets the menu from its event filter.
    if (Preparado(memo)) return;
    // The viewer's text keeps its own double click (closing): only the menu.
    auto* menu = new QObject(&memo);
    menu->setObjectName("MenuMemoVisor");
    memo.setContextMenuPolicy(Qt::CustomContextMenu);
    // The context object is a child of the memo, so the connection ends with the memo that the
    // lambda refers to.
    QObject::connect(&memo, &QPlainTextEdit::customContextMenuRequested, menu, [&memo](const QPoint& punto) {
      // For a scroll area Qt reports this point in viewport coordinates, so it is the viewport
      // that maps it to the screen.
      if (MenuMemo) MenuMemo->Mostrar(memo, memo.viewport()->mapToGlobal(punto));
    });
  };
  s.Al_Abrir = [](bool abierto) {
    if (MenuMemo) MenuMemo->Viendo_Memo(abierto);
  };
  const trFuente fuente = c.Leer(cfg::FuenteEdicionMemo);
  // The font record is captured by value, because the local one is gone by the time the viewer
  // calls this.
  s.Fuente_Memo = [fuente](QPlainTextEdit& memo) { Aplicar_Registro_Fuente(fuente, &memo); };
  s.Color_Informacion = Color_Qt(c.Leer(cfg::ColorControlesInfo));
  s.Programa_Oculto = Programa_Oculto;
  return s;
}

// True means the viewer was called and the double click is used up; false leaves the click to the
// editor. Only a data-bound memo with a connected dataset can be enlarged.
bool Ampliar_Memo(QPlainTextEdit& control) {
  auto* memo = dynamic_cast<platform::ui::TDBMemo*>(&control);
  if (!memo || !memo->DataSource() || !memo->DataSource()->DataSet()) return false;
  tConfiguracion& configuracion = Configuracion();
  // With the setting off, a real double click stops here, while the menu's maximize entry still
  // gets through.
  if (!MaximizandoMemo && !configuracion.Registro().Leer(cfg::MaximizarMemos)) return false;
  const ds::TDataSet& datos = *memo->DataSource()->DataSet();
  std::string numeroOT;
  // The dataset may lack this field or hold null in it; the number then stays empty and no
  // subtitle is made.
  if (const ds::TField* ot = datos.FindField("sNumOT"); ot && !ot->IsNull()) numeroOT = ot->AsString();
  const int codigo = FormModuloDatos ? FormModuloDatos->Funcion_Bd(&datos) : 0;
  // Only the two task queries count, so another dataset that has an order number still gets no
  // subtitle.
  const bool tareas =
      FormModuloDatos && (&datos == FormModuloDatos->QryTareas || &datos == FormModuloDatos->QryTareasVivo);
  Ver_Memo(control, *memo->DataSource(), memo->DataField(), Subtitulo_Memo(tareas, numeroOT),
           TFormModuloDatos::Campo_Descripcion_Funcion(codigo), Servicios_Ver_Memo(configuracion));
  return true;
}

}  // namespace nrv
