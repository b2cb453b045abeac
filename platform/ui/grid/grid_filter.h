// The grid's filter: conditions on source columns, kept as objects so that
// the data layer can translate them (to an engine filter or a WHERE clause)
// instead of parsing a text back. It has two parts, joined by AND:
//  - the column filters (the value lists): conditions on one column are
//    joined by OR (by AND for the columns in AllOfColumns), columns by AND;
//  - Tree: what the filter builder made that is not one column's: groups of
//    conditions and groups joined by "Y", "O", "NO Y" or "NO O".
// AsTree() and FromTree() turn the whole filter into one tree and back; a
// tree that has the column filters' shape comes back as column filters.
// The filter box shows Text().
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

// How the items of a filter group are joined; the "No" joins negate the
// group's result. Numbers are stored in layouts.
enum class TFilterJoin { And = 0, Or = 1, NotAnd = 2, NotOr = 3 };

// A node of a filter tree: a condition, or a group of nodes.
struct TFilterNode {
  bool IsGroup = false;
  TFilterCondition Condition;               // a condition
  TFilterJoin Join = TFilterJoin::And;      // a group
  std::vector<TFilterNode> Items;           // a group

  static TFilterNode Group(TFilterJoin join, std::vector<TFilterNode> items = {});
  static TFilterNode Leaf(TFilterCondition condition);
  // A group holding no condition at any depth.
  bool IsEmpty() const;
  // The conditions' columns, at any depth.
  void CollectColumns(std::vector<int>& columns) const;
  bool operator==(const TFilterNode&) const = default;
};

class TGridFilter {
 public:
  std::vector<TFilterCondition> Conditions;
  // Columns whose conditions must all hold; any other column's conditions
  // are alternatives.
  std::vector<int> AllOfColumns;
  // The builder's groups; a group of And with no items when there are none.
  TFilterNode Tree = TFilterNode::Group(TFilterJoin::And);
  bool Active = true;

  bool IsEmpty() const { return Conditions.empty() && Tree.IsEmpty(); }
  // Filters when active and not empty.
  bool Filtering() const { return Active && !IsEmpty(); }
  // Whether a condition of either part tests the column.
  bool Involves(int column) const;
  std::vector<TFilterCondition> ConditionsOf(int column) const;
  // Columns with conditions, in the order of their first condition.
  std::vector<int> Columns() const;
  // Replaces the conditions of one column (keeping its place in the order),
  // joined by AND with allOf, else by OR; the column's conditions in Tree go
  // (groups left empty go with them).
  void SetColumn(int column, const std::vector<TFilterCondition>& conditions, bool allOf = false);
  void ClearColumn(int column) { SetColumn(column, {}); }
  bool AllOf(int column) const;

  // The whole filter as one tree: a group of And holding a node per
  // filtered column, then Tree (its items, when Tree joins by And).
  TFilterNode AsTree() const;
  // A filter from a tree: empty groups dropped, groups of one item that do
  // not negate replaced by the item; when the root joins by And, each root
  // item that tests one column not yet seen (a condition, or a group of
  // conditions on it joined by And or Or) becomes that column's filter and
  // the rest stays in Tree.
  static TGridFilter FromTree(const TFilterNode& root, bool active = true);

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

// The Spanish text of an operator ("es igual a") and of a join ("NO Y").
const char* OperatorText(TFilterOperator op);
const char* JoinText(TFilterJoin join);

// A filter tree made ready to test rows: a compiled condition per leaf.
class TCompiledNode {
 public:
  // values(column) gives the column's values; they must outlive the node.
  TCompiledNode(const TFilterNode& node, const std::function<const TColumnValues&(int column)>& values);
  bool Accepts(int row) const;

 private:
  TFilterJoin join_ = TFilterJoin::And;
  std::vector<TCompiledNode> items_;
  std::vector<TCompiledCondition> condition_;  // one for a leaf
};

// Whether a text (folded) matches a LIKE pattern.
bool LikeMatches(const QString& foldedText, const QString& pattern);

}  // namespace platform::ui::grid
