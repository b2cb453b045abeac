/*
 * Holds a set of levels, each with its view, and shows the top ones as tabs over one shared model
 * that is attached to the active view alone. A sub level's view is a hidden pattern: for each
 * master record opened, CreateDetail clones it and attaches a model filtered to that record's
 * keys. Clones register with their level and leave it when destroyed, so changes to levels and
 * sorting can reach all of them. A level's index in levels_ identifies it in the tabs and in the
 * calls that take an index.
 */
#include "platform/ui/grid/grid_control.h"

#include <QAbstractScrollArea>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {
namespace {

// The detail rows of one master record: those whose key columns hold the
// master's values.
class TDetailRows : public QSortFilterProxyModel {
 public:
  // keyColumns and values run in parallel: entry k of one is compared with entry k of the other,
  // and all pairs must match.
  TDetailRows(QAbstractItemModel* source, std::vector<int> keyColumns, QVariantList values, QObject* parent)
      : QSortFilterProxyModel(parent), keyColumns_(std::move(keyColumns)), values_(std::move(values)) {
    setSourceModel(source);
  }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
    for (size_t k = 0; k < keyColumns_.size(); ++k) {
      // A key field the detail model lacks leaves the detail empty, instead of letting every row
      // through.
      if (keyColumns_[k] < 0) return false;
      QVariant value = CellValue(sourceModel()->index(sourceRow, keyColumns_[k], sourceParent));
      // A null key matches nothing, not even another null, so a master record without a key value
      // has no detail rows.
      if (value.isNull() || values_[static_cast<qsizetype>(k)].isNull() || value != values_[static_cast<qsizetype>(k)])
        return false;
    }
    return true;
  }

 private:
  std::vector<int> keyColumns_;
  QVariantList values_;
};

// A chart yields null; AddSubLevel refuses charts as patterns, so CreateDetail can use the result
// directly.
TGridView* NewView(TGridView::TKind kind) {
  switch (kind) {
    case TGridView::TKind::Table: return new TGridTableView;
    case TGridView::TKind::Banded: return new TGridBandedView;
    case TGridView::TKind::Card: return new TGridCardView;
    default: return nullptr;
  }
}

// Splits a list such as "Id; Line;" into Id and Line. Blank parts are dropped and the order is
// kept, because master and detail keys are paired by position.
QStringList KeyNames(const QString& text) {
  QStringList names;
  for (const QString& name : text.split(';', Qt::SkipEmptyParts)) {
    if (!name.trimmed().isEmpty()) names << name.trimmed();
  }
  return names;
}

}  // namespace

TGrid::TGrid(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tabs_ = new QTabBar(this);
  tabs_->setDrawBase(true);
  tabs_->setExpanding(false);
  stack_ = new QStackedWidget(this);
  layout->addWidget(tabs_);
  layout->addWidget(stack_, 1);
  tabs_->hide();
  // Tabs carry the level's index as data, since hidden and sub levels have no tab and the
  // positions can differ. Changes made while UpdateTabs rebuilds the bar are ignored.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
    if (updatingTabs_ || tab < 0) return;
    SetActiveLevel(tabs_->tabData(tab).toInt());
  });
}

// The views go while the levels still exist: a clone destroyed along with them still removes
// itself from its level's Clones.
TGrid::~TGrid() {
  for (auto& level : levels_) delete level->View;
}

