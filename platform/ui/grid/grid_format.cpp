#include "platform/ui/grid/grid_format.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {
namespace {

QString PlainText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString("dd/MM/yyyy");
    case QMetaType::QDateTime: return value.toDateTime().toString("dd/MM/yyyy hh:mm");
    case QMetaType::QTime: return value.toTime().toString("hh:mm");
    case QMetaType::Double:
    case QMetaType::Float: {
      double number = value.toDouble();
      QString text = QString::number(number, 'f', 10);
      if (text.contains('.')) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
      }
      return text.replace('.', ',');
    }
    default: return value.toString();
  }
}

}  // namespace

QString FormatValue(const QVariant& value, const QString& format) {
  if (IsBlank(value)) return {};
  double number = 0;
  bool numeric = NumberOf(value, number) && value.typeId() != QMetaType::QDate &&
                 value.typeId() != QMetaType::QDateTime && value.typeId() != QMetaType::QTime &&
                 value.typeId() != QMetaType::Bool;
  qsizetype start = -1, end = -1;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    bool patternChar = c == u'#' || c == u'0' || c == u',' || c == u'.';
    if (patternChar && start < 0) start = i;
    if (!patternChar && start >= 0) {
      end = i;
      break;
    }
  }
  if (start >= 0 && end < 0) end = format.size();
  QString pattern = start >= 0 ? format.mid(start, end - start) : QString();
  if (!numeric || !(pattern.contains(u'0') || pattern.contains(u'#'))) {
    return format.isEmpty() ? PlainText(value) : format + PlainText(value);
  }
  qsizetype point = pattern.indexOf(u'.');
  int decimals = point < 0 ? 0 : static_cast<int>(pattern.size() - point - 1 - pattern.mid(point + 1).count(u','));
  bool thousands = pattern.left(point < 0 ? pattern.size() : point).contains(u',');
  QString digits = QString::number(std::fabs(number), 'f', decimals);
  QString whole = digits.section(u'.', 0, 0), fraction = digits.section(u'.', 1);
  if (thousands) {
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3) whole.insert(at, u'.');
  }
  QString text = (number < 0 && digits.contains(QRegularExpression("[1-9]")) ? "-" : "") + whole +
                 (fraction.isEmpty() ? QString() : "," + fraction);
  return format.left(start) + text + format.mid(end);
}

}  // namespace platform::ui::grid
