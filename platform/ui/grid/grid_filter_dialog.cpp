/*
 * Edits one or two conditions on a column and turns the typed texts into typed filter values. The
 * filter object holds the state as operator indexes and raw texts; the dialog copies that into its
 * boxes when built and writes it back in accept(), where Result() converts each row through
 * ReadFilterValue(). Both work on the same value list, which the dialog reads in timer slices and
 * Result() reads to its end before looking anything up. The dialog keeps a reference to the
 * filter, so the filter must outlive it.
 */
#include "platform/ui/grid/grid_filter_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/os/format_settings.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_texts.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {
namespace {

// A QTime is not a date here, so a column of times goes on to the number and text branches of
// ReadFilterValue().
bool IsDate(const QVariant& value) {
  return value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime;
}

}  // namespace

TCustomFilter::TCustomFilter(QString caption, std::vector<std::pair<QVariant, QString>> values,
                             const std::vector<TFilterCondition>& current, bool allOf)
    : TCustomFilter(std::move(caption), std::make_unique<TFilterValueList>(std::move(values)), current, allOf) {}

TCustomFilter::TCustomFilter(QString caption, std::unique_ptr<TFilterValueList> values,
                             const std::vector<TFilterCondition>& current, bool allOf)
    : caption_(std::move(caption)), values_(std::move(values)) {
  const auto& operators = Operators();
  int row = 0;
  for (const auto& condition : current) {
    auto found = std::find(operators.begin(), operators.end(), condition.Operator);
    // A condition whose operator is not offered is skipped without using up a row: if the first of
    // three is unknown, the second and third fill the two rows.
    if (found == operators.end() || row == 2) continue;
    Rows[row].Operator = static_cast<int>(found - operators.begin());
    // The display text is preferred because Lookup() later finds the stored value by it; the
    // formatted value stands in when the condition carries none.
    if (NeedsValue(condition.Operator))
      Rows[row].Value = condition.DisplayText.isEmpty() ? FormatValue(condition.Value, {}) : condition.DisplayText;
    ++row;
  }
  // With fewer than two conditions the join has nothing to join, so it falls back to "Y". The
  // count is of the conditions passed in, skipped ones included.
  And = current.size() < 2 || allOf;
}

// Positions in this list are what TRow::Operator stores, and the dialog's operator boxes show them
// shifted by one, so the three must stay in step.
const std::vector<TFilterOperator>& TCustomFilter::Operators() {
  static const std::vector<TFilterOperator> operators = {
      TFilterOperator::Equal,   TFilterOperator::NotEqual,     TFilterOperator::Less,
      TFilterOperator::LessEqual, TFilterOperator::Greater,    TFilterOperator::GreaterEqual,
      TFilterOperator::Like,    TFilterOperator::NotLike,      TFilterOperator::IsBlank,
      TFilterOperator::IsNotBlank,
  };
  return operators;
}

bool ReadFilterValue(const QString& typed, TFilterOperator op, const std::vector<std::pair<QVariant, QString>>& values,
                     QVariant& value, QString& display) {
  return ReadFilterValue(typed, op, TFilterValueList(values), value, display);
}

