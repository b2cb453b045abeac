#include "platform/ui/grid/grid_export.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <functional>

#include "platform/os/codepage.h"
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

bool IsDate(const QVariant& value) {
  return (value.typeId() == QMetaType::QDate && value.toDate().isValid()) ||
         (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid());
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
  }
  if (!view.Model()) return table;
  QAbstractItemModel& model = view.Kind() == TGridView::TKind::Card ? static_cast<QAbstractItemModel&>(view.RowsProxy())
                                                                    : view.GroupProxy();
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex first = model.index(r, 0, parent);
      if (first.data(RowKindRole).toInt() == int(TRowKind::Detail)) continue;  // master rows print closed
      TExportRow row;
      row.Kind = static_cast<TKind>(first.data(RowKindRole).toInt());
      if (row.Kind != TKind::Record) row.Level = first.data(GroupLevelRole).toInt();
      if (row.Kind == TKind::Group) {
        row.Cells.push_back({first.data(Qt::DisplayRole).toString(), {}});
        row.Cells.resize(modelColumns.size());
      } else {
        for (size_t c = 0; c < modelColumns.size(); ++c) {
          const QModelIndex cell = model.index(r, modelColumns[c], parent);
          // As the cells show it: typed values in the process's formats.
          TExportCell out{row.Kind == TKind::Record ? view.CellText(viewColumns[c], cell)
                                                    : FormatValue(cell.data(Qt::DisplayRole), {}),
                          {}};
          if (row.Kind == TKind::Record) out.Value = CellValue(cell);
          row.Cells.push_back(std::move(out));
        }
      }
      table.Rows.push_back(std::move(row));
      if (model.hasChildren(first)) walk(first);
    }
  };
  walk({});
  if (view.Options().Footer && view.Kind() != TGridView::TKind::Card) {
    TExportRow footer;
    footer.Kind = TKind::Footer;
    for (int c : view.VisualOrder()) {
      const TGridColumn& column = view.Column(c);
      if (!column.Visible || column.ModelColumn < 0 || !table.FieldNames.contains(column.FieldName)) continue;
      footer.Cells.push_back({view.FooterText(c), {}});
    }
    table.Rows.push_back(std::move(footer));
  }
  return table;
}

