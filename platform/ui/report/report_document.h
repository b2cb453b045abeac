// TReportDocument: the generated pages of a band report, kept as lists of
// drawing items (texts, lines, boxes, pictures) in millimetres from the
// sheet's top left corner. The band engine makes them without a display;
// the preview, printers and PDF writers draw them; they are saved and loaded
// whole (the saved-pages file below) and exported as plain text, comma-
// separated values or HTML.
//
// Saved-pages file (".qrp"), all integers little-endian:
//   "KVXPAGES" (8 bytes), u32 format version (1),
//   bytes title, f64 sheet width mm, f64 sheet height mm, u32 page count,
//   per page: u32 item count, per item: u8 kind, f64 x, y, width, height,
//   bytes text, bytes font family, f64 points, u8 style (1 bold, 2 italic,
//   4 underline), u32 colour ARGB, u32 fill ARGB (0: none), i32 alignment
//   flags, f64 pen mm, bytes PNG picture.
//   bytes = u32 length + UTF-8 (or PNG) bytes.
// Every length and count is checked against the bytes left before use; a
// damaged file is refused whole. Main thread only (fonts, pictures).
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

#include "platform/ui/report/report_pages.h"

namespace platform::ui::report {

struct TFontSpec {
  QString Family;  // empty: the application's font
  double Points = 8;
  bool Bold = false, Italic = false, Underline = false;
  bool operator==(const TFontSpec&) const = default;
};

// The font drawn in units of a tenth of a millimetre (the painter's units
// while a page is drawn), so that screens, printers and PDF writers measure
// and draw it alike.
QFont FontInTenths(const TFontSpec& spec);

struct TPageItem {
  enum class TKind : quint8 { Text = 0, Line = 1, Box = 2, Picture = 3 };
  TKind Kind = TKind::Text;
  QRectF RectMm;  // a line runs from the top left to the bottom right corner
  QString Text;
  TFontSpec Font;
  QColor Color = Qt::black;
  QColor Fill;  // invalid: not filled
  int Flags = Qt::AlignLeft | Qt::AlignVCenter;
  double PenMm = 0.2;
  QImage Picture;
};

struct TReportPage {
  std::vector<TPageItem> Items;
  // The texts of the page top to bottom, one line per row of texts (items
  // whose tops lie within a millimetre), left to right.
  std::vector<QStringList> TextLines() const;
};

enum class TExportKind { Text, Csv, Html };

class TReportDocument : public TReportPages {
 public:
  QString Title;
  QSizeF SheetMm{210, 297};
  std::vector<TReportPage> Pages;

  int PageCount() const override { return static_cast<int>(Pages.size()); }
  QPageLayout SheetLayout() const override;
  void RenderPage(QPainter& painter, int page) const override;
  QString ReportTitle() const override { return Title; }

  // Every text of every page, in page order (for searching and tests).
  QStringList AllTexts() const;

  bool Save(const QString& path, QString* error = nullptr) const;
  static std::optional<TReportDocument> Load(const QString& path, QString* error = nullptr);
  // The pages' texts: "txt" lines separated by blanks, CSV rows with ","
  // (quoted where needed), or an HTML table per page.
  QString ExportText(TExportKind kind) const;
  bool Export(TExportKind kind, const QString& path, QString* error = nullptr) const;
};

}  // namespace platform::ui::report
