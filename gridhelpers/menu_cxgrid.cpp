/*
 * Builds the configuration menu of a grid or tree list, fits its items to the control's state and
 * carries out the item chosen. Crear_Opciones makes the items once; their object names tie
 * creation, refreshing and execution together, so a renamed item must be renamed in all three. A
 * right-click passes through Enrutar or Enrutar_Arbol, which either opens the records menu or
 * stores the clicked column, refreshes the items and opens this menu. Commands then act on the
 * stored column and on the control's options, from which the marks are worked out again at the
 * next refresh.
 */
#include "gridhelpers/menu_cxgrid.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <exception>

#include "foundation/core/cursor_espera.h"
#include "foundation/ui/message_box.h"
#include "gridhelpers/config_grid.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/image_list.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_tree_list.h"

namespace nrv {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridColumn;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TGridView;
using platform::ui::grid::TGridViewOptions;
using platform::ui::grid::THit;
using platform::ui::grid::THitKind;
using platform::ui::grid::TTreeList;
using platform::ui::grid::TTreeListOptions;
using TKind = TGridView::TKind;

namespace {

// Line limits of the row-height and preview items by Tag (Tag 0: off).
constexpr int kLineasPorTag[] = {0, 0, 5, 10, 15, 20};

// Finds the Tag for a line limit: 10 gives 3. The search starts at 1 because Tag 0, off, also
// holds 0 in the table; a limit of 0 therefore gives 1, full height. A limit that no item offers,
// such as 7, gives -1, which marks no item.
int Tag_De_Lineas(int lineas) {
  for (int tag = 1; tag < 6; ++tag) {
    if (kLineasPorTag[tag] == lineas) return tag;
  }
  return -1;
}

// Grid lines of a tree list by the item's Tag (0 both, 1 none, 2 vertical,
// 3 horizontal); the tree list numbers them 0 none, 1 horizontal, 2
// vertical, 3 both.
int Lineas_Arbol(int tag) {
  // Indexed by Tag: 0 gives 3, 1 gives 0, 2 stays 2 and 3 gives 1. A Tag outside that range falls
  // back to both lines.
  constexpr int kArbol[] = {3, 0, 2, 1};
  return tag >= 0 && tag < 4 ? kArbol[tag] : 3;
}
// Inverts Lineas_Arbol by trying each Tag, so the numbers stand in one table: the tree's 1,
// horizontal, is found at Tag 3. An unknown value counts as both lines.
int Tag_Lineas_Arbol(int lineas) {
  for (int tag = 0; tag < 4; ++tag) {
    if (Lineas_Arbol(tag) == lineas) return tag;
  }
  return 0;
}

// Null when no holder is found for the control; callers then turn to the view itself or skip the
// step.
platform::dataset::TDataSet* Datos_De(const QWidget* control) {
  tInfocxGrid* info = Info_cxGrid(control);
  return info ? info->DataSet() : nullptr;
}

bool Es_Tabla(const TGridView& vista) { return vista.Kind() == TKind::Table || vista.Kind() == TKind::Banded; }

}  // namespace

tMenucxGrid::tMenucxGrid(QWidget* form, QWidget* control) : QObject(form), form_(form), control_(control) {
  // At most one of these casts succeeds, and it decides between the grid and the tree list
  // branches later on. With any other control both stay null: refreshing does nothing, and only
  // the configuration commands still act.
  grid_ = qobject_cast<TGrid*>(control);
  treeList_ = qobject_cast<TTreeList*>(control);
  // Menu_cxGrid searches for this same prefix followed by the control's name, so both places must
  // build the name alike.
  setObjectName(QStringLiteral("FormMenucxGrid") + (control ? control->objectName() : QString()));
  menu_ = new QMenu(form);
  menu_->setObjectName(QStringLiteral("MenucxGrid"));
  vacio_ = new QMenu(form);
  vacio_->setObjectName(QStringLiteral("MenuVacio"));
  Servicios_Exportar = Servicios_Exportacion();
  Crear_Opciones();
  // The header mark lasts for one showing of the menu. The stored column is left alone, because
  // the chosen command still reads it.
  connect(menu_, &QMenu::aboutToHide, this, [this] { cabeceraArbol_ = false; });
}

// Makes one item that runs a command. A Tag of -1 means none, and the property is then not set; 0
// is a real Tag.
QAction* tMenucxGrid::Anadir(QMenu* menu, const char* nombre, const char* titulo, int tag, bool marcable) {
  auto* opcion = menu->addAction(QString::fromUtf8(titulo));
  opcion->setObjectName(QString::fromLatin1(nombre));
  opcion->setCheckable(marcable);
  if (tag >= 0) opcion->setProperty("Tag", tag);
  const QString clave = QString::fromLatin1(nombre);
  // The signal comes from a user's choice and not from setChecked, so refreshing the marks runs no
  // command. Name and Tag are captured by value, as the name pointer may be a temporary of the
  // caller.
  connect(opcion, &QAction::triggered, this, [this, clave, tag] { Ejecutar(clave, tag); });
  return opcion;
}

// Finds an item by object name; for a submenu it gives the action that shows it in its parent,
// which is what can be hidden, greyed or marked. An unknown name gives null. The refresh methods
// use many results without a test, so the names they pass must exist in Crear_Opciones.
QAction* tMenucxGrid::Opcion(const QString& nombre) const {
  for (QAction* opcion : menu_->findChildren<QAction*>(nombre)) return opcion;
  for (QMenu* sub : menu_->findChildren<QMenu*>()) {
    if (sub->objectName() == nombre) return sub->menuAction();
    for (QAction* opcion : sub->actions()) {
      if (opcion->objectName() == nombre) return opcion;
    }
  }
  for (QAction* opcion : menu_->actions()) {
    if (opcion->objectName() == nombre) return opcion;
  }
  return nullptr;
}

void tMenucxGrid::Crear_Opciones() {
  // The submenu and its action get the same name, so Opcion can find it. That action is not
  // connected to Ejecutar; only the items inside run commands.
  auto sub = [&](QMenu* padre, const char* nombre, const char* titulo) {
    QMenu* menu = padre->addMenu(QString::fromUtf8(titulo));
    menu->setObjectName(QString::fromLatin1(nombre));
    menu->menuAction()->setObjectName(QString::fromLatin1(nombre));
    return menu;
  };
  // Items are named by prefix and Tag, not by position: "Siempre" comes second in the filter bar
  // menu but is OpcBarraFiltros2. The refresh builds the same names to mark them, and the commands
  // recognise them by the prefix. The action group keeps a single item marked.
  auto grupo = [&](QMenu* menu, std::initializer_list<std::pair<const char*, int>> opciones, const char* prefijo) {
    auto* exclusivas = new QActionGroup(menu);
    for (const auto& [titulo, tag] : opciones) {
      // The temporary byte array lives until this call ends, and Anadir copies the name, so no
      // pointer is kept.
      QAction* opcion = Anadir(menu, QString("%1%2").arg(prefijo).arg(tag).toLatin1().constData(), titulo, tag, true);
      exclusivas->addAction(opcion);
    }
  };

  QMenu* columna = sub(menu_, "OpcColumna", "Columna seleccionada");
  Anadir(columna, "OpcAgrupar", "Agrupar por esta columna");
  Anadir(columna, "OpcDesagrupar", "Eliminar agrupación por esta columna");
  columna->addSeparator();
  Anadir(columna, "OpcOrdenAsc", "Orden ascendente", -1, true);
  Anadir(columna, "OpcOrdenDesc", "Orden descendente", -1, true);
  Anadir(columna, "OpcEliminarOrden", "Eliminar orden en todas las columnas");
  columna->addSeparator();
  QMenu* alinear = sub(columna, "OpcAlinear", "Alinear columna");
  // The Tags run left, right, centre, and Ejecutar_Grid turns them into Qt alignments in that
  // order.
  Anadir(alinear, "OpcAlinear0", "Alinear a la izquierda", 0);
  Anadir(alinear, "OpcAlinear1", "Alinear a la derecha", 1);
  Anadir(alinear, "OpcAlinear2", "Alinear al centro", 2);
  Anadir(columna, "OpcAjustarColumna", "Ajustar anchura de esta columna");
  Anadir(columna, "OpcOcultarColumna", "Ocultar columna");

  QMenu* elementos = sub(menu_, "OpcElementos", "Elementos de la tabla");
  Anadir(elementos, "OpcBarraAgrupacion", "Barra de agrupación por columnas", -1, true);
  QMenu* filtros = sub(elementos, "OpcBarraFiltros", "Barra de filtros");
  // The mark on a submenu entry tells whether the feature is on at all; the items inside tell
  // which setting is in force.
  filtros->menuAction()->setCheckable(true);
  grupo(filtros, {{"Nunca", 0}, {"Siempre", 2}, {"Cuando haya filtro", 1}}, "OpcBarraFiltros");
  Anadir(elementos, "OpcNavegador", "Navegador", -1, true);
  Anadir(elementos, "OpcCabecera", "Cabecera", -1, true);
  Anadir(elementos, "OpcPie", "Pie", -1, true);
  QMenu* pieGrupos = sub(elementos, "OpcPieGrupos", "Pie de grupos");
  pieGrupos->menuAction()->setCheckable(true);
  grupo(pieGrupos, {{"Nunca", 0}, {"Siempre", 2}, {"Al expandir grupos", 1}}, "OpcPieGrupos");
  QMenu* notas = sub(elementos, "OpcCampoNotas", "Campo Notas en horizontal");
  notas->menuAction()->setCheckable(true);
  // These Tags index kLineasPorTag, so Tag 3 stands for 10 lines. A further entry needs another
  // table element and higher limits in the loops of Tag_De_Lineas and marcar_grupo, which end at
  // Tag 5.
  grupo(notas,
        {{"No visible", 0}, {"Visible de altura completa", 1}, {"Visible hasta 5 líneas", 2},
         {"Visible hasta 10 líneas", 3}, {"Visible hasta 15 líneas", 4}, {"Visible hasta 20 líneas", 5}},
        "OpcCampoNotas");
  Anadir(elementos, "OpcTituloBandas", "Título de las bandas", -1, true);

  QMenu* aspecto = sub(menu_, "OpcAspecto", "Aspecto visual de la tabla");
  QMenu* altura = sub(aspecto, "OpcAlturaFilas", "Altura de filas automática");
  altura->menuAction()->setCheckable(true);
  grupo(altura,
        {{"Desactivada", 0}, {"Activada con altura completa", 1}, {"Activada hasta 5 líneas", 2},
         {"Activada hasta 10 líneas", 3}, {"Activada hasta 15 líneas", 4}, {"Activada hasta 20 líneas", 5}},
        "OpcAlturaFilas");
  Anadir(aspecto, "OpcAnchuraAuto", "Anchura de columnas automática", -1, true);
  Anadir(aspecto, "OpcAjustarTodas", "Ajustar anchura de todas las columnas");
  Anadir(aspecto, "OpcAlturaCabecera", "Altura de cabecera automática", -1, true);
  Anadir(aspecto, "OpcFiltroColumna", "Filtro por columna", -1, true);
  Anadir(aspecto, "OpcOcultarAgrupados", "Ocultar campos agrupados", -1, true);
  Anadir(aspecto, "OpcGruposExpandidos", "Grupos siempre expandidos", -1, true);
  Anadir(aspecto, "OpcIgnorarVacios", "Ignorar campos vacíos en los sumarios ", -1, true);
  Anadir(aspecto, "OpcOcultarVacios", "Ocultar campos vacíos", -1, true);
  QMenu* lineas = sub(aspecto, "OpcLineas", "Líneas de separación");
  lineas->menuAction()->setCheckable(true);
  // The Tags are the grid's own line values, with 1 for none and 0 for both; the tree list
  // converts them with Lineas_Arbol.
  grupo(lineas, {{"Ninguna", 1}, {"Horizontales", 3}, {"Verticales", 2}, {"Ambas", 0}}, "OpcLineas");
  Anadir(aspecto, "OpcIndicador", "Indicador de fila activa", -1, true);
  Anadir(aspecto, "OpcFilaCompleta", "Seleccionar fila completa", -1, true);
  Anadir(aspecto, "OpcInvertir", "Invertir selección", -1, true);
  Anadir(aspecto, "OpcInfoRaton", "Información del ratón en columnas incompletas", -1, true);
  Anadir(aspecto, "OpcPuntos", "Puntos suspensivos en columnas incompletas", -1, true);

  menu_->addSeparator();
  Anadir(menu_, "OpcDialogoColumnas", "Diálogo de selección de columnas");
  Anadir(menu_, "OpcConstructorFiltros", "Diálogo constructor de filtros");
  menu_->addSeparator();
  Anadir(menu_, "OpcExpandir", "Expandir todos los grupos");
  Anadir(menu_, "OpcContraer", "Contraer todos los grupos");
  menu_->addSeparator();
  Anadir(menu_, "OpcGuardarConfig", "Guardar la configuración actual de la tabla");
  Anadir(menu_, "OpcRestaurarConfig", "Restaurar una configuración de tabla grabada");
  Anadir(menu_, "OpcRestaurarDefecto", "Restaurar la configuración por defecto de la tabla");
  QAction* separadorExportar = menu_->addSeparator();
  // Named so that the refresh can hide or show the separator along with the submenu below it.
  separadorExportar->setObjectName(QStringLiteral("SepExportar"));
  QMenu* exportar = sub(menu_, "OpcExportar", "Exportar los datos de la tabla");
  Anadir(exportar, "OpcExportar0", "Exportar datos en formato Texto", 0);
  Anadir(exportar, "OpcExportar1", "Exportar datos en formato Html", 1);
  Anadir(exportar, "OpcExportar2", "Exportar datos en formato XML", 2);
  Anadir(exportar, "OpcExportar3", "Exportar datos en formato Excel", 3);
  QAction* separadorModo = menu_->addSeparator();
  separadorModo->setObjectName(QStringLiteral("SepModo"));
  QMenu* modo = sub(menu_, "OpcModo", "Modo de trabajo");
  Anadir(modo, "OpcCargarTodos", "Cargar todos los registros", -1, true);
  Anadir(modo, "OpcCargarVisibles", "Cargar sólo los registros visibles", -1, true);
}

// ---- Routing

QMenu* tMenucxGrid::Enrutar(TGridView& vista, const THit& hit, const QPoint& donde, bool abrir) {
  // These four kinds of hit belong to the records menu; any other kind opens the configuration
  // menu.
  const bool registro = hit.Kind == THitKind::None || hit.Kind == THitKind::Record || hit.Kind == THitKind::Cell ||
                        hit.Kind == THitKind::Preview;
  if (registro) {
    // Without a records menu nothing opens and the answer is null. With abrir false the menu is
    // chosen, and refreshed if it is this one, but not shown.
    if (abrir && Menu_Registros) Menu_Registros->popup(donde);
    return Menu_Registros;
  }
  (void)vista;
  // Must come before the popup: it stores the column for the commands and settles which items are
  // visible.
  Actualizar(hit.Column);
  if (abrir) menu_->popup(donde);
  return menu_;
}

QMenu* tMenucxGrid::Enrutar_Arbol(bool cabecera, const QPoint& donde, bool abrir) {
  if (!cabecera) {
    if (abrir && Menu_Registros) Menu_Registros->popup(donde);
    return Menu_Registros;
  }
  // Set before the refresh, which offers the column commands only while this mark is on.
  cabeceraArbol_ = true;
  int columna = -1;
  // A horizontal header looks only at the x coordinate, so a click below the last node still finds
  // the column above it. Past the last column the index is -1, and the column submenu is hidden.
  if (treeList_) columna = treeList_->header()->logicalIndexAt(treeList_->header()->mapFromGlobal(donde));
  Actualizar(columna);
  if (abrir) menu_->popup(donde);
  return menu_;
}

// ---- Opening

void tMenucxGrid::Actualizar(int columna) {
  // Kept after the refresh, because the command chosen later works on this column.
  columna_ = columna;
  if (grid_) Actualizar_Grid(grid_->ActiveView());
  else if (treeList_) Actualizar_Arbol();
}

// Works out the items from the kind and options of the active view and from the stored column. The
// top-level entries are first made visible, and the later steps hide or grey what does not apply,
// so that order must be kept.
void tMenucxGrid::Actualizar_Grid(TGridView* vista) {
  auto op = [this](const char* nombre) { return Opcion(QString::fromLatin1(nombre)); };
  // An item that does not suit the view is mostly greyed rather than hidden. A greyed item also
  // loses its mark, so a card view shows no ticked footer even if the option is on.
  auto poner = [&](const char* nombre, bool visible, bool activa, bool marcada = false) {
    if (QAction* opcion = op(nombre)) {
      opcion->setVisible(visible);
      opcion->setEnabled(activa);
      if (opcion->isCheckable()) opcion->setChecked(activa && marcada);
    }
  };
  // Tries Tags 0 to 5, enough for the longest group, and skips names that do not exist. A tag of
  // -1 matches nothing and so clears the whole group.
  auto marcar_grupo = [&](const char* prefijo, int tag) {
    for (int t = 0; t < 6; ++t) {
      if (QAction* opcion = op(QString("%1%2").arg(prefijo).arg(t).toLatin1().constData())) opcion->setChecked(t == tag);
    }
  };
  for (QAction* opcion : menu_->actions()) opcion->setVisible(true);
  // Without an active view there are no options to read, so the entries are greyed and the refresh
  // ends here.
  if (!vista) {
    for (QAction* opcion : menu_->actions()) opcion->setEnabled(false);
    op("OpcExportar")->setVisible(true);
    return;
  }
  const TGridViewOptions& o = vista->Options();
  const bool fichas = vista->Kind() == TKind::Card;
  const bool bandas = vista->Kind() == TKind::Banded;
  const bool tabla = vista->Kind() == TKind::Table;
  const bool agrupada = !vista->GroupedColumns().empty();
  int registros = 0;
  // The count only decides whether exporting is offered. The data set's count is preferred to the
  // view's; if counting throws a standard exception, 0 is taken and exporting is greyed instead of
  // the menu failing to open.
  try {
    if (platform::dataset::TDataSet* datos = Datos_De(grid_)) registros = datos->RecordCount();
    else registros = vista->RecordCount();
  } catch (const std::exception&) {
    registros = 0;
  }

  // The column may be -1, so the range is tested before Column is called. Without a valid column
  // the pointer is null, and the conditions below test it before using it.
  const bool hayColumna = columna_ >= 0 && columna_ < vista->ColumnCount();
  const TGridColumn* c = hayColumna ? &vista->Column(columna_) : nullptr;
  QAction* titulo = op("OpcColumna");
  titulo->setVisible(hayColumna);
  if (c) titulo->setText(QStringLiteral("Columna: %1").arg(vista->CaptionOf(columna_)));
  // Sorting needs the consent of both column and view: a sortable column in a view with
  // ColumnSorting off leaves both order items greyed.
  const bool ordenable = c && c->Sorting && o.ColumnSorting;
  const bool agrupadaColumna = c && c->GroupIndex >= 0;
  poner("OpcOrdenAsc", true, ordenable, c && c->SortIndex >= 0 && c->SortOrder == Qt::AscendingOrder);
  poner("OpcOrdenDesc", true, ordenable, c && c->SortIndex >= 0 && c->SortOrder == Qt::DescendingOrder);
  poner("OpcEliminarOrden", true, o.ColumnSorting);
  // Grouping and ungrouping exclude each other: a GroupIndex of 0 or more means that the column is
  // already grouped and can only be ungrouped.
  poner("OpcAgrupar", true, c && !fichas && o.ColumnGrouping && c->Grouping && !agrupadaColumna);
  poner("OpcDesagrupar", true, agrupadaColumna);
  // A grouped column cannot be hidden from here; the grouping command decides whether it shows.
  poner("OpcOcultarColumna", true, c && !agrupadaColumna);
  poner("OpcAjustarColumna", true, c && !fichas);
  poner("OpcAlinear", true, c != nullptr);

  // Groups that are always expanded leave nothing to expand or contract by hand.
  const bool expandible = !fichas && agrupada && !o.GroupsAlwaysExpanded;
  poner("OpcExpandir", true, expandible);
  poner("OpcContraer", true, expandible);

  // The grouping box can be switched only while no column is grouped.
  poner("OpcBarraAgrupacion", true, !fichas && !agrupada, o.GroupByBox);
  poner("OpcOcultarAgrupados", true, !fichas, o.ColumnHidingOnGrouping);
  poner("OpcPieGrupos", true, !fichas, o.GroupFooters != 0);
  marcar_grupo("OpcPieGrupos", fichas ? -1 : o.GroupFooters);
  poner("OpcAnchuraAuto", true, !fichas, o.ColumnAutoWidth);
  poner("OpcAjustarTodas", true, !fichas);
  // In the grid's numbering 1 means no lines, so any other value marks the submenu. The tree list
  // uses 0 for none.
  poner("OpcLineas", true, !fichas, o.GridLines != 1);
  marcar_grupo("OpcLineas", fichas ? -1 : o.GridLines);
  poner("OpcCabecera", true, !fichas, o.Header);
  poner("OpcPie", true, !fichas, o.Footer);
  poner("OpcIndicador", true, !fichas, o.Indicator);
  poner("OpcGruposExpandidos", true, !fichas, o.GroupsAlwaysExpanded);
  poner("OpcIgnorarVacios", true, !fichas, o.SummaryNullIgnore);
  poner("OpcAlturaFilas", true, !bandas, o.CellAutoHeight);
  // Off marks Tag 0. When on, the limit picks the item: 5 lines mark Tag 2, and a limit of 0 marks
  // Tag 1. Banded views clear the group.
  marcar_grupo("OpcAlturaFilas", bandas ? -1 : o.CellAutoHeight ? Tag_De_Lineas(o.CellTextMaxLineCount) : 0);
  poner("OpcAlturaCabecera", true, tabla, o.HeaderAutoHeight);
  poner("OpcNavegador", true, true, o.Navigator);
  platform::dataset::TDataSet* datos = Datos_De(grid_);
  // The notes field is looked up in the data set when there is one, otherwise among the view's
  // columns.
  const bool notas = !fichas && !Campo_Notas.isEmpty() &&
                     (datos ? datos->FindField(Campo_Notas.toStdString()) != nullptr : vista->FindColumn(Campo_Notas) >= 0);
  // The preview counts as on only when it is visible and also has a field.
  const bool previa = o.PreviewVisible && !o.PreviewField.isEmpty();
  poner("OpcCampoNotas", true, notas, previa);
  marcar_grupo("OpcCampoNotas", !notas ? -1 : previa ? Tag_De_Lineas(o.PreviewMaxLineCount) : 0);
  poner("OpcTituloBandas", true, bandas, o.BandHeaders);
  poner("OpcInvertir", true, !fichas && o.CellSelect, o.InvertSelect);
  // The option means the opposite of the caption: with EmptyRows on, the item is unmarked.
  // OpcFilaCompleta is reversed in the same way, being marked when CellSelect is off.
  poner("OpcOcultarVacios", true, fichas, !o.EmptyRows);
  poner("OpcFiltroColumna", true, true, o.ColumnFiltering);
  poner("OpcFilaCompleta", true, true, !o.CellSelect);
  poner("OpcPuntos", true, true, o.CellEndEllipsis);
  poner("OpcInfoRaton", true, true, o.CellHints);
  poner("OpcBarraFiltros", true, true, o.FilterBox != 0);
  marcar_grupo("OpcBarraFiltros", o.FilterBox);
  poner("OpcDialogoColumnas", true, Es_Tabla(*vista));
  poner("OpcConstructorFiltros", true, true);

  // Hidden again after the loop above showed every top-level entry. The two marks still follow the
  // grid mode.
  op("OpcModo")->setVisible(false);
  op("SepModo")->setVisible(false);
  op("OpcCargarTodos")->setChecked(!vista->GridMode());
  op("OpcCargarVisibles")->setChecked(vista->GridMode());

  // On a form named FormConfig saving and restoring named configurations is not offered; restoring
  // the default still is.
  const bool elegidor = form_ && form_->objectName() == QStringLiteral("FormConfig");
  op("OpcGuardarConfig")->setVisible(!elegidor);
  op("OpcRestaurarConfig")->setVisible(!elegidor);
  poner("OpcExportar", true, registros > 0);
  op("SepExportar")->setVisible(true);
}

// The tree list's counterpart of Actualizar_Grid. Entries that do not apply to a tree list are
// hidden by the loop below; the others are shown, and greyed when they cannot be used.
void tMenucxGrid::Actualizar_Arbol() {
  auto op = [this](const char* nombre) { return Opcion(QString::fromLatin1(nombre)); };
  auto poner = [&](const char* nombre, bool activa, bool marcada = false) {
    if (QAction* opcion = op(nombre)) {
      opcion->setVisible(true);
      opcion->setEnabled(activa);
      if (opcion->isCheckable()) opcion->setChecked(activa && marcada);
    }
  };
  for (const char* oculta : {"OpcAgrupar", "OpcDesagrupar", "OpcConstructorFiltros", "OpcBarraAgrupacion",
                             "OpcOcultarAgrupados", "OpcNavegador", "OpcGruposExpandidos", "OpcTituloBandas",
                             "OpcOcultarVacios", "OpcFiltroColumna", "OpcPieGrupos", "OpcBarraFiltros", "OpcModo",
                             "SepModo", "OpcExportar", "SepExportar", "OpcAlturaCabecera"}) {
    op(oculta)->setVisible(false);
  }
  const TTreeListOptions& o = treeList_->Options();
  // A column is offered only when the menu was opened as a header menu and the index is in range.
  const bool hayColumna = cabeceraArbol_ && columna_ >= 0 && columna_ < static_cast<int>(treeList_->Columns().size());
  QAction* titulo = op("OpcColumna");
  titulo->setVisible(hayColumna);
  if (hayColumna) {
    const auto columna = treeList_->Columns()[static_cast<size_t>(columna_)];
    // A column without a caption is called by its field name.
    titulo->setText(QStringLiteral("Columna: %1").arg(columna.Caption.isEmpty() ? QString::fromStdString(columna.FieldName)
                                                                                : columna.Caption));
  }
  // The tree list has no sorting of its own.
  poner("OpcOrdenAsc", false);
  poner("OpcOrdenDesc", false);
  poner("OpcEliminarOrden", false);
  poner("OpcOcultarColumna", hayColumna);
  poner("OpcAjustarColumna", hayColumna);
  poner("OpcAlinear", false);
  poner("OpcExpandir", true);
  poner("OpcContraer", true);
  poner("OpcCabecera", true, o.Headers);
  poner("OpcPie", true, o.Footer);
  poner("OpcIndicador", true, o.Indicator);
  poner("OpcIgnorarVacios", true, o.SummaryIgnoreNulls);
  poner("OpcAnchuraAuto", true, o.ColumnAutoWidth);
  poner("OpcAjustarTodas", true);
  poner("OpcAlturaFilas", true, o.CellAutoHeight);
  // The tree list counts 0 as no lines, unlike the grid, where it is 1.
  poner("OpcLineas", true, o.GridLines != 0);
  poner("OpcFilaCompleta", true, !o.CellSelect);
  poner("OpcInvertir", o.CellSelect, o.InvertSelect);
  poner("OpcPuntos", true, o.CellEndEllipsis);
  poner("OpcInfoRaton", true, o.CellHints);
  poner("OpcDialogoColumnas", true);
  // The data source and its data set may each be null; the notes submenu is then greyed.
  platform::dataset::TDataSet* datos = treeList_->DataSource() ? treeList_->DataSource()->DataSet() : nullptr;
  const bool notas = datos && !Campo_Notas.isEmpty() && datos->FindField(Campo_Notas.toStdString());
  // For the tree list a preview field that is not empty is what counts as a preview in force.
  poner("OpcCampoNotas", notas, !o.PreviewField.isEmpty());
  // The tree's value is turned back into a Tag first: 1, horizontal, marks OpcLineas3.
  for (int t = 0; t < 4; ++t) op(QString("OpcLineas%1").arg(t).toLatin1().constData())->setChecked(t == Tag_Lineas_Arbol(o.GridLines));
  const bool elegidor = form_ && form_->objectName() == QStringLiteral("FormConfig");
  op("OpcGuardarConfig")->setVisible(!elegidor);
  op("OpcRestaurarConfig")->setVisible(!elegidor);
}

// ---- Commands

void tMenucxGrid::Ejecutar(const QString& nombre, int tag) {
  // The configuration commands come first because they take the control itself, grid or tree list,
  // and need no active view. The rest are divided by the kind of control.
  if (nombre == QStringLiteral("OpcGuardarConfig")) {
    Guardar_Config_Con_Nombre(control_, Usuario);
  } else if (nombre == QStringLiteral("OpcRestaurarConfig")) {
    Restaurar_Config_Con_Nombre(control_, Usuario);
  } else if (nombre == QStringLiteral("OpcRestaurarDefecto")) {
    // Nothing is restored unless the question is answered with yes.
    if (Preguntar_Aviso(QString(), QStringLiteral("¿Desea restaurar la configuración por defecto de esta tabla?"), false))
      Restaurar_Config_Defecto(control_, Usuario);
  } else if (grid_) {
    // Without an active view the command is dropped.
    if (TGridView* vista = grid_->ActiveView()) Ejecutar_Grid(*vista, nombre, tag);
  } else if (treeList_) {
    Ejecutar_Arbol(nombre, tag);
  }
}

// Finds the command by the item's name and applies it to the view. Whole names are compared with
// es and Tag families with empieza: OpcPie needs the exact test, or choosing OpcPieGrupos2 would
// switch the footer. The toggles turn the option's own value round and do not read the item's
// mark, which Qt has already flipped by the time the command runs.
void tMenucxGrid::Ejecutar_Grid(TGridView& vista, const QString& nombre, int tag) {
  auto cambiar = [&](auto&& cambio) { vista.ChangeOptions(cambio); };
  auto es = [&](const char* n) { return nombre == QLatin1String(n); };
  auto empieza = [&](const char* n) { return nombre.startsWith(QLatin1String(n)); };
  // Null when the view is not a TGridTableView; best fit and the column chooser are then skipped.
  auto* tabla = qobject_cast<TGridTableView*>(&vista);
  const bool hayColumna = columna_ >= 0 && columna_ < vista.ColumnCount();

  if (es("OpcBarraAgrupacion")) cambiar([](TGridViewOptions& o) { o.GroupByBox = !o.GroupByBox; });
  else if (es("OpcFiltroColumna")) cambiar([](TGridViewOptions& o) { o.ColumnFiltering = !o.ColumnFiltering; });
  else if (es("OpcAnchuraAuto")) cambiar([](TGridViewOptions& o) { o.ColumnAutoWidth = !o.ColumnAutoWidth; });
  else if (es("OpcIndicador"))
    cambiar([](TGridViewOptions& o) {
      o.Indicator = !o.Indicator;
      // Quick column customization goes on and off with the indicator, so one item governs both.
      o.ColumnsQuickCustomization = o.Indicator;
      o.ColumnsQuickCustomizationMaxDropDownCount = 30;
    });
  else if (es("OpcPuntos")) cambiar([](TGridViewOptions& o) { o.CellEndEllipsis = !o.CellEndEllipsis; });
  else if (es("OpcFilaCompleta")) cambiar([](TGridViewOptions& o) { o.CellSelect = !o.CellSelect; });
  else if (es("OpcCabecera")) cambiar([](TGridViewOptions& o) { o.Header = !o.Header; });
  else if (es("OpcPie")) cambiar([](TGridViewOptions& o) { o.Footer = !o.Footer; });
  else if (es("OpcGruposExpandidos")) cambiar([](TGridViewOptions& o) { o.GroupsAlwaysExpanded = !o.GroupsAlwaysExpanded; });
  else if (es("OpcTituloBandas")) cambiar([](TGridViewOptions& o) { o.BandHeaders = !o.BandHeaders; });
  else if (es("OpcInvertir")) cambiar([](TGridViewOptions& o) { o.InvertSelect = !o.InvertSelect; });
  else if (es("OpcOcultarVacios")) cambiar([](TGridViewOptions& o) { o.EmptyRows = !o.EmptyRows; });
  else if (es("OpcOcultarAgrupados")) cambiar([](TGridViewOptions& o) { o.ColumnHidingOnGrouping = !o.ColumnHidingOnGrouping; });
  else if (es("OpcIgnorarVacios")) cambiar([](TGridViewOptions& o) { o.SummaryNullIgnore = !o.SummaryNullIgnore; });
  else if (es("OpcNavegador")) cambiar([](TGridViewOptions& o) { o.Navigator = !o.Navigator; });
  else if (es("OpcAlturaCabecera")) cambiar([](TGridViewOptions& o) { o.HeaderAutoHeight = !o.HeaderAutoHeight; });
  else if (es("OpcInfoRaton"))
    cambiar([](TGridViewOptions& o) {
      o.CellHints = !o.CellHints;
      // Header hints copy the new value of the cell hints; even if the two differed before, they
      // agree afterwards.
      o.ColumnHeaderHints = o.CellHints;
    });
  else if (empieza("OpcLineas")) cambiar([tag](TGridViewOptions& o) { o.GridLines = tag; });
  else if (empieza("OpcPieGrupos")) cambiar([tag](TGridViewOptions& o) { o.GroupFooters = tag; });
  else if (empieza("OpcBarraFiltros")) cambiar([tag](TGridViewOptions& o) { o.FilterBox = tag; });
  else if (empieza("OpcAlturaFilas"))
    cambiar([tag](TGridViewOptions& o) {
      // Tag 0 switches automatic height off and leaves the limit as it was. Tags 1 to 5 switch it
      // on with the limit of the table, so Tag 4 gives 15 lines.
      o.CellAutoHeight = tag > 0;
      if (tag > 0) o.CellTextMaxLineCount = kLineasPorTag[tag];
    });
  else if (empieza("OpcCampoNotas")) {
    // The field is settled first and the limit after it. Tag 0 only takes the preview away, so the
    // last limit is kept.
    Vista_Previa_cxGrid(&vista, Campo_Notas, tag > 0);
    if (tag > 0) cambiar([tag](TGridViewOptions& o) { o.PreviewMaxLineCount = kLineasPorTag[tag]; });
  } else if (es("OpcDialogoColumnas")) {
    if (tabla) tabla->ShowColumnChooser();
  } else if (es("OpcConstructorFiltros")) {
    vista.ShowFilterBuilder();
    if (platform::dataset::TDataSet* datos = Datos_De(grid_)) {
      try {
        // The data set's scroll handler is called by hand after the builder, so that it runs for
        // the current record even if no scroll took place. A standard exception from it is dropped
        // and does not leave the menu command.
        if (datos->AfterScroll) datos->AfterScroll(*datos);
      } catch (const std::exception&) {
      }
    }
  } else if (es("OpcExpandir")) vista.ExpandAll();
  else if (es("OpcContraer")) vista.CollapseAll();
  else if (es("OpcOrdenAsc") || es("OpcOrdenDesc")) {
    const Qt::SortOrder orden = es("OpcOrdenAsc") ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (hayColumna) {
      const TGridColumn& c = vista.Column(columna_);
      // A column already sorted this way is left alone, so choosing the marked item neither
      // repeats nor removes the order.
      if (c.SortIndex < 0 || c.SortOrder != orden) vista.SortBy(columna_, orden, true);
    }
  } else if (es("OpcEliminarOrden")) vista.ClearSorting();
  else if (es("OpcAgrupar") || es("OpcDesagrupar")) {
    // Checked before the grouping box is switched on, so without a valid column the view stays
    // unchanged.
    if (!hayColumna) return;
    // Lets pending events, such as the repainting where the menu was, run before the regrouping
    // holds the thread.
    QApplication::processEvents();
    tCursorEspera espera(crSQLWait);
    cambiar([](TGridViewOptions& o) { o.GroupByBox = true; });
    // The column's own state decides, not the item's name: a GroupIndex below 0 is grouped, any
    // other is ungrouped. The refresh enables at most one of the two items, so both ways agree.
    if (vista.Column(columna_).GroupIndex < 0) {
      vista.GroupBy(columna_);
      if (vista.Options().ColumnHidingOnGrouping) vista.SetColumnVisible(columna_, false);
    } else {
      vista.Ungroup(columna_);
      // Shown whatever the hiding option says now, because the option may have been changed since
      // the column was grouped and hidden.
      vista.SetColumnVisible(columna_, true);
    }
    emit vista.ColumnsChanged();
  } else if (empieza("OpcAlinear") && tag >= 0) {
    if (!hayColumna) return;
    // Tag 1 is right and 2 is centre; any other Tag gives left.
    const Qt::Alignment horizontal = tag == 1 ? Qt::AlignRight : tag == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    vista.UpdateColumn(columna_, [&](TGridColumn& c) {
      c.Alignment = horizontal | Qt::AlignVCenter;
      // The footer takes the same alignment, so a total stays in line with the values above it.
      c.FooterAlignment = horizontal | Qt::AlignVCenter;
      c.AlignmentSet = true;
    });
  } else if (es("OpcAjustarColumna")) {
    if (tabla && hayColumna) tabla->BestFit(columna_);
  } else if (es("OpcAjustarTodas")) {
    if (tabla) tabla->BestFitAll();
  } else if (es("OpcOcultarColumna")) {
    if (!hayColumna) return;
    vista.SetColumnVisible(columna_, false);
    emit vista.ColumnsChanged();
  } else if (es("OpcCargarTodos") || es("OpcCargarVisibles")) {
    // Sets the mode outright instead of toggling it, so choosing the current mode again asks for
    // the same mode.
    vista.SetGridMode(es("OpcCargarVisibles"));
  } else if (empieza("OpcExportar") && tag >= 0) {
    // The Tag goes on as the format number, 0 text, 1 Html, 2 XML and 3 Excel, so it must keep
    // matching the captions in Crear_Opciones.
    Exportar_cxGrid(&vista, tag, Servicios_Exportar);
  }
}

void tMenucxGrid::Ejecutar_Arbol(const QString& nombre, int tag) {
  // The toggles edit this copy, and the single SetOptions at the end puts it in force. Branches
  // that change the tree list by another call return before that point.
  TTreeListOptions o = treeList_->Options();
  auto es = [&](const char* n) { return nombre == QLatin1String(n); };
  auto empieza = [&](const char* n) { return nombre.startsWith(QLatin1String(n)); };
  if (es("OpcCabecera")) o.Headers = !o.Headers;
  else if (es("OpcPie")) o.Footer = !o.Footer;
  else if (es("OpcIndicador")) o.Indicator = !o.Indicator;
  else if (es("OpcPuntos")) o.CellEndEllipsis = !o.CellEndEllipsis;
  else if (es("OpcFilaCompleta")) o.CellSelect = !o.CellSelect;
  else if (es("OpcInvertir")) o.InvertSelect = !o.InvertSelect;
  else if (es("OpcIgnorarVacios")) o.SummaryIgnoreNulls = !o.SummaryIgnoreNulls;
  else if (es("OpcAnchuraAuto")) o.ColumnAutoWidth = !o.ColumnAutoWidth;
  else if (es("OpcInfoRaton")) o.CellHints = !o.CellHints;
  else if (empieza("OpcLineas")) o.GridLines = Lineas_Arbol(tag);
  else if (empieza("OpcAlturaFilas")) {
    o.CellAutoHeight = tag > 0;
    if (tag > 0) o.CellTextMaxLineCount = kLineasPorTag[tag];
  } else if (empieza("OpcCampoNotas")) {
    Vista_Previa_TreeList(treeList_, Campo_Notas, tag > 0);
    // The first call finds the field and keeps the old limit; this one passes the field back with
    // the new limit. If no column matched, the field is empty here too. The return below matters,
    // since the options copied at the start still hold the earlier preview.
    if (tag > 0) treeList_->SetPreview(treeList_->Options().PreviewField, kLineasPorTag[tag]);
    return;
  } else if (es("OpcExpandir")) {
    treeList_->ExpandAllNodes();
    return;
  } else if (es("OpcContraer")) {
    treeList_->CollapseAllNodes();
    return;
  } else if (es("OpcOcultarColumna") || es("OpcAjustarColumna") || es("OpcAjustarTodas")) {
    // A copy of the columns: hiding one takes effect only when the copy is handed back to
    // SetColumns.
    auto columnas = treeList_->Columns();
    if (es("OpcAjustarTodas")) {
      // Needs no chosen column, so it comes before the range check.
      for (int c = 0; c < static_cast<int>(columnas.size()); ++c) treeList_->resizeColumnToContents(c);
      return;
    }
    // The header's index is used directly as an index of the columns, so both must keep the same
    // order.
    if (columna_ < 0 || columna_ >= static_cast<int>(columnas.size())) return;
    if (es("OpcAjustarColumna")) {
      treeList_->resizeColumnToContents(columna_);
      return;
    }
    columnas[static_cast<size_t>(columna_)].Visible = false;
    treeList_->SetColumns(columnas);
    return;
  } else if (es("OpcDialogoColumnas")) {
    return;  // the tree list's columns are chosen in its layout
  } else {
    // Names with no branch here, such as the sorting items, leave the options untouched.
    return;
  }
  treeList_->SetOptions(o);
}

// ---- Creation

tMenucxGrid* Crear_Menu_cxGrid(QWidget& form, QWidget* control, QToolButton* boton, const QString& campoNotas,
                               int usuario, QMenu* menuRegistros, int imagen) {
  if (!control) return nullptr;
  // A control has one menu at a time. Deleting the old one also ends the connections made with it
  // as receiver; otherwise one right-click would be answered by both menus.
  if (tMenucxGrid* anterior = Menu_cxGrid(control)) delete anterior;
  auto* menu = new tMenucxGrid(&form, control);
  menu->Campo_Notas = campoNotas;
  menu->Usuario = usuario;
  menu->Menu_Registros = menuRegistros;
  if (boton) {
    boton->setMenu(menu->MenucxGrid());
    boton->setPopupMode(QToolButton::MenuButtonPopup);
    boton->setToolTip(QStringLiteral("Menú de configuración de la tabla"));
    // In this popup mode only the arrow opens the menu by itself, so a click on the main part is
    // connected to open it as well.
    QObject::connect(boton, &QToolButton::clicked, boton, &QToolButton::showMenu);
    platform::ui::TImageList* imagenes = UtilDevExpress().Imagenes;
    // A negative index means no icon; an index past the end or a missing image list is passed over
    // too.
    if (imagen >= 0 && imagenes && imagen < imagenes->Count()) boton->setIcon(imagenes->Icon(imagen));
  }
  if (auto* grid = menu->Grid()) {
    // Connects the views present now; a view given to a level afterwards has no menu until this
    // function runs again.
    for (int i = 0; i < grid->LevelCount(); ++i) {
      TGridView* vista = grid->Level(i).View;
      if (!vista) continue;
      QObject::connect(vista, &TGridView::ContextMenuRequested, menu,
                       [menu, vista](const THit& hit, const QPoint& donde) { menu->Enrutar(*vista, hit, donde); });
    }
  } else if (auto* arbol = menu->TreeList()) {
    arbol->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(arbol, &QWidget::customContextMenuRequested, menu, [menu, arbol](const QPoint& punto) {
      const QModelIndex indice = arbol->indexAt(punto);
      // A scroll area reports the point in viewport coordinates, so the viewport converts it to
      // the screen. A point on no node, such as the space below the last one, is treated like the
      // header and opens this menu.
      menu->Enrutar_Arbol(!indice.isValid(), arbol->viewport()->mapToGlobal(punto));
    });
    // The header is a widget of its own, with its own signal and coordinates, so it needs a
    // separate connection.
    arbol->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(arbol->header(), &QWidget::customContextMenuRequested, menu, [menu, arbol](const QPoint& punto) {
      menu->Enrutar_Arbol(true, arbol->header()->mapToGlobal(punto));
    });
  }
  return menu;
}

tMenucxGrid* Menu_cxGrid(const QWidget* control) {
  if (!control) return nullptr;
  // The name narrows the search and the pointer settles it, so another control with the same name
  // is not taken for this one.
  return Buscar_Companero<tMenucxGrid>(control, QStringLiteral("FormMenucxGrid") + control->objectName(),
                                       [control](const tMenucxGrid& menu) { return menu.Control() == control; });
}

// Puts the preview on a field or takes it away, in table and banded views only. A field without a
// column takes the same branch as ver false, so an earlier preview is removed too.
void Vista_Previa_cxGrid(TGridView* vista, const QString& campo, bool ver) {
  if (!vista || !Es_Tabla(*vista)) return;
  vista->ChangeOptions([&](TGridViewOptions& o) {
    if (ver && vista->FindColumn(campo) >= 0) {
      // Stores the column's own field name, not the text the caller passed.
      o.PreviewField = vista->Column(vista->FindColumn(campo)).FieldName;
      o.PreviewVisible = true;
    } else {
      o.PreviewField.clear();
      o.PreviewVisible = false;
    }
  });
}

// Field names are compared without case and the column's own spelling is passed on, so "notas"
// finds "Notas". With ver false, or when no column matches, the name stays empty and that takes
// the preview away. The line limit is handed back unchanged.
void Vista_Previa_TreeList(TTreeList* arbol, const QString& campo, bool ver) {
  if (!arbol) return;
  QString encontrado;
  if (ver) {
    for (const auto& columna : arbol->Columns()) {
      if (QString::fromStdString(columna.FieldName).compare(campo, Qt::CaseInsensitive) == 0) {
        encontrado = QString::fromStdString(columna.FieldName);
        break;
      }
    }
  }
  arbol->SetPreview(encontrado, arbol->Options().PreviewMaxLineCount);
}

}  // namespace nrv
