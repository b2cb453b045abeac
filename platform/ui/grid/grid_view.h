// TGridView: what the grid's three view kinds share (table, banded and card
// views): columns bound to source fields by name, view options, the data
// controller that sorts, filters, groups and sums, and the binding to a
// source model. Sorting, grouping and the filter are kept on the view's own
// columns, so a view keeps them while it is unbound (only the active level's
// view of a grid is bound) and a layout can be read before binding.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/ui/grid/grid_data_controller.h"
#include "platform/ui/grid/grid_editors.h"
#include "platform/ui/grid/grid_filter.h"
#include "platform/ui/grid/grid_types.h"

namespace platform::ui::grid {

class TGrid;
class TGridGroupProxy;
class TGridRowsProxy;
class TGridView;

// One level of a grid: a tab with its caption and the view it shows. A
// level below the top (a detail level) shows in the expanded records of its
// master level: its view is the pattern, and each expanded master record
// shows a clone of it over the detail rows linked to that record.
struct TGridLevel {
  QString Caption;
  TGridView* View = nullptr;
  int Tag = 0;          // a layout restore marks the level that was active
  bool Visible = true;
  TGrid* Grid = nullptr;
  TGridLevel* Parent = nullptr;  // the master level; none at the top
  QAbstractItemModel* DetailModel = nullptr;
  QStringList MasterKeyFields, DetailKeyFields;  // linked pairwise
  std::vector<TGridView*> Clones;                // one per expanded master record
  bool SyncingSort = false;
};

// A column's caption, alignment and width follow the bound field (its
// label, its alignment, its width in characters) until the owner or a
// layout sets them (CaptionSet, AlignmentSet, WidthSet).
struct TGridColumn {
  QString FieldName;
  QString Caption;
  int Width = 100;
  bool Visible = true;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::Alignment HeaderAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::Alignment FooterAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::SortOrder SortOrder = Qt::AscendingOrder;
  int SortIndex = -1;   // place among the sorted columns, -1 unsorted
  int GroupIndex = -1;  // place among the grouped columns, -1 ungrouped
  int Position = 0;     // display order
  int BandIndex = 0;    // banded views
  bool Sorting = true, Grouping = true, Filtering = true, Moving = true;
  QString Hint;         // header hint; the caption when empty
  int Tag = 0;          // the owner's mark (1: an important column)
  int ModelColumn = -1; // source column while bound
  bool CaptionSet = false, AlignmentSet = false, WidthSet = false;
  // Texts of a yes/no value: the true text, ";", the false text ("Sí;No");
  // empty: the model's texts.
  QString DisplayValues;
  TColumnEditor Editor;  // how values are shown; Kind None: as the model gives them
};

// Summary items by field name.
struct TGridSummaryItem {
  QString FieldName;
  TSummaryKind Kind = TSummaryKind::None;
  QString Format;
  TSummaryPosition Position = TSummaryPosition::Footer;
  bool operator==(const TGridSummaryItem&) const = default;
};

// Grid lines keep the stored numbers: 0 both, 1 none, 2 vertical, 3 horizontal.
enum class TGridLines { Both = 0, None = 1, Vertical = 2, Horizontal = 3 };
// Filter box: 0 never, 1 when a filter exists, 2 always.
enum class TFilterBoxMode { Never = 0, WhenFiltered = 1, Always = 2 };

struct TGridViewOptions {
  bool Header = true;
  bool Footer = false;
  bool GroupByBox = true;
  int GroupFooters = 0;            // TGroupFooterMode: 0 never, 1 when expanded, 2 always
  int FilterBox = 1;               // TFilterBoxMode
  bool Indicator = false;
  // A button where the indicator meets the header drops down the columns
  // (banded views: also the bands) to show or hide; at most this many
  // entries are listed before the list scrolls (0: all).
  bool ColumnsQuickCustomization = false;
  int ColumnsQuickCustomizationMaxDropDownCount = 0;
  bool BandsQuickCustomization = false;
  // Banded views: the user may drag the foot of the column headers to give
  // every record (and the headers) more text lines; ColumnLineCount is the
  // lines of a record's cells (1: one line).
  bool ColumnVertSizing = false;
  int ColumnLineCount = 1;
  // A line of this many pixels under every record (0: none).
  int RowSeparatorWidth = 0;
  bool ColumnAutoWidth = false;
  bool CellEndEllipsis = true;
  bool CellAutoHeight = false;
  int CellTextMaxLineCount = 0;    // 0: no limit
  int GridLines = 0;               // TGridLines
  bool CellHints = false;
  bool ColumnHeaderHints = true;
  QString PreviewField;            // memo field shown under each record
  bool PreviewVisible = false;
  int PreviewMaxLineCount = 3;     // 0: full height
  bool ColumnFiltering = true;
  bool ColumnSorting = true;
  bool ColumnGrouping = true;
  bool ColumnMoving = true;
  bool GroupsAlwaysExpanded = false;
  bool CellSelect = true;          // false: whole rows are selected
  bool InvertSelect = true;        // the focused cell is drawn selected
  bool MultiSelect = false;
  bool EmptyRows = true;           // card views: fields without a value are shown
  bool ColumnHidingOnGrouping = false;
  bool SummaryNullIgnore = false;
  bool BandHeaders = true;
  bool Navigator = false;
  bool HeaderAutoHeight = false;
  bool IncSearch = false;          // typing finds a record by the incremental-search column
  int CardWidth = 300;
  bool operator==(const TGridViewOptions&) const = default;
};

// What lies under a point of a view, for the pop-up menus.
enum class THitKind {
  None, Record, Cell, Preview, GroupRow, GroupFooter, ColumnHeader, BandHeader, GroupByBox, Footer, FilterBox,
  Indicator, Navigator,
};
struct THit {
  THitKind Kind = THitKind::None;
  int Column = -1;     // the view column under the point, when there is one
  int SourceRow = -1;  // the record under the point, when there is one
};

// Colours and weight of one cell, chosen by the owner.
struct TGridCellStyle {
  QColor TextColor;
  QColor Background;
  bool Bold = false;
};

class TGridNavigator;

class TGridView : public QWidget {
  Q_OBJECT

