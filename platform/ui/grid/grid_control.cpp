#include "platform/ui/grid/grid_control.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace platform::ui::grid {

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
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
    if (updatingTabs_ || tab < 0) return;
    SetActiveLevel(tabs_->tabData(tab).toInt());
  });
}

TGrid::~TGrid() {
  for (auto& level : levels_) delete level->View;
}

int TGrid::AddLevel(TGridView* view, const QString& caption) {
  auto level = std::make_unique<TGridLevel>();
  level->Caption = caption;
  level->View = view;
  level->Grid = this;
  view->level_ = level.get();
  view->SetModel(nullptr);
  stack_->addWidget(view);
  levels_.push_back(std::move(level));
  if (active_ < 0) SetActiveLevel(0);
  UpdateTabs();
  return LevelCount() - 1;
}

void TGrid::SetLevelCaption(int index, const QString& caption) {
  Level(index).Caption = caption;
  UpdateTabs();
}

void TGrid::SetLevelVisible(int index, bool visible) {
  Level(index).Visible = visible;
  UpdateTabs();
}

TGridLevel* TGrid::ActiveLevel() const { return active_ < 0 ? nullptr : levels_[static_cast<size_t>(active_)].get(); }

TGridView* TGrid::ActiveView() const { return active_ < 0 ? nullptr : ActiveLevel()->View; }

void TGrid::SetActiveLevel(int index) {
  if (index < 0 || index >= LevelCount() || index == active_) return;
  for (auto& level : levels_) level->View->SetModel(nullptr);
  active_ = index;
  TGridView* view = ActiveView();
  view->SetModel(model_);
  stack_->setCurrentWidget(view);
  UpdateTabs();
  emit ActiveLevelChanged(index);
}

void TGrid::ActivateTaggedLevel() {
  for (int i = 0; i < LevelCount(); ++i) {
    if (Level(i).Tag == 1) {
      SetActiveLevel(i);
      return;
    }
  }
}

void TGrid::SetModel(QAbstractItemModel* model) {
  model_ = model;
  if (TGridView* view = ActiveView()) view->SetModel(model);
}

void TGrid::UpdateTabs() {
  updatingTabs_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  int visible = 0;
  for (int i = 0; i < LevelCount(); ++i) {
    if (!Level(i).Visible) continue;
    int tab = tabs_->addTab(Level(i).Caption);
    tabs_->setTabData(tab, i);
    if (i == active_) tabs_->setCurrentIndex(tab);
    ++visible;
  }
  tabs_->setVisible(visible > 1);
  updatingTabs_ = false;
}

}  // namespace platform::ui::grid
