#include "platform/ui/grid/grid_filter.h"

#include <algorithm>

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

namespace {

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

bool LikePieces(const QString& text, const std::vector<QString>& pieces, bool anchoredStart, bool anchoredEnd) {
  if (pieces.empty()) return !anchoredStart || text.isEmpty();
  qsizetype at = 0;
  size_t first = 0, last = pieces.size();
  if (anchoredStart) {
    if (!MatchAt(text, 0, pieces[0])) return false;
    at = pieces[0].size();
    first = 1;
    if (pieces.size() == 1 && anchoredEnd) return text.size() == pieces[0].size();
  }
  qsizetype end = text.size();
  if (anchoredEnd && last > first) {
    const QString& tail = pieces.back();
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

void SplitPattern(const QString& pattern, std::vector<QString>& pieces, bool& anchoredStart, bool& anchoredEnd) {
  QString folded = FoldKey(pattern);
  anchoredStart = !folded.startsWith(u'%');
  anchoredEnd = !folded.endsWith(u'%');
  pieces.clear();
  for (const QString& piece : folded.split(u'%', Qt::SkipEmptyParts)) pieces.push_back(piece);
}

}  // namespace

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

void TGridFilter::SetColumn(int column, const std::vector<TFilterCondition>& conditions, bool allOf) {
  std::erase(AllOfColumns, column);
  if (allOf && !conditions.empty()) AllOfColumns.push_back(column);
  auto first = std::find_if(Conditions.begin(), Conditions.end(), [&](const auto& c) { return c.Column == column; });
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
    for (const auto& c : ConditionsOf(column)) {
      QString text = caption(column) + " " + OperatorText(c.Operator);
      if (c.Operator == TFilterOperator::Between || c.Operator == TFilterOperator::NotBetween) {
        text += " " + ValueText(c.Value, c.DisplayText) + " " + textos::kY + " " + ValueText(c.Value2, {});
      } else if (c.Operator != TFilterOperator::IsBlank && c.Operator != TFilterOperator::IsNotBlank) {
        text += " " + ValueText(c.Value, c.DisplayText);
      }
      alternatives << text;
    }
    QString joined = alternatives.join(QString(" ") + (AllOf(column) ? textos::kY : textos::kO) + " ");
    parts << (alternatives.size() > 1 ? "(" + joined + ")" : joined);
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
  numeric_ = values.Numeric && (valueBlank_ || NumberOf(condition.Value, number_)) &&
             (value2Blank_ || NumberOf(condition.Value2, number2_));
  if (!numeric_) {
    key_ = FoldKey(condition.Value.toString());
    key2_ = FoldKey(condition.Value2.toString());
  }
  if (operator_ == TFilterOperator::Like || operator_ == TFilterOperator::NotLike)
    SplitPattern(condition.Value.toString(), pattern_, anchoredStart_, anchoredEnd_);
}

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

bool TCompiledCondition::Accepts(int row) const {
  switch (operator_) {
    case TFilterOperator::Equal: return CompareWith(row, false) == 0;
    case TFilterOperator::NotEqual: return CompareWith(row, false) != 0;
    case TFilterOperator::Less: return !values_.Blank[row] && CompareWith(row, false) < 0;
    case TFilterOperator::LessEqual: return !values_.Blank[row] && CompareWith(row, false) <= 0;
    case TFilterOperator::Greater: return !values_.Blank[row] && CompareWith(row, false) > 0;
    case TFilterOperator::GreaterEqual: return !values_.Blank[row] && CompareWith(row, false) >= 0;
    case TFilterOperator::Between:
      return !values_.Blank[row] && CompareWith(row, false) >= 0 && CompareWith(row, true) <= 0;
    case TFilterOperator::NotBetween:
      return !values_.Blank[row] && !(CompareWith(row, false) >= 0 && CompareWith(row, true) <= 0);
    case TFilterOperator::Like:
    case TFilterOperator::NotLike: {
      if (values_.Blank[row]) return operator_ == TFilterOperator::NotLike;
      QString cell = values_.Numeric ? QString::number(values_.Numbers[row]) : values_.Keys[row];
      bool match = LikePieces(cell, pattern_, anchoredStart_, anchoredEnd_);
      return operator_ == TFilterOperator::Like ? match : !match;
    }
    case TFilterOperator::IsBlank: return values_.Blank[row] != 0;
    case TFilterOperator::IsNotBlank: return values_.Blank[row] == 0;
  }
  return false;
}

}  // namespace platform::ui::grid
