/*
 * Keeps a grid's columns, sorting, grouping, filter and summaries, and translates them for the
 * data controller. The view addresses a column by its index in columns_, the controller by its
 * model column; ModelColumn links the two and is negative while the field has no model column. A
 * change of sorting, grouping or filter alters the view's own state first, then SyncController
 * sends it on, ApplyColumns follows and a signal is emitted. The controller's Changed signal leads
 * back to ResolveColumns, and syncing_ keeps the view from answering changes it is making itself.
 */
#include "platform/ui/grid/grid_view.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QFontMetrics>

#include "platform/ui/grid/grid_filter_builder.h"
#include "platform/ui/grid/grid_filter_dialog.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {

TGridView::TGridView(QWidget* parent) : QWidget(parent) {
  groupProxy_ = new TGridGroupProxy(controller_, this);
  rowsProxy_ = new TGridRowsProxy(controller_, this);
  groupProxy_->GroupText = [this](const TGridDataController::TGroup& group) { return GroupRowText(group); };
  navigator_ = new TGridNavigator(*this);
  navigator_->hide();
  connect(&controller_, &TGridDataController::Changed, this, [this] {
    // Without the syncing_ test, a Changed raised while SyncController is sending state could
    // re-enter ResolveColumns and start another sync halfway through.
    if (syncing_ || !Model()) return;
    // A model that went without columns (its data set closed) comes back
    // with new header sections, all shown: the columns are applied again
    // even where they keep their model columns.
    const int sections = Model()->columnCount();
    const bool reborn = sections > 0 && modelSections_ == 0;
    // Stored even when it is 0, since that is how the next Changed recognises the reopening: 0
    // then 12 sections is reborn, 12 then 12 is not. At 0 the columns are left unresolved and keep
    // their last captions and widths.
    modelSections_ = sections;
    if (sections > 0) ResolveColumns(reborn);
  });
}

// The proxies were built on controller_, a member that is destroyed before the QWidget base
// deletes its children. Deleting them here lets them go while the controller still exists.
TGridView::~TGridView() {
  delete groupProxy_;
  delete rowsProxy_;
}

// Appends a column at the last position and returns its view index. It also works before a model
// is set: the column is bound later by SetModel or ResolveColumns.
int TGridView::AddColumn(const QString& fieldName, const QString& caption) {
  TGridColumn column;
  column.FieldName = fieldName;
  column.Caption = caption.isEmpty() ? fieldName : caption;
  // An explicit caption is marked as set, so AdoptModelDefaults will not replace it with the
  // model's header.
  column.CaptionSet = !caption.isEmpty();
  column.Position = ColumnCount();
  // Must come before AdoptModelDefaults, which reads the model's headers through ModelColumn.
  column.ModelColumn = ModelColumnOf(fieldName);
  AdoptModelDefaults(column);
  columns_.push_back(column);
  ApplyColumns();
  emit ColumnsChanged();
  return ColumnCount() - 1;
}

// Lets the caller edit a column freely, except for its sort index, group index and position, which
// are put back afterwards. Those three are numbered across all columns and change through
// SetSorting, SetGrouping and MoveColumn. The callback must not add columns, because target refers
// into columns_; an index out of range throws from at().
void TGridView::UpdateColumn(int column, const std::function<void(TGridColumn&)>& change) {
  TGridColumn& target = columns_.at(static_cast<size_t>(column));
  int sortIndex = target.SortIndex, groupIndex = target.GroupIndex, position = target.Position;
  const TGridColumn before = target;
  change(target);
  // A property counts as set by hand once its value differs from before, and the flag then stays
  // on. Changing a width from 100 to 150 sets WidthSet; assigning 100 again leaves the flag as it
  // was.
  target.CaptionSet |= target.Caption != before.Caption;
  target.AlignmentSet |= target.Alignment != before.Alignment || target.FooterAlignment != before.FooterAlignment;
  target.WidthSet |= target.Width != before.Width;
  target.SortIndex = sortIndex;
  target.GroupIndex = groupIndex;
  target.Position = position;
  ApplyColumns();
  emit ColumnsChanged();
}

