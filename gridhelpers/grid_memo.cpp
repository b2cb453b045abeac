/*
 * Shows a memo field as a small editable grid. The memo's text is split into the rows of a private
 * in-memory table, a model shows that table in the view, and saving joins the rows back into the
 * field. The state of the owner's data set, not that of the private table, decides whether editing
 * is allowed, so Actualizar has to run after that data set changes record or state, and
 * Guardar_Memo while it is still in edit or insert. Rows are ordered by Posicion, which is kept as
 * a run from 1, while IdRegistro identifies a row when positions change.
 */
#include "gridhelpers/grid_memo.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdint>

#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/teclado.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/dataset_model.h"

namespace nrv {

namespace ds = platform::dataset;
using korvex::components::TKORVEXTable;

namespace {

constexpr int kAnchoNumero = 22;
constexpr int kLargoCampo = 250;

// Data columns count from 1. Columna_Actual and the delegate read the number back by skipping the
// five letters of "Campo", so the prefix cannot change here alone.
std::string Campo(int columna) { return "Campo" + std::to_string(columna); }

}  // namespace

// ---------------------------------------------------------------- window

TFormGridMemo::TFormGridMemo(QWidget* panel, ds::TDataSet& datos, const tParametrosGridMemo& parametros)
    : tFormBase(panel, Qt::Widget), datos_(datos), p_(parametros) {
  // At least one column is kept, which also keeps the division 100 / Columnas below valid.
  p_.Columnas = std::clamp(p_.Columnas, 1, kMaxColumnasGridMemo);
  Sin_Posicion = true;
  setWindowFlags(Qt::Widget);  // inside the host panel, not a window
  if (panel && panel->parentWidget()) {
    if (auto* base = qobject_cast<tFormBase*>(panel->window())) Contexto_Ayuda = base->Contexto_Ayuda;
  }
  setAttribute(Qt::WA_WindowPropagation, false);
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  DBGrid = new QTableView(this);
  DBGrid->verticalHeader()->hide();
  DBGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  DBGrid->setItemDelegate(new tDelegadoProtegido(*this));
  raiz->addWidget(DBGrid);
  // A panel without a layout gets one with no margins; otherwise the form joins the layout the
  // panel already has.
  if (panel && panel->layout() == nullptr) {
    auto* alojamiento = new QVBoxLayout(panel);
    alojamiento->setContentsMargins(0, 0, 0, 0);
    alojamiento->addWidget(this);
  } else if (panel) {
    panel->layout()->addWidget(this);
  }

  // The rows' table, one per editor.
  nombreTabla_ = "Bd" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                 (panel ? panel->objectName().toStdString() : std::string()) + ".dat";
  tabla_ = std::make_unique<TKORVEXTable>();
  ds_ = std::make_unique<ds::TDataSource>();
  modelo_ = std::make_unique<platform::ui::DataSetTableModel>();
  // Has to come before the titles are set below, since they are looked up as fields of the open
  // table.
  Preparar_Tabla();

  for (int i = 0; i < p_.Columnas; ++i) {
    // Columns without a given width share equally: with three columns and no widths each gets 100
    // / 3 = 33.
    const int share = i < static_cast<int>(p_.Anchuras.size()) ? p_.Anchuras[static_cast<size_t>(i)] : 100 / p_.Columnas;
    porcentajes_.push_back(share);
    porDefecto_.push_back(share);
  }
  // One slot more than there are columns, so that column numbers from 1 index it directly; slot 0
  // belongs to no data column.
  protegidas_.assign(static_cast<size_t>(p_.Columnas) + 1, false);
  // Numbers outside 1 to Columnas are ignored rather than written past the end of the vector.
  for (const int c : p_.Protegidas) {
    if (c >= 1 && c <= p_.Columnas) protegidas_[static_cast<size_t>(c)] = true;
  }
  // Titles: "Nº", then the given ones ("[...]" when protected).
  tabla_->FieldByName("Posicion").SetDisplayLabel("Nº");
  tabla_->FieldByName("Posicion").SetAlignment(ds::taCenter);
  for (int c = 1; c <= p_.Columnas; ++c) {
    std::string titulo = c - 1 < static_cast<int>(p_.Titulos.size()) ? p_.Titulos[static_cast<size_t>(c - 1)] : "";
    if (protegidas_[static_cast<size_t>(c)]) titulo = "[" + titulo + "]";
    tabla_->FieldByName(Campo(c)).SetDisplayLabel(titulo);
  }
  if (!p_.Con_Titulos) DBGrid->horizontalHeader()->hide();
  Fijar_Columnas_DbGrid(DBGrid);
  Crear_Acciones();

  DBGrid->installEventFilter(this);
  DBGrid->viewport()->installEventFilter(this);
  connect(DBGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& punto) {
    Preparar_Menu();
    PopupMenu->popup(DBGrid->viewport()->mapToGlobal(punto));
  });
  // Outside editing, a double click on any cell presses the button of the first option whose
  // column has text in the current row.
  connect(DBGrid, &QTableView::doubleClicked, this, [this] {
    if (Editando() || tabla_->IsEmpty()) return;
    for (const auto& opcion : p_.Opciones) {
      if (!Texto_Celda(DBGrid->currentIndex().row(), opcion.Columna).isEmpty() && opcion.Boton) {
        opcion.Boton->click();
        return;
      }
    }
  });
  connect(DBGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int, int, int) {
    // The signal also fires when the code sets widths itself; a pressed mouse button tells a
    // user's drag from that.
    if (QApplication::mouseButtons() != Qt::NoButton) anchurasUsuario_ = true;
  });
}

