/*
 * Builds a row of tool buttons and turns each click into an action on the view. The constructor
 * ties every button to its number, and Clicked reads that number as a TNavigatorButton to move the
 * focus, ask for a refresh, open the filter builder or handle the bookmark. After construction,
 * only the bookmark changes.
 */
#include "platform/ui/grid/grid_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/ui/grid/grid_view.h"

namespace platform::ui::grid {

TGridNavigator::TGridNavigator(TGridView& view) : QWidget(&view), view_(view) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(1);
  // The order must match TNavigatorButton, because the loop index is cast to that enum: picture 6
  // is Refresh.
  const char* pictures[kNavigatorButtons] = {"|◀", "◀◀", "◀", "▶", "▶▶", "▶|", "⟳", "★", "☆", "▼"};
  for (int b = 0; b < kNavigatorButtons; ++b) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromUtf8(pictures[b]));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    buttons_[static_cast<size_t>(b)] = button;
    connect(button, &QToolButton::clicked, this, [this, b] { Clicked(static_cast<TNavigatorButton>(b)); });
  }
  layout->addStretch(1);
}

void TGridNavigator::Clicked(TNavigatorButton button) {
  switch (button) {
    case TNavigatorButton::First: view_.MoveFocus(TGridView::TMove::First); break;
    case TNavigatorButton::PriorPage: view_.MoveFocus(TGridView::TMove::PriorPage); break;
    case TNavigatorButton::Prior: view_.MoveFocus(TGridView::TMove::Prior); break;
    case TNavigatorButton::Next: view_.MoveFocus(TGridView::TMove::Next); break;
    case TNavigatorButton::NextPage: view_.MoveFocus(TGridView::TMove::NextPage); break;
    case TNavigatorButton::Last: view_.MoveFocus(TGridView::TMove::Last); break;
    case TNavigatorButton::Refresh: emit view_.RefreshRequested(); break;
    // The mark is a source row, not a display position, so sorting the view does not change its
    // meaning.
    case TNavigatorButton::SaveBookmark: bookmark_ = view_.FocusedSourceRow(); break;
    case TNavigatorButton::GotoBookmark:
      // Until a record is marked, bookmark_ is -1 and the click does nothing.
      if (bookmark_ >= 0) view_.SetFocusedSourceRow(bookmark_);
      break;
    case TNavigatorButton::Filter:
      view_.ShowFilterBuilder();
      break;
  }
}

}  // namespace platform::ui::grid
