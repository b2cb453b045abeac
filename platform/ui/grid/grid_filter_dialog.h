// The custom filter of one column ("Filtro personalizado", opened from the
// "(Personalizado...)" entry of the column's value list): one or two
// conditions joined by "Y" or "O". TCustomFilter holds the dialog's state
// and turns it into filter conditions without widgets; TCustomFilterDialog
// only shows and edits it.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/grid/grid_filter.h"
#include "platform/ui/grid/grid_filter_values.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QTimer;

namespace platform::ui::grid {

// Reads a typed value as a column's values are read: a display text of the
// column's value list gives its stored value, a pattern of "es como"/"no es
// como" stays text, numbers use the process's decimal separator and dates
// its short date format (the list's first value tells the column's type).
// False when the text is empty or cannot be read.
bool ReadFilterValue(const QString& typed, TFilterOperator op, const TFilterValueList& values, QVariant& value,
                     QString& display);
bool ReadFilterValue(const QString& typed, TFilterOperator op, const std::vector<std::pair<QVariant, QString>>& values,
                     QVariant& value, QString& display);

class TCustomFilter {
 public:
  struct TRow {
    int Operator = -1;  // index in Operators(); -1: no condition
    QString Value;      // as typed, or a display text of the value list
  };

  // The column's caption, its value list (read on demand) and its
  // conditions now; more than two conditions keep the first two.
  TCustomFilter(QString caption, std::unique_ptr<TFilterValueList> values, const std::vector<TFilterCondition>& current,
                bool allOf);
  // The same over a list of (stored value, display text).
  TCustomFilter(QString caption, std::vector<std::pair<QVariant, QString>> values,
                const std::vector<TFilterCondition>& current, bool allOf);

  // The operators the dialog offers, in its order.
  static const std::vector<TFilterOperator>& Operators();
  static bool NeedsValue(TFilterOperator op) { return op != TFilterOperator::IsBlank && op != TFilterOperator::IsNotBlank; }

  const QString& Caption() const { return caption_; }
  TFilterValueList& Values() const { return *values_; }

  TRow Rows[2];
  bool And = true;  // "Y"; false: "O"

  // The conditions of the rows that have an operator (for `column`). A
  // value is a display text of the value list (its stored value is used),
  // a pattern for "es como"/"no es como", or read as the column's values are
  // (numbers with the process's decimal separator, dates in its short date
  // format); false with "Valor no válido" when a value cannot be read.
  bool Result(int column, std::vector<TFilterCondition>& conditions, QString& error) const;

 private:
  QString caption_;
  std::unique_ptr<TFilterValueList> values_;
};

class TCustomFilterDialog : public QDialog {
  Q_OBJECT

 public:
  TCustomFilterDialog(TCustomFilter& filter, int column, QWidget* parent = nullptr);
  // Accepted: the conditions and their join.
  const std::vector<TFilterCondition>& Conditions() const { return conditions_; }

  QComboBox* OperatorBox(int row) const { return operators_[row]; }
  QComboBox* ValueBox(int row) const { return values_[row]; }
  QRadioButton* AndButton() const { return and_; }
  QRadioButton* OrButton() const { return or_; }
  QLabel* ErrorLabel() const { return error_; }

  void accept() override;

 private:
  // Reads the value list a slice at a time; the boxes list what matches
  // their text.
  void ReadSlice();
  void FillValues(int row);
  QTimer* reader_ = nullptr;
  TCustomFilter& filter_;
  int column_;
  QComboBox* operators_[2] = {};
  QComboBox* values_[2] = {};
  QRadioButton* and_ = nullptr;
  QRadioButton* or_ = nullptr;
  QLabel* error_ = nullptr;
  std::vector<TFilterCondition> conditions_;
};

}  // namespace platform::ui::grid