TFormGridMemo::~TFormGridMemo() {
  // View, model and data source are detached in turn before the table closes, so none of them
  // still points at it while it is being deleted.
  DBGrid->setModel(nullptr);
  modelo_->SetDataSource(nullptr);
  ds_->SetDataSet(nullptr);
  try {
    tabla_->Close();
    tabla_->DeleteTable();
  } catch (...) {
  }
}

// Builds the private table and connects it to the view. IdRegistro is the primary key and stays
// with a row for life, while the active index on Posicion gives the order shown, so moving a row
// only means changing its number.
void TFormGridMemo::Preparar_Tabla() {
  tabla_->SetDatabaseName("Memory");
  // The name contains this object's address, so two editors alive at once do not share a table.
  tabla_->SetTableName(nombreTabla_);
  tabla_->FieldDefs().Add("IdRegistro", ds::ftAutoInc);
  tabla_->FieldDefs().Add("Posicion", ds::ftInteger);
  for (int c = 1; c <= p_.Columnas; ++c) tabla_->FieldDefs().Add(Campo(c), ds::ftString, kLargoCampo);
  tabla_->IndexDefs().Add("", "IdRegistro", ds::ixPrimary | ds::ixUnique);
  tabla_->IndexDefs().Add("IndPosicion", "Posicion", 0);
  tabla_->SetIndexName("IndPosicion");
  if (!tabla_->TableExists()) tabla_->CreateTable({});
  tabla_->SetExclusive(true);
  tabla_->Open();
  tabla_->FieldByName("IdRegistro").SetVisible(false);
  // A new row goes after the others; the window hears of every change.
  tabla_->BeforePost = [this](ds::TDataSet& t) {
    ds::TField& posicion = t.FieldByName("Posicion");
    // A position already set is respected; only a null or zero one is replaced by the record count
    // plus one.
    if (posicion.IsNull() || posicion.AsInteger() == 0) posicion.SetAsInteger(t.RecordCount() + 1);
  };
  const auto avisar = [this](ds::TDataSet&) {
    if (p_.Al_Cambiar) p_.Al_Cambiar();
  };
  // The owner is told before the edit or insert begins, so its callback still sees the row as it
  // was.
  tabla_->BeforeEdit = avisar;
  tabla_->BeforeInsert = avisar;
  tabla_->AfterScroll = [this](ds::TDataSet&) {
    // While the grid is read-only, moving to another row also notifies the owner; the edit
    // triggers set by Preparar_Grid serve as the sign of that mode.
    if (isVisible() && p_.Al_Cambiar && DBGrid->editTriggers() == QAbstractItemView::NoEditTriggers) {
      p_.Al_Cambiar();
    }
  };
  ds_->SetDataSet(tabla_.get());
  modelo_->SetDataSource(ds_.get());
  DBGrid->setModel(modelo_.get());
}

