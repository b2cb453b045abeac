// TGridNavigator: the record navigator under a view: first, prior page,
// prior, next, next page and last record, refresh, mark the record and go
// back to the mark, and the filter builder. Its owner sets the hints and
// hides what it does not want.
#pragma once

#include <QWidget>
#include <array>

class QToolButton;

namespace platform::ui::grid {

class TGridView;

enum class TNavigatorButton { First, PriorPage, Prior, Next, NextPage, Last, Refresh, SaveBookmark, GotoBookmark, Filter };
inline constexpr int kNavigatorButtons = 10;

class TGridNavigator : public QWidget {
 public:
  explicit TGridNavigator(TGridView& view);
  QToolButton& Button(TNavigatorButton button) const { return *buttons_[static_cast<size_t>(button)]; }
  // The record marked by SaveBookmark, -1 for none.
  int Bookmark() const { return bookmark_; }

 private:
  void Clicked(TNavigatorButton button);
  TGridView& view_;
  std::array<QToolButton*, kNavigatorButtons> buttons_{};
  int bookmark_ = -1;
};

}  // namespace platform::ui::grid