// Ignores case and returns the first match when a field has several columns, -1 when it has none.
int TGridView::FindColumn(const QString& fieldName) const {
  for (int c = 0; c < ColumnCount(); ++c) {
    if (columns_[static_cast<size_t>(c)].FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

std::vector<int> TGridView::VisualOrder() const {
  std::vector<int> order(columns_.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = static_cast<int>(c);
  // Positions 2, 0, 1 give the order 1, 2, 0. In a banded view the band decides first and Position
  // only within the band; the stable sort leaves columns with equal positions in index order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const auto& x = columns_[static_cast<size_t>(a)];
    const auto& y = columns_[static_cast<size_t>(b)];
    if (Kind() == TKind::Banded && x.BandIndex != y.BandIndex) return BandOrder(x.BandIndex) < BandOrder(y.BandIndex);
    return x.Position < y.Position;
  });
  return order;
}

void TGridView::MoveColumn(int column, int position) {
  std::vector<int> order = VisualOrder();
  // The column is taken out first, so position counts among the remaining ones: moving column 0 to
  // position 2 in 0, 1, 2, 3 gives 1, 2, 0, 3. Positions are then renumbered without gaps from 0.
  std::erase(order, column);
  position = std::clamp(position, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + position, column);
  for (size_t p = 0; p < order.size(); ++p) columns_[static_cast<size_t>(order[p])].Position = static_cast<int>(p);
  ApplyColumns();
  emit ColumnsChanged();
}

void TGridView::SetColumnVisible(int column, bool visible) {
  UpdateColumn(column, [&](TGridColumn& c) { c.Visible = visible; });
}

void TGridView::SetColumnWidth(int column, int width) {
  // A width below 8 pixels becomes 8, so a column cannot be shrunk to nothing here; hiding goes
  // through Visible.
  UpdateColumn(column, [&](TGridColumn& c) { c.Width = std::max(width, 8); });
}

QString TGridView::CaptionOf(int column) const {
  return column >= 0 && column < ColumnCount() ? Column(column).Caption : QString();
}

// Tries the column's texts for true and false first, then the model's display text, which the
// column's editor may replace.
QString TGridView::CellText(int column, const QModelIndex& cell) const {
  if (column >= 0 && column < ColumnCount() && !Column(column).DisplayValues.isEmpty()) {
    const QVariant value = CellValue(cell);
    if (value.typeId() == QMetaType::Bool) {
      const QString& texts = Column(column).DisplayValues;
      // DisplayValues holds the true text before the first semicolon and the false text after it:
      // "Yes;No" gives "No" for false. With no semicolon, false shows as empty text. A null value
      // is not a Bool and falls through to the display text.
      return value.toBool() ? texts.section(u';', 0, 0) : texts.section(u';', 1);
    }
  }
  const QVariant value = cell.data(Qt::DisplayRole);
  // A string from the model is shown as it is; other types are formatted with an empty format.
  const QString text = value.typeId() == QMetaType::QString ? value.toString() : FormatValue(value, {});
  if (column < 0 || column >= ColumnCount()) return text;
  const TColumnEditor& editor = Column(column).Editor;
  if (editor.IsNone() && !editor.DisplayText) return text;
  return editor.Text(CellValue(cell), text);
}

// Fills in caption, alignment and width from the model, skipping those set by hand. It runs again
// whenever columns are resolved, so the unset ones keep following the model.
void TGridView::AdoptModelDefaults(TGridColumn& column) const {
  QAbstractItemModel* model = controller_.Model();
  if (!model || column.ModelColumn < 0 || column.ModelColumn >= model->columnCount()) return;
  if (!column.CaptionSet) {
    const QString caption = model->headerData(column.ModelColumn, Qt::Horizontal, Qt::DisplayRole).toString();
    column.Caption = caption.isEmpty() ? column.FieldName : caption;
  }
  if (!column.AlignmentSet) {
    QVariant alignment = model->headerData(column.ModelColumn, Qt::Horizontal, kColumnAlignmentRole);
    // When the header gives no alignment, the first row's cell is asked instead, which needs at
    // least one row.
    if (!alignment.isValid() && model->rowCount() > 0)
      alignment = model->index(0, column.ModelColumn).data(Qt::TextAlignmentRole);
    if (alignment.isValid()) {
      const Qt::Alignment horizontal = Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask;
      column.Alignment = (horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter;
      column.FooterAlignment = column.Alignment;
    }
  }
  if (!column.WidthSet) {
    const int characters = model->headerData(column.ModelColumn, Qt::Horizontal, kDisplayWidthRole).toInt();
    const QFontMetrics metrics = fontMetrics();
    const int forCaption = metrics.horizontalAdvance(column.Caption) + 30;  // the filter button and margins
    const int forText = characters > 0 ? characters * metrics.averageCharWidth() + 12 : 100;
    // The caption was settled above because its width counts here. With a 60 pixel caption and 10
    // characters of 7 pixels, the larger of 90 and 82 gives 90; 50 characters would need 362 and
    // are cut to 320.
    column.Width = std::clamp(std::max(forCaption, forText), 40, 320);
  }
}

void TGridView::SetOptions(const TGridViewOptions& options) {
  // Compared before options_ is overwritten, so the controller is told only when the setting
  // really changes.
  bool nullIgnore = options.SummaryNullIgnore != options_.SummaryNullIgnore;
  options_ = options;
  if (nullIgnore) controller_.SetNullIgnore(options_.SummaryNullIgnore);
  // The number is clamped before the cast, so a value such as 5 becomes 2 rather than an enum
  // value out of range.
  groupProxy_->SetFooterMode(static_cast<TGroupFooterMode>(std::clamp(options_.GroupFooters, 0, 2)));
  ApplyOptions();
}

void TGridView::ChangeOptions(const std::function<void(TGridViewOptions&)>& change) {
  // The change is made on a copy because SetOptions compares the new options with options_;
  // editing options_ directly would hide the difference.
  TGridViewOptions options = options_;
  change(options);
  SetOptions(options);
}

int TGridView::ModelColumnOf(const QString& fieldName) const {
  QAbstractItemModel* model = controller_.Model();
  return model ? ModelColumnOfField(*model, fieldName) : -1;
}

// Binds the columns to the model again after it changed. The controller is synced only if a
// binding or an adopted default differs, so a Changed that leaves the columns alone causes no new
// sync.
void TGridView::ResolveColumns(bool apply) {
  bool changed = false;
  for (auto& column : columns_) {
    int modelColumn = ModelColumnOf(column.FieldName);
    changed |= modelColumn != column.ModelColumn;
    column.ModelColumn = modelColumn;
    const QString caption = column.Caption;
    const Qt::Alignment alignment = column.Alignment;
    const int width = column.Width;
    AdoptModelDefaults(column);
    changed |= caption != column.Caption || alignment != column.Alignment || width != column.Width;
  }
  if (changed) SyncController();
  if (changed || apply) ApplyColumns();
}

// Binds the view to another model, or to none, in which case the columns become unbound. The outer
// BeginUpdate and EndUpdate enclose SyncController's own pair, so new model and new keys belong to
// one update.
void TGridView::SetModel(QAbstractItemModel* model) {
  syncing_ = true;
  controller_.BeginUpdate();
  controller_.SetModel(model);
  // Recorded here so that the first Changed from this model is not mistaken for a reopened data
  // set.
  modelSections_ = model ? model->columnCount() : 0;
  for (auto& column : columns_) {
    column.ModelColumn = ModelColumnOf(column.FieldName);
    AdoptModelDefaults(column);
  }
  // Cleared before SyncController, which raises and clears the flag itself.
  syncing_ = false;
  SyncController();
  controller_.EndUpdate();
  ApplyColumns();
}

// Returns a copy of filter_ in model columns: a condition on view column 1 bound to model column 4
// is passed on for 4. Conditions on unbound columns are left out of the copy but stay in filter_,
// so they work again once the field is back.
TGridFilter TGridView::ModelFilter() const {
  TGridFilter filter;
  filter.Active = filter_.Active;
  for (auto condition : filter_.Conditions) {
    if (condition.Column < 0 || condition.Column >= ColumnCount()) continue;
    condition.Column = Column(condition.Column).ModelColumn;
    if (condition.Column >= 0) filter.Conditions.push_back(condition);
  }
  for (int column : filter_.AllOfColumns) {
    if (column >= 0 && column < ColumnCount() && Column(column).ModelColumn >= 0)
      filter.AllOfColumns.push_back(Column(column).ModelColumn);
  }
  // The builder's groups: conditions on unbound columns go.
  std::function<void(TFilterNode&)> map = [&](TFilterNode& node) {
    std::erase_if(node.Items, [&](TFilterNode& item) {
      if (item.IsGroup) {
        // The group's items are mapped first, so IsEmpty sees what is left and a group that lost
        // all its conditions is removed too.
        map(item);
        return item.IsEmpty();
      }
      int column = item.Condition.Column;
      item.Condition.Column = column >= 0 && column < ColumnCount() ? Column(column).ModelColumn : -1;
      return item.Condition.Column < 0;
    });
  };
  filter.Tree = filter_.Tree;
  map(filter.Tree);
  return filter;
}

// Sends the whole sorting, grouping, filter and summary state to the controller, within one
// update. Sorted and grouped columns without a model column are skipped but keep their place in
// the view's own lists.
void TGridView::SyncController() {
  syncing_ = true;
  controller_.BeginUpdate();
  std::vector<TSortKey> keys;
  for (int c : SortedColumns()) {
    if (Column(c).ModelColumn >= 0) keys.push_back({Column(c).ModelColumn, Column(c).SortOrder});
  }
  controller_.SetSortKeys(keys);
  std::vector<int> groups;
  for (int c : GroupedColumns()) {
    if (Column(c).ModelColumn >= 0) groups.push_back(Column(c).ModelColumn);
  }
  controller_.SetGroupColumns(groups);
  controller_.SetFilter(ModelFilter());
  auto toModel = [&](const std::vector<TGridSummaryItem>& items) {
    std::vector<TSummaryDef> defs;
    for (const auto& item : items) {
      int column = FindColumn(item.FieldName);
      // An item whose field is not found still yields a definition, with column -1. Dropping it
      // would shift the results, which FooterText and GroupRowText match to their items by index.
      defs.emplace_back(column < 0 ? -1 : Column(column).ModelColumn, item.Kind, item.Format, item.Position);
    }
    return defs;
  };
  controller_.SetFooterSummaries(toModel(footerItems_));
  controller_.SetGroupSummaries(toModel(groupItems_));
  controller_.SetNullIgnore(options_.SummaryNullIgnore);
  controller_.EndUpdate();
  syncing_ = false;
}

// ---------------------------------------------------------------- sorting

namespace {

// Columns whose index (sort or group) is set, in the order of that index.
std::vector<int> ColumnsBy(const std::vector<TGridColumn>& columns, int TGridColumn::*index) {
  // Indexes 1, -1, 0 give the list 2, 0: column 2 comes first and column 1 is left out.
  std::vector<int> listed;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].*index >= 0) listed.push_back(static_cast<int>(c));
  }
  std::sort(listed.begin(), listed.end(), [&](int a, int b) {
    return columns[static_cast<size_t>(a)].*index < columns[static_cast<size_t>(b)].*index;
  });
  return listed;
}

// Gives the listed columns the index 0, 1, ... and every other column -1.
void Renumber(std::vector<TGridColumn>& columns, int TGridColumn::*index, const std::vector<int>& listed) {
  // Everything is cleared first, so a column missing from the list loses its old index. The list
  // 3, 1 gives column 3 the index 0 and column 1 the index 1.
  for (auto& column : columns) column.*index = -1;
  for (size_t i = 0; i < listed.size(); ++i) columns[static_cast<size_t>(listed[i])].*index = static_cast<int>(i);
}

}  // namespace

