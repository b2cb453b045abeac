/*
 * Paints one complete picture of the planner from a scene: a frame is measured first, then the
 * cells, items, header, side bar and footer are painted from it in that order. Content coordinates
 * from the layout become picture coordinates through an origin that already has the scroll offset
 * subtracted. Only the visible positions and rows are walked, and rows keep the layout's absolute
 * numbers, so its first row is subtracted wherever a y is computed. Later parts are painted over
 * earlier ones, so the order of the blocks matters. Header band items and grid items share one
 * body routine.
 */
#include "platform/ui/planner/planner_painter.h"

#include <QDate>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/os/calendar.h"
#include "platform/ui/image_list.h"

namespace platform::ui::planner {

namespace {

const QLocale& Spanish() {
  static const QLocale locale(QLocale::Spanish, QLocale::Spain);
  return locale;
}

// Floors before converting, so a moment inside a day gives that day's date, also for negative day
// numbers, where a plain cast would round towards zero and land one day late.
QDate DateOf(double day) {
  int year = 0, month = 0, dayOfMonth = 0;
  platform::os::CivilFromDays(static_cast<int64_t>(std::floor(day)), year, month, dayOfMonth);
  return QDate(year, month, dayOfMonth);
}

QColor ColorOf(TColor color) { return QColor::fromRgba(color); }

// Needed because Qt's Spanish locale gives month names in lower case: "enero" becomes "Enero". The
// empty check keeps text[0] from being read on an empty string.
QString Capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

int LineHeight(const TPlannerLook& look) { return QFontMetrics(look.Font).height() + 6; }

// Relies on a weekday numbering in which 1 and 7 are the two weekend days; a calendar function
// that counted from Monday would break it.
bool IsWeekend(double day) {
  int weekday = platform::os::DayOfWeekFromDays(static_cast<int64_t>(std::floor(day)));
  return weekday == 1 || weekday == 7;
}

// Both values go negative once the content is scrolled further than the side bar or header is wide
// or high.
struct Origin {
  int X;  // picture x of content x 0
  int Y;  // picture y of content y 0
};

QRect ToPicture(const TRect& rect, Origin origin) {
  return QRect(origin.X + rect.X, origin.Y + rect.Y, rect.Width, rect.Height);
}

// Paints from back to front: shadow, body, track, caption, completion bar, image and text, border.
// Each part takes its space from what the previous ones left, so narrow or low rectangles lose the
// inner parts first. A ghost is translucent and casts no shadow; header items get no track and no
// completion bar. The painter's state is restored on return.
void PaintItemBody(QPainter& painter, const TPlannerItem& item, QRect rect, bool selected, bool header,
                   const TPlannerLook& look, bool ghost) {
  if (rect.width() < 2 || rect.height() < 2) return;
  QFontMetrics metrics(look.Font);
  painter.save();
  if (ghost) painter.setOpacity(0.55);
  if (look.ShowShadow && !ghost) painter.fillRect(rect.translated(2, 2), look.ShadowColor);
  const QColor fontColor =
      selected && look.SelectedItemFontColor.isValid() ? look.SelectedItemFontColor : ColorOf(item.FontColor);
  // An invalid selection colour means the item keeps its own colour while selected; the font
  // colour above follows the same rule independently.
  painter.fillRect(rect, selected && look.SelectedItemColor.isValid() ? look.SelectedItemColor : ColorOf(item.Color));
  // The track never takes more than a quarter of the item: 12 pixels wide gives a track of 3, 20
  // or more gives 5, and under 4 gives none.
  const int track = header ? 0 : std::min(5, rect.width() / 4);
  if (track > 0)
    painter.fillRect(QRect(rect.left(), rect.top(), track, rect.height()),
                     ColorOf(selected ? item.TrackSelectColor : item.TrackColor));
  QRect inner = rect.adjusted(track, 0, 0, 0);
  // An item lower than one text line becomes all caption, which leaves the body below with a
  // negative height and so without text.
  const int captionHeight = std::min(metrics.height() + 2, rect.height());
  QRect caption(inner.left(), inner.top(), inner.width(), captionHeight);
  // A second caption colour selects a left-to-right gradient, the first colour alone a flat fill.
  // With neither, the body colour painted above stays visible behind the caption.
  if (item.CaptionBkgTo != kNoColor) {
    QLinearGradient gradient(caption.topLeft(), caption.topRight());
    gradient.setColorAt(0, ColorOf(item.CaptionBkg));
    gradient.setColorAt(1, ColorOf(item.CaptionBkgTo));
    painter.fillRect(caption, gradient);
  } else if (item.CaptionBkg != kNoColor) {
    painter.fillRect(caption, ColorOf(item.CaptionBkg));
  }
  QFont bold = look.Font;
  bold.setBold(true);
  painter.setPen(fontColor);
  int textRight = caption.right() - 2;
  // The mark is set against the right edge and its width is taken off textRight, so the caption is
  // elided before it reaches the mark.
  if (!item.Attachment.empty()) {
    QString mark = QString::fromStdString(item.Attachment);
    int width = metrics.horizontalAdvance(mark) + 4;
    painter.setFont(bold);
    painter.drawText(QRect(caption.right() - width, caption.top(), width, caption.height()), Qt::AlignCenter, mark);
    textRight -= width;
  }
  painter.setFont(bold);
  QRect captionText(caption.left() + 3, caption.top(), std::max(textRight - caption.left() - 3, 0), caption.height());
  painter.drawText(captionText, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(bold).elidedText(QString::fromStdString(item.CaptionText), Qt::ElideRight,
                                                 captionText.width()));
  painter.setFont(look.Font);
  // QRect::bottom() is the last pixel inside, hence the offsets. With inner from 0 to 59 and a 17
  // pixel caption ending at 16, the body starts at 18, is 41 high and ends at 58, one pixel short
  // of the border.
  QRect body(inner.left() + 3, caption.bottom() + 2, inner.width() - 5, inner.bottom() - caption.bottom() - 2);
  int barWidth = 0;
  if (!header && item.CompletionDisplay == TCompletionDisplay::Vertical && body.height() > 4) {
    barWidth = 6;
    QRect bar(inner.right() - barWidth, caption.bottom() + 1, barWidth, inner.bottom() - caption.bottom());
    painter.fillRect(bar, QColor(0xFF, 0xFF, 0xFF));
    // Clamped so a completion outside 0 to 100 cannot overrun the bar. It fills from the bottom: a
    // bar 43 high at 50 percent gives 21 rows, and the + 1 below makes the last of them coincide
    // with bar.bottom().
    int filled = bar.height() * std::clamp(item.Completion, 0, 100) / 100;
    painter.fillRect(QRect(bar.left(), bar.bottom() - filled + 1, bar.width(), filled),
                     ColorOf(item.TrackColor).lighter(150));
    painter.setPen(look.LineColor);
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    // Takes the bar's width off the body so wrapped text and the percentage do not run under it.
    // The horizontal bar does the same with the body's bottom.
    body.setRight(body.right() - barWidth - 1);
  } else if (!header && item.CompletionDisplay == TCompletionDisplay::Horizontal && body.height() > 6) {
    QRect bar(inner.left(), inner.bottom() - 4, inner.width(), 5);
    int filled = bar.width() * std::clamp(item.Completion, 0, 100) / 100;
    painter.fillRect(bar, QColor(0xFF, 0xFF, 0xFF));
    painter.fillRect(QRect(bar.left(), bar.top(), filled, bar.height()), ColorOf(item.TrackColor).lighter(150));
    body.setBottom(body.bottom() - 6);
  }
  if (body.height() > 2 && body.width() > 2) {
    int left = body.left();
    // The image is left out when the body is lower than half of it. When drawn, it pushes the text
    // to its right.
    if (look.Images && item.ImageIndex >= 0 && item.ImageIndex < look.Images->Count() &&
        body.height() >= look.Images->Height() / 2) {
      look.Images->Draw(painter, left, body.top(), item.ImageIndex);
      left += look.Images->Width() + 2;
    }
    // The percentage line is reserved only when the body holds at least two text lines, so it does
    // not displace the item's only line of text.
    bool footer = look.ShowCompletion && item.CompletionDisplay != TCompletionDisplay::None &&
                  body.height() >= 2 * metrics.height();
    QRect textRect(left, body.top(), body.right() - left, body.height() - (footer ? metrics.height() : 0));
    painter.setPen(fontColor);
    painter.save();
    // setClipRect replaces the clip in force, here the grid's or the header's, instead of
    // narrowing it. Text of a partly scrolled item can therefore reach past that area, and is
    // covered by the header, side bar and corner painted afterwards. The inner save and restore
    // brings the former clip back for the percentage and border.
    painter.setClipRect(textRect.intersected(rect));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(item.Text));
    painter.restore();
    if (footer) {
      QString percent = look.CompletionFormat;
      // The number goes in first, then the doubled percent sign is reduced: "%d%%" at 40 becomes
      // "40%%" and then "40%".
      percent.replace(QStringLiteral("%d"), QString::number(std::clamp(item.Completion, 0, 100)));
      percent.replace(QStringLiteral("%%"), QStringLiteral("%"));
      painter.drawText(QRect(body.left(), body.bottom() - metrics.height() + 1, body.width(), metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, percent);
    }
  }
  painter.setPen(selected ? QPen(QColor(0, 0, 0), 2) : QPen(QColor(0x80, 0x80, 0x80), 1));
  painter.setBrush(Qt::NoBrush);
  // The rectangle is shrunk because drawRect draws its right and bottom edges one pixel beyond the
  // given size. The selected border is inset further so that its 2 pixel pen stays inside the
  // item.
  painter.drawRect(selected ? rect.adjusted(1, 1, -1, -1) : rect.adjusted(0, 0, -1, -1));
  painter.restore();
}

// In day mode the active rows are a half-open range, the same for every position, so ActiveEnd
// itself is inactive. In the other modes the cell's own date decides and weekends are inactive.
bool CellIsActive(const TPlannerLayout& layout, int position, int row) {
  const TPlannerPeriod& period = layout.Period();
  if (period.Mode == TPlannerMode::Day) return row >= period.ActiveStart && row < period.ActiveEnd;
  return !IsWeekend(layout.CellStart(position, row));
}

// Asks about the row's lower edge, not its start: with 30 minute rows, row 1 ends at minute 60 and
// is major, row 0 is not. Month mode gets false here, and PaintPlanner adds its weekly line
// itself.
bool RowIsMajor(const TPlannerLayout& layout, int row) {
  const TPlannerPeriod& period = layout.Period();
  if (period.Mode == TPlannerMode::Day) return (row + 1) * period.DisplayUnit % 60 == 0;
  return false;
}

}  // namespace

bool HasGroupCaptions(const TPlannerLayout& layout) {
  const TPlannerPeriod& period = layout.Period();
  return period.Mode == TPlannerMode::Day && period.Layout == TDayLayout::DaysPerTeam;
}

// PaintPlanner uses this only when the owner gave no caption and no resource name applies. An
// empty result is normal for the teams layout and for month mode.
QString PositionCaption(const TPlannerLayout& layout, const TPlannerLook& look, int position) {
  const TPlannerPeriod& period = layout.Period();
  switch (period.Mode) {
    case TPlannerMode::Day:
      if (period.Layout == TDayLayout::Teams) return {};
      return Spanish().toString(DateOf(layout.PositionDay(position)), look.HeaderDateFormat);
    case TPlannerMode::Month:
      return {};
    case TPlannerMode::MultiMonth: {
      QDate date = DateOf(layout.PositionDay(position));
      return Capitalised(Spanish().standaloneMonthName(date.month())) + ' ' + QString::number(date.year());
    }
  }
  return {};
}

// Day rows count from midnight, and major tells the caller that the text is an hour to be drawn
// large. With 30 minute rows, row 28 is minute 840 and gives "14", or "2" on the 12 hour clock;
// row 29 gives "30". major is reset on entry, so the other modes return it false.
QString SideText(const TPlannerLayout& layout, const TPlannerLook& look, int row, bool& major) {
  const TPlannerPeriod& period = layout.Period();
  major = false;
  switch (period.Mode) {
    case TPlannerMode::Day: {
      int minutes = row * period.DisplayUnit;
      if (minutes % 60 == 0) {
        major = true;
        int hour = minutes / 60;
        // Hours 0 and 12 both leave remainder 0 and must show as 12.
        if (!look.Use24Hours) hour = hour % 12 == 0 ? 12 : hour % 12;
        return QString::number(hour);
      }
      return QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    case TPlannerMode::Month: {
      QString format = look.SideDayNames ? look.SideDateFormat : QStringLiteral("dd/MM");
      return Spanish().toString(DateOf(layout.CellStart(0, row)), format);
    }
    case TPlannerMode::MultiMonth:
      return QString::number(row + 1);
  }
  return {};
}

// Layout and Look must be set. Segments may be null here, which simply leaves the header without a
// band, but PaintPlanner needs both Items and Segments.
TPlannerFrame FrameOf(const TPlannerScene& scene) {
  TPlannerFrame frame;
  const TPlannerLook& look = *scene.Look;
  const TPlannerLayout& layout = *scene.Layout;
  frame.SideWidth = layout.Period().Mode == TPlannerMode::Day ? look.SideWidth : look.SideWidthMonth;
  // The side bar holds only a row number in this mode, so the width meant for dates is capped.
  if (layout.Period().Mode == TPlannerMode::MultiMonth) frame.SideWidth = std::min(frame.SideWidth, 40);
  int lines = HasGroupCaptions(layout) ? 2 : 1;
  // A fixed height covers the whole caption area: with group captions it is shared by both lines,
  // not applied to each.
  frame.CaptionHeight = look.HeaderAutoSize || look.HeaderHeight <= 0 ? lines * LineHeight(look) : look.HeaderHeight;
  if (scene.Segments) frame.BandHeight = TPlannerLayout::HeaderLanes(*scene.Segments, -1) * scene.Metrics.HeaderItemHeight;
  // The spare pixels are added only when there are lanes, so a header without long items has no
  // empty strip. PaintPlanner starts the band one pixel down within them.
  if (frame.BandHeight > 0) frame.BandHeight += 2;
  frame.FooterHeight = look.FooterVisible ? look.FooterHeight : 0;
  return frame;
}

void PaintPlanner(QPainter& painter, const TPlannerScene& scene) {
  const TPlannerLayout& layout = *scene.Layout;
  const TPlannerLook& look = *scene.Look;
  const TPlannerMetrics& m = scene.Metrics;
  const TPlannerPeriod& period = layout.Period();
  const TPlannerFrame frame = FrameOf(scene);
  // Clamped to zero so a picture smaller than its side bar, header and footer gives an empty grid
  // instead of a negative size.
  const QRect grid(frame.SideWidth, frame.HeaderHeight(), std::max(scene.Width - frame.SideWidth, 0),
                   std::max(scene.Height - frame.HeaderHeight() - frame.FooterHeight, 0));
  // With a side bar of 50 and a ScrollX of 130, X is -80, so content x 130 falls exactly on the
  // grid's left edge.
  const Origin origin{grid.left() - scene.ScrollX, grid.top() - scene.ScrollY};
  const int positions = layout.PositionCount();
  // The layout must have at least one position, since std::clamp needs its upper bound not below
  // the lower. The max with 1 prevents a division by zero. With positions 100 wide, a ScrollX of
  // 130 and a grid of 300, positions 1 to 4 are painted, the outer ones cut by the clip.
  const int firstPosition = std::clamp(scene.ScrollX / std::max(m.PositionWidth, 1), 0, positions - 1);
  const int lastPosition =
      std::clamp((scene.ScrollX + grid.width()) / std::max(m.PositionWidth, 1), 0, positions - 1);
  const int firstRow = layout.FirstRow() + scene.ScrollY / std::max(m.RowHeight, 1);
  const int lastRow = std::min(layout.LastRow(), layout.FirstRow() + (scene.ScrollY + grid.height()) / std::max(m.RowHeight, 1));
  const double today = std::floor(scene.Now);
  QFontMetrics metrics(look.Font);

  painter.save();
  painter.setFont(look.Font);
  painter.fillRect(QRect(0, 0, scene.Width, scene.Height), look.InactiveColor.darker(115));

  // ---- Cells
  painter.save();
  painter.setClipRect(grid);
  for (int p = firstPosition; p <= lastPosition; ++p) {
    const int x = origin.X + p * m.PositionWidth;
    const int rows = layout.RowsIn(p);
    int row = firstRow;
    while (row <= lastRow) {
      // A run of rows with the same colour is one rectangle.
      bool cell = row < rows;
      // Positions can have fewer rows than the picture shows, as RowsIn differs by position. Rows
      // past the end are no cells: they are never passed to CellIsActive and get the darkest
      // colour.
      bool active = cell && CellIsActive(layout, p, row);
      int end = row + 1;
      while (end <= lastRow && (end < rows) == cell && (!cell || CellIsActive(layout, p, end) == active)) ++end;
      QColor color = !cell ? look.InactiveColor.darker(125) : active ? look.ActiveColor : look.InactiveColor;
      painter.fillRect(QRect(x, origin.Y + (row - layout.FirstRow()) * m.RowHeight, m.PositionWidth,
                             (end - row) * m.RowHeight),
                       color);
      row = end;
    }
    // Painted over the cell colours but under the lines and items. The range is first cut to the
    // layout's rows, and a selection wholly outside them leaves bottom below top and paints
    // nothing.
    if (!scene.Selection.Empty() && scene.Selection.Position == p) {
      int top = std::max(scene.Selection.Top(), layout.FirstRow());
      int bottom = std::min(scene.Selection.Bottom(), layout.LastRow());
      if (bottom >= top)
        painter.fillRect(QRect(x, origin.Y + (top - layout.FirstRow()) * m.RowHeight, m.PositionWidth,
                               (bottom - top + 1) * m.RowHeight),
                         look.SelectionColor);
    }
  }
  // Row lines, then position lines.
  for (int row = firstRow; row <= lastRow; ++row) {
    // The line takes the last pixel of its row, so it marks the row's end. In month mode the
    // stronger line thus falls below the day numbered 1, between two weeks.
    int y = origin.Y + (row - layout.FirstRow() + 1) * m.RowHeight - 1;
    bool major = RowIsMajor(layout, row) ||
                 (period.Mode == TPlannerMode::Month && platform::os::DayOfWeekFromDays(static_cast<int64_t>(
                                                            layout.CellStart(0, row))) == 1);
    painter.setPen(major ? look.HourLineColor : look.LineColor);
    painter.drawLine(grid.left(), y, grid.right(), y);
  }
  for (int p = firstPosition; p <= lastPosition; ++p) {
    int x = origin.X + (p + 1) * m.PositionWidth - 1;
    // Thicker after the last day of each resource: with 5 days, after positions 4, 9 and so on.
    bool group = HasGroupCaptions(layout) && (p + 1) % period.Days == 0;
    painter.setPen(QPen(look.HourLineColor, group ? 2 : 1));
    painter.drawLine(x, grid.top(), x, grid.bottom());
  }

  // ---- Items
  const std::vector<TPlannerItem>& items = *scene.Items;
  const std::vector<TSegment>& segments = *scene.Segments;
  // Sized for all positions, not only the visible ones, because the counting below happens before
  // segments outside the visible range are skipped.
  std::vector<int> above(positions, 0), below(positions, 0);
  for (const TSegment& segment : segments) {
    if (segment.Header) continue;
    if (segment.HiddenAbove) { ++above[segment.Position]; continue; }
    if (segment.HiddenBelow) { ++below[segment.Position]; continue; }
    if (segment.Position < firstPosition || segment.Position > lastPosition) continue;
    if (segment.LastRow < firstRow || segment.FirstRow > lastRow) continue;
    QRect rect = ToPicture(layout.SegmentRect(segment, m), origin);
    // The dragged item stays in its old place as a ghost while its copy is painted at the target
    // further down.
    PaintItemBody(painter, items[segment.Item], rect, segment.Item == scene.SelectedItem, false, look,
                  segment.Item == scene.DraggedItem);
  }
  if (scene.DraggedItem >= 0 && scene.DraggedItem < static_cast<int>(items.size())) {
    // Works on a copy, so the scene's items are untouched by the drag. The copy is arranged alone,
    // without regard to the items already at the target, and painted as selected on top of them.
    // Segments that would go to the header band are not previewed.
    TPlannerItem moved = items[scene.DraggedItem];
    moved.Start = scene.DragTarget.Start;
    moved.End = scene.DragTarget.End;
    moved.Resource = scene.DragTarget.Resource;
    for (const TSegment& segment : layout.Arrange({moved}))
      if (!segment.Header && segment.Shown())
        PaintItemBody(painter, moved, ToPicture(layout.SegmentRect(segment, m), origin), true, false, look, false);
  }
  if (look.IndicateHiddenItems) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x50, 0x50, 0x50));
    // The arrows come after the items so that an item at the grid's edge cannot cover them.
    for (int p = firstPosition; p <= lastPosition; ++p) {
      int centre = origin.X + p * m.PositionWidth + m.PositionWidth / 2;
      if (above[p] > 0) {
        const QPoint arrow[3] = {{centre - 5, grid.top() + 8}, {centre + 5, grid.top() + 8}, {centre, grid.top() + 2}};
        painter.drawPolygon(arrow, 3);
      }
      if (below[p] > 0) {
        const QPoint arrow[3] = {
            {centre - 5, grid.bottom() - 8}, {centre + 5, grid.bottom() - 8}, {centre, grid.bottom() - 2}};
        painter.drawPolygon(arrow, 3);
      }
    }
    painter.setBrush(Qt::NoBrush);
  }
  // ---- Current time
  if (look.ShowCurrentTime && period.Mode == TPlannerMode::Day) {
    painter.setPen(QPen(look.CurrentTimeColor, 2));
    for (int p = firstPosition; p <= lastPosition; ++p) {
      // Exact comparison works because today is floored to a whole day. Several positions can
      // match when days repeat for each resource, and each gets its own line.
      if (layout.PositionDay(p) != today) continue;
      int y = layout.TimeToY(p, scene.Now, m);
      if (y < 0) continue;
      int x = origin.X + p * m.PositionWidth;
      painter.drawLine(x, origin.Y + y, x + m.PositionWidth - 2, origin.Y + y);
    }
  }
  painter.restore();

  // ---- Header
  const QRect header(grid.left(), 0, grid.width(), frame.HeaderHeight());
  painter.save();
  painter.setClipRect(header);
  painter.fillRect(header, look.HeaderColor);
  // With two lines the positions take what is left over, so an odd height loses nothing: 41 gives
  // 20 for the groups and 21 for the positions.
  const int lineHeight = frame.CaptionHeight / (HasGroupCaptions(layout) ? 2 : 1);
  const int captionTop = HasGroupCaptions(layout) ? lineHeight : 0;
  QFont bold = look.Font;
  bold.setBold(true);
  for (int p = firstPosition; p <= lastPosition; ++p) {
    QRect cell(origin.X + p * m.PositionWidth, captionTop, m.PositionWidth, frame.CaptionHeight - captionTop);
    bool isToday = period.Mode == TPlannerMode::Day && layout.PositionDay(p) == today;
    if (isToday) painter.fillRect(cell, look.CurrentDayColor);
    // The owner's caption wins; an empty one falls through to the resource name or to the layout's
    // own text. Under group captions the resource is already named above, so the position shows
    // its day instead.
    QString text = scene.Captions.Position ? scene.Captions.Position(p) : QString();
    if (text.isEmpty()) {
      int resource = layout.PositionResource(p);
      if (resource >= 0 && !HasGroupCaptions(layout))
        text = scene.Captions.Resource ? scene.Captions.Resource(resource) : QString();
      else
        text = PositionCaption(layout, look, p);
    }
    painter.setFont(scene.Captions.Bold && scene.Captions.Bold(p) ? bold : look.Font);
    painter.setPen(look.HeaderTextColor);
    painter.drawText(cell.adjusted(3, 0, -3, 0), (look.HeaderCentered ? Qt::AlignHCenter : Qt::AlignLeft) |
                                                     Qt::AlignVCenter,
                     QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, cell.width() - 6));
    painter.setPen(look.HourLineColor);
    painter.drawLine(cell.right(), cell.top(), cell.right(), header.bottom());
  }
  if (HasGroupCaptions(layout)) {
    painter.setFont(bold);
    // Positions run through all days of one resource before the next, so dividing by Days gives
    // the resource: with 5 days, visible positions 3 to 11 belong to resources 0 to 2. A group's
    // cell may begin left of the grid, where the clip cuts it.
    for (int resource = firstPosition / period.Days; resource <= lastPosition / period.Days; ++resource) {
      QRect cell(origin.X + resource * period.Days * m.PositionWidth, 0, period.Days * m.PositionWidth, lineHeight);
      painter.setPen(look.HeaderTextColor);
      QString name = scene.Captions.Resource ? scene.Captions.Resource(resource) : QString();
      painter.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignCenter,
                       QFontMetrics(bold).elidedText(name, Qt::ElideRight, cell.width() - 6));
      painter.setPen(QPen(look.HourLineColor, 2));
      painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
      painter.drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
    }
    painter.setFont(look.Font);
  }
  painter.setPen(look.HourLineColor);
  painter.drawLine(header.left(), frame.CaptionHeight - 1, header.right(), frame.CaptionHeight - 1);
  if (frame.BandHeight > 0) {
    // The band follows the horizontal scroll but has a fixed y, so long items stay in view while
    // the rows scroll.
    Origin band{origin.X, frame.CaptionHeight + 1};
    for (const TSegment& segment : segments) {
      if (!segment.Header || segment.Position < firstPosition || segment.Position > lastPosition) continue;
      PaintItemBody(painter, items[segment.Item], ToPicture(layout.SegmentRect(segment, m), band),
                    segment.Item == scene.SelectedItem, true, look, false);
    }
  }
  painter.setPen(look.HourLineColor);
  painter.drawLine(header.left(), header.bottom(), header.right(), header.bottom());
  painter.restore();

  // ---- Side bar
  const QRect side(0, grid.top(), frame.SideWidth, grid.height());
  painter.save();
  painter.setClipRect(side);
  painter.fillRect(side, look.SideColor);
  QFont hourFont = look.Font;
  // A QFont is sized either in pixels or in points, and pixelSize() is -1 for the latter, so the
  // ratio must be applied to whichever is in use. At 1.8, 12 pixels become 22.
  if (hourFont.pixelSize() > 0) hourFont.setPixelSize(static_cast<int>(std::lround(hourFont.pixelSize() * look.HourFontRatio)));
  else hourFont.setPointSizeF(hourFont.pointSizeF() * look.HourFontRatio);
  for (int row = firstRow; row <= lastRow; ++row) {
    QRect cell(0, origin.Y + (row - layout.FirstRow()) * m.RowHeight, frame.SideWidth, m.RowHeight);
    QColor own;
    // The owner's colour takes precedence over the mark for today, and counts only when the
    // callback returns true.
    if (scene.Captions.Side && scene.Captions.Side(row, own)) painter.fillRect(cell, own);
    else if (period.Mode == TPlannerMode::Month && std::floor(layout.CellStart(0, row)) == today)
      painter.fillRect(cell, look.CurrentDayColor);
    bool major = false;
    QString text = SideText(layout, look, row, major);
    painter.setPen(look.HeaderTextColor);
    if (period.Mode == TPlannerMode::Day && major) {
      // The hour big, its minutes (or am/pm) small beside it, over as many
      // rows as an hour takes.
      int rowsPerHour = std::max(60 / period.DisplayUnit, 1);
      // The hour may run over the rows below it, but not beyond its own hour: with two rows of 20
      // per hour and a font 35 high, the cell is 35; a font 50 high would be held to 40.
      QRect hourCell(cell.left(), cell.top(), cell.width() / 2 + 6,
                     std::min(rowsPerHour * m.RowHeight, std::max(m.RowHeight, QFontMetrics(hourFont).height())));
      painter.setFont(hourFont);
      painter.drawText(hourCell, Qt::AlignRight | Qt::AlignTop, text);
      painter.setFont(look.Font);
      QString small = look.Use24Hours ? QStringLiteral("00") : ((row * period.DisplayUnit) / 60 < 12 ? "am" : "pm");
      painter.drawText(QRect(hourCell.right() + 2, cell.top() + 1, cell.width() - hourCell.width() - 4, m.RowHeight),
                       Qt::AlignLeft | Qt::AlignTop, small);
    } else if (period.Mode != TPlannerMode::Day || m.RowHeight >= metrics.height()) {
      painter.setFont(look.Font);
      Qt::Alignment align = period.Mode == TPlannerMode::Day ? (Qt::AlignRight | Qt::AlignTop) : (Qt::AlignLeft | Qt::AlignVCenter);
      painter.drawText(cell.adjusted(3, 0, -4, 0), align, text);
    }
    painter.setPen(RowIsMajor(layout, row) ? look.HourLineColor : look.LineColor);
    int y = cell.bottom();
    // Lines within an hour start at half the width so that they do not strike through the large
    // hour number, which spans several rows.
    painter.drawLine(period.Mode == TPlannerMode::Day && !RowIsMajor(layout, row) ? cell.width() / 2 : 0, y,
                     cell.right(), y);
  }
  painter.setPen(look.HourLineColor);
  painter.drawLine(side.right(), side.top(), side.right(), side.bottom());
  painter.restore();
  // The corner is filled last and without a clip, covering whatever the grid or header painting
  // left there.
  painter.fillRect(QRect(0, 0, frame.SideWidth, frame.HeaderHeight()), look.HeaderColor);

  // ---- Footer: the share of rows that items take in every position.
  if (frame.FooterHeight > 0) {
    const QRect footer(grid.left(), grid.bottom() + 1, grid.width(), frame.FooterHeight);
    painter.save();
    painter.setClipRect(footer);
    painter.fillRect(footer, look.FooterColor);
    int from = layout.FirstRow(), to = layout.LastRow();
    if (look.FooterWorkingBasis && period.Mode == TPlannerMode::Day) {
      from = std::max(period.ActiveStart, 0);
      // ActiveEnd is exclusive while to is inclusive: 16 to 36 becomes rows 16 to 35, 20 rows in
      // all.
      to = std::min(period.ActiveEnd - 1, layout.RowsPerDay() - 1);
    }
    for (int p = firstPosition; p <= lastPosition; ++p) {
      // One flag per row makes overlapping items count once: 5 busy rows out of 20 give 25 percent
      // however many items share them. Segments scrolled out of view still count if their rows lie
      // in the range, while header items do not. An empty range gives 0 percent instead of
      // dividing by zero.
      std::vector<bool> busy(static_cast<size_t>(std::max(to - from + 1, 0)), false);
      for (const TSegment& segment : segments) {
        if (segment.Header || segment.Position != p) continue;
        for (int row = std::max(segment.FirstRow, from); row <= std::min(segment.LastRow, to); ++row) busy[row - from] = true;
      }
      int count = static_cast<int>(std::count(busy.begin(), busy.end(), true));
      int percent = busy.empty() ? 0 : static_cast<int>(std::lround(100.0 * count / busy.size()));
      QRect cell(origin.X + p * m.PositionWidth, footer.top(), m.PositionWidth, footer.height());
      painter.setPen(look.HeaderTextColor);
      painter.drawText(cell, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
      painter.setPen(look.HourLineColor);
      painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    }
    painter.restore();
  }
  painter.restore();
}

}  // namespace platform::ui::planner
