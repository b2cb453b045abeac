// Large-table mode: a grid view bound to an engine query holds only the
// records it shows, and its sorting, filter, filter value lists, footer
// totals and record count become SQL run by the engine (the statements of
// modo_grid_sql.h). Views bound to anything else, and views in the normal
// mode, sort, filter and sum in memory.
//
// tModoGridConsulta is the grid-mode provider of one view: it re-sorts and
// re-filters the view's query (through the data module's hook
// Callback_Construir_Query when there is one, else by rewriting the
// query's "order by" and "where " lines) and runs totals, counts and value
// lists on the shared auxiliary query, one statement at a time, leaving it
// closed. It lives as a child of its view.
//
// The shared state (the auxiliary query, the threshold, the data module's
// hooks and the switch that holds the hooks back while a layout is being
// restored) is the settings holders' (UtilDevExpress, info_cxgrid.h), set
// once by the data module. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "gridhelpers/modo_grid_sql.h"
#include "platform/ui/grid/grid_editors.h"
#include "platform/ui/grid/grid_types.h"

namespace korvex::components {
class TKORVEXQuery;
}
namespace platform::dataset {
class TDataSet;
}
namespace platform::ui::grid {
class TGrid;
class TGridView;
}

namespace nrv {

// The record threshold: the referenced integer, or 0.
int Umbral_Modo_Grid();

// The data set a view shows (through its data-set model), or none.
platform::dataset::TDataSet* Datos_Vista(const platform::ui::grid::TGridView& vista);

// Chooses the data mode of every view of the grid that is not a chart view:
// normal for views not bound to an engine query; unchanged when
// `mantenerModo`; grid mode for a view showing the data set of the view
// handled just before, else when the table's physical record count reaches
// the threshold.
void Fijar_Modo_Grid_Vistas(platform::ui::grid::TGrid& grid, bool mantenerModo);
// Puts a view in grid mode (ungrouping every column and showing it) or
// back in normal mode, and installs or removes its provider; a change of
// mode clears the view's filter; the level's caption is written in lower
// case with a capital first letter.
void Cambiar_Modo_Grid(platform::ui::grid::TGridView& vista, bool modoGrid);

// The ORDER BY list of a view: its sorted columns in sort order; for a card
// view the names of `listaFichas` (Orden_Lista_Campos).
std::string Orden_Vista(const platform::ui::grid::TGridView& vista, const std::string& listaFichas = {});
// The condition (without "where ") that selects a view's records: a detail
// view's key fields equal to its master record's values, and its filter.
std::string Condicion_Vista(const platform::ui::grid::TGridView& vista);
// The records a view shows, counted by SQL; the data set's own count when
// that fails, and 0 when that fails too.
int Contar_Registros_Vista(platform::ui::grid::TGridView& vista);

// The text a filter value list shows for a value of a column: an image
// combo's description (for a boolean field the item at index 0 for false,
// 1 for true; otherwise the item whose value matches; empty when none
// does), else `texto`; then the editor's display-text hook.
QString Texto_Valor_Filtro(const platform::ui::grid::TColumnEditor& editor, const QVariant& valor, bool booleano,
                           const QString& texto);

class tModoGridConsulta : public QObject, public platform::ui::grid::IGridModeProvider {
  Q_OBJECT

 public:
  // Over a view bound to an engine query; a child of the view.
  tModoGridConsulta(platform::ui::grid::TGridView& vista, korvex::components::TKORVEXQuery& query);

  void SortingChanged(const std::vector<platform::ui::grid::TSortKey>& keys) override;
  void FilterChanged(const platform::ui::grid::TGridFilter& filter) override;
  std::vector<std::pair<QVariant, QString>> FilterValues(int column) override;
  std::vector<QVariant> FooterValues(const std::vector<platform::ui::grid::TSummaryDef>& items) override;
  int RecordCount() override;

  korvex::components::TKORVEXQuery& Query() const { return *query_; }

 private:
  void Reordenar();
  tCampoSql Campo_Columna(int columna) const;
  // The condition of the view's query and filter (totals and counts).
  std::string Condicion_Totales() const;

  platform::ui::grid::TGridView& vista_;
  korvex::components::TKORVEXQuery* query_;
};

// The auxiliary query made ready for one statement on the data set's
// session and database; closed again on every path.
class tConsultaAuxiliar {
 public:
  explicit tConsultaAuxiliar(const platform::dataset::TDataSet& datos);
  ~tConsultaAuxiliar();
  tConsultaAuxiliar(const tConsultaAuxiliar&) = delete;
  tConsultaAuxiliar& operator=(const tConsultaAuxiliar&) = delete;
  // Runs a statement and leaves the query on its first result row.
  korvex::components::TKORVEXQuery& Abrir(const std::string& sql);

 private:
  korvex::components::TKORVEXQuery& query_;
};

}  // namespace nrv