void TFormGridMemo::Crear_Acciones() {
  const auto accion = [this](const char* titulo, const char* pista, QKeySequence atajo, auto paso) {
    auto* a = new QAction(QString::fromUtf8(titulo), this);
    a->setToolTip(QString::fromUtf8(pista));
    a->setStatusTip(QString::fromUtf8(pista));
    if (!atajo.isEmpty()) a->setShortcut(atajo);
    // Limits the shortcuts to when the focus is in this form or its children, so that several
    // editors in one window do not compete for the same keys.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, paso);
    addAction(a);
    return a;
  };
  AccBorrar = accion("Eli&minar línea", "Eliminar la línea seleccionada", QKeySequence(Qt::CTRL | Qt::Key_Delete),
                     [this] { Borrar(); });
  AccSubir = accion("&Subir una posición", "Subir una posición la línea seleccionada", QKeySequence(Qt::CTRL | Qt::Key_Up),
                    [this] { Mover(-1); });
  AccBajar = accion("&Bajar una posición", "Bajar una posición la línea seleccionada",
                    QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { Mover(1); });
  AccCrear = accion("&Añadir línea", "Añadir una nueva línea", QKeySequence(Qt::Key_Insert), [this] { Crear(); });
  AccCopiar = accion("Copiar", "Copiar la celda actual al portapapeles", QKeySequence(Qt::CTRL | Qt::Key_Insert),
                     [this] { Copiar(); });
  AccPegar = accion("Pegar", "Pegar el contenido del portapapeles en la celda actual",
                    QKeySequence(Qt::SHIFT | Qt::Key_Insert), [this] { Pegar(); });
  AccRestaurarColumnas = accion("Restaurar anchura columnas", "Restaurar la anchura de las columnas a su valor por defecto",
                                QKeySequence(), [this] {
                                  // The flag must be cleared before Ajustar_Columnas, which would
                                  // otherwise recompute the percentages from the dragged widths
                                  // and undo the restore.
                                  porcentajes_ = porDefecto_;
                                  anchurasUsuario_ = false;
                                  Ajustar_Columnas();
                                });
  AccVer = accion("Ver campo", "Contenido del campo actual", QKeySequence(Qt::CTRL | Qt::Key_J), [this] { Ver(); });

  PopupMenu = new QMenu(this);
  // Ten hidden items are made in advance; Preparar_Menu shows as many as there are options, so
  // options beyond the tenth have no menu item.
  for (int k = 1; k <= 10; ++k) {
    auto* opcion = PopupMenu->addAction(QString("OpcUsuario%1").arg(k));
    opcion->setObjectName(QString("OpcUsuario%1").arg(k));
    opcion->setVisible(false);
    OpcUsuario.push_back(opcion);
    connect(opcion, &QAction::triggered, this, [this, k] {
      // The option is looked up when the item is chosen, and one without a button does nothing.
      if (k <= static_cast<int>(p_.Opciones.size()) && p_.Opciones[static_cast<size_t>(k - 1)].Boton) {
        p_.Opciones[static_cast<size_t>(k - 1)].Boton->click();
      }
    });
  }
  for (size_t k = 0; k < p_.Opciones.size() && k < OpcUsuario.size(); ++k) {
    QAbstractButton* boton = p_.Opciones[k].Boton;
    if (!boton) continue;
    const QString pista = boton->toolTip();
    // The tooltip may hold a short and a long part separated by "|"; the menu takes the short one,
    // so "Abrir|Abrir la ficha" gives "Abrir".
    OpcUsuario[k]->setText(pista.section('|', 0, 0));
    if (!boton->icon().isNull()) OpcUsuario[k]->setIcon(boton->icon());
    if (k == 0) OpcUsuario[k]->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
  }
  PopupMenu->addSeparator();
  PopupMenu->addActions({AccCopiar, AccPegar, AccVer});
  PopupMenu->addSeparator();
  PopupMenu->addActions({AccCrear, AccBorrar});
  PopupMenu->addSeparator();
  PopupMenu->addActions({AccSubir, AccBajar});
  PopupMenu->addSeparator();
  PopupMenu->addAction(AccRestaurarColumnas);
}

// A cell editor is a child widget inside the grid, so focus on a descendant other than the
// viewport means that one is open.
bool TFormGridMemo::Editor_Abierto() const {
  const QWidget* foco = QApplication::focusWidget();
  return foco && foco != DBGrid && foco != DBGrid->viewport() && DBGrid->isAncestorOf(foco);
}

bool TFormGridMemo::Editando() const { return datos_.State() == ds::dsEdit || datos_.State() == ds::dsInsert; }

