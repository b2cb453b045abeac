/*
 * Keeps a row of buttons in step with a data set and runs their actions on it. Notifications reach
 * TNavigatorLink, which has UpdateButtons gather the facts afresh and ask NavigatorButtonEnabled
 * about each button. A click goes through BtnClick to the data set, whose own notifications then
 * bring the buttons up to date.
 */
#include "platform/ui/db_navigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace platform::ui {

bool NavigatorButtonEnabled(TNavigateBtn button, const TNavigatorFacts& f) {
  if (!f.Active) return false;
  switch (button) {
    case nbFirst:
    case nbPrior: return !f.Bof;
    case nbNext:
    case nbLast: return !f.Eof;
    case nbInsert: return f.CanModify;
    // Bof and Eof together mean there is no record to delete. In such an empty data set the four
    // moves are disabled too, while Insert stays enabled if the data set can be modified.
    case nbDelete: return f.CanModify && !(f.Bof && f.Eof);
    case nbEdit: return f.CanModify && !f.Editing;
    case nbPost:
    case nbCancel: return f.Editing;
    case nbRefresh: return true;
  }
  return false;
}

// Holds a plain reference to the navigator, which owns it and so must outlive it.
class TDBNavigator::TNavigatorLink : public dataset::TDataLink {
 public:
  explicit TNavigatorLink(TDBNavigator& navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void DataSetScrolled() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

// link_ refers to the object linkOwner_ holds, so linkOwner_ must stay declared before link_ in
// the class: members are initialised in declaration order.
TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), linkOwner_(std::make_unique<TNavigatorLink>(*this)), link_(*linkOwner_) {
  // The three tables and TNavigateBtn share one order, as the loop index serves as both table
  // index and button. A new button needs its entry at the same place in each, and
  // kNavigatorButtons raised.
  static const char* const names[kNavigatorButtons] = {"First", "Prior", "Next", "Last", "Insert",
                                                       "Delete", "Edit", "Post", "Cancel", "Refresh"};
  static const char* const hints[kNavigatorButtons] = {"First record", "Prior record", "Next record",
                                                       "Last record",  "Insert record", "Delete record",
                                                       "Edit record",  "Post edit",    "Cancel edit",
                                                       "Refresh data"};
  static const char* const captions[kNavigatorButtons] = {"|<", "<", ">", ">|", "+", "-", "^", "✓", "✗", "⟳"};
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kNavigatorButtons; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString("Btn") + names[i]);
    button->setText(QString::fromUtf8(captions[i]));
    button->setToolTip(hints[i]);
    connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
    layout->addWidget(button);
    buttons_[static_cast<size_t>(i)] = button;
  }
  UpdateButtons();
}

// Defined here, where TNavigatorLink is a complete type, as the unique_ptr needs that to delete
// it.
TDBNavigator::~TDBNavigator() = default;

dataset::TDataSource* TDBNavigator::DataSource() const { return link_.DataSource(); }

void TDBNavigator::SetDataSource(dataset::TDataSource* source) {
  link_.SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetHints(const QStringList& hints) {
  for (int i = 0; i < kNavigatorButtons && i < hints.size(); ++i) buttons_[static_cast<size_t>(i)]->setToolTip(hints[i]);
}

QStringList TDBNavigator::Hints() const {
  QStringList hints;
  for (QToolButton* button : buttons_) hints << button->toolTip();
  return hints;
}

void TDBNavigator::UpdateButtons() {
  TNavigatorFacts facts;
  dataset::TDataSet* data = link_.DataSet();
  facts.Active = link_.Active() && data;
  // The data set is asked only while it is open. Otherwise the facts keep their false defaults and
  // every button is disabled.
  if (facts.Active) {
    facts.Editing = link_.Editing();
    facts.Bof = data->Bof();
    facts.Eof = data->Eof();
    facts.CanModify = !link_.ReadOnly() && data->CanModify();
  }
  for (int i = 0; i < kNavigatorButtons; ++i) {
    buttons_[static_cast<size_t>(i)]->setEnabled(NavigatorButtonEnabled(static_cast<TNavigateBtn>(i), facts));
  }
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  dataset::TDataSet* data = link_.DataSet();
  // This is public and can be called without a click, so it checks for an open data set itself. It
  // does not look at whether the button is enabled.
  if (!data || !link_.Active()) return;
  switch (button) {
    case nbFirst: data->First(); break;
    case nbPrior: data->Prior(); break;
    case nbNext: data->Next(); break;
    case nbLast: data->Last(); break;
    case nbInsert: data->Insert(); break;
    case nbDelete:
      if (!ConfirmDelete || ConfirmDelete()) data->Delete();
      break;
    case nbEdit: data->Edit(); break;
    case nbPost: data->Post(); break;
    case nbCancel: data->Cancel(); break;
    case nbRefresh: data->Refresh(); break;
  }
}

}  // namespace platform::ui
