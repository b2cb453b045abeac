// The grid's exporter: the whole grid as the user sees it, every record with
// every group expanded, to a text, HTML, XML or Excel file.
//
//  - text: a line of captions, then a line per row; every value in double
//    quotes (a quote doubled), ";" between values, CR LF; Windows-1252;
//  - HTML: one table, captions as header cells; UTF-8;
//  - XML: the columns, then groups, records and footers in order; UTF-8;
//  - Excel: an Excel XML workbook (one worksheet "Hoja 1"), numbers and
//    dates typed as such; UTF-8.
// Group rows carry their text ("Equipo : Norte (4)") in the first column;
// group footers and the footer (when the view shows one) their summaries.
// The file is written whole or not at all, to the folder and name the user
// chose, with the format's extension.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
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
  std::vector<TExportRow> Rows;
};

// The visible columns in display order and every row of the view.
TExportTable CollectExport(TGridView& view);

QByteArray ExportText(const TExportTable& table);
QByteArray ExportHtml(const TExportTable& table);
QByteArray ExportXml(const TExportTable& table);
QByteArray ExportExcel(const TExportTable& table);

// The format's extension without the point ("txt", "html", "xml", "xls").
QString ExportExtension(TExportFormat format);

struct TExportResult {
  bool Ok = false;
  QString Path;   // the file written: the chosen name with the format's extension
  QString Error;  // "No se puede crear el fichero de exportación" and the reason
};
TExportResult ExportGrid(TGridView& view, TExportFormat format, const QString& fileName);

}  // namespace platform::ui::grid