// Gives -1 when there is no current cell or field, 0 for the position column, and otherwise the
// data column's number: "Campo3" gives 3. It goes through the field name because view columns and
// data columns are numbered differently.
int TFormGridMemo::Columna_Actual() const {
  const QModelIndex actual = DBGrid->currentIndex();
  if (!actual.isValid()) return -1;
  const ds::TField* campo = modelo_->FieldOfColumn(actual.column());
  if (!campo) return -1;
  if (campo->FieldName() == "Posicion") return 0;
  return std::stoi(campo->FieldName().substr(5));
}

// Column 0 means the position column. A row or column that does not exist leaves the selection as
// it was.
void TFormGridMemo::Seleccionar(int fila, int columna) {
  const int c = modelo_->ColumnOfField(tabla_->FindField(columna == 0 ? "Posicion" : Campo(columna)));
  if (fila >= 0 && fila < modelo_->rowCount() && c >= 0) DBGrid->setCurrentIndex(modelo_->index(fila, c));
}

// Returns an empty text for a negative row or a column outside 1 to Columnas, so callers can pass
// the results of currentIndex and Columna_Actual unchecked.
QString TFormGridMemo::Texto_Celda(int fila, int columna) const {
  if (fila < 0 || columna < 1 || columna > p_.Columnas) return {};
  const int c = modelo_->ColumnOfField(tabla_->FindField(Campo(columna)));
  return modelo_->data(modelo_->index(fila, c), Qt::EditRole).toString();
}

bool TFormGridMemo::Protegida(int columna) const {
  return columna >= 1 && columna < static_cast<int>(protegidas_.size()) && protegidas_[static_cast<size_t>(columna)];
}

// Refuses by default: without a permission callback, or when it throws, protected cells stay
// closed.
bool TFormGridMemo::Permitido() const {
  try {
    return p_.Permiso && p_.Permiso();
  } catch (...) {
    return false;
  }
}

// Reads the rows by walking the table itself in Posicion order. Controls are disabled so the view
// does not follow the walk, and the bookmark brings back the current record.
std::vector<tFilaMemo> TFormGridMemo::Filas() const {
  std::vector<tFilaMemo> filas;
  const ds::TBookmark marca = tabla_->GetBookmark();
  tabla_->DisableControls();
  for (tabla_->First(); !tabla_->Eof(); tabla_->Next()) {
    tFilaMemo fila;
    for (int c = 1; c <= p_.Columnas; ++c) fila.push_back(tabla_->FieldByName(Campo(c)).AsString());
    filas.push_back(fila);
  }
  if (!marca.empty()) tabla_->GotoBookmark(marca);
  tabla_->EnableControls();
  return filas;
}

// Refills the table from the memo, discarding whatever was in it. When the data set is still on
// the record loaded last, it tries to return to the row with the same IdRegistro; otherwise the
// first row is current.
void TFormGridMemo::Cargar_Memo() {
  tabla_->DisableControls();
  const bool mismo = datos_.Active() && datos_.RecNo() == registroCargado_;
  int64_t idActual = -1;
  // Has to be read before EmptyTable removes the row.
  if (mismo && !tabla_->IsEmpty()) idActual = tabla_->FieldByName("IdRegistro").AsInteger();
  registroCargado_ = datos_.Active() ? datos_.RecNo() : -1;
  try {
    // A half-typed row is dropped, not posted, because the memo is about to replace all rows.
    if (tabla_->State() != ds::dsBrowse) tabla_->Cancel();
    tabla_->EmptyTable();
    const std::string memo = datos_.Active() ? datos_.FieldByName(p_.Campo_Memo).AsString() : std::string();
    int posicion = 0;
    for (const tFilaMemo& fila : Filas_Memo(memo, p_.Columnas)) {
      tabla_->Append();
      tabla_->FieldByName("Posicion").SetAsInteger(++posicion);
      // Relies on Filas_Memo giving at least Columnas texts for each row.
      for (int c = 1; c <= p_.Columnas; ++c) tabla_->FieldByName(Campo(c)).SetAsString(fila[static_cast<size_t>(c - 1)]);
      tabla_->Post();
    }
    tabla_->First();
    if (idActual >= 0 && !tabla_->IsEmpty()) tabla_->Locate("IdRegistro", {idActual});
  } catch (...) {
    // Without this the view would stay frozen after a failed load; the error still goes on to the
    // caller.
    tabla_->EnableControls();
    throw;
  }
  tabla_->EnableControls();
}