QByteArray ExportText(const TExportTable& table) {
  auto line = [](const QStringList& values) {
    QStringList quoted;
    for (QString value : values) quoted << "\"" + value.replace(u'"', "\"\"") + "\"";
    return quoted.join(u';') + "\r\n";
  };
  QString text = line(table.Captions);
  for (const TExportRow& row : table.Rows) {
    QStringList values;
    if (row.Kind == TKind::Group) {
      values << row.Cells.front().Text;
    } else {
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
      html += QString("<tr class=\"grupo\"><td colspan=\"%1\" style=\"padding-left: %2px\">%3</td></tr>\n")
                  .arg(std::max(columns, 1))
                  .arg(6 + 16 * row.Level)
                  .arg(row.Cells.front().Text.toHtmlEscaped());
      continue;
    }
    html += row.Kind == TKind::Record ? "<tr>" : "<tr class=\"pie\">";
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      QString text = row.Cells[c].Text.toHtmlEscaped().replace("\n", "<br>");
      if (text.isEmpty()) text = "&nbsp;";
      const bool right = c < table.RightAligned.size() && table.RightAligned[c];
      html += (right ? "<td class=\"numero\">" : "<td>") + text + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n</body>\n</html>\n";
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

QByteArray ExportExcel(const TExportTable& table) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  const QString ss = "urn:schemas-microsoft-com:office:spreadsheet";
  xml.writeStartDocument();
  xml.writeProcessingInstruction("mso-application", "progid=\"Excel.Sheet\"");
  xml.writeNamespace(ss, "ss");
  xml.writeDefaultNamespace(ss);
  xml.writeStartElement(ss, "Workbook");
  xml.writeStartElement(ss, "Styles");
  auto style = [&](const char* id, const std::function<void()>& body) {
    xml.writeStartElement(ss, "Style");
    xml.writeAttribute(ss, "ID", id);
    body();
    xml.writeEndElement();
  };
  style("Cabecera", [&] {
    xml.writeEmptyElement(ss, "Font");
    xml.writeAttribute(ss, "Bold", "1");
  });
  style("Grupo", [&] {
    xml.writeEmptyElement(ss, "Font");
    xml.writeAttribute(ss, "Bold", "1");
  });
  style("Fecha", [&] {
    xml.writeEmptyElement(ss, "NumberFormat");
    xml.writeAttribute(ss, "Format", "Short Date");
  });
  style("FechaHora", [&] {
    xml.writeEmptyElement(ss, "NumberFormat");
    xml.writeAttribute(ss, "Format", "General Date");
  });
  xml.writeEndElement();
  xml.writeStartElement(ss, "Worksheet");
  xml.writeAttribute(ss, "Name", "Hoja 1");
  xml.writeStartElement(ss, "Table");
  auto cell = [&](const QString& type, const QString& text, const char* styleId) {
    xml.writeStartElement(ss, "Cell");
    if (styleId) xml.writeAttribute(ss, "StyleID", styleId);
    xml.writeStartElement(ss, "Data");
    xml.writeAttribute(ss, "Type", type);
    xml.writeCharacters(XmlSafe(text));
    xml.writeEndElement();
    xml.writeEndElement();
  };
  xml.writeStartElement(ss, "Row");
  for (const QString& caption : table.Captions) cell("String", caption, "Cabecera");
  xml.writeEndElement();
  for (const TExportRow& row : table.Rows) {
    xml.writeStartElement(ss, "Row");
    if (row.Kind == TKind::Group) {
      cell("String", row.Cells.front().Text, "Grupo");
    } else {
      for (const TExportCell& value : row.Cells) {
        if (IsPlainNumber(value.Value)) {
          cell("Number", QString::number(value.Value.toDouble(), 'g', 17), nullptr);
        } else if (IsDate(value.Value)) {
          const bool withTime = value.Value.typeId() == QMetaType::QDateTime;
          const QDateTime when = withTime ? value.Value.toDateTime() : value.Value.toDate().startOfDay();
          cell("DateTime", when.toString("yyyy-MM-ddThh:mm:ss.zzz"), withTime ? "FechaHora" : "Fecha");
        } else if (value.Text.isEmpty()) {
          xml.writeEmptyElement(ss, "Cell");
        } else {
          cell("String", value.Text, nullptr);
        }
      }
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return bytes;
}

QString ExportExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::Text: return "txt";
    case TExportFormat::Html: return "html";
    case TExportFormat::Xml: return "xml";
    case TExportFormat::Excel: return "xls";
  }
  return {};
}

TExportResult ExportGrid(TGridView& view, TExportFormat format, const QString& fileName) {
  TExportResult result;
  const QFileInfo chosen(fileName);
  if (fileName.isEmpty() || chosen.fileName().isEmpty()) {
    result.Error = textos::kNoSeCreaExportacion;
    return result;
  }
  const QString base = chosen.suffix().isEmpty() ? chosen.fileName() : chosen.completeBaseName();
  result.Path = QDir(chosen.absolutePath()).filePath(base + "." + ExportExtension(format));
  const TExportTable table = CollectExport(view);
  QByteArray bytes;
  switch (format) {
    case TExportFormat::Text: bytes = ExportText(table); break;
    case TExportFormat::Html: bytes = ExportHtml(table); break;
    case TExportFormat::Xml: bytes = ExportXml(table); break;
    case TExportFormat::Excel: bytes = ExportExcel(table); break;
  }
  // Written whole beside its final place, then renamed over it.
  QSaveFile file(result.Path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    result.Error = QString("%1: %2").arg(textos::kNoSeCreaExportacion, file.errorString());
    return result;
  }
  result.Ok = true;
  return result;
}

}  // namespace platform::ui::grid