// Returns the new level's index, or -1 if the parent doesn't exist, the pattern is missing or a
// chart, or the key lists are empty or differ in length. From then on the grid deletes the
// pattern; after -1 it remains the caller's.
int TGrid::AddSubLevel(int parent, TGridView* pattern, const QString& caption, QAbstractItemModel* detailModel,
                       const QString& masterKeyFields, const QString& detailKeyFields) {
  QStringList masterKeys = KeyNames(masterKeyFields), detailKeys = KeyNames(detailKeyFields);
  if (parent < 0 || parent >= LevelCount() || !pattern || pattern->Kind() == TGridView::TKind::Chart ||
      masterKeys.size() != detailKeys.size() || masterKeys.isEmpty())
    return -1;
  auto level = std::make_unique<TGridLevel>();
  level->Caption = caption;
  level->View = pattern;
  level->Grid = this;
  level->Parent = levels_[static_cast<size_t>(parent)].get();
  level->DetailModel = detailModel;
  level->MasterKeyFields = masterKeys;
  level->DetailKeyFields = detailKeys;
  pattern->level_ = level.get();
  pattern->SetModel(nullptr);
  pattern->setParent(this);
  pattern->hide();  // only its clones show
  TGridLevel* added = level.get();
  levels_.push_back(std::move(level));
  connect(pattern, &TGridView::SortingChanged, this, [this, pattern] { SortingChangedIn(*pattern); });
  // Master records may be open in the parent's own view and in its clones, so each is told.
  for (TGridView* master : ViewsOf(*added->Parent)) master->DetailLevelsChanged();
  return LevelCount() - 1;
}

int TGrid::IndexOf(const TGridLevel& level) const {
  for (int i = 0; i < LevelCount(); ++i) {
    if (levels_[static_cast<size_t>(i)].get() == &level) return i;
  }
  return -1;
}

std::vector<TGridLevel*> TGrid::VisibleSubLevels(const TGridLevel& level) const {
  std::vector<TGridLevel*> found;
  for (const auto& sub : levels_) {
    if (sub->Parent == &level && sub->Visible) found.push_back(sub.get());
  }
  return found;
}

std::vector<TGridView*> TGrid::ViewsOf(const TGridLevel& level) const {
  std::vector<TGridView*> views{level.View};
  views.insert(views.end(), level.Clones.begin(), level.Clones.end());
  return views;
}