 public:
  enum class TKind { Table, Banded, Card, Chart };
  enum class TMove { First, PriorPage, Prior, Next, NextPage, Last };

  explicit TGridView(QWidget* parent = nullptr);
  ~TGridView() override;
  virtual TKind Kind() const = 0;

  // ---- Columns (indexes are the view's own, in creation order)
  int AddColumn(const QString& fieldName, const QString& caption = {});
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TGridColumn& Column(int column) const { return columns_.at(static_cast<size_t>(column)); }
  // Changes a column's settings that are not sorting or grouping.
  void UpdateColumn(int column, const std::function<void(TGridColumn&)>& change);
  int FindColumn(const QString& fieldName) const;  // case ignored; -1 when none
  std::vector<int> VisualOrder() const;            // columns in display order
  void MoveColumn(int column, int position);
  void SetColumnVisible(int column, bool visible);
  void SetColumnWidth(int column, int width);
  QString CaptionOf(int column) const;
  // The text a cell of a view column shows: the column's yes/no texts for
  // a yes/no value, else the model's display text in the process's formats.
  // `cell` is an index of the source model or of one of the view's proxies.
  QString CellText(int column, const QModelIndex& cell) const;

  // ---- Options
  const TGridViewOptions& Options() const { return options_; }
  void SetOptions(const TGridViewOptions& options);
  void ChangeOptions(const std::function<void(TGridViewOptions&)>& change);

  // ---- Binding: a view shows its model only while bound.
  void SetModel(QAbstractItemModel* model);
  QAbstractItemModel* Model() const { return controller_.Model(); }
  TGridDataController& DataController() { return controller_; }
  TGridGroupProxy& GroupProxy() { return *groupProxy_; }
  TGridRowsProxy& RowsProxy() { return *rowsProxy_; }

  // ---- Sorting: `add` keeps the other sorted columns (shift+click).
  void SortBy(int column, Qt::SortOrder order, bool add = false);
  void RemoveSorting(int column);
  // Every sort order goes, but those of grouped columns.
  void ClearSorting();
  std::vector<int> SortedColumns() const;

  // ---- Grouping (table and banded views)
  void GroupBy(int column, int place = -1);
  void Ungroup(int column);
  std::vector<int> GroupedColumns() const;
  virtual void ExpandAll() {}
  virtual void CollapseAll() {}

  // ---- Filter: conditions on the view's columns.
  void SetFilter(const TGridFilter& filter);
  const TGridFilter& Filter() const { return filter_; }
  // allOf: the conditions must all hold (else any of them).
  void SetColumnFilter(int column, const std::vector<TFilterCondition>& conditions, bool allOf = false);
  QString FilterText() const;
  // The column's value list: (value, display text), blanks left out.
  std::vector<std::pair<QVariant, QString>> FilterValues(int column);
  // The same, read on demand (read: at once, whole); the drop-down and the
  // custom filter read it a slice at a time and search it.
  std::unique_ptr<TFilterValueList> FilterValueList(int column, bool read = true);
  // The custom filter dialog of a column; accepted, its conditions replace
  // the column's.
  void ShowCustomFilter(int column);
  // The filter builder ("Constructor de filtros") on the view's bound
  // columns that may be filtered; Apply and OK replace the view's filter.
  void ShowFilterBuilder();
  // A filter as a filter file's text, and back (false: no filter in it).
  QString FilterFileText(const TGridFilter& filter) const;
  bool ReadFilterFileText(const QString& text, TGridFilter& filter) const;
  // Runs the view's modal dialogs (tests replace it); returns the result.
  std::function<int(QDialog& dialog)> ExecDialog = [](QDialog& dialog) { return dialog.exec(); };

  // ---- Summaries
  void SetFooterSummaries(const std::vector<TGridSummaryItem>& items);
  const std::vector<TGridSummaryItem>& FooterSummaries() const { return footerItems_; }
  void SetGroupSummaries(const std::vector<TGridSummaryItem>& items);
  const std::vector<TGridSummaryItem>& GroupSummaries() const { return groupItems_; }
  // The formatted footer summaries under a column (joined by blanks).
  QString FooterText(int column) const;
  // Text of a group row: "Caption : value" and the group-row summaries.
  QString GroupRowText(const TGridDataController::TGroup& group) const;

