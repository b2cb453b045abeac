/*
 * Gives grids and tree lists their common look, search columns, sorting, double click and menu,
 * and ties each to a tInfocxGrid holder that reports its record count. Preparar_cxGrid and
 * Preparar_cxTreeList create the holder, attach it to the control, which also finds the data set,
 * and later hook the data set's events. From then on events drive the code: data set and filter
 * changes lead to Informar_Registros, and a change of tab moves the model to the new active view.
 * Holders are found again by object name, and the settings common to all of them sit in
 * UtilDevExpress().
 */
#include "gridhelpers/info_cxgrid.h"

#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <exception>

#include "engine/components/korvex_query.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/message_box.h"
#include "gridhelpers/apariencia_grid.h"
#include "gridhelpers/informe_grid.h"
#include "gridhelpers/menu_cxgrid.h"
#include "gridhelpers/modo_grid.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_chart_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"

namespace nrv {

using platform::dataset::TDataSet;
using platform::dataset::TDataSource;
using platform::ui::grid::TGrid;
using platform::ui::grid::TGridView;
using platform::ui::grid::TGridViewOptions;
using platform::ui::grid::TNavigatorButton;
using platform::ui::grid::TTreeList;
using TKind = TGridView::TKind;

namespace {

// The first two limits serve both Opciones_Vista and Asociar_TreeList, so grids and tree lists cut
// cells and previews at the same number of lines.
constexpr int kLineasCelda = 10;
constexpr int kLineasVistaPrevia = 10;
constexpr int kEntradasPersonalizacion = 30;

struct tHintNavegador {
  TNavigatorButton Boton;
  const char* Texto;
};
constexpr tHintNavegador kHintsNavegador[] = {
    {TNavigatorButton::First, "Ir al primer registro"},
    {TNavigatorButton::PriorPage, "Ir a la página anterior"},
    {TNavigatorButton::Prior, "Ir al registro anterior"},
    {TNavigatorButton::Next, "Ir al registro siguiente"},
    {TNavigatorButton::NextPage, "Ir a la página siguiente"},
    {TNavigatorButton::Last, "Ir al último registro"},
    {TNavigatorButton::Refresh, "Refrescar la información de la tabla"},
    {TNavigatorButton::SaveBookmark, "Marcar el registro actual"},
    {TNavigatorButton::GotoBookmark, "Ir al último registro marcado"},
    {TNavigatorButton::Filter, "Presentar el diálogo constructor de filtros"},
};

// Banded views count as tables: search marks, initial sorting, summaries and group expansion apply
// to both kinds, not to cards or charts.
bool Es_Tabla(const TGridView& vista) { return vista.Kind() == TKind::Table || vista.Kind() == TKind::Banded; }

// Null for a missing model and for a model of another class.
TDataSource* Origen_De_Modelo(QAbstractItemModel* modelo) {
  auto* datos = qobject_cast<platform::ui::DataSetTableModel*>(modelo);
  return datos ? datos->DataSource() : nullptr;
}

// Every view a grid's levels hold (detail patterns included), in level order.
std::vector<TGridView*> Vistas(const TGrid& grid) {
  std::vector<TGridView*> vistas;
  for (int i = 0; i < grid.LevelCount(); ++i) {
    // Levels without a view are left out, so callers can use the pointers unchecked.
    if (grid.Level(i).View) vistas.push_back(grid.Level(i).View);
  }
  return vistas;
}

// The ";"-framed lower-case list, for "is this name in it".
QString Lista_Enmarcada(const QString& lista) { return u';' + lista.toLower() + u';'; }
// The separators on both sides prevent partial matches: in ";codigo;nombre;" the name "Nom" is
// searched as ";nom;" and not found. Names in the list must stand without spaces around them.
bool En_Lista(const QString& enmarcada, const QString& nombre) {
  return enmarcada.contains(u';' + nombre.toLower() + u';');
}

// Sets the options common to the views first and then those of the kind. Charts never get here
// from Asociar_Vista, which leaves them out.
void Opciones_Vista(TGridView& vista) {
  vista.ChangeOptions([&](TGridViewOptions& o) {
    o.CellAutoHeight = true;
    o.CellTextMaxLineCount = kLineasCelda;
    o.CellEndEllipsis = false;
    o.Navigator = true;
    o.CellSelect = false;
    o.ColumnFiltering = true;
    o.SummaryNullIgnore = false;
    o.IncSearch = true;
    o.CellHints = true;
    o.ColumnHeaderHints = true;
    o.FilterBox = 1;
    switch (vista.Kind()) {
      case TKind::Card:
        o.CardWidth = 300;
        o.EmptyRows = false;
        break;
      case TKind::Table:
      case TKind::Banded:
        o.PreviewMaxLineCount = kLineasVistaPrevia;
        o.GroupFooters = 1;
        o.GroupByBox = false;
        o.Footer = true;
        o.GridLines = 0;
        o.ColumnAutoWidth = true;
        o.Indicator = true;
        o.ColumnsQuickCustomization = true;
        o.ColumnsQuickCustomizationMaxDropDownCount = kEntradasPersonalizacion;
        if (vista.Kind() == TKind::Banded) {
          o.BandsQuickCustomization = true;
          o.ColumnVertSizing = true;
          o.RowSeparatorWidth = 1;
        } else {
          o.HeaderAutoHeight = false;
        }
        break;
      case TKind::Chart:
        break;
    }
  });
  for (const tHintNavegador& hint : kHintsNavegador) {
    vista.Navigator().Button(hint.Boton).setToolTip(QString::fromUtf8(hint.Texto));
  }
  // The counts need a field to hang on and take that of the first column, so a view without
  // columns gets no summaries.
  if (Es_Tabla(vista) && vista.ColumnCount() > 0) {
    using platform::ui::grid::TSummaryKind;
    using platform::ui::grid::TSummaryPosition;
    const QString campo = vista.Column(0).FieldName;
    vista.SetFooterSummaries({{campo, TSummaryKind::Count, {}, TSummaryPosition::Footer}});
    // Each group shows its count twice, in its footer and in its heading row.
    vista.SetGroupSummaries({{campo, TSummaryKind::Count, {}, TSummaryPosition::GroupFooter},
                             {campo, TSummaryKind::Count, {}, TSummaryPosition::GroupRow}});
  }
}

// The first character chooses the direction: a capital A to Z or "Ñ" sorts ascending.
Qt::SortOrder Orden_De(const QString& nombre) {
  // The name must not be empty; both Ordenar functions skip empty parts before calling. "Fecha"
  // sorts ascending and "fecha" descending, as does a name that starts with a digit or an
  // underscore.
  const QChar primera = nombre.at(0);
  const bool mayuscula = (primera >= u'A' && primera <= u'Z') || primera == QChar(0x00D1);
  return mayuscula ? Qt::AscendingOrder : Qt::DescendingOrder;
}

// Marks each listed column with Tag 1 and makes the first of them the incremental search column.
// First means in the view's column order, not in the order of the list; without a match the search
// column stays as it was.
void Marcar_Busqueda(TGridView& vista, const QString& busqueda) {
  const QString lista = Lista_Enmarcada(busqueda);
  int primera = -1;
  for (int c = 0; c < vista.ColumnCount(); ++c) {
    if (!En_Lista(lista, vista.Column(c).FieldName)) continue;
    vista.UpdateColumn(c, [](platform::ui::grid::TGridColumn& columna) { columna.Tag = 1; });
    if (primera < 0) primera = c;
  }
  if (primera >= 0) vista.SetIncSearchColumn(primera);
}

// The tree list's counterpart, with the same rule for the first match; field names are std::string
// here and need converting.
void Marcar_Busqueda(TTreeList& arbol, const QString& busqueda) {
  const QString lista = Lista_Enmarcada(busqueda);
  int primera = -1;
  for (int c = 0; c < arbol.ColumnCount(); ++c) {
    if (!En_Lista(lista, QString::fromStdString(arbol.Column(c).FieldName))) continue;
    arbol.SetColumnTag(c, 1);
    if (primera < 0) primera = c;
  }
  if (primera >= 0) arbol.SetIncSearchColumn(primera);
}

// The tree list keeps the sorting it has.
void Ordenar(TTreeList& arbol, const QString& orden) {
  for (const QString& parte : orden.split(u';')) {
    const QString nombre = parte.trimmed();
    // An empty order string still splits into one empty part, and a doubled separator gives
    // another.
    if (nombre.isEmpty()) continue;
    const int columna = arbol.FindColumn(nombre.toStdString());
    // Fields without a column in the tree are passed over and the rest still sort.
    if (columna >= 0) arbol.SortBy(columna, Orden_De(nombre), true);
  }
}

// Charts: every category on one page (the chart draws them all), the tool
// box with its customise button and diagram selector, the skin's look; no
// drill-up by mouse (the chart has no drill-down).
void Preparar_Grafico(TGridView& vista) {
  auto* grafico = qobject_cast<platform::ui::grid::TGridChartView*>(&vista);
  if (!grafico) return;
  grafico->SetToolBox(true, true);
  grafico->setProperty(kPropiedadSkin, Apariencia().Nombre_Skin);
}

void Ordenar(TGridView& vista, const QString& orden, bool limpiar) {
  // Clearing comes first, so with an empty order the view ends up unsorted.
  if (limpiar) vista.ClearSorting();
  for (const QString& parte : orden.split(u';')) {
    const QString nombre = parte.trimmed();
    if (nombre.isEmpty()) continue;
    const int columna = vista.FindColumn(nombre);
    if (columna >= 0) vista.SortBy(columna, Orden_De(nombre), true);
  }
}

}  // namespace

tEstadoUtilDevExpress& UtilDevExpress() {
  // Created at the first call and shared by the whole program, so a change made through the
  // reference is seen by every holder.
  static tEstadoUtilDevExpress estado;
  return estado;
}

void Inicializar_UtilDevExpress(const tInicioUtilDevExpress& inicio) {
  // Assigns only the tInicioUtilDevExpress part of the state; whatever the state adds to it keeps
  // its value.
  static_cast<tInicioUtilDevExpress&>(UtilDevExpress()) = inicio;
}

bool Recordar_Parametros_Basicos() {
  const auto& opcion = UtilDevExpress().Recordar_Parametros;
  // With no callback set the answer is false.
  return opcion && opcion();
}

int Contar_Registros(TGridView& vista) {
  // In grid mode the view's own RecordCount is not used; the number comes from
  // Contar_Registros_Vista.
  if (vista.GridMode()) return Contar_Registros_Vista(vista);
  return vista.RecordCount();
}

// QString lowers accented letters too: "GRÁFICO" becomes "gráfico".
QString Minusculas_Acentos(const QString& texto) { return texto.toLower(); }

QString Titulo_Nivel(const QString& titulo, const TGridView& vista) {
  const char* palabra = nullptr;
  switch (vista.Kind()) {
    case TKind::Card: palabra = "Fichas"; break;
    case TKind::Chart: palabra = "Gráfico"; break;
    case TKind::Banded: palabra = "Bandas"; break;
    case TKind::Table: palabra = "Tabla"; break;
  }
  // A title "Clientes" on a card view becomes "Clientes (fichas)"; a kind without a word here
  // leaves the title unchanged.
  if (!palabra) return titulo;
  return QStringLiteral("%1 (%2)").arg(titulo, Minusculas_Acentos(QString::fromUtf8(palabra)));
}

// ---- The holder

tInfocxGrid::tInfocxGrid(QWidget* form) : QObject(form), form_(form) {}

// Null when the control is not a TGrid; the other methods use this to tell grids from tree lists
// and other controls.
TGrid* tInfocxGrid::Grid() const { return qobject_cast<TGrid*>(control_.data()); }
TTreeList* tInfocxGrid::TreeList() const { return qobject_cast<TTreeList*>(control_.data()); }

// Gives the data set back the handlers saved by Enganchar_DataSet. The data set is touched only
// while vigia_ still refers to it; otherwise dataSet_ may point to an object that is gone.
// Handlers installed after the hooking are replaced by the saved ones.
tInfocxGrid::~tInfocxGrid() {
  if (!enganchado_ || !dataSet_ || !vigia_ || vigia_->DataSet() != dataSet_) return;
  dataSet_->AfterOpen = afterOpen_;
  dataSet_->AfterPost = afterPost_;
  dataSet_->AfterDelete = afterDelete_;
  dataSet_->AfterRefresh = afterRefresh_;
}

// Both pointers are cleared first, so a control of another class, or an exception during the
// search, leaves the holder without a data set. The later steps accept that: Enganchar_DataSet
// then does nothing.
void tInfocxGrid::Encontrar_Origen() {
  dataSource_ = nullptr;
  dataSet_ = nullptr;
  try {
    if (TGrid* grid = Grid()) {
      dataSource_ = Origen_De_Modelo(grid->Model());
    } else if (TTreeList* arbol = TreeList()) {
      dataSource_ = arbol->DataSource();
    }
  } catch (const std::exception&) {
    dataSource_ = nullptr;
  }
  dataSet_ = dataSource_ ? dataSource_->DataSet() : nullptr;
}

void tInfocxGrid::Asociar_Vista(QWidget* form, TGrid& grid, const QString& titulo,
                                const tRepositorioEstilos* estilos) {
  tCursorEspera espera;
  form_ = form;
  control_ = &grid;
  Titulo = titulo;
  // Reads the control through Grid(), so control_ must be set before this call.
  Encontrar_Origen();
  Aplicar_LookAndFeel(&grid);
  grid.SetFramed(false);  // no border and no bevels
  for (int i = 0; i < grid.LevelCount(); ++i) {
    TGridView* vista = grid.Level(i).View;
    if (!vista) continue;
    if (vista->Kind() != TKind::Chart) Opciones_Vista(*vista);
    // A caption already given to the level is kept; only an empty one is built from the title and
    // the kind of view.
    if (grid.Level(i).Caption.isEmpty()) grid.SetLevelCaption(i, Titulo_Nivel(titulo, *vista));
    Aplicar_Hoja_Estilos(vista, estilos);
    if (Es_Tabla(*vista)) {
      // The holder is the context of the connection, so deleting the holder also ends it and the
      // captured pointer is not used afterwards.
      connect(vista, &TGridView::GroupingChanged, this, [this, vista] { Evento_GroupingChanged(*vista); });
    }
  }
}

void tInfocxGrid::Asociar_TreeList(QWidget* form, TTreeList& arbol, const QString& titulo,
                                   const tRepositorioEstilos* estilos) {
  tCursorEspera espera;
  form_ = form;
  control_ = &arbol;
  Titulo = titulo;
  Encontrar_Origen();
  Aplicar_LookAndFeel(&arbol);
  arbol.setFrameShape(QFrame::NoFrame);
  // Works on a copy of the options and hands it back whole, so options not named here keep their
  // values.
  platform::ui::grid::TTreeListOptions o = arbol.Options();
  o.CellAutoHeight = true;
  o.CellTextMaxLineCount = kLineasCelda;
  o.CellEndEllipsis = false;
  o.GridLines = 0;
  o.Indicator = true;
  o.CellSelect = false;
  o.SummaryIgnoreNulls = false;
  o.PreviewMaxLineCount = kLineasVistaPrevia;
  o.Footer = true;
  o.ColumnAutoWidth = true;
  arbol.SetOptions(o);
  Aplicar_Hoja_Estilos(&arbol, estilos);
}

// For controls that are neither grid nor tree list: the caller names the data source, which may be
// null, and no options or styles are applied.
void tInfocxGrid::Asociar_Control(QWidget* form, QWidget& control, const QString& titulo, TDataSource* origen) {
  form_ = form;
  control_ = &control;
  Titulo = titulo;
  dataSource_ = origen;
  dataSet_ = origen ? origen->DataSet() : nullptr;
}

// Puts the holder's handlers in front of those the data set has, which are saved and called from
// the Evento_ methods. A second call must do nothing: it would save the holder's own handlers as
// the previous ones, and each event would then call itself without end.
void tInfocxGrid::Enganchar_DataSet() {
  if (!dataSet_ || enganchado_) return;
  afterOpen_ = dataSet_->AfterOpen;
  afterPost_ = dataSet_->AfterPost;
  afterDelete_ = dataSet_->AfterDelete;
  afterRefresh_ = dataSet_->AfterRefresh;
  dataSet_->AfterOpen = [this](TDataSet& d) { Evento_AfterOpen(d); };
  dataSet_->AfterPost = [this](TDataSet& d) { Evento_AfterPost(d); };
  dataSet_->AfterDelete = [this](TDataSet& d) { Evento_AfterDelete(d); };
  dataSet_->AfterRefresh = [this](TDataSet& d) { Evento_AfterRefresh(d); };
  // A data source of the holder's own on the same data set; the destructor asks it whether the
  // data set is still there.
  vigia_ = std::make_unique<TDataSource>(dataSet_);
  enganchado_ = true;
}

void tInfocxGrid::Informar_Registros() {
  if (!Contador) return;
  int registros = 0;
  // A grid reports the records of its active view, other controls those of the data set. A grid
  // without an active view reports 0, even with a data set attached.
  if (TGrid* grid = Grid()) {
    if (TGridView* vista = grid->ActiveView()) registros = Contar_Registros(*vista);
  } else if (dataSet_) {
    registros = dataSet_->RecordCount();
  }
  Contador(registros);
}

void tInfocxGrid::Evento_AfterOpen(TDataSet& datos) {
  // The previous handler runs first, so the count includes what it may change in the data set.
  if (afterOpen_) afterOpen_(datos);
  Informar_Registros();
}
void tInfocxGrid::Evento_AfterPost(TDataSet& datos) {
  if (afterPost_) afterPost_(datos);
  Informar_Registros();
}
void tInfocxGrid::Evento_AfterDelete(TDataSet& datos) {
  if (afterDelete_) afterDelete_(datos);
  Informar_Registros();
}
void tInfocxGrid::Evento_AfterRefresh(TDataSet& datos) {
  if (afterRefresh_) afterRefresh_(datos);
  Informar_Registros();
}

void tInfocxGrid::Evento_FilterChanged() {
  // Ganchos_Activos switches off the reports for filter changes and the whole handling of tab
  // changes, but not the reports from the data set's events.
  if (UtilDevExpress().Ganchos_Activos) Informar_Registros();
}

void tInfocxGrid::Evento_GroupingChanged(TGridView& vista) {
  const bool* expandir = UtilDevExpress().Expandir_Grupos;
  // Expandir_Grupos points to a setting; with no setting the groups are expanded.
  if (expandir && !*expandir) return;
  try {
    // A failure to expand is swallowed: the grouping itself stands and the groups stay as they
    // are.
    vista.ExpandAll();
  } catch (const std::exception&) {
  }
}

// Moves the data to the view of the tab just chosen: disconnects the views, gives the model to the
// active one, sets the grid mode, lets the callback rebuild the query and opens the data set if it
// is closed. Screen updates and AfterScroll are held back meanwhile and put back on success and on
// failure alike.
void tInfocxGrid::Evento_ActiveTabChanged(int) {
  TGrid* grid = Grid();
  if (!grid || !dataSet_ || !UtilDevExpress().Ganchos_Activos) return;
  tCursorEspera espera;
  TDataSet& datos = *dataSet_;
  datos.DisableControls();
  TDataSet::TDataSetNotifyEvent afterScroll = std::move(datos.AfterScroll);
  // A moved-from std::function has an unspecified content, so the handler is emptied explicitly.
  datos.AfterScroll = nullptr;
  bool hecho = false;
  // Runs on both ways out, so DisableControls is matched by exactly one EnableControls.
  // AfterScroll is then called once for the final position, in place of the calls held back during
  // the change.
  auto restaurar = [&] {
    datos.EnableControls();
    datos.AfterScroll = afterScroll;
    if (afterScroll) afterScroll(datos);
  };
  try {
    // Fetched before Desconectar_Vistas, which takes the model away from the views.
    QAbstractItemModel* modelo = grid->Model();
    Desconectar_Vistas(*grid);
    if (TGridView* vista = grid->ActiveView()) vista->SetModel(modelo);
    Fijar_Modo_Grid_Vistas(*grid, Mantener_Modo);
    const tEstadoUtilDevExpress& e = UtilDevExpress();
    TGridView* activa = grid->ActiveView();
    // GridMode is read after Fijar_Modo_Grid_Vistas has set it, so the query is rebuilt for the
    // mode now in force.
    if (e.Callback_Construir_Query && activa && activa->GridMode()) e.Callback_Construir_Query(datos);
    // Covers a data set that was closed before the change as well as one left closed by the
    // callback.
    if (!datos.Active()) datos.Open();
    hecho = true;
  } catch (...) {
    restaurar();
    throw;
  }
  restaurar();
  if (hecho) Informar_Registros();
}

// ---- Finding holders

QString Nombre_Info(const QWidget& control) {
  // Tree lists share the prefix of the grids, so a control named "Lista" gets "InfocxGridLista".
  // Crear_Info and Info_cxGrid both take the name from here; a name built elsewhere would not be
  // found.
  const char* prefijo = "InfocxGrid";
  if (qobject_cast<const platform::ui::grid::TVerticalGrid*>(&control)) prefijo = "InfoVerticalGrid";
  else if (qobject_cast<const platform::ui::spreadsheet::TSpreadSheetView*>(&control)) prefijo = "InfoSpreadSheet";
  return QString::fromLatin1(prefijo) + control.objectName();
}

tInfocxGrid* Info_cxGrid(const QWidget* control) {
  if (!control) return nullptr;
  // The name alone does not decide: the holder must also point to this very control, which tells
  // apart two controls with equal names.
  return Buscar_Companero<tInfocxGrid>(control, Nombre_Info(*control),
                                       [control](const tInfocxGrid& info) { return info.Control() == control; });
}

QString Titulo_cxGrid(const QWidget* control) {
  if (!control) return {};
  // Without a holder the control's object name serves as its title.
  if (tInfocxGrid* info = Info_cxGrid(control)) return info->Titulo;
  return control->objectName();
}

void Poner_Titulo_cxGrid(const QWidget* grid, const QString& titulo) {
  if (tInfocxGrid* info = Info_cxGrid(grid)) info->Titulo = titulo;
}

// Takes the model from the views before a new one is assigned. Multiple selection is switched off
// in detail patterns too, but their model is not touched. Each view has its own try, so a failure
// in one does not keep the rest connected.
void Desconectar_Vistas(TGrid& grid) {
  for (TGridView* vista : Vistas(grid)) {
    try {
      vista->ChangeOptions([](TGridViewOptions& o) { o.MultiSelect = false; });
      if (!vista->IsPattern()) vista->SetModel(nullptr);
    } catch (const std::exception&) {
    }
  }
}

// ---- Preparing

tInfocxGrid* Crear_Info(QWidget& control, QWidget& form, const tParametrosGrid& p) {
  // The old holder goes before the new one exists: its destructor puts back the data set's earlier
  // handlers, so the new holder does not chain onto a deleted one, and the name stays unique.
  if (tInfocxGrid* anterior = Info_cxGrid(&control)) delete anterior;
  // The form becomes the parent and owns the holder; callers receive a pointer they need not
  // delete.
  auto* info = new tInfocxGrid(&form);
  info->setObjectName(Nombre_Info(control));
  info->Usuario = p.Usuario;
  info->Impresora = p.Impresora;
  info->Contador = p.Informar_Registros;
  info->Texto_Cabecera = p.Texto_Cabecera;
  info->Texto_Pie = p.Texto_Pie;
  info->Mantener_Modo = p.Mantener_Modo;
  return info;
}

namespace {

void Avisar_Doble_Click(const char* texto) {
  Mostrar_Aviso(QStringLiteral("Error"), QString::fromUtf8(texto), taAtencion);
}

// A null data set gives false, since dynamic_cast of a null pointer is null.
bool Es_Query(const TDataSet* datos) { return dynamic_cast<const TKORVEXQuery*>(datos) != nullptr; }

}  // namespace

tInfocxGrid* Preparar_cxGrid(TGrid& grid, QWidget& form, const tParametrosGrid& p) {
  tInfocxGrid* info = Crear_Info(grid, form, p);
  // Attaching finds the data set, so DataSet() below has a value only after this call.
  info->Asociar_Vista(&form, grid, p.Titulo, p.Estilos);
  Preparar_Impresora(*info);

  TDataSet* datos = info->DataSet();
  const bool query = Es_Query(datos);
  for (TGridView* vista : Vistas(grid)) {
    if (Es_Tabla(*vista)) Marcar_Busqueda(*vista, p.Campos_Busqueda);
    if (vista->Kind() == TKind::Chart) {
      Preparar_Grafico(*vista);
      continue;
    }
    for (int c = 0; c < vista->ColumnCount(); ++c) {
      platform::dataset::TField* campo =
          datos ? datos->FindField(vista->Column(c).FieldName.toStdString()) : nullptr;
      // Columns without a matching field keep their options, as do all of them when there is no
      // data set.
      if (!campo) continue;
      const bool calculado = campo->IsCalculated();
      // Sorting is taken away only in table views over a TKORVEXQuery, for calculated and blob
      // fields. A calculated field of another data set loses its filtering two lines below but can
      // still be sorted.
      const bool ordenable = !(Es_Tabla(*vista) && query && (calculado || campo->IsBlob()));
      vista->UpdateColumn(c, [&](platform::ui::grid::TGridColumn& columna) {
        if (calculado) columna.Filtering = false;
        if (!ordenable) columna.Sorting = false;
      });
    }
  }
  // Without an order of its own the grid sorts by the search fields, and the case of their first
  // letter then sets the direction.
  const QString orden = p.Campos_Orden.isEmpty() ? p.Campos_Busqueda : p.Campos_Orden;
  for (TGridView* vista : Vistas(grid)) {
    if (Es_Tabla(*vista)) Ordenar(*vista, orden, true);
  }

  info->Enganchar_DataSet();
  // The holder is the receiver here and for the filter signals, so these connections end when it
  // is deleted.
  QObject::connect(&grid, &TGrid::ActiveLevelChanged, info, &tInfocxGrid::Evento_ActiveTabChanged);
  for (TGridView* vista : Vistas(grid)) {
    if (vista->Kind() == TKind::Chart) continue;
    QObject::connect(vista, &TGridView::FilterChanged, info, &tInfocxGrid::Evento_FilterChanged);
  }

  // One warning is enough for the grid: with three views already taken, the message appears for
  // the first only.
  bool avisado = false;
  for (TGridView* vista : Vistas(grid)) {
    if (vista->Kind() == TKind::Chart) continue;
    // The property marks a view whose double click is already handled; that handler stays and the
    // one in the parameters is not connected to the view.
    if (vista->property(kDobleClickPropio).toBool()) {
      if (p.Doble_Click && !avisado) Avisar_Doble_Click("cxGrid.Views[Ind].OnCellDblClick asignada por código");
      avisado = avisado || p.Doble_Click != nullptr;
      continue;
    }
    if (!p.Doble_Click) continue;
    QObject::connect(vista, &TGridView::RecordDoubleClicked, info, p.Doble_Click);
    // Set along with the connection, so that a later preparation does not connect a second
    // handler.
    vista->setProperty(kDobleClickPropio, true);
  }

  Fijar_Modo_Grid_Vistas(grid, p.Mantener_Modo);
  Crear_Menu_cxGrid(form, &grid, p.Boton_Menu, p.Campo_Notas, p.Usuario, p.Menu_Registros, p.Imagen_Menu);
  return info;
}

tInfocxGrid* Preparar_cxTreeList(TTreeList& arbol, QWidget& form, const tParametrosGrid& p) {
  tInfocxGrid* info = Crear_Info(arbol, form, p);
  // Overrides the value Crear_Info copied from the parameters; among the holder's methods only the
  // tab change of grids uses it.
  info->Mantener_Modo = false;
  info->Asociar_TreeList(&form, arbol, p.Titulo, p.Estilos);
  Preparar_Impresora(*info);
  Marcar_Busqueda(arbol, p.Campos_Busqueda);
  // Takes Campos_Orden alone: unlike in grids, an empty order does not fall back to the search
  // fields and leaves the tree's sorting as it is.
  Ordenar(arbol, p.Campos_Orden);
  info->Enganchar_DataSet();
  if (arbol.property(kDobleClickPropio).toBool()) {
    if (p.Doble_Click) Avisar_Doble_Click("cxTreeList.OnDblClick asignada por código");
  } else if (p.Doble_Click) {
    // The lambda holds its own copy of the handler, so the parameters may go once this function
    // returns. The number passed is the row among the siblings under one parent node, as
    // QModelIndex counts it.
    QObject::connect(&arbol, &QTreeView::doubleClicked, info, [doble = p.Doble_Click](const QModelIndex& indice) {
      doble(indice.row());
    });
    arbol.setProperty(kDobleClickPropio, true);
  }
  Crear_Menu_cxGrid(form, &arbol, p.Boton_Menu, p.Campo_Notas, p.Usuario, p.Menu_Registros, p.Imagen_Menu);
  return info;
}

}  // namespace nrv
