// The grid's filter: conditions on source columns, kept as objects so that
// the data layer can translate them (to an engine filter or a WHERE clause)
// instead of parsing a text back. Conditions on one column are joined by OR
// (by AND for the columns in AllOfColumns), columns by AND. The filter box
// shows Text().
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {

enum class TFilterOperator {
  Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  Like, NotLike,            // "%" any run of characters, "_" one character; case ignored
  Between, NotBetween,      // Value .. Value2, both included
  IsBlank, IsNotBlank,
};

struct TFilterCondition {
  TFilterCondition() = default;
  TFilterCondition(int column, TFilterOperator op, QVariant value = {}, QVariant value2 = {}, QString displayText = {})
      : Column(column), Operator(op), Value(std::move(value)), Value2(std::move(value2)), DisplayText(std::move(displayText)) {}
  int Column = -1;
  TFilterOperator Operator = TFilterOperator::Equal;
  QVariant Value;
  QVariant Value2;
  QString DisplayText;  // how Value is shown in the filter text; Value's text when empty
  bool operator==(const TFilterCondition&) const = default;
};

class TGridFilter {
 public:
  std::vector<TFilterCondition> Conditions;
  // Columns whose conditions must all hold; any other column's conditions
  // are alternatives.
  std::vector<int> AllOfColumns;
  bool Active = true;

  bool IsEmpty() const { return Conditions.empty(); }
  // Filters when active and not empty.
  bool Filtering() const { return Active && !Conditions.empty(); }
  std::vector<TFilterCondition> ConditionsOf(int column) const;
  // Columns with conditions, in the order of their first condition.
  std::vector<int> Columns() const;
  // Replaces the conditions of one column (keeping its place in the order),
  // joined by AND with allOf, else by OR.
  void SetColumn(int column, const std::vector<TFilterCondition>& conditions, bool allOf = false);
  void ClearColumn(int column) { SetColumn(column, {}); }
  bool AllOf(int column) const;

  // "Estado es igual a 'Pendiente' Y (Prioridad es igual a 1 O Prioridad es igual a 2)";
  // the conditions of an all-of column are joined by "Y".
  QString Text(const std::function<QString(int column)>& caption) const;

  bool operator==(const TGridFilter&) const = default;
};

// A condition made ready to test cells of one column's values.
class TCompiledCondition {
 public:
  TCompiledCondition(const TFilterCondition& condition, const TColumnValues& values);
  bool Accepts(int row) const;

 private:
  int CompareWith(int row, bool second) const;
  const TColumnValues& values_;
  TFilterOperator operator_;
  bool valueBlank_ = false, value2Blank_ = false;
  bool numeric_ = true;  // condition values comparable as numbers with the column
  double number_ = 0, number2_ = 0;
  QString key_, key2_;
  std::vector<QString> pattern_;  // LIKE: pieces between "%"
  bool anchoredStart_ = true, anchoredEnd_ = true;
};

// The Spanish text of an operator ("es igual a").
const char* OperatorText(TFilterOperator op);

// Whether a text (folded) matches a LIKE pattern.
bool LikeMatches(const QString& foldedText, const QString& pattern);

}  // namespace platform::ui::grid
