// Values of one source column read once, for sorting, filtering, grouping
// and summing. Texts compare by a folded key (case and accents ignored,
// "ñ" after "n"); numbers, booleans, dates and times compare as numbers;
// empty values (null, or an empty text) come first.
#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

class QAbstractItemModel;
class QModelIndex;

namespace platform::ui::grid {

// The order key of a text: upper and lower case alike, accents dropped,
// "ñ" sorting after every "n".
QString FoldKey(const QString& text);

// A number for a value that has one (numbers, booleans, dates, times).
bool NumberOf(const QVariant& value, double& number);
// A number that is neither a boolean nor a date or time.
bool IsPlainNumber(const QVariant& value);
// Null, invalid or an empty text.
bool IsBlank(const QVariant& value);
// Order of two loose values (conditions against cells): blanks first, then
// numbers when both have one, else folded texts. -1, 0 or 1.
int CompareValues(const QVariant& a, const QVariant& b);

// A cell's value for sorting, filtering and summing: the model's typed value
// (ValueRole), else its edit value.
QVariant CellValue(const QModelIndex& index);

// The model column of a field: by the header's field name, else its text
// (case ignored); -1 when none.
int ModelColumnOfField(const QAbstractItemModel& model, const QString& field);

struct TColumnValues {
  bool Numeric = true;            // every non-blank value has a number
  std::vector<double> Numbers;    // when Numeric
  std::vector<QString> Keys;      // when not Numeric: folded texts
  std::vector<int> Ranks;         // when not Numeric: order of the folded texts (equal texts, equal ranks)
  std::vector<uint8_t> Blank;

  int Compare(int a, int b) const {
    if (Blank[a] || Blank[b]) return int(Blank[b]) - int(Blank[a]);
    if (Numeric) return Numbers[a] < Numbers[b] ? -1 : (Numbers[b] < Numbers[a] ? 1 : 0);
    return Ranks[a] < Ranks[b] ? -1 : (Ranks[b] < Ranks[a] ? 1 : 0);
  }
};

// Reads a column's values (CellValue) of rows 0 .. rowCount-1.
TColumnValues ReadColumn(const QAbstractItemModel& model, int column, int rowCount);

}  // namespace platform::ui::grid
