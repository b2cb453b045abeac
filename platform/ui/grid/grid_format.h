// Display formats of summaries: a number pattern of "#", "0", "," and "."
// with literal text around it ("Total: ,0.00" shows 1234.5 as
// "Total: 1.234,50"); "," asks for thousands separators and the digits after
// "." are the decimals. Texts use the process's display formats.
#pragma once

#include <QString>
#include <QVariant>

namespace platform::ui::grid {

// The text of a value under a display format; an empty format gives the
// value's own text in the process's formats (decimal comma, dd/mm/yyyy).
QString FormatValue(const QVariant& value, const QString& format);

}  // namespace platform::ui::grid
