// TDBNavigator: the row of buttons that moves through a data source and
// edits its records (first, prior, next, last, insert, delete, edit, post,
// cancel, refresh). Buttons are enabled by NavigatorButtonEnabled from the
// data set's state; their hints can be replaced (SetHints), in button order.
#pragma once

#include <array>
#include <functional>

#include <QStringList>
#include <QWidget>

#include "platform/dataset/data_source.h"

class QToolButton;

namespace platform::ui {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigatorButtons = 10;

// What the buttons depend on.
struct TNavigatorFacts {
  bool Active = false;     // the source's data set is open
  bool Editing = false;    // edit or insert
  bool Bof = false;
  bool Eof = false;
  bool CanModify = false;  // data set may change and the navigator is not read-only
};
bool NavigatorButtonEnabled(TNavigateBtn button, const TNavigatorFacts& facts);

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  // One hint per button, in button order; buttons past the list keep theirs.
  void SetHints(const QStringList& hints);
  QStringList Hints() const;
  // Asked before a delete; none: delete without asking.
  std::function<bool()> ConfirmDelete;
  // Runs a button's action as a click does.
  void BtnClick(TNavigateBtn button);

 private:
  class TNavigatorLink;
  void UpdateButtons();

  std::unique_ptr<TNavigatorLink> linkOwner_;
  TNavigatorLink& link_;
  std::array<QToolButton*, kNavigatorButtons> buttons_{};
};

}  // namespace platform::ui
