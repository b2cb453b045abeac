// TGridReportLink: a grid view (table, banded or card) as a printed report:
// the page set-up (paper, orientation, margins), a report title on the
// first page, a three-part page header and footer, the column captions
// repeated on every page, and the records with their group rows, group
// footers and footer as the view shows them (every group expanded).
//
// The report is laid out in points (1/72 inch) on the whole sheet, margins
// included, once per Build(): every row has a height, and PageBreaks()
// splits the rows into pages; nothing of that needs a display (fonts are
// measured without one). A page is then drawn by RenderPage() onto any
// painter scaled to points: the preview's page images, a QPrinter and a
// QPdfWriter all draw the same pages.
//
// Header and footer parts may hold fields replaced on every page:
// "[Página #]", "[Páginas #]", "[Fecha]", "[Hora]" and "[Título]".
// Main thread only (fonts).
#pragma once

#include <QDateTime>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/ui/grid/grid_export.h"
#include "platform/ui/report/report_pages.h"

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace platform::ui::grid {

class TGridView;

using report::TPageSetup;

struct THeaderFooterParts {
  QString Left, Center, Right;
  bool IsEmpty() const { return Left.isEmpty() && Center.isEmpty() && Right.isEmpty(); }
};

// The footer's usual centre: "Página 2 de 5".
inline constexpr const char* kTextoPaginaDe = "Página [Página #] de [Páginas #]";
// The usual footer right: date and time.
inline constexpr const char* kTextoFechaHora = "[Fecha] [Hora]";

struct TReportSettings {
  TPageSetup Page;
  QString Title;                   // on the first page only; none when empty
  THeaderFooterParts Header, Footer;
  QFont Font;                      // texts of the rows; its point size counts
  QFont TitleFont;                 // the report title (size 12, not bold, by default)
  bool RepeatColumnCaptions = true;
  // When the page is printed; an invalid value means now.
  QDateTime Now;
  TReportSettings();
};

// The first row of each page for rows of the given heights: a page holds
// rows while they fit in its room (the first page may have less, under the
// title); a row taller than a page still gets a page of its own. No rows
// make one empty page.
std::vector<int> PageBreaks(const std::vector<double>& heights, double firstRoom, double room);

// A header or footer part with its fields filled.
QString FillReportFields(const QString& text, int page, int pages, const QString& title, const QDateTime& now);

class TGridReportLink : public report::TReportPages {
 public:
  explicit TGridReportLink(TGridView& view);
  TGridView& View() const { return view_; }

  TReportSettings Settings;

  // Reads the view and lays the report out; call again after the view or
  // the settings change.
  void Build() override;
  int PageCount() const override { return static_cast<int>(breaks_.size()); }
  QPageLayout SheetLayout() const override { return Settings.Page.Layout(); }
  QString ReportTitle() const override { return Settings.Title; }
  report::TPageSetup* EditablePageSetup() override { return &Settings.Page; }
  // The rows of a page: first row and count (rows of the view's export:
  // records, group rows, group footers, footer; cards on card views).
  std::pair<int, int> PageRows(int page) const;
  int RowCount() const { return static_cast<int>(heights_.size()); }
  // Room for rows on a page and the height of a record row, in points.
  double RowRoom(int page) const;
  double RecordHeight() const { return lineHeight_; }

  // Draws a page (0-based) with the painter in points, the sheet's top
  // left corner at 0,0.
  // Printing and PDF writing are those of every report's pages.
  void RenderPage(QPainter& painter, int page) const override;

 private:
  struct TColumnOut {
    QString Caption;
    double Left = 0, Width = 0;
    bool Right = false;
  };
  void LayOutTable();
  void LayOutCards();
  void DrawHeaderFooter(QPainter& painter, int page, double top, const THeaderFooterParts& parts) const;
  double ContentTop(int page) const;
  QDateTime Now() const;

  TGridView& view_;
  TExportTable table_;
  QStringList bandCaptions_;             // banded views: captions over column runs
  std::vector<std::pair<double, double>> bandSpans_;
  std::vector<TColumnOut> columns_;
  std::vector<double> heights_;          // per row (a row of cards on card views)
  std::vector<std::vector<int>> cardRows_;  // card views: the records of each row of cards
  std::vector<int> breaks_;
  QSizeF sheet_;
  double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
  double lineHeight_ = 12, headerHeight_ = 0, footerHeight_ = 0, titleHeight_ = 0, captionHeight_ = 0;
  double cardWidth_ = 0;
};

}  // namespace platform::ui::grid