std::vector<int> TGridView::SortedColumns() const { return ColumnsBy(columns_, &TGridColumn::SortIndex); }

// Replaces the whole sort list. Directions are not touched, so a new SortOrder has to be stored
// before this call, as SortBy does.
void TGridView::SetSorting(const std::vector<int>& sorted) {
  Renumber(columns_, &TGridColumn::SortIndex, sorted);
  SyncController();
  ApplyColumns();
  emit SortingChanged();
}

void TGridView::SortBy(int column, Qt::SortOrder order, bool add) {
  if (column < 0 || column >= ColumnCount()) return;
  std::vector<int> sorted = SortedColumns();
  if (!add) {
    // Grouped columns keep their order; the others give way.
    std::erase_if(sorted, [&](int c) { return c != column && Column(c).GroupIndex < 0; });
  }
  // A column already sorted keeps its place and only changes direction. With 2 (grouped), 5 and 7
  // sorted, sorting by 7 without add leaves 2, 7; sorting by 4 leaves 2, 4.
  if (std::find(sorted.begin(), sorted.end(), column) == sorted.end()) sorted.push_back(column);
  columns_[static_cast<size_t>(column)].SortOrder = order;
  SetSorting(sorted);
}

void TGridView::RemoveSorting(int column) {
  std::vector<int> sorted = SortedColumns();
  std::erase(sorted, column);
  SetSorting(sorted);
}