void TFormGridMemo::Guardar_Memo() {
  if (!Editando()) return;
  // Posts the row being typed first, since Filas moves through the table and should find that row
  // complete.
  if (tabla_->State() == ds::dsEdit || tabla_->State() == ds::dsInsert) tabla_->Post();
  datos_.FieldByName(p_.Campo_Memo).SetAsString(Texto_Memo(Filas(), p_.Columnas));
}

void TFormGridMemo::Preparar_Grid() {
  // Ties what the view allows to the data set's state at this moment, so it must run again
  // whenever that state changes.
  DBGrid->setEditTriggers(Editando() ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
  QFont negrita = DBGrid->horizontalHeader()->font();
  negrita.setBold(false);
  DBGrid->horizontalHeader()->setFont(negrita);
  DBGrid->setPalette(parentWidget() ? parentWidget()->palette() : DBGrid->palette());
  Aplicar_Registro_Fuente(p_.Fuente, DBGrid);
  Ajustar_Columnas();
}

// Shares out the width left beside the number column by percentage. Widths dragged by the user are
// first turned into percentages, so their proportions survive a resize.
void TFormGridMemo::Ajustar_Columnas() {
  if (anchurasUsuario_) Calcular_Porcentajes();
  const int numero = modelo_->ColumnOfField(tabla_->FindField("Posicion"));
  if (numero >= 0) DBGrid->setColumnWidth(numero, kAnchoNumero);
  // The record count takes part in the available width, so the result can change after rows are
  // loaded even if the grid keeps its size.
  const int disponible = Anchura_Disponible(DBGrid->viewport()->width() + 16, kAnchoNumero, tabla_->RecordCount());
  const std::vector<int> anchuras = Anchuras_Columnas(porcentajes_, disponible);
  for (int c = 1; c <= p_.Columnas; ++c) {
    const int columna = modelo_->ColumnOfField(tabla_->FindField(Campo(c)));
    // Ten pixels is the floor, so a column with a tiny or zero share can still be seen and
    // dragged.
    if (columna >= 0) DBGrid->setColumnWidth(columna, std::max(anchuras[static_cast<size_t>(c - 1)], 10));
  }
}

void TFormGridMemo::Calcular_Porcentajes() {
  std::vector<int> anchuras;
  for (int c = 1; c <= p_.Columnas; ++c) {
    anchuras.push_back(DBGrid->columnWidth(modelo_->ColumnOfField(tabla_->FindField(Campo(c)))));
  }
  // The nrv:: is needed: inside the class the plain name finds this method, not the free function.
  // Clearing the flag next keeps the same widths from being converted again.
  porcentajes_ = nrv::Calcular_Porcentajes(anchuras);
  anchurasUsuario_ = false;
}

// Brings every action up to date just before the menu opens. Any pending row is posted first, so
// the row count and cell texts are those of stored rows; the rules for what is enabled lie in
// Acciones_Menu_Memo.
void TFormGridMemo::Preparar_Menu() {
  if (tabla_->State() == ds::dsEdit || tabla_->State() == ds::dsInsert) tabla_->Post();
  const int columna = Columna_Actual();
  const int fila = DBGrid->currentIndex().row();
  tEstadoMenuMemo e;
  e.Editando = Editando();
  e.Celda_Seleccionada = columna >= 1;
  e.Celda_Con_Texto = !Texto_Celda(fila, columna).isEmpty();
  e.Portapapeles_Con_Texto = !QApplication::clipboard()->text().isEmpty();
  e.Filas = tabla_->RecordCount();
  const tAccionesMemo a = Acciones_Menu_Memo(e);
  for (QAction* accion : {AccBorrar, AccSubir, AccBajar, AccCrear, AccPegar}) accion->setVisible(a.Visibles_Edicion);
  AccBorrar->setEnabled(a.Borrar);
  AccSubir->setEnabled(a.Subir);
  AccBajar->setEnabled(a.Bajar);
  AccCrear->setEnabled(a.Crear);
  AccPegar->setEnabled(a.Pegar);
  AccCopiar->setEnabled(a.Copiar);
  AccVer->setEnabled(a.Ver);
  bool atajo = false;
  for (size_t k = 0; k < OpcUsuario.size(); ++k) {
    QAction* opcion = OpcUsuario[k];
    const bool visible = k < p_.Opciones.size();
    opcion->setVisible(visible);
    const QString valor = visible && e.Filas > 0 ? Texto_Celda(fila, p_.Opciones[k].Columna) : QString();
    opcion->setEnabled(!valor.isEmpty());
    opcion->setToolTip(valor);
    // Only the first option with text gets Alt+Return, because a shortcut shared by two enabled
    // actions is ambiguous. With the values "", "A" and "B", the second option has it.
    opcion->setShortcut(!valor.isEmpty() && !atajo ? QKeySequence(Qt::ALT | Qt::Key_Return) : QKeySequence());
    atajo = atajo || !valor.isEmpty();
  }
}

// Closes gaps in the positions, so 1, 3, 4 become 1, 2, 3.
void TFormGridMemo::Renumerar() {
  int posicion = 0;
  std::vector<int64_t> ids;
  // The ids are gathered before anything is changed: the table is sorted by Posicion, so writing
  // that field during the walk could move records ahead of or behind the cursor.
  for (tabla_->First(); !tabla_->Eof(); tabla_->Next()) ids.push_back(tabla_->FieldByName("IdRegistro").AsInteger());
  for (const int64_t id : ids) {
    tabla_->Locate("IdRegistro", {id});
    tabla_->Edit();
    tabla_->FieldByName("Posicion").SetAsInteger(++posicion);
    tabla_->Post();
  }
}

// Makes the row with this number current in both table and view. After row 2 of 4 is deleted and
// the rest renumbered, that is the former row 3.
void TFormGridMemo::Localizar_Posicion(int posicion) {
  if (!tabla_->Locate("Posicion", {int64_t{posicion}})) tabla_->Last();
  for (int fila = 0; fila < modelo_->rowCount(); ++fila) {
    const int c = modelo_->ColumnOfField(tabla_->FindField("Posicion"));
    if (modelo_->data(modelo_->index(fila, c), Qt::EditRole).toInt() == posicion) {
      // Keeps the current column, but never the number column, which is not for typing.
      Seleccionar(fila, std::max(Columna_Actual(), 1));
      return;
    }
  }
}

void TFormGridMemo::Borrar() {
  if (!Editando()) return;
  DBGrid->closePersistentEditor(DBGrid->currentIndex());
  if (tabla_->State() == ds::dsEdit || tabla_->State() == ds::dsInsert) tabla_->Post();
  const int fila = DBGrid->currentIndex().row();
  std::string texto;
  for (int c = 1; c <= p_.Columnas; ++c) {
    // Protected columns are left out of the confirmation text, so their contents are not shown
    // there.
    if (!Protegida(c)) texto += (texto.empty() ? "" : " ") + Texto_Celda(fila, c).toStdString();
  }
  const bool preguntar = p_.Confirmar_Borrados && p_.Confirmar_Borrados();
  int posicion = 0;
  if ((!preguntar || Preguntar_Eliminar(QString::fromStdString(texto))) && !tabla_->IsEmpty() && fila >= 0) {
    const int cPos = modelo_->ColumnOfField(tabla_->FindField("Posicion"));
    posicion = modelo_->data(modelo_->index(fila, cPos), Qt::EditRole).toInt();
    tabla_->Locate("Posicion", {int64_t{posicion}});
    tabla_->Delete();
    // The deletion leaves a gap, and both new rows and Localizar_Posicion count on positions
    // without gaps.
    Renumerar();
  }
  Localizar_Posicion(posicion);
  if (p_.Al_Cambiar) p_.Al_Cambiar();
}

// Moves the current row by swapping its position with its neighbour's; paso is -1 for up and 1 for
// down. At the first or last row the target falls outside and nothing happens.
void TFormGridMemo::Mover(int paso) {
  if (!Editando() || tabla_->IsEmpty()) return;
  if (tabla_->State() == ds::dsEdit || tabla_->State() == ds::dsInsert) tabla_->Post();
  const int fila = DBGrid->currentIndex().row();
  const int destino = fila + paso;
  if (fila < 0 || destino < 0 || destino >= modelo_->rowCount()) return;
  const int columna = std::max(Columna_Actual(), 1);
  const int cPos = modelo_->ColumnOfField(tabla_->FindField("Posicion"));
  const int pos = modelo_->data(modelo_->index(fila, cPos), Qt::EditRole).toInt();
  const int otra = modelo_->data(modelo_->index(destino, cPos), Qt::EditRole).toInt();
  tabla_->Locate("Posicion", {int64_t{pos}});
  // The id is kept because, between the two posts, both rows hold the same position. Moving row 2
  // down first gives row 3 the number 2, and only the id then tells which one must become 3.
  const int64_t id = tabla_->FieldByName("IdRegistro").AsInteger();
  tabla_->Locate("Posicion", {int64_t{otra}});
  tabla_->Edit();
  tabla_->FieldByName("Posicion").SetAsInteger(pos);
  tabla_->Post();
  tabla_->Locate("IdRegistro", {id});
  tabla_->Edit();
  tabla_->FieldByName("Posicion").SetAsInteger(otra);
  tabla_->Post();
  // The view's current index stays where it was, so the selection is moved to follow the row.
  Seleccionar(destino, columna);
}

void TFormGridMemo::Crear() {
  if (!Editando()) return;
  tabla_->Append();
  // As this is not zero, BeforePost leaves it alone. It is the highest position, so the new row
  // sorts last, which is why the last row is selected next.
  tabla_->FieldByName("Posicion").SetAsInteger(tabla_->RecordCount() + 1);
  tabla_->Post();
  Seleccionar(modelo_->rowCount() - 1, 1);
  DBGrid->edit(DBGrid->currentIndex());
}

void TFormGridMemo::Copiar() {
  // With a cell editor open the key press goes to it, so the user copies the text selected there,
  // not the whole cell.
  if (Editor_Abierto()) {
    Simular_Tecla('C', Qt::ControlModifier);
    return;
  }
  const int columna = Columna_Actual();
  const QString texto = Texto_Celda(DBGrid->currentIndex().row(), columna);
  if (!texto.isEmpty() && (!Protegida(columna) || Permitido())) QApplication::clipboard()->setText(texto);
}

void TFormGridMemo::Pegar() {
  const int columna = Columna_Actual();
  const QString texto = QApplication::clipboard()->text();
  // Only data columns accept a paste, and a protected one only with permission. The text replaces
  // the whole cell.
  if (columna < 1 || texto.isEmpty() || (Protegida(columna) && !Permitido())) return;
  modelo_->setData(DBGrid->currentIndex(), texto, Qt::EditRole);
}

void TFormGridMemo::Ver() {
  const int columna = Columna_Actual();
  const int fila = DBGrid->currentIndex().row();
  const QString celda = Texto_Celda(fila, columna);
  // An empty cell has nothing to show, which also covers the number column and the case of no
  // current cell.
  if (celda.isEmpty() || (Protegida(columna) && !Permitido())) return;
  const auto titulo = [this](int c) {
    return c - 1 < static_cast<int>(p_.Titulos.size()) ? p_.Titulos[static_cast<size_t>(c - 1)] : std::string();
  };
  // The first column's title and text go along with the chosen cell, so the message says which row
  // it belongs to.
  const std::string texto =
      Texto_Ver_Campo(titulo(1), Texto_Celda(fila, 1).toStdString(), titulo(columna), celda.toStdString());
  Mostrar_Aviso("Contenido del campo actual", QString::fromStdString(texto), taInformacion, 3);
}

// Finishes the row being typed when the focus leaves the grid. A row left blank is removed and the
// others renumbered, so a line added but never filled in does not reach the memo.
void TFormGridMemo::Salir_Grid() {
  if (tabla_->State() != ds::dsEdit && tabla_->State() != ds::dsInsert) return;
  tabla_->Post();
  tFilaMemo fila;
  for (int c = 1; c <= p_.Columnas; ++c) fila.push_back(tabla_->FieldByName(Campo(c)).AsString());
  if (Fila_En_Blanco(fila)) {
    tabla_->Delete();
    Renumerar();
  }
}

bool TFormGridMemo::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == DBGrid && evento->type() == QEvent::KeyPress) {
    auto* tecla = static_cast<QKeyEvent*>(evento);
    const auto mods = tecla->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // Insert is taken only without Ctrl and Shift, because those combinations are the copy and
    // paste shortcuts. Delete needs Ctrl alone, so a plain Delete is left to the normal handling.
    if ((tecla->key() == Qt::Key_Insert && !(mods & (Qt::ControlModifier | Qt::ShiftModifier))) ||
        (tecla->key() == Qt::Key_Delete && mods == Qt::ControlModifier)) {
      (tecla->key() == Qt::Key_Insert ? AccCrear : AccBorrar)->trigger();
      return true;
    }
    // While editing, Enter walks the cells: with three columns it goes from 1 to 2 to 3, then to
    // column 1 of the next row, adding a row after the last one.
    if ((tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter) && Editando() && mods == Qt::NoModifier) {
      const int columna = Columna_Actual();
      const int fila = DBGrid->currentIndex().row();
      // The key is consumed without moving, so Enter does nothing on a protected cell without
      // permission.
      if (Protegida(columna) && !Permitido()) return true;
      if (columna >= 1 && columna < p_.Columnas) {
        Seleccionar(fila, columna + 1);
      } else {
        if (tabla_->State() == ds::dsEdit || tabla_->State() == ds::dsInsert) tabla_->Post();
        if (fila + 1 >= modelo_->rowCount()) Crear();
        Seleccionar(fila + 1, 1);
      }
      return true;
    }
  } else if (objeto == DBGrid && evento->type() == QEvent::FocusIn) {
    if (Editando()) Entrar_Control(DBGrid);
    // The number column never keeps the focus; it passes to the first data column of the same row.
    if (Columna_Actual() == 0) Seleccionar(DBGrid->currentIndex().row(), 1);
  } else if (objeto == DBGrid && evento->type() == QEvent::FocusOut) {
    if (Editando()) Salir_Control(DBGrid);
    Salir_Grid();
  }
  return tFormBase::eventFilter(objeto, evento);
}

