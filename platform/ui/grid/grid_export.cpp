/*
 * Walks the grid's model into rows of shown text and stored values, and writes them in one of four
 * formats. ForEachExportRow does the walk: it fills the column lists first, then hands over a row
 * at a time. Text, HTML and XML collect the rows in a table and build the whole file in memory,
 * while a workbook exported from a view takes each row as it comes. Cells match the column lists
 * by position, so the walk, the footer and the writers rely on one column order.
 */
#include "platform/ui/grid/grid_export.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <functional>
#include <memory>

#include "platform/os/codepage.h"
#include "platform/xlsx/xlsx_writer.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_texts.h"
#include "platform/ui/grid/grid_values.h"
#include "platform/ui/grid/grid_view.h"

namespace platform::ui::grid {
namespace {

using TKind = TExportRow::TKind;

// Characters XML 1.0 cannot hold are left out.
QString XmlSafe(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') out += c;
  }
  return out;
}

const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::Group: return "Grupo";
    case TKind::GroupFooter: return "PieGrupo";
    case TKind::Footer: return "Pie";
    default: return "Registro";
  }
}

}  // namespace

TExportTable CollectExport(TGridView& view) {
  TExportTable table;
  ForEachExportRow(view, table, [&table](TExportRow&& row) { table.Rows.push_back(std::move(row)); });
  return table;
}

// Rows come out in model order, each group followed by its children. The walk goes through the
// model and not the screen, so a group the user closed is exported too. The column lists are
// complete before the first call to take, and stay filled when there is no model.
void ForEachExportRow(TGridView& view, TExportTable& table, const std::function<void(TExportRow&&)>& take) {
  std::vector<int> modelColumns, viewColumns;
  for (int c : view.VisualOrder()) {
    const TGridColumn& column = view.Column(c);
    if (!column.Visible || column.ModelColumn < 0) continue;
    if (view.Options().PreviewVisible && column.FieldName.compare(view.Options().PreviewField, Qt::CaseInsensitive) == 0)
      continue;  // the preview is not a column of the grid
    modelColumns.push_back(column.ModelColumn);
    viewColumns.push_back(c);
    table.FieldNames << column.FieldName;
    table.Captions << view.CaptionOf(c);
    table.RightAligned.push_back((column.Alignment & Qt::AlignRight) != 0);
    table.Widths.push_back(column.Width);
  }
  if (!view.Model()) return;
  // Card views are read from the rows proxy, the others from the group proxy; the cast gives both
  // branches the common base type the conditional needs.
  QAbstractItemModel& model = view.Kind() == TGridView::TKind::Card ? static_cast<QAbstractItemModel&>(view.RowsProxy())
                                                                    : view.GroupProxy();
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex first = model.index(r, 0, parent);
      if (first.data(RowKindRole).toInt() == int(TRowKind::Detail)) continue;  // master rows print closed
      TExportRow row;
      // The cast needs TRowKind and TExportRow::TKind to give the same numbers to the kinds they
      // share.
      row.Kind = static_cast<TKind>(first.data(RowKindRole).toInt());
      if (row.Kind != TKind::Record) row.Level = first.data(GroupLevelRole).toInt();
      if (row.Kind == TKind::Group) {
        // A group's text goes in the first cell; the rest are padded blank so that the row has one
        // cell per column.
        row.Cells.push_back({first.data(Qt::DisplayRole).toString(), {}});
        row.Cells.resize(modelColumns.size());
      } else {
        for (size_t c = 0; c < modelColumns.size(); ++c) {
          const QModelIndex cell = model.index(r, modelColumns[c], parent);
          // As the cells show it: typed values in the process's formats.
          TExportCell out{row.Kind == TKind::Record ? view.CellText(viewColumns[c], cell)
                                                    : FormatValue(cell.data(Qt::DisplayRole), {}),
                          {}};
          // Summaries keep no stored value, so the workbook writes them as text.
          if (row.Kind == TKind::Record) out.Value = CellValue(cell);
          row.Cells.push_back(std::move(out));
        }
      }
      take(std::move(row));
      if (model.hasChildren(first)) walk(first);
    }
  };
  walk({});
  if (view.Options().Footer && view.Kind() != TGridView::TKind::Card) {
    TExportRow footer;
    footer.Kind = TKind::Footer;
    for (int c : view.VisualOrder()) {
      const TGridColumn& column = view.Column(c);
      // The field name test keeps out the preview column, which the walk skipped above; with it,
      // the summaries after it would land one column too far right.
      if (!column.Visible || column.ModelColumn < 0 || !table.FieldNames.contains(column.FieldName)) continue;
      footer.Cells.push_back({view.FooterText(c), {}});
    }
    take(std::move(footer));
  }
}

