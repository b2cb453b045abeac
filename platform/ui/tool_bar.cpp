/*
 * Keeps a row of tool buttons in step with the actions of a widget. Qt reports added and removed
 * actions as events; the bar answers by creating or deleting a button and its place in a private
 * flow layout. That layout runs one routine both to measure the height for a width and to place
 * the buttons, so the two agree. The wrapping flag lives in the layout alone, and the bar reads
 * and changes it there.
 */
#include "platform/ui/tool_bar.h"

#include <QActionEvent>
#include <QLayout>
#include <QToolButton>
#include <vector>

namespace platform::ui {

namespace {

// Lays items left to right; when wrapping, an item that does not fit starts a
// new line; otherwise items past the right edge are hidden.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(1, 1, 1, 1);
    setSpacing(1);
  }
  // Frees the layout items but not the buttons, which are children of the bar. The loop ends when
  // takeAt(0) returns null on an empty list.
  ~TFlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  // A plain field: whoever changes it must also invalidate the layout, as SetWrapable does.
  bool wrapable = true;

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  // The index must lie between 0 and count(). The layout owns the new item, while addChildWidget
  // makes the button a child of the bar.
  void insertWidgetAt(int index, QWidget* widget) {
    addChildWidget(widget);
    items_.insert(items_.begin() + index, new QWidgetItem(widget));
    invalidate();
  }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
  }
  // Ownership of the item passes to the caller.
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return wrapable; }
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  // The size with all visible items on one line: three buttons 20 wide with spacing 1 ask for 63,
  // plus 2 for the margins.
  QSize sizeHint() const override {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      width += item->sizeHint().width() + spacing();
      height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
  }
  // Room for the largest single item, so a bar may shrink until it has one button a line.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }

 private:
  // Returns the height used, margins included, and moves items only when place is set. Two lines
  // of buttons 22 high need 1 + 22 + 1 + 22 + 1 = 47.
  int Arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      // QRect::right() is the last pixel inside, hence the + 1 below. With a left edge at 1,
      // buttons 20 wide start at 1, 22 and 43, and the third ends at 63: it fits an area 62 wide
      // and wraps at 61. The first item of a line never wraps, even when wider than the bar.
      const QSize hint = item->sizeHint();
      // Unwrapped, a button past the right edge is laid out there and clipped.
      if (wrapable && x > area.x() && x + hint.width() > area.right() + 1) {
        x = area.x();
        y += lineHeight + spacing();
        lineHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + spacing();
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
  }

  std::vector<QLayoutItem*> items_;
};

// The cast is unchecked and relies on the layout the constructor installs; the bar must not be
// given another one.
TFlowLayout* Flow(const QWidget* bar) { return static_cast<TFlowLayout*>(bar->layout()); }

}  // namespace

TToolBar::TToolBar(QWidget* parent) : QWidget(parent) {
  new TFlowLayout(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

bool TToolBar::Wrapable() const { return Flow(this)->wrapable; }

// Changing the flag alone would leave old sizes in use: invalidate() drops those of the layout,
// and updateGeometry() tells the parent layout to ask again.
void TToolBar::SetWrapable(bool wrapable) {
  if (wrapable == Wrapable()) return;
  Flow(this)->wrapable = wrapable;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wrapable);
  setSizePolicy(policy);
  Flow(this)->invalidate();
  updateGeometry();
}

// A button is tied to its action only through its default action, so that must not be changed on a
// button of the bar.
QToolButton* TToolBar::ButtonOf(QAction* action) const {
  for (QToolButton* button : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (button->defaultAction() == action) return button;
  }
  return nullptr;
}

void TToolBar::actionEvent(QActionEvent* event) {
  QAction* action = event->action();
  switch (event->type()) {
    case QEvent::ActionAdded: {
      auto* button = new QToolButton(this);
      button->setDefaultAction(action);
      button->setAutoRaise(true);
      // Without a following action, or when that action has no button here, the new button goes at
      // the end.
      QToolButton* next = event->before() ? ButtonOf(event->before()) : nullptr;
      const int at = next ? Flow(this)->indexOf(next) : -1;
      Flow(this)->insertWidgetAt(at >= 0 ? at : Flow(this)->count(), button);
      break;
    }
    case QEvent::ActionRemoved:
      if (QToolButton* button = ButtonOf(action)) {
        // removeWidget frees only the layout item, so the button is deleted separately; the action
        // itself is left alone.
        Flow(this)->removeWidget(button);
        delete button;
      }
      break;
    default: break;
  }
  QWidget::actionEvent(event);
}

}  // namespace platform::ui