void TFormGridMemo::resizeEvent(QResizeEvent* evento) {
  tFormBase::resizeEvent(evento);
  // Before the form is shown its size is not final, and tGridMemo::Actualizar adjusts the columns
  // anyway.
  if (isVisible()) Ajustar_Columnas();
}

void TFormGridMemo::FormClose() {
  if (p_.Disposicion) Guardar_Columnas_DbGrid(DBGrid, *p_.Disposicion);
}

// Paints protected cells as asterisks, one for each character, so a text of six letters shows
// "******". Other cells, and the one being edited, are painted as usual.
void tDelegadoProtegido::paint(QPainter* pintor, const QStyleOptionViewItem& opcion, const QModelIndex& indice) const {
  const int columna = indice.column();
  const QModelIndex actual = formulario_.DBGrid->currentIndex();
  const bool editada = actual == indice && formulario_.Editando() && formulario_.Editor_Abierto();
  const auto* modelo = qobject_cast<const platform::ui::DataSetTableModel*>(indice.model());
  const ds::TField* campo = modelo ? modelo->FieldOfColumn(columna) : nullptr;
  int numero = -1;
  // rfind from position 0 is a test for the prefix, so Posicion keeps -1 and is treated as
  // unprotected.
  if (campo && campo->FieldName().rfind("Campo", 0) == 0) numero = std::stoi(campo->FieldName().substr(5));
  if (numero < 1 || !formulario_.Protegida(numero) || editada) {
    QStyledItemDelegate::paint(pintor, opcion, indice);
    return;
  }
  QStyleOptionViewItem sinTexto = opcion;
  initStyleOption(&sinTexto, indice);
  const QString texto = sinTexto.text;
  sinTexto.text.clear();
  // Draws the cell with its text removed, so the style still paints background, selection and
  // focus beneath the asterisks.
  sinTexto.widget->style()->drawControl(QStyle::CE_ItemViewItem, &sinTexto, pintor, sinTexto.widget);
  pintor->drawText(opcion.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString(texto.size(), '*'));
}

