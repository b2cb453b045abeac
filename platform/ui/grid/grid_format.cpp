/*
 * Turns values into display text. FormatValue() puts a number into the first run of pattern
 * characters of a format and keeps the text around it; with no usable pattern, PlainText() chooses
 * the text by type. Dates and times go through QtPattern(), which rewrites the process's patterns
 * in Qt's letters.
 */
#include "platform/ui/grid/grid_format.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cctype>
#include <cmath>

#include "platform/os/format_settings.h"
#include "platform/ui/grid/grid_values.h"
#include "platform/ui/model_roles.h"

namespace platform::ui::grid {
namespace {

const platform::os::TProcessFormatSettings& Formats() { return platform::os::ProcessFormatSettings(); }

// A date or time pattern of the process's formats in Qt's letters ("m" is
// the month in a date and "n" the minute in a time); separators and any
// other character are quoted literally.
QString QtPattern(const std::string& pattern, bool time) {
  QString out;
  // Each literal is quoted so that Qt does not read it as a pattern letter: with "/" as separator,
  // "dd/mm/yyyy" becomes dd'/'MM'/'yyyy.
  auto literal = [&out](QChar c) { out += u'\'' + QString(c) + u'\''; };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    if (pattern.compare(i, 5, "AM/PM") == 0 || pattern.compare(i, 5, "am/pm") == 0) {
      out += "AP";
      // Together with the loop's own step this passes the five characters of the mark.
      i += 4;
    } else if (!time && (c == 'd' || c == 'y')) {
      out += c;
    } else if (!time && c == 'm') {
      out += u'M';
    } else if (time && (c == 'h' || c == 's')) {
      out += c;
    } else if (time && c == 'n') {
      out += u'm';
    } else if (c == '/') {
      literal(QChar(Formats().DateSeparator));
    } else if (c == ':') {
      literal(QChar(Formats().TimeSeparator));
    } else {
      literal(QChar::fromLatin1(pattern[i]));
    }
  }
  return out;
}

QString DateText(const QDate& date) { return date.toString(QtPattern(Formats().ShortDateFormat, false)); }
QString TimeText(const QTime& time) { return time.toString(QtPattern(Formats().ShortTimeFormat, true)); }

QString PlainText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QDate: return DateText(value.toDate());
    case QMetaType::QDateTime: {
      const QDateTime when = value.toDateTime();
      return DateText(when.date()) + u' ' + TimeText(when.time());
    }
    case QMetaType::QTime: return TimeText(value.toTime());
    case QMetaType::Bool: return value.toBool() ? kTextoSi : kTextoNo;
    case QMetaType::Double:
    case QMetaType::Float: {
      double number = value.toDouble();
      // Ten decimals at most, less the closing zeros: 1234.5 goes from "1234.5000000000" to
      // "1234.5", and 2 ends as "2" once its point is dropped.
      QString text = QString::number(number, 'f', 10);
      if (text.contains('.')) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
      }
      return text.replace(u'.', QChar(Formats().DecimalSeparator));
    }
    default: return value.toString();
  }
}

}  // namespace

QString FormatValue(const QVariant& value, const QString& format) {
  if (IsBlank(value)) return {};
  double number = 0;
  bool numeric = IsPlainNumber(value) && NumberOf(value, number);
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
  // A pattern that reaches the end of the format met no closing character: in "Total: ,0.00" it
  // runs from 7 to 12.
  if (start >= 0 && end < 0) end = format.size();
  QString pattern = start >= 0 ? format.mid(start, end - start) : QString();
  // Without a "0" or "#", or for a value that is not a plain number, the whole format serves as a
  // prefix.
  if (!numeric || !(pattern.contains(u'0') || pattern.contains(u'#'))) {
    return format.isEmpty() ? PlainText(value) : format + PlainText(value);
  }
  qsizetype point = pattern.indexOf(u'.');
  // In ",0.00" the point is at 2 of 5 characters, which leaves 2 decimals; commas after the point
  // do not count.
  int decimals = point < 0 ? 0 : static_cast<int>(pattern.size() - point - 1 - pattern.mid(point + 1).count(u','));
  bool thousands = pattern.left(point < 0 ? pattern.size() : point).contains(u',');
  // The sign is left off while the digits are grouped and is put back at the end.
  QString digits = QString::number(std::fabs(number), 'f', decimals);
  QString whole = digits.section(u'.', 0, 0), fraction = digits.section(u'.', 1);
  if (thousands) {
    // Working from the right keeps the earlier positions valid: 1234567 is cut at 4 and then at 1,
    // giving 1.234.567 with a point as separator.
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3) whole.insert(at, QChar(Formats().ThousandSeparator));
  }
  // A number that rounds to zero loses its minus: -0.001 with two decimals shows no sign.
  QString text = (number < 0 && digits.contains(QRegularExpression("[1-9]")) ? "-" : "") + whole +
                 (fraction.isEmpty() ? QString() : QChar(Formats().DecimalSeparator) + fraction);
  return format.left(start) + text + format.mid(end);
}

}  // namespace platform::ui::grid