QByteArray ExportText(const TExportTable& table) {
  auto line = [](const QStringList& values) {
    QStringList quoted;
    // A quote inside a value is doubled, so a"b is written "a""b".
    for (QString value : values) quoted << "\"" + value.replace(u'"', "\"\"") + "\"";
    return quoted.join(u';') + "\r\n";
  };
  QString text = line(table.Captions);
  for (const TExportRow& row : table.Rows) {
    QStringList values;
    if (row.Kind == TKind::Group) {
      values << row.Cells.front().Text;
    } else {
      // Line breaks would split the row, so each line feed becomes a space and carriage returns
      // go: a CR LF pair leaves one space.
      for (const TExportCell& cell : row.Cells) values << QString(cell.Text).replace(u'\n', u' ').remove(u'\r');
    }
    text += line(values);
  }
  const std::string ansi = platform::os::Utf8ToCp1252(text.toStdString());
  return QByteArray(ansi.data(), static_cast<qsizetype>(ansi.size()));
}

QByteArray ExportHtml(const TExportTable& table) {
  QString html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n"
                 "table { border-collapse: collapse; font-family: sans-serif; font-size: 10pt; }\n"
                 "th, td { border: 1px solid #a0a0a0; padding: 2px 6px; vertical-align: top; }\n"
                 "th { background: #e0e0e0; text-align: left; }\n"
                 "td.numero { text-align: right; }\n"
                 "tr.grupo td { background: #f0f0f0; font-weight: bold; }\n"
                 "tr.pie td { background: #f8f8f8; }\n"
                 "</style>\n</head>\n<body>\n<table>\n<tr>";
  for (const QString& caption : table.Captions) html += "<th>" + caption.toHtmlEscaped() + "</th>";
  html += "</tr>\n";
  const int columns = static_cast<int>(table.Captions.size());
  for (const TExportRow& row : table.Rows) {
    if (row.Kind == TKind::Group) {
      // The group's text goes in last, so a %1 inside it is not taken for a place marker. The
      // indent grows with the level: level 2 gives 6 + 32 = 38 pixels.
      html += QString("<tr class=\"grupo\"><td colspan=\"%1\" style=\"padding-left: %2px\">%3</td></tr>\n")
                  .arg(std::max(columns, 1))
                  .arg(6 + 16 * row.Level)
                  .arg(row.Cells.front().Text.toHtmlEscaped());
      continue;
    }
    html += row.Kind == TKind::Record ? "<tr>" : "<tr class=\"pie\">";
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      // Escaping comes before the line breaks are replaced; the other way round the br tags would
      // be escaped and shown as text.
      QString text = row.Cells[c].Text.toHtmlEscaped().replace("\n", "<br>");
      if (text.isEmpty()) text = "&nbsp;";
      const bool right = c < table.RightAligned.size() && table.RightAligned[c];
      html += (right ? "<td class=\"numero\">" : "<td>") + text + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n</body>\n</html>\n";
  // Escaping leaves control characters in place, so the finished page is filtered in one go.
  return XmlSafe(html).toUtf8();
}

QByteArray ExportXml(const TExportTable& table) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement("Tabla");
  xml.writeStartElement("Columnas");
  for (qsizetype c = 0; c < table.Captions.size(); ++c) {
    xml.writeEmptyElement("Columna");
    xml.writeAttribute("Campo", XmlSafe(table.FieldNames[c]));
    xml.writeAttribute("Titulo", XmlSafe(table.Captions[c]));
  }
  xml.writeEndElement();
  for (const TExportRow& row : table.Rows) {
    xml.writeStartElement(KindName(row.Kind));
    if (row.Kind == TKind::Group || row.Kind == TKind::GroupFooter) xml.writeAttribute("Nivel", QString::number(row.Level));
    if (row.Kind == TKind::Group) {
      xml.writeCharacters(XmlSafe(row.Cells.front().Text));
    } else {
      for (size_t c = 0; c < row.Cells.size(); ++c) {
        // Empty summaries are left out, whereas a record writes every column, even blank ones, so
        // records all have the same fields.
        if (row.Kind != TKind::Record && row.Cells[c].Text.isEmpty()) continue;
        xml.writeStartElement("Campo");
        xml.writeAttribute("Nombre", XmlSafe(table.FieldNames[static_cast<qsizetype>(c)]));
        xml.writeCharacters(XmlSafe(row.Cells[c].Text));
        xml.writeEndElement();
      }
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return bytes;
}

namespace {

// Days since 30 December 1899, the workbook's date serial.
double SerialOf(const QDate& date) { return static_cast<double>(QDate(1899, 12, 30).daysTo(date)); }
// The part of a day gone by: 06:00 is 21600000 / 86400000 = 0.25.
double SerialOf(const QTime& time) { return time.msecsSinceStartOfDay() / 86400000.0; }

// Rows into a workbook as they come (the writer keeps one row in memory).
class TXlsxRows {
 public:
  // The table must outlive this object, which keeps a reference to it, and must have its columns
  // filled already: captions and widths are read here. The captions take row 0, so next_ starts at
  // 1.
  TXlsxRows(const QString& path, const TExportTable& columns) : book_(path.toStdString()), columns_(columns) {
    using platform::xlsx::TCellFormat;
    sheet_ = book_.AddSheet("Hoja 1");
    auto format = [this](const std::function<void(TCellFormat&)>& set) {
      TCellFormat look;
      set(look);
      return book_.AddFormat(look);
    };
    const int caption = format([](TCellFormat& f) {
      f.Bold = f.Border = true;
      f.Fill = 0xE0E0E0;
    });
    group_ = format([](TCellFormat& f) { f.Bold = true; });
    footer_ = format([](TCellFormat& f) { f.Italic = true; });
    date_ = format([](TCellFormat& f) { f.NumberFormat = "dd/mm/yyyy"; });
    dateTime_ = format([](TCellFormat& f) { f.NumberFormat = "dd/mm/yyyy hh:mm"; });
    time_ = format([](TCellFormat& f) { f.NumberFormat = "hh:mm:ss"; });
    right_ = format([](TCellFormat& f) { f.Align = platform::xlsx::THorizontalAlign::Right; });
    for (size_t c = 0; c < columns.Widths.size(); ++c) {
      const int column = static_cast<int>(c);
      // Pixels divided by 7, held between 4 and 80: 140 gives 20, while 14 would give 2 and is
      // raised to 4.
      book_.SetColumn(sheet_, column, column, std::clamp(columns.Widths[c] / 7.0, 4.0, 80.0));
    }
    for (qsizetype c = 0; c < columns.Captions.size(); ++c)
      book_.WriteText(sheet_, 0, static_cast<int>(c), columns.Captions[c].toStdString(), caption);
    book_.FreezePanes(sheet_, 1, 0);
  }

  void Add(const TExportRow& line) {
    const int row = next_++;
    if (line.Kind == TKind::Group) {
      // Two spaces per level: a level 2 group starts after four. Its text goes in column 0 and the
      // padded cells are skipped.
      const QString indent(2 * line.Level, u' ');
      book_.WriteText(sheet_, row, 0, (indent + line.Cells.front().Text).toStdString(), group_);
      return;
    }
    for (size_t c = 0; c < line.Cells.size(); ++c) {
      const int column = static_cast<int>(c);
      const TExportCell& cell = line.Cells[c];
      const QVariant& value = cell.Value;
      // Only a record with a stored value is typed. Blanks and summaries are written as their
      // shown text, with right alignment kept for records alone.
      if (line.Kind != TKind::Record || IsBlank(value)) {
        const bool right = c < columns_.RightAligned.size() && columns_.RightAligned[c];
        book_.WriteText(sheet_, row, column, cell.Text.toStdString(),
                        line.Kind == TKind::Record ? (right ? right_ : -1) : footer_);
        continue;
      }
      switch (value.typeId()) {
        case QMetaType::Bool: book_.WriteBoolean(sheet_, row, column, value.toBool()); break;
        case QMetaType::QDate: book_.WriteDateTime(sheet_, row, column, SerialOf(value.toDate()), date_); break;
        case QMetaType::QTime: book_.WriteDateTime(sheet_, row, column, SerialOf(value.toTime()), time_); break;
        case QMetaType::QDateTime: {
          const QDateTime when = value.toDateTime();
          // Whole days plus the part of the day: noon on 1 January 2000 is 36526 + 0.5.
          book_.WriteDateTime(sheet_, row, column, SerialOf(when.date()) + SerialOf(when.time()), dateTime_);
          break;
        }
        default:
          // The cell gets the number itself, not its shown text, so the sheet can calculate with
          // it; a value of another type falls back to the text.
          if (IsPlainNumber(value)) {
            book_.WriteNumber(sheet_, row, column, value.toDouble());
          } else {
            book_.WriteText(sheet_, row, column, cell.Text.toStdString());
          }
      }
    }
  }

  // Call it after the last Add: success is known only once Close has returned true. error may be
  // null.
  bool Finish(QString* error) {
    if (book_.Close()) return true;
    if (error) *error = QString::fromStdString(book_.Error());
    return false;
  }

 private:
  platform::xlsx::TXlsxWriter book_;
  const TExportTable& columns_;
  int sheet_ = 0, next_ = 1;
  int group_ = -1, footer_ = -1, date_ = -1, dateTime_ = -1, time_ = -1, right_ = -1;
};

}  // namespace

bool ExportXlsx(const TExportTable& table, const QString& path, QString* error) {
  TXlsxRows out(path, table);
  for (const TExportRow& row : table.Rows) out.Add(row);
  return out.Finish(error);
}

QString ExportExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::Text: return "txt";
    case TExportFormat::Html: return "html";
    case TExportFormat::Xml: return "xml";
    case TExportFormat::Excel: return "xlsx";
  }
  return {};
}

