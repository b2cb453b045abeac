/*
 * Keeps the grid's filter in two stores and turns it into text, one condition tree, or tests on
 * rows. Conditions holds the column filters, joined within a column by Or, or by And for those in
 * AllOfColumns; Tree holds what does not fit that shape, and a row must pass both. AsTree merges
 * the two and FromTree splits them again. TCompiledNode mirrors a tree with its operands prepared
 * once and asks TCompiledCondition about each row.
 */
#include "platform/ui/grid/grid_filter.h"

#include <algorithm>
#include <map>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_texts.h"

namespace platform::ui::grid {

const char* OperatorText(TFilterOperator op) {
  switch (op) {
    case TFilterOperator::Equal: return textos::kIgual;
    case TFilterOperator::NotEqual: return textos::kDistinto;
    case TFilterOperator::Less: return textos::kMenor;
    case TFilterOperator::LessEqual: return textos::kMenorIgual;
    case TFilterOperator::Greater: return textos::kMayor;
    case TFilterOperator::GreaterEqual: return textos::kMayorIgual;
    case TFilterOperator::Like: return textos::kComo;
    case TFilterOperator::NotLike: return textos::kNoComo;
    case TFilterOperator::Between: return textos::kEntre;
    case TFilterOperator::NotBetween: return textos::kNoEntre;
    case TFilterOperator::IsBlank: return textos::kVacio;
    case TFilterOperator::IsNotBlank: return textos::kNoVacio;
  }
  return "";
}

const char* JoinText(TFilterJoin join) {
  switch (join) {
    case TFilterJoin::And: return textos::kY;
    case TFilterJoin::Or: return textos::kO;
    case TFilterJoin::NotAnd: return textos::kNoY;
    case TFilterJoin::NotOr: return textos::kNoO;
  }
  return "";
}

namespace {

// Numbers are written bare and other values between single quotes, so the text Norte shows as
// 'Norte'. Dates and times are quoted even if NumberOf accepts them.
QString ValueText(const QVariant& value, const QString& display) {
  QString text = display.isEmpty() ? FormatValue(value, {}) : display;
  double ignored = 0;
  if (NumberOf(value, ignored) && value.typeId() != QMetaType::QDate && value.typeId() != QMetaType::QDateTime &&
      value.typeId() != QMetaType::QTime)
    return text;
  return "'" + text + "'";
}

// LIKE matching on pieces split at "%"; "_" matches one character.
bool MatchAt(const QString& text, qsizetype at, const QString& piece) {
  if (at + piece.size() > text.size()) return false;
  for (qsizetype i = 0; i < piece.size(); ++i) {
    if (piece[i] != u'_' && piece[i] != text[at + i]) return false;
  }
  return true;
}

qsizetype FindPiece(const QString& text, qsizetype from, const QString& piece) {
  for (qsizetype at = from; at + piece.size() <= text.size(); ++at) {
    if (MatchAt(text, at, piece)) return at;
  }
  return -1;
}

// Fixes the outer pieces at the ends where the pattern has no %, then looks for the others from
// left to right. For a%b%c on axbyc, a takes 0, c takes 4, and b is found at 2 in axby. The
// leftmost place leaves the most room for later pieces, so no backtracking is needed.
bool LikePieces(const QString& text, const std::vector<QString>& pieces, bool anchoredStart, bool anchoredEnd) {
  // No pieces means an empty pattern, which matches only empty text, or one made of % alone, which
  // matches everything.
  if (pieces.empty()) return !anchoredStart || text.isEmpty();
  qsizetype at = 0;
  size_t first = 0, last = pieces.size();
  if (anchoredStart) {
    if (!MatchAt(text, 0, pieces[0])) return false;
    at = pieces[0].size();
    first = 1;
    // Without any %, the match at 0 is not enough: ab must not match abc.
    if (pieces.size() == 1 && anchoredEnd) return text.size() == pieces[0].size();
  }
  qsizetype end = text.size();
  if (anchoredEnd && last > first) {
    const QString& tail = pieces.back();
    // The tail may not share characters with the head: for ab%ba on aba, at is 2 but the tail
    // would start at 1, so it fails.
    if (end - tail.size() < at || !MatchAt(text, end - tail.size(), tail)) return false;
    end -= tail.size();
    --last;
  }
  QString middle = text.left(end);
  for (size_t i = first; i < last; ++i) {
    qsizetype found = FindPiece(middle, at, pieces[i]);
    if (found < 0) return false;
    at = found + pieces[i].size();
  }
  return true;
}

// The pattern is folded here, so the text must come folded as well. Skipping empty parts makes %%
// act as %. Folding aside, %nor%te gives the pieces nor and te, with the start free and the end
// anchored.
void SplitPattern(const QString& pattern, std::vector<QString>& pieces, bool& anchoredStart, bool& anchoredEnd) {
  QString folded = FoldKey(pattern);
  anchoredStart = !folded.startsWith(u'%');
  anchoredEnd = !folded.endsWith(u'%');
  pieces.clear();
  for (const QString& piece : folded.split(u'%', Qt::SkipEmptyParts)) pieces.push_back(piece);
}

QString ConditionText(const TFilterCondition& c, const QString& caption) {
  QString text = caption + " " + OperatorText(c.Operator);
  if (c.Operator == TFilterOperator::Between || c.Operator == TFilterOperator::NotBetween) {
    text += " " + ValueText(c.Value, c.DisplayText) + " " + textos::kY + " " + ValueText(c.Value2, {});
  } else if (c.Operator != TFilterOperator::IsBlank && c.Operator != TFilterOperator::IsNotBlank) {
    text += " " + ValueText(c.Value, c.DisplayText);
  }
  return text;
}

bool Negates(TFilterJoin join) { return join == TFilterJoin::NotAnd || join == TFilterJoin::NotOr; }

// A group's text: its items joined, sub-groups of several items in
// parentheses; a negating group as "NO (...)".
QString NodeText(const TFilterNode& node, const std::function<QString(int column)>& caption) {
  if (!node.IsGroup) return ConditionText(node.Condition, caption(node.Condition.Column));
  QStringList items;
  for (const auto& item : node.Items) {
    if (item.IsEmpty()) continue;
    QString text = NodeText(item, caption);
    // A negating item already brings its own parentheses. Without these, A and (B or C) would read
    // as A and B or C.
    bool bracket = item.IsGroup && !Negates(item.Join) && item.Items.size() > 1;
    items << (bracket ? "(" + text + ")" : text);
  }
  bool negated = Negates(node.Join);
  bool any = node.Join == TFilterJoin::Or || node.Join == TFilterJoin::NotOr;
  QString joined = items.join(QString(" ") + (any ? textos::kO : textos::kY) + " ");
  return negated ? QString(textos::kNo) + " (" + joined + ")" : joined;
}

// Drops empty groups and replaces groups of one item that do not negate
// by the item.
TFilterNode Simplified(const TFilterNode& node) {
  if (!node.IsGroup) return node;
  TFilterNode group = TFilterNode::Group(node.Join);
  for (const auto& item : node.Items) {
    if (item.IsEmpty()) continue;
    // Children are simplified first, so nested groups of one collapse all the way: And(Or(x)) ends
    // as x.
    group.Items.push_back(Simplified(item));
  }
  // A negating group of one must stay, as dropping it would turn NOT x into x. The result can be a
  // plain condition, not a group.
  if (group.Items.size() == 1 && !Negates(group.Join)) return group.Items.front();
  return group;
}

// Removes the conditions on a column, and the groups they leave empty.
void RemoveColumn(TFilterNode& node, int column) {
  std::erase_if(node.Items, [&](TFilterNode& item) {
    if (!item.IsGroup) return item.Condition.Column == column;
    RemoveColumn(item, column);
    return item.IsEmpty();
  });
}

}  // namespace

TFilterNode TFilterNode::Group(TFilterJoin join, std::vector<TFilterNode> items) {
  TFilterNode node;
  node.IsGroup = true;
  node.Join = join;
  node.Items = std::move(items);
  return node;
}

TFilterNode TFilterNode::Leaf(TFilterCondition condition) {
  TFilterNode node;
  node.Condition = std::move(condition);
  return node;
}

// A single condition is never empty; a group that holds only empty groups is.
bool TFilterNode::IsEmpty() const {
  if (!IsGroup) return false;
  return std::all_of(Items.begin(), Items.end(), [](const TFilterNode& item) { return item.IsEmpty(); });
}

void TFilterNode::CollectColumns(std::vector<int>& columns) const {
  if (!IsGroup) {
    if (std::find(columns.begin(), columns.end(), Condition.Column) == columns.end()) columns.push_back(Condition.Column);
    return;
  }
  for (const auto& item : Items) item.CollectColumns(columns);
}

bool TGridFilter::Involves(int column) const {
  if (!ConditionsOf(column).empty()) return true;
  std::vector<int> columns;
  Tree.CollectColumns(columns);
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

TFilterNode TGridFilter::AsTree() const {
  TFilterNode root = TFilterNode::Group(TFilterJoin::And);
  for (int column : Columns()) {
    std::vector<TFilterCondition> conditions = ConditionsOf(column);
    if (conditions.size() == 1) {
      root.Items.push_back(TFilterNode::Leaf(conditions.front()));
      continue;
    }
    TFilterNode group = TFilterNode::Group(AllOf(column) ? TFilterJoin::And : TFilterJoin::Or);
    for (const auto& condition : conditions) group.Items.push_back(TFilterNode::Leaf(condition));
    root.Items.push_back(std::move(group));
  }
  if (!Tree.IsEmpty()) {
    // And inside And changes nothing, so the tree's items join the root directly; any other join
    // has to stay a group of its own to keep its meaning.
    if (Tree.Join == TFilterJoin::And) {
      root.Items.insert(root.Items.end(), Tree.Items.begin(), Tree.Items.end());
    } else {
      root.Items.push_back(Tree);
    }
  }
  return root;
}

// The reverse of AsTree: a root item that tests one column with plain And or Or can become a
// column filter, and the rest stay in Tree. For A=1 and (B=2 or B=3) and (A=4 or C=5), B becomes a
// column filter, while A=1 stays in Tree because the last group tests A too.
TGridFilter TGridFilter::FromTree(const TFilterNode& root, bool active) {
  TGridFilter filter;
  filter.Active = active;
  TFilterNode tree = Simplified(root);
  // Simplified may return a bare condition; the code below needs a group.
  if (!tree.IsGroup) tree = TFilterNode::Group(TFilterJoin::And, {tree});
  if (tree.Join != TFilterJoin::And) {
    filter.Tree = tree;
    return filter;
  }
  // Which root items test one column only, and which column.
  auto columnOf = [](const TFilterNode& item) {
    if (!item.IsGroup) return item.Condition.Column;
    if (Negates(item.Join) || item.Items.empty()) return -1;
    int column = -1;
    for (const auto& leaf : item.Items) {
      if (leaf.IsGroup || (column >= 0 && leaf.Condition.Column != column)) return -1;
      column = leaf.Condition.Column;
    }
    return column;
  };
  // A column's item becomes its column filter when no other item tests it.
  std::map<int, int> shaped;  // column, items of that shape
  std::vector<int> elsewhere;
  for (const auto& item : tree.Items) {
    int column = columnOf(item);
    if (column >= 0) {
      ++shaped[column];
    } else {
      item.CollectColumns(elsewhere);
    }
  }
  for (const auto& item : tree.Items) {
    int column = columnOf(item);
    // Both checks protect conditions from SetColumn, which replaces the column's earlier
    // conditions and also strips the column from Tree.
    bool flat = column >= 0 && shaped[column] == 1 &&
                std::find(elsewhere.begin(), elsewhere.end(), column) == elsewhere.end();
    if (!flat) {
      filter.Tree.Items.push_back(item);
      continue;
    }
    std::vector<TFilterCondition> conditions;
    if (!item.IsGroup) {
      conditions.push_back(item.Condition);
    } else {
      for (const auto& leaf : item.Items) conditions.push_back(leaf.Condition);
    }
    filter.SetColumn(column, conditions, item.IsGroup && item.Join == TFilterJoin::And);
  }
  return filter;
}

std::vector<TFilterCondition> TGridFilter::ConditionsOf(int column) const {
  std::vector<TFilterCondition> result;
  for (const auto& condition : Conditions) {
    if (condition.Column == column) result.push_back(condition);
  }
  return result;
}

std::vector<int> TGridFilter::Columns() const {
  std::vector<int> columns;
  for (const auto& condition : Conditions) {
    if (std::find(columns.begin(), columns.end(), condition.Column) == columns.end()) columns.push_back(condition.Column);
  }
  return columns;
}

bool TGridFilter::AllOf(int column) const {
  return std::find(AllOfColumns.begin(), AllOfColumns.end(), column) != AllOfColumns.end();
}

// Replaces all tests on the column, including those inside Tree; an empty list clears it. The new
// conditions take the place of the old: with conditions on columns 2, 5, 7, two new ones for 5
// give 2, 5, 5, 7. A column without earlier conditions goes last.
void TGridFilter::SetColumn(int column, const std::vector<TFilterCondition>& conditions, bool allOf) {
  RemoveColumn(Tree, column);
  std::erase(AllOfColumns, column);
  if (allOf && !conditions.empty()) AllOfColumns.push_back(column);
  auto first = std::find_if(Conditions.begin(), Conditions.end(), [&](const auto& c) { return c.Column == column; });
  // Kept as an index, since erasing invalidates the iterator.
  size_t place = static_cast<size_t>(first - Conditions.begin());
  std::erase_if(Conditions, [&](const auto& c) { return c.Column == column; });
  place = std::min(place, Conditions.size());
  std::vector<TFilterCondition> added;
  for (auto condition : conditions) {
    condition.Column = column;
    added.push_back(condition);
  }
  Conditions.insert(Conditions.begin() + static_cast<std::ptrdiff_t>(place), added.begin(), added.end());
}

QString TGridFilter::Text(const std::function<QString(int column)>& caption) const {
  QStringList parts;
  for (int column : Columns()) {
    QStringList alternatives;
    for (const auto& c : ConditionsOf(column)) alternatives << ConditionText(c, caption(column));
    QString joined = alternatives.join(QString(" ") + (AllOf(column) ? textos::kY : textos::kO) + " ");
    parts << (alternatives.size() > 1 ? "(" + joined + ")" : joined);
  }
  if (!Tree.IsEmpty()) {
    QString tree = NodeText(Tree, caption);
    // Needed only for Or beside column filters: And reads the same without, and a negated tree has
    // its own parentheses.
    bool bracket = !parts.isEmpty() && Tree.Join == TFilterJoin::Or;
    parts << (bracket ? "(" + tree + ")" : tree);
  }
  return parts.join(QString(" ") + textos::kY + " ");
}

bool LikeMatches(const QString& foldedText, const QString& pattern) {
  std::vector<QString> pieces;
  bool start = true, end = true;
  SplitPattern(pattern, pieces, start, end);
  return LikePieces(foldedText, pieces, start, end);
}

TCompiledCondition::TCompiledCondition(const TFilterCondition& condition, const TColumnValues& values)
    : values_(values), operator_(condition.Operator) {
  valueBlank_ = IsBlank(condition.Value);
  value2Blank_ = IsBlank(condition.Value2);
  // Numbers are compared as numbers only if the column is numeric and every given operand reads as
  // one; a blank operand does not stand in the way, as CompareWith settles blanks first. Otherwise
  // both sides are compared as folded text.
  numeric_ = values.Numeric && (valueBlank_ || NumberOf(condition.Value, number_)) &&
             (value2Blank_ || NumberOf(condition.Value2, number2_));
  if (!numeric_) {
    key_ = FoldKey(condition.Value.toString());
    key2_ = FoldKey(condition.Value2.toString());
  }
  if (operator_ == TFilterOperator::Like || operator_ == TFilterOperator::NotLike)
    SplitPattern(condition.Value.toString(), pattern_, anchoredStart_, anchoredEnd_);
}

// Gives -1, 0 or 1 for the cell against the first or second operand. Blank comes before every
// value: a blank cell against 5 gives 0 - 1 = -1, a cell with 5 against a blank operand 1 - 0 = 1,
// and two blanks 0.
int TCompiledCondition::CompareWith(int row, bool second) const {
  bool blank = second ? value2Blank_ : valueBlank_;
  bool cellBlank = values_.Blank[row];
  if (cellBlank || blank) return int(blank) - int(cellBlank);
  if (numeric_) {
    double cell = values_.Numbers[row], value = second ? number2_ : number_;
    return cell < value ? -1 : (value < cell ? 1 : 0);
  }
  // A numeric column against a text value: compare the number's text.
  QString cell = values_.Numeric ? FoldKey(QString::number(values_.Numbers[row])) : values_.Keys[row];
  int c = cell.compare(second ? key2_ : key_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Equal with a blank operand finds blank cells, and NotEqual lets blank cells through when the
// operand has a value. The order tests refuse blank cells outright, as CompareWith would otherwise
// put them below every value.
bool TCompiledCondition::Accepts(int row) const {
  switch (operator_) {
    case TFilterOperator::Equal: return CompareWith(row, false) == 0;
    case TFilterOperator::NotEqual: return CompareWith(row, false) != 0;
    case TFilterOperator::Less: return !values_.Blank[row] && CompareWith(row, false) < 0;
    case TFilterOperator::LessEqual: return !values_.Blank[row] && CompareWith(row, false) <= 0;
    case TFilterOperator::Greater: return !values_.Blank[row] && CompareWith(row, false) > 0;
    case TFilterOperator::GreaterEqual: return !values_.Blank[row] && CompareWith(row, false) >= 0;
    case TFilterOperator::Between:
      // Both bounds are included: between 3 and 9 accepts 3 and 9.
      return !values_.Blank[row] && CompareWith(row, false) >= 0 && CompareWith(row, true) <= 0;
    case TFilterOperator::NotBetween:
      return !values_.Blank[row] && !(CompareWith(row, false) >= 0 && CompareWith(row, true) <= 0);
    case TFilterOperator::Like:
    case TFilterOperator::NotLike: {
      if (values_.Blank[row]) return operator_ == TFilterOperator::NotLike;
      // A number is matched by its digits: 125 fits 12%.
      QString cell = values_.Numeric ? QString::number(values_.Numbers[row]) : values_.Keys[row];
      bool match = LikePieces(cell, pattern_, anchoredStart_, anchoredEnd_);
      return operator_ == TFilterOperator::Like ? match : !match;
    }
    case TFilterOperator::IsBlank: return values_.Blank[row] != 0;
    case TFilterOperator::IsNotBlank: return values_.Blank[row] == 0;
  }
  return false;
}

TCompiledNode::TCompiledNode(const TFilterNode& node, const std::function<const TColumnValues&(int column)>& values)
    : join_(node.Join) {
  // A leaf keeps its one condition in condition_ and a group leaves that empty; Accepts tells them
  // apart by it.
  if (!node.IsGroup) {
    condition_.emplace_back(node.Condition, values(node.Condition.Column));
    return;
  }
  for (const auto& item : node.Items) {
    // Empty groups are left out; inside an Or, an empty And would accept every row.
    if (!item.IsEmpty()) items_.emplace_back(item, values);
  }
}

bool TCompiledNode::Accepts(int row) const {
  if (!condition_.empty()) return condition_.front().Accepts(row);
  auto accepts = [row](const TCompiledNode& item) { return item.Accepts(row); };
  // NotAnd and NotOr are worked out as And and Or and turned round at the end: NotAnd accepts a
  // row that fails at least one item, NotOr a row that fails them all.
  bool all = join_ == TFilterJoin::And || join_ == TFilterJoin::NotAnd;
  bool result = all ? std::all_of(items_.begin(), items_.end(), accepts) : std::any_of(items_.begin(), items_.end(), accepts);
  if (!all && items_.empty()) result = true;  // an empty group lets every row through
  return Negates(join_) ? !result : result;
}

}  // namespace platform::ui::grid
