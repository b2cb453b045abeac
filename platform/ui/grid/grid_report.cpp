/*
 * Turns a grid view into the pages of a printed report, measured in points. Build() exports the
 * view, sets the printable area and the heights of header, footer, title and captions, has
 * LayOutTable() or LayOutCards() fill the row heights, and lets PageBreaks() split them.
 * RenderPage() draws from that stored layout and steps down by the same heights that ContentTop()
 * and RowRoom() add up, so the two sides have to change together. Until Build() has run there are
 * no pages.
 */
#include "platform/ui/grid/grid_report.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_texts.h"
#include "platform/ui/grid/grid_view.h"

namespace platform::ui::grid {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kCellPadding = 3;   // left and right of a cell's text
constexpr double kGroupIndent = 10;  // per group level
constexpr double kCardGap = 6;

using TKind = TExportRow::TKind;

// A font whose size is given in the painter's units (points), so that the
// same font draws alike on screens, printers and PDF writers.
QFont InPoints(const QFont& font) {
  // One painter unit is one point, so the pixel size set here counts in points at any device
  // resolution. pointSizeF() is -1 for a font set in pixels, and such a font gets size 9. Sizes
  // round to whole units, 8.5 to 9.
  QFont scaled = font;
  scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSizeF() > 0 ? font.pointSizeF() : 9))));
  return scaled;
}

