// The grid's exporter: the whole grid as the user sees it, every record with
// every group expanded, to a text, HTML, XML or Excel file.
//
//  - text: a line of captions, then a line per row; every value in double
//    quotes (a quote doubled), ";" between values, CR LF; Windows-1252;
//  - HTML: one table, captions as header cells; UTF-8;
//  - XML: the columns, then groups, records and footers in order; UTF-8;
//  - Excel: an Office Open XML workbook (.xlsx, one sheet "Hoja 1"):
//    captions in bold on a frozen first row; numbers as numbers, dates,
//    times and date-times as dates with their formats, yes/no values as
//    booleans, texts as texts; rows streamed to the file one at a time.
// Group rows carry their text ("Equipo : Norte (4)") in the first column;
// group footers and the footer (when the view shows one) their summaries.
// The file is written whole or not at all, to the folder and name the user
// chose, with the format's extension.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

#include "platform/ui/grid/grid_types.h"

namespace platform::ui::grid {

class TGridView;

// Numbers keep the menu item's Tag.
enum class TExportFormat { Text = 0, Html = 1, Xml = 2, Excel = 3 };

struct TExportCell {
  QString Text;   // as shown
  QVariant Value; // the stored value (records only)
};

struct TExportRow {
  enum class TKind { Record, Group, GroupFooter, Footer };
  TKind Kind = TKind::Record;
  int Level = 0;  // groups and group footers: depth
  std::vector<TExportCell> Cells;  // one per exported column (a group: its text first)
};

struct TExportTable {
  QStringList FieldNames;
  QStringList Captions;
  std::vector<bool> RightAligned;
  std::vector<int> Widths;  // the view's widths, pixels
  std::vector<TExportRow> Rows;
};

// The visible columns in display order and every row of the view.
TExportTable CollectExport(TGridView& view);
// The same a row at a time: the columns go to `columns` (no rows) before
// the first row is handed to `take`.
void ForEachExportRow(TGridView& view, TExportTable& columns, const std::function<void(TExportRow&&)>& take);

QByteArray ExportText(const TExportTable& table);
QByteArray ExportHtml(const TExportTable& table);
QByteArray ExportXml(const TExportTable& table);
// Writes the workbook to `path` (whole or not at all); false with the
// reason on failure.
bool ExportXlsx(const TExportTable& table, const QString& path, QString* error = nullptr);

// The format's extension without the point ("txt", "html", "xml", "xlsx").
QString ExportExtension(TExportFormat format);

struct TExportResult {
  bool Ok = false;
  QString Path;   // the file written: the chosen name with the format's extension
  QString Error;  // "No se puede crear el fichero de exportación" and the reason
};
TExportResult ExportGrid(TGridView& view, TExportFormat format, const QString& fileName);

}  // namespace platform::ui::grid
