/*
 * Draws pages onto paged devices, sharing one loop between printers and PDF files. Print turns the
 * printer's page range into 0-based numbers and SavePdf opens the file; both then call Render,
 * which relies on the subclass for the sheet and for drawing each page in points.
 */
#include "platform/ui/report/report_pages.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <algorithm>

namespace platform::ui::report {

// A4 is 595 by 842 points, or 842 by 595 in landscape.
QSizeF TPageSetup::SizePoints() const {
  const QSizeF size = QPageSize(Paper).size(QPageSize::Point);
  return Orientation == QPageLayout::Landscape ? size.transposed() : size;
}

QPageLayout TPageSetup::Layout() const {
  return QPageLayout(QPageSize(Paper), Orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QSizeF TReportPages::SheetPoints() const { return SheetLayout().fullRectPoints().size(); }

bool TReportPages::Render(QPagedPaintDevice& device, int firstPage, int lastPage) const {
  if (PageCount() == 0) return false;
  // Here -1 and numbers past the end both mean the last page.
  if (lastPage < 0 || lastPage >= PageCount()) lastPage = PageCount() - 1;
  firstPage = std::clamp(firstPage, 0, std::max(0, PageCount() - 1));
  // The layout has to be set before the painter begins, as the first page starts with it.
  device.setPageLayout(SheetLayout());
  QPainter painter;
  if (!painter.begin(&device)) return false;
  // Points to device pixels: the whole sheet maps onto the device's page.
  const QRectF page = device.pageLayout().fullRectPixels(device.logicalDpiX());
  // A4 at 300 dots per inch is 2480 pixels over 595 points, a scale of about 4.17.
  const double scale = page.width() / SheetPoints().width();
  for (int p = firstPage; p <= lastPage; ++p) {
    if (p > firstPage && !device.newPage()) return false;
    // Without the reset each page would be scaled on top of the one before.
    painter.resetTransform();
    painter.scale(scale, scale);
    RenderPage(painter, p);
  }
  return painter.end();
}

bool TReportPages::Print(QPrinter& printer) const {
  printer.setFullPage(true);
  int first = 0, last = -1;
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    // QPrinter counts from 1 and uses 0 for unset: pages 3 to 5 become 2 to 4.
    first = printer.fromPage() - 1;
    last = printer.toPage() > 0 ? printer.toPage() - 1 : -1;
  }
  return Render(printer, first, last);
}

bool TReportPages::SavePdf(const QString& path, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  {
    // The inner block destroys the writer before the file is committed.
    QPdfWriter writer(&file);
    writer.setResolution(300);
    writer.setTitle(ReportTitle());
    writer.setCreator("TareasNRV");
    if (!Render(writer)) {
      file.cancelWriting();
      if (error) *error = file.errorString().isEmpty() ? QStringLiteral("sin páginas") : file.errorString();
      return false;
    }
  }
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace platform::ui::report