void TGridView::ClearSorting() {
  std::vector<int> kept = SortedColumns();
  // Grouped columns stay in the sort list, as they do in SortBy.
  std::erase_if(kept, [&](int c) { return Column(c).GroupIndex < 0; });
  SetSorting(kept);
}

// ---------------------------------------------------------------- grouping

std::vector<int> TGridView::GroupedColumns() const { return ColumnsBy(columns_, &TGridColumn::GroupIndex); }

void TGridView::SetGrouping(const std::vector<int>& grouped) {
  Renumber(columns_, &TGridColumn::GroupIndex, grouped);
  SyncController();
  ApplyColumns();
  emit GroupingChanged();
}

void TGridView::GroupBy(int column, int place) {
  if (column < 0 || column >= ColumnCount() || Kind() == TKind::Card || GridMode()) return;
  std::vector<int> grouped = GroupedColumns();
  // Removed before place is worked out, so place counts among the other groups: with 3, 5, 8
  // grouped, moving 3 to place 1 gives 5, 3, 8. A negative place means the end, and one too large
  // is cut to the end.
  std::erase(grouped, column);
  place = place < 0 ? static_cast<int>(grouped.size()) : std::min(place, static_cast<int>(grouped.size()));
  grouped.insert(grouped.begin() + place, column);
  SetGrouping(grouped);
}