// Builds the panel under one master record, with a page per visible sub level. The widget has no
// parent yet, so the caller takes it over. Null means that there is no level, model or visible sub
// level to show.
QWidget* TGrid::CreateDetail(TGridView& master, int masterSourceRow) {
  TGridLevel* masterLevel = master.Level();
  QAbstractItemModel* masterModel = master.Model();
  if (!masterLevel || !masterModel) return nullptr;
  std::vector<TGridLevel*> subs = VisibleSubLevels(*masterLevel);
  if (subs.empty()) return nullptr;
  auto* detail = new QWidget;
  auto* layout = new QVBoxLayout(detail);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  auto* tabs = new QTabBar(detail);
  tabs->setExpanding(false);
  tabs->setDrawBase(true);
  auto* stack = new QStackedWidget(detail);
  layout->addWidget(tabs);
  layout->addWidget(stack, 1);
  int height = 0;
  for (TGridLevel* sub : subs) {
    TGridView& pattern = *sub->View;
    TGridView* clone = NewView(pattern.Kind());
    for (int c = 0; c < pattern.ColumnCount(); ++c) {
      const TGridColumn& column = pattern.Column(c);
      // Columns are added in the pattern's order to a view that has none, so c means the same
      // column in both.
      clone->AddColumn(column.FieldName, column.Caption);
      clone->UpdateColumn(c, [&](TGridColumn& copy) {
        copy.Hint = column.Hint;
        copy.HeaderAlignment = column.HeaderAlignment;
        copy.Sorting = column.Sorting;
        copy.Grouping = column.Grouping;
        copy.Filtering = column.Filtering;
        copy.Moving = column.Moving;
      });
    }
    if (pattern.Kind() == TGridView::TKind::Banded) {
      auto& from = static_cast<TGridBandedView&>(pattern);
      auto& to = static_cast<TGridBandedView&>(*clone);
      for (int b = 0; b < from.BandCount(); ++b) to.AddBand(from.Band(b).Caption);
    }
    clone->OnCellStyle = pattern.OnCellStyle;
    clone->SetIncSearchColumn(pattern.IncSearchColumn());
    clone->ApplyLayoutText(pattern.LayoutText());
    clone->level_ = sub;
    clone->pattern_ = &pattern;
    // The master record's key values pick the detail rows.
    QVariantList values;
    std::vector<int> keyColumns;
    for (qsizetype k = 0; k < sub->MasterKeyFields.size(); ++k) {
      int masterColumn = ModelColumnOfField(*masterModel, sub->MasterKeyFields[k]);
      // An unknown master field gives an invalid value, which counts as null, so the filter
      // accepts no rows.
      values << (masterColumn < 0 ? QVariant() : CellValue(masterModel->index(masterSourceRow, masterColumn)));
      keyColumns.push_back(sub->DetailModel ? ModelColumnOfField(*sub->DetailModel, sub->DetailKeyFields[k]) : -1);
    }
    clone->masterValues_ = values;
    // The filter model is a child of the clone and is destroyed with it.
    if (sub->DetailModel) clone->SetModel(new TDetailRows(sub->DetailModel, keyColumns, values, clone));
    sub->Clones.push_back(clone);
    connect(clone, &QObject::destroyed, this, [sub](QObject* gone) {
      sub->Clones.erase(std::remove_if(sub->Clones.begin(), sub->Clones.end(),
                                       [gone](TGridView* v) { return static_cast<QObject*>(v) == gone; }),
                        sub->Clones.end());
    });
    // Connected once the layout has been applied, so setting up the clone doesn't start a round of
    // sort copying.
    connect(clone, &TGridView::SortingChanged, this, [this, clone] { SortingChangedIn(*clone); });
    clone->DetailLevelsChanged();
    stack->addWidget(clone);
    int tab = tabs->addTab(sub->Caption);
    tabs->setTabData(tab, stack->count() - 1);
    // Room for the header and up to ten records (cards: one row of cards).
    const int line = clone->fontMetrics().height() + 6;
    // Three records with lines of 20 pixels need (3 + 2) * 20 = 100, plus 32 for a group box and
    // 20 for a footer. An empty detail is given the room of one record.
    int wanted = pattern.Kind() == TGridView::TKind::Card
                     ? 10 * line
                     : (std::clamp(clone->RecordCount(), 1, 10) + 2) * line + (pattern.Options().GroupByBox ? 32 : 0) +
                           (pattern.Options().Footer ? line : 0);
    // The tallest page decides, so the panel keeps its height when the tab changes.
    height = std::max(height, wanted);
  }
  tabs->setVisible(subs.size() > 1);
  connect(tabs, &QTabBar::currentChanged, stack, [stack, tabs](int tab) {
    if (tab >= 0) stack->setCurrentIndex(tabs->tabData(tab).toInt());
  });
  detail->setFixedHeight(height + (subs.size() > 1 ? tabs->sizeHint().height() : 0) + 4);
  return detail;
}

// Sort orders are compared and copied by field name, because column indexes belong to one view.
// Equal orders return early, without clearing and sorting again; fields the target lacks are
// skipped.
void TGrid::CopySorting(const TGridView& from, TGridView& to) {
  std::vector<std::pair<QString, Qt::SortOrder>> wanted;
  for (int c : from.SortedColumns()) wanted.emplace_back(from.Column(c).FieldName, from.Column(c).SortOrder);
  std::vector<std::pair<QString, Qt::SortOrder>> now;
  for (int c : to.SortedColumns()) now.emplace_back(to.Column(c).FieldName, to.Column(c).SortOrder);
  if (now == wanted) return;
  to.ClearSorting();
  for (const auto& [field, order] : wanted) {
    int column = to.FindColumn(field);
    if (column >= 0) to.SortBy(column, order, true);
  }
}