// ---------------------------------------------------------------- editor

tGridMemo::tGridMemo(QWidget* panel, ds::TDataSet& datos, const tParametrosGridMemo& parametros)
    : form_(std::make_unique<TFormGridMemo>(panel, datos, parametros)) {
  Actualizar();
  form_->show();
  if (parametros.Disposicion && parametros.Disposicion->Valido && parametros.Recordar_Parametros) {
    Restaurar_Columnas_DbGrid(*parametros.Disposicion, form_->DBGrid);
    // Marks the restored widths as the user's, so the next Ajustar_Columnas converts them to
    // percentages instead of overwriting them.
    form_->anchurasUsuario_ = true;
  }
}

tGridMemo::~tGridMemo() = default;

// Brings the grid in line with the data set's current record and state. The columns are adjusted
// again at the end because Preparar_Grid did so with the row count from before the load.
void tGridMemo::Actualizar() {
  form_->Preparar_Grid();
  form_->Cargar_Memo();
  const int filas = form_->Tabla().RecordCount();
  // The count is shown only when reading and from two rows up; otherwise an empty text removes an
  // earlier tooltip.
  form_->setToolTip(form_->Editando() || filas < 2 ? QString() : QString("%1 registros").arg(filas));
  form_->Ajustar_Columnas();
}

void tGridMemo::Guardar_Memo() { form_->Guardar_Memo(); }

}  // namespace nrv