void TGridView::Ungroup(int column) {
  if (column < 0 || column >= ColumnCount() || Column(column).GroupIndex < 0) return;
  std::vector<int> grouped = GroupedColumns();
  std::erase(grouped, column);
  // Set before SetGrouping, whose ApplyColumns call then already finds the column visible.
  columns_[static_cast<size_t>(column)].Visible = true;
  SetGrouping(grouped);
}

// ---------------------------------------------------------------- filter

void TGridView::SetFilter(const TGridFilter& filter) {
  // Setting an equal filter does no work and emits no signal.
  if (filter == filter_) return;
  filter_ = filter;
  SyncController();
  ApplyColumns();
  emit FilterChanged();
}

void TGridView::SetColumnFilter(int column, const std::vector<TFilterCondition>& conditions, bool allOf) {
  // Works on a copy, because SetFilter compares against filter_ and would see no change if that
  // were edited in place.
  TGridFilter filter = filter_;
  filter.SetColumn(column, conditions, allOf);
  // New conditions switch the filter on; clearing a column's conditions leaves Active as it was.
  if (!conditions.empty()) filter.Active = true;
  SetFilter(filter);
}

void TGridView::ShowCustomFilter(int column) {
  if (column < 0 || column >= ColumnCount()) return;
  TCustomFilter filter(CaptionOf(column), FilterValueList(column, false), filter_.ConditionsOf(column), filter_.AllOf(column));
  TCustomFilterDialog dialog(filter, column, this);
  // Anything but Accepted leaves the filter untouched.
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  SetColumnFilter(column, dialog.Conditions(), filter.And);
}

void TGridView::ShowFilterBuilder() {
  std::vector<TFilterBuilder::TField> fields;
  for (int c : VisualOrder()) {
    // Offers only bound columns that allow filtering, in display order. They are listed by view
    // index, the numbering filter_ uses, so the builder's result can go straight to SetFilter.
    if (Column(c).ModelColumn >= 0 && Column(c).Filtering) fields.push_back({c, CaptionOf(c)});
  }
  TFilterBuilder builder(std::move(fields), [this](int column) { return FilterValues(column); });
  builder.Load(filter_);
  TFilterBuilderDialog dialog(
      builder, [this](const TGridFilter& filter) { SetFilter(filter); },
      [this](const TGridFilter& filter) { return FilterFileText(filter); },
      [this](const QString& text, TGridFilter& filter) { return ReadFilterFileText(text, filter); }, this);
  // The result is not examined, since a filter is applied through the SetFilter callback passed
  // above.
  ExecDialog(dialog);
}

QString TGridView::FilterText() const {
  return filter_.Text([this](int column) { return CaptionOf(column); });
}

std::unique_ptr<TFilterValueList> TGridView::FilterValueList(int column, bool read) {
  const int modelColumn = column >= 0 && column < ColumnCount() ? Column(column).ModelColumn : -1;
  // An unbound or invalid column gets an empty list instead of a null pointer, so the caller has
  // an object either way.
  if (modelColumn < 0) return std::make_unique<TFilterValueList>(std::vector<TFilterValueList::TValue>{});
  return controller_.FilterValueList(modelColumn, read);
}

