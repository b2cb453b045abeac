// TBandReport: a report laid out in bands on a sheet, in millimetres.
//
// Bands, in the order a report prints them:
//   page header   top of every page (of page 1 only when FirstPageHeader)
//   title         once, on page 1, under the page header
//   column header every page, under the above
//   group header  when its group's key changes (outer groups first); with
//                 ForceNewPage each group after the first starts a page
//   detail        once per row of the data; with ForceNewPage each row
//                 after the first starts a page
//   group footer  after the last row of its group (inner groups first)
//   summary       once, after the last row
//   page footer   at the bottom of every page (of the last page only when
//                 LastPageFooter); room for it is kept on every page
// Any band may have child bands, printed right after it in order, each
// asking its own BeforePrint. The headers of a page see the row that
// starts it (page 1: the first row).
//
// A band is as high as designed unless it holds growing elements (memos):
// it then grows with their wrapped text, and when it does not fit in what
// is left of the page its text is split by lines across as many pages as
// it needs (frames are drawn on each part: top on the first, bottom on the
// last). A band that does not grow and does not fit starts a new page.
//
// Elements sit in their band in millimetres from the band's top left (the
// left margin). A text element shows Text, or the value of Expression for
// the current row: 'literal' texts, [Campo] field values and the page
// fields [Página #], [Páginas #], [Fecha], [Hora], joined with '+'.
//
// Events: BeforePrint of the report runs once before any band; a band's
// BeforePrint may change the band (texts, colours, visibility) and answers
// whether it prints this time; AfterPrint runs after it printed. Both see
// the current page, row and vertical position, and may draw lines on the
// current page. Generate() lays everything out without a display (fonts
// are measured in tenths of a millimetre) into a TReportDocument.
// Main thread only.
#pragma once

#include <QDateTime>
#include <QPageLayout>
#include <QPageSize>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "platform/ui/report/report_document.h"

namespace platform::ui::report {

// The rows a report prints.
class TReportData {
 public:
  virtual ~TReportData() = default;
  virtual int RowCount() const = 0;
  // The value of a field in a row; an invalid value for unknown fields.
  virtual QVariant Value(int row, const QString& field) const = 0;
};

// Rows held in memory.
class TReportTable : public TReportData {
 public:
  QStringList Fields;
  std::vector<QVariantList> Rows;
  int RowCount() const override { return static_cast<int>(Rows.size()); }
  QVariant Value(int row, const QString& field) const override;
};

enum class TBandKind { PageHeader, Title, ColumnHeader, GroupHeader, Detail, GroupFooter, Summary, PageFooter, Child };
enum class TDestination { Preview, Printer };

struct TBandElement {
  enum class TKind { Text, Line, Box, Picture };
  QString Name;
  TKind Kind = TKind::Text;
  QRectF RectMm;  // a line runs from the top left to the bottom right corner
  QString Text;
  QString Expression;  // when not empty, the text is its value
  Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter;
  TFontSpec Font;  // an empty family takes the report's font family
  QColor Color = Qt::black;
  QColor Fill;
  bool Visible = true;
  bool Grows = false;  // texts: word-wrapped, the band grows with them
  double PenMm = 0.2;
  QImage Picture;  // drawn into the rectangle keeping its proportions
};

struct TBandFrame {
  bool Top = false, Bottom = false, Left = false, Right = false;
  double PenMm = 0.2;
};

struct TReportContext;

struct TBand {
  QString Name;
  TBandKind Kind = TBandKind::Detail;
  double HeightMm = 5;
  TBandFrame Frame;
  QColor Background;
  bool ForceNewPage = false;
  QString GroupExpression;  // group headers: the key
  QString Group;            // group footers: the name of their group header
  std::vector<TBandElement> Elements;
  std::vector<TBand> Children;
  std::function<bool(TBand&, TReportContext&)> BeforePrint;
  std::function<void(TBand&, TReportContext&)> AfterPrint;

  // The named element (nullptr when none).
  TBandElement* Element(const QString& name);
  TBandElement& Add(TBandElement element);
};

struct TReportContext {
  int Page = 0;           // 1-based; 0 before the first page
  int Row = -1;           // the current row of the data, -1 when none
  double YMm = 0;         // BeforePrint: where the band will start; AfterPrint: below it (mm from the sheet's top)
  TDestination Destination = TDestination::Preview;
  QDateTime Now;
  const TReportData* Data = nullptr;

  QVariant Value(const QString& field) const { return Data && Row >= 0 ? Data->Value(Row, field) : QVariant(); }
  // A line on the current page; x from the left margin, y from the sheet's top.
  void DrawLine(QPointF fromMm, QPointF toMm, double penMm = 0.2, QColor color = Qt::black);

  std::function<void(const TPageItem&)> Emit;  // set by the engine
  double LeftMm = 0;
};

// A value as the report shows it: dates dd/mm/yyyy, date-times with their
// time when they have one, numbers without trailing zeros.
QString ReportValueText(const QVariant& value);
// The value of an element's expression; page fields are left for the end
// ([Páginas #] is only known then).
QString EvaluateReportExpression(const QString& expression, const TReportContext& context);

class TBandReport {
 public:
  QString Title;
  TPageSetup Page{QPageSize::A4, QPageLayout::Portrait, {10, 10, 10, 10}};
  TFontSpec Font;
  bool PrintIfEmpty = false;
  bool FirstPageHeader = true;
  bool LastPageFooter = true;
  std::vector<TBand> Bands;
  const TReportData* Data = nullptr;
  std::function<void(TBandReport&, TReportContext&)> BeforePrint;
  // Told the number of each page as its layout starts (1 first).
  std::function<void(int page)> PageStarted;

  TBand& AddBand(TBand band);
  // The named band, searched among children too (nullptr when none).
  TBand* Band(const QString& name);
  double PrintableWidthMm() const;

  // Lays the report out. The bands' events run on the bands of this
  // report; an invalid `now` means the current time.
  TReportDocument Generate(TDestination destination = TDestination::Preview, QDateTime now = {});
};

}  // namespace platform::ui::report
