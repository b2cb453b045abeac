// TReportPages: a report as its readers see it (the preview window, a
// printer, a PDF writer): a number of sheets of one size, each drawn onto a
// painter whose units are points (1/72 inch) with the sheet's top left
// corner at 0,0. The grid report links and the band reports both are
// pages; printing and PDF writing are done here once for both.
//
// TPageSetup: the paper, orientation and margins a report is laid out on.
// Main thread only (fonts).
#pragma once

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSizeF>
#include <QString>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace platform::ui::report {

struct TPageSetup {
  QPageSize::PageSizeId Paper = QPageSize::A4;
  QPageLayout::Orientation Orientation = QPageLayout::Portrait;
  QMarginsF MarginsMm{15, 15, 15, 15};  // left, top, right, bottom
  bool operator==(const TPageSetup&) const = default;
  // The sheet in points, as the orientation turns it.
  QSizeF SizePoints() const;
  QPageLayout Layout() const;  // for printers and PDF writers: no margins of their own
};

class TReportPages {
 public:
  virtual ~TReportPages() = default;

  virtual int PageCount() const = 0;
  // The sheet for printers and PDF writers (no margins of its own).
  virtual QPageLayout SheetLayout() const = 0;
  // Draws a page (0-based) with the painter in points.
  virtual void RenderPage(QPainter& painter, int page) const = 0;
  // The report's title; empty when it has none.
  virtual QString ReportTitle() const = 0;
  // Reports whose page set-up the user may change return it; Build() lays
  // them out again afterwards.
  virtual TPageSetup* EditablePageSetup() { return nullptr; }
  virtual void Build() {}

  QSizeF SheetPoints() const;

  // Pages firstPage..lastPage (0-based; -1 the last) onto a printer or PDF
  // writer, its page layout set to the sheet; false when the device cannot
  // be painted on.
  bool Render(QPagedPaintDevice& device, int firstPage = 0, int lastPage = -1) const;
  // The printer's page range, when it has one, chooses the pages.
  bool Print(QPrinter& printer) const;
  // Written whole beside its final place, then renamed over it; false with
  // the reason on failure.
  bool SavePdf(const QString& path, QString* error = nullptr) const;
};

}  // namespace platform::ui::report