void TGrid::SortingChangedIn(TGridView& view) {
  TGridLevel* level = view.Level();
  if (!level || !level->Parent || level->SyncingSort) return;
  // A clone's order goes to the pattern, and the pattern's to every clone.
  level->SyncingSort = true;
  TGridView& pattern = *level->View;
  if (&view != &pattern) CopySorting(view, pattern);
  for (TGridView* clone : level->Clones) {
    if (clone != &view) CopySorting(pattern, *clone);
  }
  level->SyncingSort = false;
}

// The grid takes over the view. The first level added becomes active at once and gets the model;
// later ones wait without a model until they are activated.
int TGrid::AddLevel(TGridView* view, const QString& caption) {
  auto level = std::make_unique<TGridLevel>();
  level->Caption = caption;
  level->View = view;
  level->Grid = this;
  view->level_ = level.get();
  view->SetModel(nullptr);
  stack_->addWidget(view);
  levels_.push_back(std::move(level));
  if (!framed_) SetFramed(false);
  if (active_ < 0) SetActiveLevel(0);
  UpdateTabs();
  return LevelCount() - 1;
}

void TGrid::SetFramed(bool framed) {
  framed_ = framed;
  for (const auto& level : levels_) {
    if (!level->View) continue;
    for (QAbstractScrollArea* area : level->View->findChildren<QAbstractScrollArea*>(Qt::FindDirectChildrenOnly))
      area->setFrameShape(framed ? QFrame::StyledPanel : QFrame::NoFrame);
  }
}

void TGrid::SetLevelCaption(int index, const QString& caption) {
  Level(index).Caption = caption;
  UpdateTabs();
}

void TGrid::SetLevelVisible(int index, bool visible) {
  TGridLevel& level = Level(index);
  if (level.Visible == visible) return;
  level.Visible = visible;
  if (level.Parent) {
    for (TGridView* master : ViewsOf(*level.Parent)) master->DetailLevelsChanged();
  }
  UpdateTabs();
}

TGridLevel* TGrid::ActiveLevel() const { return active_ < 0 ? nullptr : levels_[static_cast<size_t>(active_)].get(); }

TGridView* TGrid::ActiveView() const { return active_ < 0 ? nullptr : ActiveLevel()->View; }

// Ignores an unknown index, the level already active and sub levels. The model is taken from all
// top views before the new one gets it, so no two of them hold it together. The signal comes last,
// when view and tabs already agree.
void TGrid::SetActiveLevel(int index) {
  if (index < 0 || index >= LevelCount() || index == active_ || Level(index).Parent) return;
  for (auto& level : levels_) {
    if (!level->Parent) level->View->SetModel(nullptr);
  }
  active_ = index;
  TGridView* view = ActiveView();
  view->SetModel(model_);
  stack_->setCurrentWidget(view);
  UpdateTabs();
  emit ActiveLevelChanged(index);
}

// The first top level tagged 1 wins; if there is none, the active level stays.
void TGrid::ActivateTaggedLevel() {
  for (int i = 0; i < LevelCount(); ++i) {
    if (Level(i).Tag == 1 && !Level(i).Parent) {
      SetActiveLevel(i);
      return;
    }
  }
}

void TGrid::SetModel(QAbstractItemModel* model) {
  // Kept even while no level is active, because SetActiveLevel hands it to the view it activates.
  model_ = model;
  if (TGridView* view = ActiveView()) view->SetModel(model);
}

void TGrid::UpdateTabs() {
  // Removing and adding tabs moves the bar's current tab and emits currentChanged; without the
  // flag, a rebuild would switch levels.
  updatingTabs_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  int visible = 0;
  for (int i = 0; i < LevelCount(); ++i) {
    if (!Level(i).Visible || Level(i).Parent) continue;
    int tab = tabs_->addTab(Level(i).Caption);
    tabs_->setTabData(tab, i);
    if (i == active_) tabs_->setCurrentIndex(tab);
    ++visible;
  }
  tabs_->setVisible(visible > 1);
  updatingTabs_ = false;
}

}  // namespace platform::ui::grid