std::vector<std::pair<QVariant, QString>> TGridView::FilterValues(int column) {
  if (column < 0 || column >= ColumnCount() || Column(column).ModelColumn < 0) return {};
  return controller_.FilterValues(Column(column).ModelColumn);
}

// ---------------------------------------------------------------- summaries

void TGridView::SetFooterSummaries(const std::vector<TGridSummaryItem>& items) {
  footerItems_ = items;
  SyncController();
  ApplyOptions();
}

void TGridView::SetGroupSummaries(const std::vector<TGridSummaryItem>& items) {
  groupItems_ = items;
  SyncController();
}

QString TGridView::FooterText(int column) const {
  QStringList texts;
  const auto& values = controller_.FooterValues();
  // Values and items are matched by index, and the shorter list ends the loop. Two summaries on
  // one column, such as 120 and 4, appear as "120 4".
  for (size_t i = 0; i < footerItems_.size() && i < values.size(); ++i) {
    if (FindColumn(footerItems_[i].FieldName) == column) texts << FormatValue(values[i], footerItems_[i].Format);
  }
  return texts.join(' ');
}

// Builds the text of a group row, for example "City : Paris (3, 120)". Without a matching column
// caption only the group's value is shown, and without summaries the brackets are left out.
QString TGridView::GroupRowText(const TGridDataController::TGroup& group) const {
  QString caption;
  for (int c = 0; c < ColumnCount(); ++c) {
    if (Column(c).ModelColumn == group.Column) caption = Column(c).Caption;
  }
  QString text = caption.isEmpty() ? group.DisplayText : caption + " : " + group.DisplayText;
  QStringList summaries;
  for (size_t i = 0; i < groupItems_.size() && i < group.Summaries.size(); ++i) {
    // Items placed elsewhere are skipped, but i still counts them, which keeps each value beside
    // its own format.
    if (groupItems_[i].Position == TSummaryPosition::GroupRow)
      summaries << FormatValue(group.Summaries[i], groupItems_[i].Format);
  }
  if (!summaries.isEmpty()) text += " (" + summaries.join(", ") + ")";
  return text;
}

// ---------------------------------------------------------------- grid mode

void TGridView::SetGridModeProvider(IGridModeProvider* provider) { controller_.SetGridModeProvider(provider); }

void TGridView::SetGridMode(bool on) {
  if (on == GridMode()) return;
  if (on) {
    // GroupBy refuses to group in grid mode, so existing groups are dissolved on entering it. The
    // indexes are written directly rather than through Ungroup, so there is one sync and one
    // signal at the end. GroupedColumns returns its own list, which these writes do not disturb.
    for (int c : GroupedColumns()) {
      columns_[static_cast<size_t>(c)].GroupIndex = -1;
      columns_[static_cast<size_t>(c)].Visible = true;
    }
  }
  controller_.SetGridMode(on);
  SyncController();
  ApplyColumns();
  emit GroupingChanged();
}

bool TGridView::IncrementalSearch(const QString& text) {
  if (incSearchColumn_ < 0 || incSearchColumn_ >= ColumnCount() || Column(incSearchColumn_).ModelColumn < 0) return false;
  int focused = FocusedSourceRow();
  // The search works in the controller's positions, not source rows, so the focused row is
  // converted here and the hit is converted back below. With no focused row, or one without a
  // position, it starts at 0.
  int from = focused < 0 ? 0 : std::max(0, controller_.PositionOf(focused));
  int found = controller_.FindPrefix(Column(incSearchColumn_).ModelColumn, text, from);
  // A failed search leaves the focus where it was.
  if (found < 0) return false;
  SetFocusedSourceRow(controller_.SourceRow(found));
  return true;
}

void TGridView::contextMenuEvent(QContextMenuEvent* event) {
  QPoint global = event->globalPos();
  // Listeners connected directly run before the event is accepted; accepting it keeps it from
  // passing on to the parent widget.
  emit ContextMenuRequested(HitTest(global), global);
  event->accept();
}

int TGridView::RecordCount() const {
  // In grid mode the count comes from the provider; without one the controller's own count is
  // used.
  if (GridMode() && controller_.GridModeProvider()) return controller_.GridModeProvider()->RecordCount();
  return controller_.RecordCount();
}

}  // namespace platform::ui::grid
