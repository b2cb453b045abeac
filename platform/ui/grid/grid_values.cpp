/*
 * Gives loose cell values one common order and reads whole columns into arrays that can be
 * compared quickly. A value is classed as blank, as something with a number, or as text; texts are
 * compared through a folded key. CompareValues applies this to two single values, while ReadColumn
 * applies it to a column once and keeps numbers or integer ranks, so that later comparisons touch
 * neither the model nor any string.
 */
#include "platform/ui/grid/grid_values.h"

#include "platform/ui/grid/grid_types.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <array>

namespace platform::ui::grid {
namespace {

// One folded character for every UTF-16 unit, built once.
const std::array<char16_t, 65536>& FoldTable() {
  // The table takes 128 KB, so it is built on the heap instead of the stack. The static is
  // initialised once, on first use, and lives until the program ends, so the returned reference
  // stays valid.
  static const auto table = [] {
    auto t = std::make_unique<std::array<char16_t, 65536>>();
    for (int c = 0; c < 65536; ++c) {
      QChar ch(static_cast<char16_t>(c));
      char16_t folded = ch.toCaseFolded().unicode();
      // A canonical decomposition is a base letter plus a mark, as "é" is "e" and an accent, and
      // the base alone is kept. Compatibility forms such as ligatures keep their own code. This
      // would also turn "ñ" into "n", so FoldKey handles that letter before it looks here.
      if (ch.isLetter() && ch.decompositionTag() == QChar::Canonical) {
        QString base = ch.decomposition();
        if (!base.isEmpty()) folded = base.at(0).toCaseFolded().unicode();
      }
      (*t)[c] = folded;
    }
    return t;
  }();
  return *table;
}

}  // namespace

QString FoldKey(const QString& text) {
  const auto& table = FoldTable();
  // The key is allocated uninitialised and filled through a pointer, so its size must match
  // exactly what the second loop writes. "año" needs 3 + 1 = 4 units: a, n, 0xFFFF, o. The 0xFFFF
  // places it after "anz", since it is above every other unit.
  qsizetype extra = 0;
  for (QChar ch : text) extra += (ch.unicode() == u'ñ' || ch.unicode() == u'Ñ') ? 1 : 0;
  QString key(text.size() + extra, Qt::Uninitialized);
  QChar* out = key.data();
  for (QChar ch : text) {
    char16_t c = ch.unicode();
    if (c == u'ñ' || c == u'Ñ') {
      *out++ = QChar(u'n');
      *out++ = QChar(char16_t(0xFFFF));
    } else {
      *out++ = QChar(table[c]);
    }
  }
  return key;
}

bool IsPlainNumber(const QVariant& value) {
  double ignored = 0;
  const int type = value.typeId();
  return type != QMetaType::QDate && type != QMetaType::QDateTime && type != QMetaType::QTime &&
         type != QMetaType::Bool && NumberOf(value, ignored);
}

// Texts are not parsed: the string "12" has no number here. When the result is false, `number` is
// left untouched.
bool NumberOf(const QVariant& value, double& number) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
      number = value.toDouble();
      return true;
    case QMetaType::QDate:
      number = static_cast<double>(value.toDate().toJulianDay());
      return true;
    case QMetaType::QDateTime: {
      QDateTime t = value.toDateTime();
      // Day number plus the fraction of the day: noon adds 0.5, and midnight equals the plain
      // date, so dates and date-times compare with each other.
      number = static_cast<double>(t.date().toJulianDay()) + t.time().msecsSinceStartOfDay() / 86400000.0;
      return true;
    }
    case QMetaType::QTime:
      number = value.toTime().msecsSinceStartOfDay() / 86400000.0;
      return true;
    default:
      return false;
  }
}

bool IsBlank(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return true;
  return value.typeId() == QMetaType::QString && value.toString().isEmpty();
}

int CompareValues(const QVariant& a, const QVariant& b) {
  bool blankA = IsBlank(a), blankB = IsBlank(b);
  // A blank against a value gives 0 - 1 = -1, two blanks give 0.
  if (blankA || blankB) return int(blankB) - int(blankA);
  double x = 0, y = 0;
  // A number against a text falls through to the text comparison, so 10 comes before the text "9",
  // as "10" is before "9".
  if (NumberOf(a, x) && NumberOf(b, y)) return x < y ? -1 : (y < x ? 1 : 0);
  int c = FoldKey(a.toString()).compare(FoldKey(b.toString()));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QVariant CellValue(const QModelIndex& index) {
  QVariant value = index.data(ValueRole);
  return value.isValid() ? value : index.data(Qt::EditRole);
}

int ModelColumnOfField(const QAbstractItemModel& model, const QString& field) {
  for (int c = 0; c < model.columnCount(); ++c) {
    QVariant name = model.headerData(c, Qt::Horizontal, FieldNameRole);
    if (!name.isValid()) name = model.headerData(c, Qt::Horizontal, Qt::DisplayRole);
    if (name.toString().compare(field, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

// Starts out assuming numbers and switches to text at the first non-blank value without one. A
// column of blanks alone therefore stays Numeric, with its Blank flags deciding every comparison.
TColumnValues ReadColumn(const QAbstractItemModel& model, int column, int rowCount) {
  TColumnValues values;
  size_t rows = static_cast<size_t>(std::max(rowCount, 0));
  values.Blank.assign(rows, 0);
  values.Numbers.assign(rows, 0.0);
  std::vector<QString> texts;  // raw texts, once a value without a number showed up
  for (int row = 0; row < rowCount; ++row) {
    QVariant value = CellValue(model.index(row, column));
    if (IsBlank(value)) {
      values.Blank[row] = 1;
      continue;
    }
    if (values.Numeric && NumberOf(value, values.Numbers[row])) continue;
    if (values.Numeric) {
      // The column is text after all: the numbers read so far become texts.
      values.Numeric = false;
      texts.resize(rows);
      // The earlier values are read again from the model, because the numbers kept so far do not
      // hold the original text.
      for (int before = 0; before < row; ++before) {
        if (!values.Blank[before]) texts[before] = CellValue(model.index(before, column)).toString();
      }
    }
    texts[row] = value.toString();
  }
  if (values.Numeric) return values;
  values.Numbers.clear();
  values.Keys.resize(rows);
  // Ranks: equal keys share one; distinct keys are sorted once.
  QHash<QString, int> distinct;
  // Until the last loop Ranks holds temporary ids in order of first appearance. The keys "pera",
  // "ana", "pera" get ids 0, 1, 0; sorting puts "ana" first, so the final ranks are 1, 0, 1. Blank
  // rows keep 0, which Compare never reads.
  values.Ranks.assign(rows, 0);
  for (size_t row = 0; row < rows; ++row) {
    if (values.Blank[row]) continue;
    values.Keys[row] = FoldKey(texts[row]);
    auto found = distinct.constFind(values.Keys[row]);
    if (found == distinct.cend()) found = distinct.insert(values.Keys[row], static_cast<int>(distinct.size()));
    values.Ranks[row] = found.value();
  }
  std::vector<std::pair<QString, int>> sorted;
  sorted.reserve(static_cast<size_t>(distinct.size()));
  for (auto it = distinct.cbegin(); it != distinct.cend(); ++it) sorted.emplace_back(it.key(), it.value());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> rankOfId(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) rankOfId[static_cast<size_t>(sorted[i].second)] = static_cast<int>(i);
  for (size_t row = 0; row < rows; ++row) {
    if (!values.Blank[row]) values.Ranks[row] = rankOfId[static_cast<size_t>(values.Ranks[row])];
  }
  return values;
}

}  // namespace platform::ui::grid