bool ReadFilterValue(const QString& typed, TFilterOperator op, const TFilterValueList& values, QVariant& value,
                     QString& display) {
  const QString text = typed.trimmed();
  if (text.isEmpty()) return false;
  // The list is asked first whatever the operator, so a text equal to a listed one yields the
  // stored value with its own type.
  if (values.Lookup(text, value, display)) return true;
  // A failed Lookup() may already have written to display, so it is emptied before the text is
  // read in another way.
  display.clear();
  const QVariant& sample = values.Sample();
  // Without a sample no value tells the column's type, so the text is kept as it is.
  if (op == TFilterOperator::Like || op == TFilterOperator::NotLike || !sample.isValid()) {
    value = text;
    return true;
  }
  const platform::os::TProcessFormatSettings& formats = platform::os::ProcessFormatSettings();
  if (IsDate(sample)) {
    const QString sep(QChar(formats.DateSeparator));
    const bool monthFirst = QString::fromStdString(formats.ShortDateFormat).startsWith(u'm', Qt::CaseInsensitive);
    // The short date format decides just the order of day and month; the year comes last with four
    // digits. With "/" and the day first, 5/3/2024 is 5 March.
    QDate date = QDate::fromString(text, monthFirst ? "M" + sep + "d" + sep + "yyyy" : "d" + sep + "M" + sep + "yyyy");
    if (!date.isValid()) return false;
    // The result is a QDate even when the column holds date-times.
    value = date;
    return true;
  }
  double ignored = 0;
  // A text sample is kept out, so a column of texts compares with text even if its sample looks
  // like a number.
  if (NumberOf(sample, ignored) && sample.typeId() != QMetaType::QString) {
    QString number = text;
    if (number.contains(u'.') && formats.DecimalSeparator != '.') return false;  // thousands are not read
    number.replace(QChar(formats.DecimalSeparator), u'.');
    bool ok = false;
    const double read = number.toDouble(&ok);
    if (!ok) return false;
    value = read;
    return true;
  }
  value = text;
  return true;
}

// All or nothing: one unreadable value empties the conditions and returns false. True with no
// conditions means that no row had an operator.
bool TCustomFilter::Result(int column, std::vector<TFilterCondition>& conditions, QString& error) const {
  conditions.clear();
  error.clear();
  // The type sample and the lookup index cover just the rows read so far, so the list must be
  // complete before any text is converted.
  values_->ReadAll();
  for (const TRow& row : Rows) {
    if (row.Operator < 0 || row.Operator >= static_cast<int>(Operators().size())) continue;
    const TFilterOperator op = Operators()[static_cast<size_t>(row.Operator)];
    TFilterCondition condition(column, op);
    if (NeedsValue(op) && !ReadFilterValue(row.Value, op, *values_, condition.Value, condition.DisplayText)) {
      error = textos::kValorNoValido;
      conditions.clear();
      return false;
    }
    conditions.push_back(std::move(condition));
  }
  return true;
}

// ---------------------------------------------------------------- dialog