TExportResult ExportGrid(TGridView& view, TExportFormat format, const QString& fileName) {
  TExportResult result;
  const QFileInfo chosen(fileName);
  // A name that is empty or ends in a folder separator leaves nothing to name the file by.
  if (fileName.isEmpty() || chosen.fileName().isEmpty()) {
    result.Error = textos::kNoSeCreaExportacion;
    return result;
  }
  // Only the last suffix is replaced: ventas.norte.txt exported as HTML becomes ventas.norte.html.
  const QString base = chosen.suffix().isEmpty() ? chosen.fileName() : chosen.completeBaseName();
  result.Path = QDir(chosen.absolutePath()).filePath(base + "." + ExportExtension(format));
  if (format == TExportFormat::Excel) {
    // Streamed: no copy of the rows is kept.
    TExportTable columns;
    // Declared after columns, so it is destroyed first and its reference stays valid.
    std::unique_ptr<TXlsxRows> out;
    ForEachExportRow(view, columns, [&](TExportRow&& row) {
      // The constructor reads captions and widths, which the walk has filled only by the first
      // row.
      if (!out) out = std::make_unique<TXlsxRows>(result.Path, columns);
      out->Add(row);
    });
    // A view without rows never calls back; the workbook with its captions is still made.
    if (!out) out = std::make_unique<TXlsxRows>(result.Path, columns);
    QString reason;
    result.Ok = out->Finish(&reason);
    if (!result.Ok) result.Error = QString("%1: %2").arg(textos::kNoSeCreaExportacion, reason);
    return result;
  }
  const TExportTable table = CollectExport(view);

  QByteArray bytes;
  switch (format) {
    case TExportFormat::Text: bytes = ExportText(table); break;
    case TExportFormat::Html: bytes = ExportHtml(table); break;
    case TExportFormat::Xml: bytes = ExportXml(table); break;
    case TExportFormat::Excel: break;
  }
  // Written whole beside its final place, then renamed over it.
  QSaveFile file(result.Path);
  // The tests run in order, so commit comes only after all bytes are written. Without it QSaveFile
  // drops its temporary file, and an earlier export of that name stays as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    result.Error = QString("%1: %2").arg(textos::kNoSeCreaExportacion, file.errorString());
    return result;
  }
  result.Ok = true;
  return result;
}

}  // namespace platform::ui::grid
