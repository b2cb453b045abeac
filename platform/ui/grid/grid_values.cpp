#include "platform/ui/grid/grid_values.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <array>

namespace platform::ui::grid {
namespace {

// One folded character for every UTF-16 unit, built once.
const std::array<char16_t, 65536>& FoldTable() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<char16_t, 65536>>();
    for (int c = 0; c < 65536; ++c) {
      QChar ch(static_cast<char16_t>(c));
      char16_t folded = ch.toCaseFolded().unicode();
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
  QString key;
  key.reserve(text.size() + 2);
  for (QChar ch : text) {
    char16_t c = ch.unicode();
    if (c == u'ñ' || c == u'Ñ') {
      key.append(QChar(u'n'));
      key.append(QChar(char16_t(0xFFFF)));
    } else {
      key.append(QChar(table[c]));
    }
  }
  return key;
}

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
  if (blankA || blankB) return int(blankB) - int(blankA);
  double x = 0, y = 0;
  if (NumberOf(a, x) && NumberOf(b, y)) return x < y ? -1 : (y < x ? 1 : 0);
  int c = FoldKey(a.toString()).compare(FoldKey(b.toString()));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TColumnValues ReadColumn(const QAbstractItemModel& model, int column, int rowCount) {
  TColumnValues values;
  std::vector<QVariant> raw(static_cast<size_t>(rowCount));
  values.Blank.assign(static_cast<size_t>(rowCount), 0);
  values.Numbers.assign(static_cast<size_t>(rowCount), 0.0);
  for (int row = 0; row < rowCount; ++row) {
    QVariant value = model.data(model.index(row, column), Qt::EditRole);
    if (IsBlank(value)) {
      values.Blank[row] = 1;
      continue;
    }
    if (values.Numeric && !NumberOf(value, values.Numbers[row])) values.Numeric = false;
    raw[row] = std::move(value);
  }
  if (!values.Numeric) {
    values.Numbers.clear();
    values.Keys.resize(static_cast<size_t>(rowCount));
    for (int row = 0; row < rowCount; ++row) {
      if (!values.Blank[row]) values.Keys[row] = FoldKey(raw[row].toString());
    }
  }
  return values;
}

}  // namespace platform::ui::grid