QFont Bold(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

TReportSettings::TReportSettings() {
  Font = QFont(QFont().family(), 9);
  TitleFont = QFont(QFont().family(), 12);
  Footer.Center = kTextoPaginaDe;
  Footer.Right = kTextoFechaHora;
}

// Each row goes on the current page while it fits in what is left. Heights 10, 10, 10 with a first
// room of 15 and a later room of 25 give {0, 1}: row 1 no longer fits in the remaining 5, and rows
// 1 and 2 share the second page.
std::vector<int> PageBreaks(const std::vector<double>& heights, double firstRoom, double room) {
  std::vector<int> breaks{0};
  double left = firstRoom;
  for (size_t row = 0; row < heights.size(); ++row) {
    // breaks.back() is the current page's first row. Without this test a row 0 taller than the
    // room would add a second break at 0 and leave an empty page before it.
    const bool pageHasRows = static_cast<int>(row) > breaks.back();
    if (heights[row] > left && pageHasRows) {
      breaks.push_back(static_cast<int>(row));
      left = room;
    }
    // An oversized row drives this below zero, so the row after it opens a new page.
    left -= heights[row];
  }
  return breaks;
}

// The page counts from 1 here. The title goes in last, so text in it that looks like one of these
// fields is printed as it stands.
QString FillReportFields(const QString& text, int page, int pages, const QString& title, const QDateTime& now) {
  QString filled = text;
  filled.replace("[Página #]", QString::number(page));
  filled.replace("[Páginas #]", QString::number(pages));
  filled.replace("[Fecha]", FormatValue(now.date(), {}));
  filled.replace("[Hora]", FormatValue(now.time(), {}));
  filled.replace("[Título]", title);
  return filled;
}

TGridReportLink::TGridReportLink(TGridView& view) : view_(view) {}

QDateTime TGridReportLink::Now() const { return Settings.Now.isValid() ? Settings.Now : QDateTime::currentDateTime(); }

void TGridReportLink::Build() {
  table_ = CollectExport(view_);
  sheet_ = Settings.Page.SizePoints();
  const QMarginsF& margins = Settings.Page.MarginsMm;
  left_ = margins.left() * kPointsPerMm;
  right_ = sheet_.width() - margins.right() * kPointsPerMm;
  top_ = margins.top() * kPointsPerMm;
  bottom_ = sheet_.height() - margins.bottom() * kPointsPerMm;
  // The left and top edges hold while the other two move out to at least 36 by 72 points, which
  // keeps the scaled column widths positive.
  if (right_ - left_ < 36) right_ = left_ + 36;  // margins that leave no room still print
  if (bottom_ - top_ < 72) bottom_ = top_ + 72;

  const QFontMetricsF metrics(InPoints(Settings.Font));
  lineHeight_ = std::ceil(metrics.height() + 4);
  headerHeight_ = Settings.Header.IsEmpty() ? 0 : lineHeight_ + 6;
  footerHeight_ = Settings.Footer.IsEmpty() ? 0 : lineHeight_ + 6;
  titleHeight_ = Settings.Title.isEmpty() ? 0 : std::ceil(QFontMetricsF(InPoints(Settings.TitleFont)).height() + 10);

  columns_.clear();
  bandCaptions_.clear();
  bandSpans_.clear();
  heights_.clear();
  cardRows_.clear();
  if (view_.Kind() == TGridView::TKind::Card) {
    LayOutCards();
  } else {
    LayOutTable();
  }
  // Has to come last, because RowRoom() needs the caption height that the layout has just set.
  // Page 1 stands for all later pages, whose room is the same.
  breaks_ = PageBreaks(heights_, RowRoom(0), RowRoom(1));
}

// Columns share the printable width in proportion to their widths in the view: 100 and 300 on 500
// printable points become 125 and 375. Every row gets one text line.
void TGridReportLink::LayOutTable() {
  // The view's widths, scaled to the printable width.
  std::vector<double> widths;
  double total = 0;
  for (const QString& field : table_.FieldNames) {
    const int column = view_.FindColumn(field);
    widths.push_back(std::max(column >= 0 ? view_.Column(column).Width : 100, 16));
    total += widths.back();
  }
  const double printable = right_ - left_;
  double x = left_;
  for (qsizetype c = 0; c < table_.Captions.size(); ++c) {
    TColumnOut out;
    out.Caption = table_.Captions[c];
    out.Left = x;
    out.Width = total > 0 ? widths[static_cast<size_t>(c)] * printable / total : 0;
    out.Right = static_cast<size_t>(c) < table_.RightAligned.size() && table_.RightAligned[static_cast<size_t>(c)];
    x += out.Width;
    columns_.push_back(out);
  }
  // Bands: runs of columns of one band under its caption.
  if (auto* banded = dynamic_cast<TGridBandedView*>(&view_); banded && view_.Options().BandHeaders) {
    // A run ends where the band differs from that of the column just before, so bands 0, 0, 1, 0
    // give three captions and band 0 shows twice.
    int band = -1;
    for (size_t c = 0; c < columns_.size(); ++c) {
      const int column = view_.FindColumn(table_.FieldNames[static_cast<qsizetype>(c)]);
      const int of = column >= 0 ? view_.Column(column).BandIndex : -1;
      // The test for the first column matters when it has no band: its -1 equals the starting
      // value, and bandSpans_ would still be empty when the width is added below.
      if (c == 0 || of != band) {
        band = of;
        // A column outside the bands gets an empty caption, not none, because RenderPage() walks
        // captions and spans by the same index.
        bandCaptions_ << (of >= 0 && of < banded->BandCount() ? banded->Band(of).Caption : QString());
        bandSpans_.push_back({columns_[c].Left, 0});
      }
      bandSpans_.back().second += columns_[c].Width;
    }
  }
  captionHeight_ = (columns_.empty() ? 0 : lineHeight_) + (bandCaptions_.isEmpty() ? 0 : lineHeight_);
  heights_.assign(table_.Rows.size(), lineHeight_);
}

void TGridReportLink::LayOutCards() {
  const double printable = right_ - left_;
  // The view's card width in pixels, at 96 per inch.
  cardWidth_ = std::min(printable, std::max(120.0, view_.Options().CardWidth * 0.75));
  // A row of n cards has n - 1 gaps, hence the gap added to the printable width. With 500 points
  // and cards of 150, 506 / 156 gives 3 cards, which take 462.
  const int across = std::max(1, static_cast<int>((printable + kCardGap) / (cardWidth_ + kCardGap)));
  captionHeight_ = 0;
  for (size_t record = 0; record < table_.Rows.size(); record += static_cast<size_t>(across)) {
    std::vector<int> cards;
    double height = 0;
    for (size_t r = record; r < table_.Rows.size() && r < record + static_cast<size_t>(across); ++r) {
      cards.push_back(static_cast<int>(r));
      int lines = 0;
      for (size_t c = 0; c < table_.Rows[r].Cells.size(); ++c) {
        // Counts the cells that RenderPage() draws: the first, the card's heading, even when
        // empty, the others when they have text or EmptyRows is on. The two tests have to agree,
        // or the lines won't fit the box.
        if (c == 0 || !table_.Rows[r].Cells[c].Text.isEmpty() || view_.Options().EmptyRows) ++lines;
      }
      height = std::max(height, lines * lineHeight_ + 6);
    }
    // cardRows_ and heights_ run in step, one entry per row of cards. The tallest card sets the
    // height, and the gap below counts into it.
    cardRows_.push_back(std::move(cards));
    heights_.push_back(height + kCardGap);
  }
}

double TGridReportLink::ContentTop(int page) const {
  return top_ + headerHeight_ + (page == 0 ? titleHeight_ : 0) + (Settings.RepeatColumnCaptions || page == 0 ? captionHeight_ : 0);
}

double TGridReportLink::RowRoom(int page) const { return bottom_ - footerHeight_ - ContentTop(page); }

std::pair<int, int> TGridReportLink::PageRows(int page) const {
  if (page < 0 || page >= PageCount()) return {0, 0};
  const int first = breaks_[static_cast<size_t>(page)];
  // The last page has no next break and runs to the end of the rows: breaks {0, 1} with 3 rows
  // give {1, 2} for page 1.
  const int end = page + 1 < PageCount() ? breaks_[static_cast<size_t>(page) + 1] : RowCount();
  return {first, end - first};
}

void TGridReportLink::DrawHeaderFooter(QPainter& painter, int page, double top, const THeaderFooterParts& parts) const {
  const QRectF line(left_, top, right_ - left_, lineHeight_);
  // The level's caption stands in for the title field only; the title block on the first page
  // stays out when Settings.Title is empty.
  const QString title = Settings.Title.isEmpty() && view_.Level() ? view_.Level()->Caption : Settings.Title;
  const std::pair<const QString*, int> placed[] = {
      {&parts.Left, Qt::AlignLeft}, {&parts.Center, Qt::AlignHCenter}, {&parts.Right, Qt::AlignRight}};
  for (const auto& [text, alignment] : placed) {
    if (text->isEmpty()) continue;
    const QString filled = FillReportFields(*text, page + 1, PageCount(), title, Now());
    painter.drawText(line, alignment | Qt::AlignVCenter, filled);
  }
}

// A page out of range draws nothing. Pen and font changes are undone by restore() at the end, so
// the caller's painter state survives.
void TGridReportLink::RenderPage(QPainter& painter, int page) const {
  if (page < 0 || page >= PageCount()) return;
  painter.save();
  const QFont font = InPoints(Settings.Font);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const QPen thin(QColor(0x80, 0x80, 0x80), 0.5);

  if (headerHeight_ > 0) {
    DrawHeaderFooter(painter, page, top_, Settings.Header);
    painter.setPen(thin);
    painter.drawLine(QPointF(left_, top_ + lineHeight_ + 2), QPointF(right_, top_ + lineHeight_ + 2));
    painter.setPen(Qt::black);
  }
  if (footerHeight_ > 0) {
    const double top = bottom_ - lineHeight_;
    painter.setPen(thin);
    painter.drawLine(QPointF(left_, top - 2), QPointF(right_, top - 2));
    painter.setPen(Qt::black);
    DrawHeaderFooter(painter, page, top, Settings.Footer);
  }
  double y = top_ + headerHeight_;
  if (page == 0 && titleHeight_ > 0) {
    painter.setFont(InPoints(Settings.TitleFont));
    painter.drawText(QRectF(left_, y, right_ - left_, titleHeight_), Qt::AlignHCenter | Qt::AlignVCenter, Settings.Title);
    painter.setFont(font);
    y += titleHeight_;
  }
  auto cellText = [&](const QRectF& cell, const QString& text, bool right) {
    const QRectF inner = cell.adjusted(kCellPadding, 0, -kCellPadding, 0);
    const QString shown = metrics.elidedText(QString(text).replace(u'\n', u' '), Qt::ElideRight, inner.width());
    painter.drawText(inner, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, shown);
  };

  // Has to be the condition ContentTop() uses, or the rows would be off by the caption height.
  if (view_.Kind() != TGridView::TKind::Card && (Settings.RepeatColumnCaptions || page == 0) && captionHeight_ > 0) {
    painter.setFont(Bold(font));
    if (!bandCaptions_.isEmpty()) {
      for (qsizetype b = 0; b < bandCaptions_.size(); ++b) {
        const QRectF cell(bandSpans_[static_cast<size_t>(b)].first, y, bandSpans_[static_cast<size_t>(b)].second, lineHeight_);
        painter.fillRect(cell, QColor(0xd8, 0xd8, 0xd8));
        painter.setPen(thin);
        painter.drawRect(cell);
        painter.setPen(Qt::black);
        painter.drawText(cell, Qt::AlignCenter, metrics.elidedText(bandCaptions_[b], Qt::ElideRight, cell.width() - 4));
      }
      y += lineHeight_;
    }
    for (const TColumnOut& column : columns_) {
      const QRectF cell(column.Left, y, column.Width, lineHeight_);
      painter.fillRect(cell, QColor(0xe8, 0xe8, 0xe8));
      painter.setPen(thin);
      painter.drawRect(cell);
      painter.setPen(Qt::black);
      cellText(cell, column.Caption, column.Right);
    }
    painter.setFont(font);
    y += lineHeight_;
  }

  const auto [first, count] = PageRows(page);
  for (int r = first; r < first + count; ++r) {
    const double height = heights_[static_cast<size_t>(r)];
    if (view_.Kind() == TGridView::TKind::Card) {
      double x = left_;
      for (int record : cardRows_[static_cast<size_t>(r)]) {
        const TExportRow& row = table_.Rows[static_cast<size_t>(record)];
        const QRectF card(x, y, cardWidth_, height - kCardGap);
        painter.setPen(thin);
        painter.drawRect(card);
        painter.setPen(Qt::black);
        double line = y + 3;
        for (size_t c = 0; c < row.Cells.size(); ++c) {
          const QString& text = row.Cells[c].Text;
          if (c > 0 && text.isEmpty() && !view_.Options().EmptyRows) continue;
          const QRectF at(x, line, cardWidth_, lineHeight_);
          if (c == 0) {
            painter.setFont(Bold(font));
            cellText(at, text, false);
            painter.setFont(font);
          } else {
            const QRectF label(x, line, cardWidth_ * 0.4, lineHeight_);
            cellText(label, table_.Captions[static_cast<qsizetype>(c)] + ":", false);
            cellText(QRectF(x + cardWidth_ * 0.4, line, cardWidth_ * 0.6, lineHeight_), text, false);
          }
          line += lineHeight_;
        }
        x += cardWidth_ + kCardGap;
      }
      y += height;
      continue;
    }
    const TExportRow& row = table_.Rows[static_cast<size_t>(r)];
    if (row.Kind == TKind::Group) {
      // Only the left edge moves in: a group at level 2 starts 20 points in and still ends at the
      // right margin.
      const QRectF cell(left_ + row.Level * kGroupIndent, y, right_ - left_ - row.Level * kGroupIndent, height);
      painter.fillRect(cell, QColor(0xf0, 0xf0, 0xf0));
      painter.setFont(Bold(font));
      cellText(cell, row.Cells.empty() ? QString() : row.Cells.front().Text, false);
      painter.setFont(font);
    } else {
      // The shade of footer rows goes down before the text, which it would otherwise cover.
      if (row.Kind != TKind::Record) painter.fillRect(QRectF(left_, y, right_ - left_, height), QColor(0xf8, 0xf8, 0xf8));
      for (size_t c = 0; c < row.Cells.size() && c < columns_.size(); ++c) {
        const TColumnOut& column = columns_[c];
        const QRectF cell(column.Left, y, column.Width, height);
        cellText(cell, row.Cells[c].Text, column.Right);
      }
      painter.setPen(thin);
      painter.drawLine(QPointF(left_, y + height), QPointF(right_, y + height));
      painter.setPen(Qt::black);
    }
    y += height;
  }
  painter.restore();
}

}  // namespace platform::ui::grid