TCustomFilterDialog::TCustomFilterDialog(TCustomFilter& filter, int column, QWidget* parent)
    : QDialog(parent), filter_(filter), column_(column) {
  setWindowTitle(textos::kFiltroPersonalizado);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(textos::kMostrarFilas, this));
  auto* caption = new QLabel(filter_.Caption(), this);
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  layout->addWidget(caption);
  error_ = new QLabel(this);
  error_->setStyleSheet("color: #b00000");
  error_->hide();
  auto* grid = new QGridLayout;
  for (int row = 0; row < 2; ++row) {
    operators_[row] = new QComboBox(this);
    // The blank first entry means "no condition", hence the shift by one: Operator -1 selects
    // entry 0.
    operators_[row]->addItem(QString());
    for (TFilterOperator op : TCustomFilter::Operators()) operators_[row]->addItem(OperatorText(op));
    operators_[row]->setCurrentIndex(filter_.Rows[row].Operator + 1);
    values_[row] = new QComboBox(this);
    values_[row]->setEditable(true);
    values_[row]->setMinimumWidth(180);
    values_[row]->setCurrentText(filter_.Rows[row].Value);
    // textEdited comes from the user's typing and not from setEditText(), so FillValues() does not
    // set itself off again.
    connect(values_[row]->lineEdit(), &QLineEdit::textEdited, this, [this, row] { FillValues(row); });
    auto follow = [this, row] {
      const int chosen = operators_[row]->currentIndex() - 1;
      values_[row]->setEnabled(chosen >= 0 && TCustomFilter::NeedsValue(TCustomFilter::Operators()[static_cast<size_t>(chosen)]));
    };
    connect(operators_[row], &QComboBox::currentIndexChanged, this, follow);
    // The current index was set before the connection existed, so the enabled state is worked out
    // once by hand.
    follow();
    connect(operators_[row], &QComboBox::currentIndexChanged, this, [this] { error_->hide(); });
    connect(values_[row], &QComboBox::currentTextChanged, this, [this] { error_->hide(); });
    // The conditions take grid rows 0 and 2, which leaves row 1 for the "Y"/"O" buttons.
    grid->addWidget(operators_[row], row * 2, 0);
    grid->addWidget(values_[row], row * 2, 1);
  }
  auto* joins = new QHBoxLayout;
  and_ = new QRadioButton(textos::kY, this);
  or_ = new QRadioButton(textos::kO, this);
  (filter_.And ? and_ : or_)->setChecked(true);
  joins->addSpacing(40);
  joins->addWidget(and_);
  joins->addWidget(or_);
  joins->addStretch();
  grid->addLayout(joins, 1, 0, 1, 2);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(QString("%1 _ %2").arg(textos::kUtilice, textos::kUnCaracter), this));
  layout->addWidget(new QLabel(QString("%1 % %2").arg(textos::kUtilice, textos::kSerieCaracteres), this));
  layout->addWidget(error_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(textos::kAceptar);
  buttons->button(QDialogButtonBox::Cancel)->setText(textos::kCancelar);
  // accept() is virtual, so the button reaches the override that converts the rows.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  reader_ = new QTimer(this);
  reader_->setInterval(0);
  connect(reader_, &QTimer::timeout, this, &TCustomFilterDialog::ReadSlice);
  // The first slice runs at once, so a short column is listed before the dialog shows. ReadSlice()
  // uses reader_, which must exist by now.
  ReadSlice();
}

void TCustomFilterDialog::ReadSlice() {
  QElapsedTimer clock;
  clock.start();
  TFilterValueList& values = filter_.Values();
  // The clock is looked at between batches of 512 rows, so a slice can pass 15 ms by the length of
  // one batch.
  while (!values.ReadMore(512) && clock.elapsed() < 15) {
  }
  if (!values.Complete()) {
    if (!reader_->isActive()) reader_->start();
    return;
  }
  reader_->stop();
  for (int row = 0; row < 2; ++row) FillValues(row);
}

void TCustomFilterDialog::FillValues(int row) {
  constexpr int kListed = 200;
  // Typing before the list is complete changes nothing here; ReadSlice() fills both boxes when it
  // ends.
  if (!filter_.Values().Complete()) return;
  QComboBox* box = values_[row];
  const QString text = box->currentText();
  const int cursor = box->lineEdit()->cursorPosition();
  // What was typed narrows the list, unless it is one of its values.
  QVariant ignored;
  QString shown;
  const bool listed = filter_.Values().Lookup(text, ignored, shown);
  // Clearing and refilling disturb the edit text, so text and cursor were saved above and are put
  // back below; blocked signals keep this from hiding the error label.
  QSignalBlocker block(box);
  box->clear();
  for (const auto& value : filter_.Values().Find(listed ? QString() : text, kListed)) box->addItem(value.second);
  box->setEditText(text);
  box->lineEdit()->setCursorPosition(cursor);
}

// The rows are stored in the filter before they are converted, so a refused value stays there as
// typed. Cancelling leaves the filter's rows and join as they were.
void TCustomFilterDialog::accept() {
  for (int row = 0; row < 2; ++row) {
    filter_.Rows[row].Operator = operators_[row]->currentIndex() - 1;
    filter_.Rows[row].Value = values_[row]->currentText();
  }
  filter_.And = and_->isChecked();
  QString error;
  if (!filter_.Result(column_, conditions_, error)) {
    error_->setText(error);
    error_->show();
    return;  // the dialog stays open
  }
  QDialog::accept();
}

}  // namespace platform::ui::grid
