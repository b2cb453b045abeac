// TToolBar: a bar of tool buttons, one per action added to it, that can
// wrap its buttons onto further lines when its width runs short (Wrapable);
// unwrapped, the buttons that do not fit are cut off at its right edge. Its
// height follows the lines it needs.
#pragma once

#include <QWidget>

class QToolButton;

namespace platform::ui {

class TToolBar : public QWidget {
  Q_OBJECT

 public:
  explicit TToolBar(QWidget* parent = nullptr);
  bool Wrapable() const;
  void SetWrapable(bool wrapable);
  // The button of an added action (null for another action).
  QToolButton* ButtonOf(QAction* action) const;

 protected:
  void actionEvent(QActionEvent* event) override;
};

}  // namespace platform::ui