  // ---- Grid mode
  void SetGridModeProvider(IGridModeProvider* provider);
  // Entering grid mode ungroups every grouped column and shows it again.
  void SetGridMode(bool on);
  bool GridMode() const { return controller_.GridMode(); }

  // ---- Records
  int RecordCount() const;
  virtual int FocusedSourceRow() const = 0;
  virtual void SetFocusedSourceRow(int sourceRow) = 0;
  virtual void MoveFocus(TMove move) = 0;
  // What lies under a point given in global coordinates.
  virtual THit HitTest(const QPoint& globalPos) const = 0;

  // ---- Navigator and incremental search
  TGridNavigator& Navigator() const { return *navigator_; }
  // The view column that typing searches (IncSearch on); -1 for none.
  int IncSearchColumn() const { return incSearchColumn_; }
  void SetIncSearchColumn(int column) { incSearchColumn_ = column; }
  // Focuses the first record, from the focused one on, whose search column
  // begins with the text (case and accents ignored). False when none does.
  bool IncrementalSearch(const QString& text);

  // ---- Layout text: view options, columns (by field name), sorting,
  // grouping, filter and summaries, and the owner's stored properties.
  // Saving twice gives the same text; loading ignores what it does not know.
  QString LayoutText() const;
  // False, with nothing changed, when the text holds no view layout.
  bool ApplyLayoutText(const QString& text);

  // Place of a band among the bands (banded views); bands first, then
  // positions, give the columns' display order.
  virtual int BandOrder(int band) const { return band; }

  // The level that shows the view, when a grid does.
  TGridLevel* Level() const { return level_; }
  // Views of detail levels: the level's own view is the pattern; a clone
  // shows the detail rows of one master record and knows that record's
  // values of the master key fields.
  bool IsPattern() const { return level_ && level_->Parent && level_->View == this; }
  bool IsDetailClone() const { return pattern_ != nullptr; }
  TGridView* PatternView() const { return pattern_; }
  const QVariantList& MasterKeyValues() const { return masterValues_; }
  // The levels below this view's level changed (a master view shows an
  // expandable detail row under each record while one of them is visible).
  virtual void DetailLevelsChanged() {}

  // ---- Look of single cells and stored properties of the owner
  std::function<void(int sourceRow, int column, TGridCellStyle& style)> OnCellStyle;
  // Extra properties that travel with the layout text (names in order).
  std::function<QStringList()> StoredPropertyNames;
  std::function<QString(const QString& name)> GetStoredProperty;
  std::function<void(const QString& name, const QString& value)> SetStoredProperty;

 signals:
  void SortingChanged();
  void FilterChanged();
  void GroupingChanged();
  void ColumnsChanged();
  void FocusedRecordChanged(int sourceRow);
  void RecordDoubleClicked(int sourceRow);
  void RefreshRequested();
  // A right click (or the menu key) on the view.
  void ContextMenuRequested(const platform::ui::grid::THit& hit, const QPoint& globalPos);

 protected:
  // Lines of the layout text's [Bandas] section, and their restore.
  virtual QStringList BandLayoutLines() const { return {}; }
  virtual void ApplyBandLayout(const std::vector<std::pair<QString, QString>>&) {}
  // The widget follows the options and the columns.
  virtual void ApplyOptions() = 0;
  virtual void ApplyColumns() = 0;
  // Sort, group, filter and summaries to the controller (model columns).
  void SyncController();
  void contextMenuEvent(QContextMenuEvent* event) override;
  std::vector<TGridColumn> columns_;
  TGridNavigator* navigator_ = nullptr;

 private:
  // Model columns of the columns again; `apply` re-applies them to the
  // widget even when none moved.
  void ResolveColumns(bool apply = false);
  // Caption, alignment and width from the bound model, where not set.
  void AdoptModelDefaults(TGridColumn& column) const;
  // New sort or group order of columns, then the controller and the widget.
  void SetSorting(const std::vector<int>& sorted);
  void SetGrouping(const std::vector<int>& grouped);
  int ModelColumnOf(const QString& fieldName) const;
  TGridFilter ModelFilter() const;
  QStringList FilterLines(const TGridFilter& filter) const;
  TGridFilter FilterOfLines(const std::vector<std::pair<QString, QString>>& lines) const;

  TGridViewOptions options_;
  TGridFilter filter_;
  std::vector<TGridSummaryItem> footerItems_, groupItems_;
  TGridDataController controller_;
  TGridGroupProxy* groupProxy_ = nullptr;
  TGridRowsProxy* rowsProxy_ = nullptr;
  bool syncing_ = false;
  int modelSections_ = 0;  // the model's column count at the last change
  TGridLevel* level_ = nullptr;
  TGridView* pattern_ = nullptr;
  QVariantList masterValues_;
  int incSearchColumn_ = -1;
  friend class TGrid;
};

}  // namespace platform::ui::grid
