// TGrid: the grid control. It holds levels, each a tab with one view; the
// tabs show on top when more than one level is visible. All views of a grid
// show one model, and only the active level's view is bound to it: picking
// another tab unbinds every view and binds the new one.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/grid/grid_view.h"

class QStackedWidget;
class QTabBar;

namespace platform::ui::grid {

class TGrid : public QWidget {
  Q_OBJECT

 public:
  explicit TGrid(QWidget* parent = nullptr);
  ~TGrid() override;

  // The grid takes the view over; returns the new level's index.
  int AddLevel(TGridView* view, const QString& caption);
  // A detail level under the level `parent`: its rows are those of
  // detailModel whose detail key fields equal the master record's master key
  // fields (names separated by ";", taken pairwise). The grid takes the
  // pattern view over (a table, banded or card view); every expanded master
  // record shows a clone of it. Returns the new level's index, -1 when the
  // view cannot be a detail view or the key lists differ in length.
  int AddSubLevel(int parent, TGridView* pattern, const QString& caption, QAbstractItemModel* detailModel,
                  const QString& masterKeyFields, const QString& detailKeyFields);
  int IndexOf(const TGridLevel& level) const;
  // Visible levels directly below a level.
  std::vector<TGridLevel*> VisibleSubLevels(const TGridLevel& level) const;
  // The detail of a master view's record: a clone of each visible sub-level
  // (tabs when more than one). The caller owns the widget.
  QWidget* CreateDetail(TGridView& master, int masterSourceRow);
  int LevelCount() const { return static_cast<int>(levels_.size()); }
  TGridLevel& Level(int index) const { return *levels_.at(static_cast<size_t>(index)); }
  void SetLevelCaption(int index, const QString& caption);
  void SetLevelVisible(int index, bool visible);

  TGridLevel* ActiveLevel() const;
  int ActiveLevelIndex() const { return active_; }
  TGridView* ActiveView() const;
  void SetActiveLevel(int index);
  // After a layout restore: the first level whose tag is 1 becomes active.
  void ActivateTaggedLevel();

  void SetModel(QAbstractItemModel* model);
  QAbstractItemModel* Model() const { return model_; }

  QTabBar& Tabs() const { return *tabs_; }
  // The frame around the views' scrolled areas; without it the grid lies
  // flat in its window.
  void SetFramed(bool framed);
  bool Framed() const { return framed_; }

 signals:
  // The active level changed (the new view is bound already).
  void ActiveLevelChanged(int index);

 private:
  void UpdateTabs();
  // Every view that shows the level's records: its own view and its clones.
  std::vector<TGridView*> ViewsOf(const TGridLevel& level) const;
  void CopySorting(const TGridView& from, TGridView& to);
  void SortingChangedIn(TGridView& view);
  std::vector<std::unique_ptr<TGridLevel>> levels_;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QAbstractItemModel* model_ = nullptr;
  int active_ = -1;
  bool updatingTabs_ = false;
  bool framed_ = true;
};

}  // namespace platform::ui::grid
