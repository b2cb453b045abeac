/*
 * Shows items over a grid of positions and rows, and turns mouse and keyboard input into
 * selections, drags and callbacks. Items come from a bound source or from SetItems; Arrange lets
 * layout_ turn them into segments_, which hit testing searches and painting receives.
 * UpdateGeometry derives the effective cell sizes in metrics_ and the scroll ranges from the
 * wished sizes and the viewport. A drag runs through BeginDrag, DragTo and EndDrag, and touches
 * the items or the source at the drop. Scene gathers this state for PaintPlanner, which serves the
 * screen, Picture and Print alike.
 */
#include "platform/ui/planner/planner.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "platform/os/calendar.h"

namespace platform::ui::planner {

namespace {

// Times are day numbers: the whole part counts days as DaysFromCivil does and the fraction is the
// time of day, so 06:00 adds 0.25.
double LocalNow() {
  QDateTime now = QDateTime::currentDateTime();
  QDate date = now.date();
  double day = static_cast<double>(platform::os::DaysFromCivil(date.year(), date.month(), date.day()));
  return day + now.time().msecsSinceStartOfDay() / 86400000.0;
}

QString TimeText(double time) {
  // Rounding to the nearest minute absorbs the error of binary day fractions; 0.5 gives 720
  // minutes, shown as 12:00.
  int minutes = static_cast<int>(std::lround((time - std::floor(time)) * 1440.0));
  // The last half minute of a day rounds up to 1440, which would read 24:00, so it stays at 23:59.
  if (minutes >= 1440) minutes = 1439;
  return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString DateText(double time) {
  int year = 0, month = 0, day = 0;
  // floor rather than truncation keeps a negative time on its own day: -0.25 belongs to day -1,
  // not to day 0.
  platform::os::CivilFromDays(static_cast<int64_t>(std::floor(time)), year, month, day);
  return QStringLiteral("%1/%2/%3").arg(day, 2, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0')).arg(year, 4, 10, QLatin1Char('0'));
}

}  // namespace

TPlanner::TPlanner(QWidget* parent) : QAbstractScrollArea(parent) {
  setMouseTracking(true);
  // Without tracking, moves arrive just while a button is down, and mouseMoveEvent could not adapt
  // the cursor on hovering.
  viewport()->setMouseTracking(true);
  // Qt does not erase the background under this attribute, so the painting has to cover the whole
  // viewport.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  look_.Font = font();
  // Set before UpdateGeometry, whose first step measures the frame with the metrics as they stand.
  metrics_.RowHeight = rowHeight_;
  metrics_.PositionWidth = positionWidth_;
  UpdateGeometry();
}

TPlanner::~TPlanner() {
  // The source may outlive the planner, and its callbacks capture this, so they are unhooked here.
  if (source_) {
    source_->OnChanged = nullptr;
    source_->OnDestroyed = nullptr;
  }
}

// ---- Source and items

void TPlanner::SetItemSource(TPlannerItemSource* source) {
  if (source_ == source) return;
  // The old source is unhooked first; otherwise its later changes would go on reloading a planner
  // that no longer shows it.
  if (source_) {
    source_->OnChanged = nullptr;
    source_->OnDestroyed = nullptr;
  }
  source_ = source;
  if (source_) {
    source_->OnChanged = [this] { Reload(); };
    // A source that goes first leaves the planner empty, never dangling.
    source_->OnDestroyed = [this] {
      source_ = nullptr;
      items_.clear();
      selected_ = -1;
      drag_ = TDrag{};
      // Arrange instead of Reload, so that the view is emptied at once even between BeginUpdate
      // and EndUpdate.
      Arrange();
    };
  }
  Reload();
}

void TPlanner::SetItems(std::vector<TPlannerItem> items) {
  // The selection is carried over by key, because an item's index may differ in the new list. An
  // item with an empty key loses its selection.
  std::string key = selected_ >= 0 ? items_[selected_].Key : std::string();
  items_ = std::move(items);
  selected_ = key.empty() ? -1 : FindItem(key);
  Arrange();
}

void TPlanner::Reload() {
  // Inside an update block the request is just noted, so many changes cost one reload at the
  // outermost EndUpdate.
  if (updates_ > 0) {
    pendingReload_ = true;
    return;
  }
  pendingReload_ = false;
  // Without a source the items given by SetItems stay, and are laid out again for the current
  // period.
  if (!source_) {
    Arrange();
    return;
  }
  std::string key = selected_ >= 0 && selected_ < static_cast<int>(items_.size()) ? items_[selected_].Key : std::string();
  std::vector<TPlannerItem> items;
  // An inactive source is not read, which leaves the planner without items.
  if (source_->Active()) source_->ReadItems(layout_, items);
  items_ = std::move(items);
  selected_ = key.empty() ? -1 : FindItem(key);
  // A drag refers to its item by index, which means nothing in the replaced list, so it is
  // abandoned.
  drag_ = TDrag{};
  Arrange();
}

void TPlanner::Refresh() { Reload(); }

void TPlanner::Arrange() {
  // Segments come first, because the geometry that follows measures a frame that refers to them.
  segments_ = layout_.Arrange(items_);
  UpdateGeometry();
  viewport()->update();
}

void TPlanner::BeginUpdate() { ++updates_; }

void TPlanner::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, so the counter cannot go below zero and later
  // blocks still balance.
  if (updates_ == 0) return;
  if (--updates_ == 0) {
    if (pendingReload_) Reload();
    else viewport()->update();
  }
}

// Returns the first match, so items that share a key resolve to the earliest one.
int TPlanner::FindItem(const std::string& key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Key == key) return static_cast<int>(i);
  return -1;
}

void TPlanner::SelectItem(int index) {
  // An index out of range means no selection and is not treated as an error.
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  // Selecting the same item again neither repaints nor calls OnItemSelect.
  if (selected_ == index) return;
  selected_ = index;
  viewport()->update();
  if (OnItemSelect) OnItemSelect(index);
}

// ---- Period

void TPlanner::PeriodChanged(const TPlannerPeriod& period) {
  // Remembered as a row number and not as a pixel offset, because the new period may change the
  // row height or the first row. It is restored after Reload, which sets the new scroll range.
  int top = TopRow();
  layout_.SetPeriod(period);
  // The selected cells are dropped when their position or top row does not exist in the new
  // period.
  if (!cells_.Empty() && !layout_.IsCell(cells_.Position, cells_.Top())) cells_ = TCellRange{};
  Reload();
  SetTopRow(top);
}

void TPlanner::SetPeriod(const TPlannerPeriod& period) { PeriodChanged(period); }

// Each setter edits a copy of the period and hands it to PeriodChanged once. The body may hold
// several statements parted by semicolons, so SetMonth changes year and month in a single reload.
// The macro expands to several statements, so it has to stand in a block of its own.
#define KORVEX_PLANNER_SETTER(body) \
  TPlannerPeriod period = Period(); \
  body;                             \
  PeriodChanged(period)

void TPlanner::SetMode(TPlannerMode mode) { KORVEX_PLANNER_SETTER(period.Mode = mode); }
void TPlanner::SetDayLayout(TDayLayout dayLayout) { KORVEX_PLANNER_SETTER(period.Layout = dayLayout); }
// The time of day is cut off, so a day given as 100.75 shows day 100.
void TPlanner::SetDay(double day) { KORVEX_PLANNER_SETTER(period.Day = std::floor(day)); }
void TPlanner::SetNumberOfDays(int days) { KORVEX_PLANNER_SETTER(period.Days = days); }
void TPlanner::SetNumberOfResources(int resources) { KORVEX_PLANNER_SETTER(period.Resources = resources); }
void TPlanner::SetMonth(int year, int month) {
  KORVEX_PLANNER_SETTER(period.Year = year; period.Month = month);
}
void TPlanner::SetNumberOfMonths(int months) { KORVEX_PLANNER_SETTER(period.Months = months); }
void TPlanner::SetDisplayRows(int start, int end) {
  KORVEX_PLANNER_SETTER(period.DisplayStart = start; period.DisplayEnd = end);
}
void TPlanner::SetActiveRows(int start, int end) {
  KORVEX_PLANNER_SETTER(period.ActiveStart = start; period.ActiveEnd = end);
}

#undef KORVEX_PLANNER_SETTER

void TPlanner::SetDisplayUnit(int minutes) {
  // The same moments stay shown: rows are scaled to the new unit.
  TPlannerPeriod period = Period();
  int old = layout_.Period().DisplayUnit;
  // The lower limit also protects the division by minutes in scale.
  minutes = std::clamp(minutes, 1, 60);
  if (minutes == old) return;
  // A row number times the old unit gives minutes, and dividing by the new unit gives the new row:
  // row 16 at 30 minutes becomes row 32 at 15.
  auto scale = [&](int row) { return static_cast<int>(std::lround(static_cast<double>(row) * old / minutes)); };
  period.DisplayUnit = minutes;
  period.DisplayStart = scale(layout_.FirstRow());
  // The end is scaled from the edge after the last row. From 30 to 15 minutes, last row 35 becomes
  // 36 * 2 - 1 = 71; scaling 35 itself would give 70 and lose a quarter of an hour. A negative end
  // is kept as -1.
  period.DisplayEnd = Period().DisplayEnd < 0 ? -1 : scale(layout_.LastRow() + 1) - 1;
  period.ActiveStart = scale(period.ActiveStart);
  period.ActiveEnd = scale(period.ActiveEnd);
  PeriodChanged(period);
}

// ---- Look

void TPlanner::SetLook(const TPlannerLook& look) {
  look_ = look;
  UpdateGeometry();
  viewport()->update();
}

void TPlanner::SetPositionWidth(int width) {
  // Zero asks for an automatic width, which UpdateGeometry works out from the viewport.
  positionWidth_ = std::max(width, 0);
  UpdateGeometry();
  viewport()->update();
}

void TPlanner::SetRowHeight(int height) {
  rowHeight_ = std::max(height, 4);
  UpdateGeometry();
  viewport()->update();
}

void TPlanner::SetScaleToFit(bool fit) {
  // rowHeight_ is left alone, so turning the fit off brings the chosen height back.
  scaleToFit_ = fit;
  UpdateGeometry();
  viewport()->update();
}

void TPlanner::SetItemGap(int gap) {
  metrics_.ItemGap = std::max(gap, 0);
  viewport()->update();
}

void TPlanner::SetPositionGap(int gap) {
  metrics_.PositionGap = std::max(gap, 0);
  viewport()->update();
}

void TPlanner::SetImages(const platform::ui::TImageList* images) {
  // The pointer is kept, not a copy of the list, so the list must stay alive while the planner
  // uses it.
  look_.Images = images;
  viewport()->update();
}

// A Clock must answer in the same day numbers as LocalNow.
double TPlanner::Now() const { return Clock ? Clock() : LocalNow(); }

// ---- Geometry

TPlannerFrame TPlanner::Frame() const {
  // Leaves out the items, callbacks and scroll state that Scene adds, as just the frame's sizes
  // are wanted. UpdateGeometry can therefore use it before the scroll bars are set.
  TPlannerScene scene;
  scene.Layout = &layout_;
  scene.Segments = &segments_;
  scene.Look = &look_;
  scene.Metrics = metrics_;
  return FrameOf(scene);
}

void TPlanner::UpdateGeometry() {
  TPlannerFrame frame = Frame();
  QSize area = viewport()->size();
  // At least one pixel is assumed, so a viewport smaller than its headers still gives usable sizes
  // and page steps.
  int gridWidth = std::max(area.width() - frame.SideWidth, 1);
  int gridHeight = std::max(area.height() - frame.HeaderHeight() - frame.FooterHeight, 1);
  int positions = layout_.PositionCount();
  // Seven positions in 700 pixels get 100 each; sixty would get 11, so they take the minimum of 16
  // and the horizontal bar covers the rest.
  metrics_.PositionWidth = positionWidth_ > 0 ? positionWidth_ : std::max(gridWidth / positions, 16);
  // A fitted height is rounded down: 48 rows in 500 pixels get 10 each.
  metrics_.RowHeight = scaleToFit_ ? std::max(gridHeight / layout_.ShownRows(), 2) : rowHeight_;
  int contentWidth = layout_.ContentWidth(metrics_);
  int contentHeight = layout_.ContentHeight(metrics_);
  // Computed after the metrics, since the content size depends on them. Content 1000 wide in a
  // grid of 700 scrolls from 0 to 300, and content that fits gives a range of 0.
  horizontalScrollBar()->setRange(0, std::max(contentWidth - gridWidth, 0));
  horizontalScrollBar()->setPageStep(gridWidth);
  horizontalScrollBar()->setSingleStep(std::max(metrics_.PositionWidth / 4, 1));
  verticalScrollBar()->setRange(0, std::max(contentHeight - gridHeight, 0));
  verticalScrollBar()->setPageStep(gridHeight);
  verticalScrollBar()->setSingleStep(metrics_.RowHeight);
}

int TPlanner::TopRow() const {
  // Division rounds down, so a partly hidden row still counts as the top one: a scroll value of 50
  // with rows of 20 gives the first row plus 2.
  return layout_.FirstRow() + verticalScrollBar()->value() / std::max(metrics_.RowHeight, 1);
}

void TPlanner::SetTopRow(int row) {
  row = std::clamp(row, layout_.FirstRow(), layout_.LastRow());
  // The bar limits the value to its range, so a row near the end may come to rest below the top.
  verticalScrollBar()->setValue((row - layout_.FirstRow()) * metrics_.RowHeight);
}

void TPlanner::ScrollToItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  for (const TSegment& segment : segments_) {
    // Header segments lie in the fixed band, which does not scroll vertically, so the first
    // segment in the grid decides.
    if (segment.Item != index || segment.Header) continue;
    SetTopRow(segment.FirstRow);
    // Scrolls left when the position starts before the visible part, and otherwise keeps the
    // value.
    horizontalScrollBar()->setValue(std::min(horizontalScrollBar()->value(), segment.Position * metrics_.PositionWidth));
    // Scrolls right when the position ends past the visible part: with a width of 100, a page of
    // 300 and value 0, position 4 ends at 500, so the value becomes 400 if the range allows it.
    if ((segment.Position + 1) * metrics_.PositionWidth > horizontalScrollBar()->value() + horizontalScrollBar()->pageStep())
      horizontalScrollBar()->setValue(segment.Position * metrics_.PositionWidth);
    return;
  }
}

QPoint TPlanner::ContentPoint(const QPoint& point) const {
  // Turns viewport coordinates into content coordinates: with a side column of 50 and a scroll
  // value of 200, x 80 becomes 230. CellRect goes the opposite way.
  TPlannerFrame frame = Frame();
  return QPoint(point.x() - frame.SideWidth + horizontalScrollBar()->value(),
                point.y() - frame.HeaderHeight() + verticalScrollBar()->value());
}

bool TPlanner::CellAtPoint(const QPoint& point, int& position, int& row) const {
  TPlannerFrame frame = Frame();
  // Points over the side column, headers and footer are refused first; otherwise they would match
  // cells scrolled beneath them.
  if (point.x() < frame.SideWidth || point.y() < frame.HeaderHeight()) return false;
  if (point.y() >= viewport()->height() - frame.FooterHeight) return false;
  QPoint content = ContentPoint(point);
  return layout_.CellAt(content.x(), content.y(), metrics_, position, row);
}

QRect TPlanner::CellRect(int position, int row) const {
  TPlannerFrame frame = Frame();
  return QRect(frame.SideWidth - horizontalScrollBar()->value() + position * metrics_.PositionWidth,
               frame.HeaderHeight() - verticalScrollBar()->value() + (row - layout_.FirstRow()) * metrics_.RowHeight,
               metrics_.PositionWidth, metrics_.RowHeight);
}

// When nothing is hit the result is -1 and found is left untouched.
int TPlanner::ItemAtPoint(const QPoint& point, TSegment* found) const {
  TPlannerFrame frame = Frame();
  if (point.x() < frame.SideWidth) return -1;
  if (point.y() >= frame.CaptionHeight && point.y() < frame.HeaderHeight()) {
    // The header band follows the horizontal bar but not the vertical one, so ContentPoint does
    // not fit here.
    QPoint band(point.x() - frame.SideWidth + horizontalScrollBar()->value(), point.y() - frame.CaptionHeight - 1);
    for (const TSegment& segment : segments_)
      if (segment.Header && layout_.SegmentRect(segment, metrics_).Contains(band.x(), band.y())) {
        if (found) *found = segment;
        return segment.Item;
      }
    return -1;
  }
  if (point.y() < frame.HeaderHeight()) return -1;
  QPoint content = ContentPoint(point);
  // Searched from last to first, so the later segment wins where two overlap.
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->Header || !it->Shown()) continue;
    if (layout_.SegmentRect(*it, metrics_).Contains(content.x(), content.y())) {
      if (found) *found = *it;
      return it->Item;
    }
  }
  return -1;
}

// ---- Cells

void TPlanner::SelectCells(const TCellRange& range) {
  TCellRange corrected = range;
  // Both ends must be cells of the layout; if either is not, the selection becomes empty instead
  // of being cut short.
  if (!corrected.Empty() && !(layout_.IsCell(corrected.Position, corrected.FromRow) &&
                              layout_.IsCell(corrected.Position, corrected.ToRow)))
    corrected = TCellRange{};
  // Compares the ends as given, so the same rows selected in the opposite direction count as a
  // change, because FromRow is the anchor for extending.
  bool changed = corrected.Position != cells_.Position || corrected.FromRow != cells_.FromRow ||
                 corrected.ToRow != cells_.ToRow;
  cells_ = corrected;
  if (!changed) return;
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange();
}

double TPlanner::SelectionStart() const { return cells_.Empty() ? 0 : layout_.RangeStart(cells_); }

double TPlanner::SelectionEnd() const { return cells_.Empty() ? 0 : layout_.RangeEnd(cells_); }

// ---- Dragging

bool TPlanner::BeginDrag(int item, TDragKind kind, int position, int row) {
  if (readOnly_ || item < 0 || item >= static_cast<int>(items_.size())) return false;
  if (!TPlannerLayout::Allows(items_[item], kind)) return false;
  // The drag starts and ends on the pressed cell, with the item's present times as target. Moved
  // stays false until DragTo accepts a step.
  drag_ = TDrag{item, kind, position, row, position, row, {items_[item].Start, items_[item].End, items_[item].Resource}};
  return true;
}

void TPlanner::DragTo(int position, int row) {
  if (drag_.Item < 0) return;
  // Mouse moves within the same cell stop here, so the handlers are asked once per step to another
  // cell and not for each pixel.
  if (!layout_.IsCell(position, row) || (position == drag_.ToPosition && row == drag_.ToRow)) return;
  const TPlannerItem& item = items_[drag_.Item];
  // Computed from the cell where the drag began, not from the last step, so refused steps leave no
  // offset behind.
  TDragTarget target = layout_.Dragged(item, drag_.Kind, drag_.FromPosition, drag_.FromRow, position, row);
  bool allow = true;
  const auto& ask = drag_.Kind == TDragKind::Move ? OnItemMoving : OnItemSizing;
  if (ask) ask(item, target, allow);
  // A refused step keeps the last accepted target, and that is what a drop will use.
  if (!allow) return;
  drag_.ToPosition = position;
  drag_.ToRow = row;
  drag_.Target = target;
  drag_.Moved = true;
  viewport()->update();
}

void TPlanner::EndDrag(bool drop) {
  // The drag is copied and cleared first, so the reload and the handlers below already see the
  // planner without one.
  TDrag drag = drag_;
  drag_ = TDrag{};
  viewport()->update();
  if (!drop || drag.Item < 0 || !drag.Moved) return;
  // A copy, because Reload replaces items_ while the key is still needed for the callback.
  const TPlannerItem item = items_[drag.Item];
  // Dropping an item back on its old times and resource writes nothing and reports nothing.
  if (drag.Target == TDragTarget{item.Start, item.End, item.Resource}) return;
  if (source_) {
    // When the source refuses the write, the items stay as they are and no callback follows. After
    // a success the new times are read back from the source.
    if (!source_->WriteItem(layout_, item, drag.Target)) return;
    Reload();
  } else {
    TPlannerItem& own = items_[drag.Item];
    own.Start = drag.Target.Start;
    own.End = drag.Target.End;
    own.Resource = drag.Target.Resource;
    Arrange();
  }
  const auto& after = drag.Kind == TDragKind::Move ? OnItemMove : OnItemSize;
  // The handler gets the key, because the reload may have given the item another index.
  if (after) after(item.Key);
}

// ---- Painting

TPlannerScene TPlanner::Scene() const {
  // The scene borrows pointers to the planner's members, so it must not outlive the planner or a
  // change of its items.
  TPlannerScene scene;
  scene.Layout = &layout_;
  scene.Items = &items_;
  scene.Segments = &segments_;
  scene.Metrics = metrics_;
  scene.Look = &look_;
  scene.Captions.Position = OnPositionCaption;
  // A caption callback takes precedence over the names that the source gives.
  if (OnResourceCaption) {
    scene.Captions.Resource = OnResourceCaption;
  } else if (source_) {
    TPlannerItemSource* source = source_;
    scene.Captions.Resource = [source](int resource) { return QString::fromStdString(source->ResourceName(resource)); };
  }
  scene.Captions.Bold = OnHeaderBold;
  scene.Captions.Side = OnSideProp;
  scene.Width = viewport()->width();
  scene.Height = viewport()->height();
  scene.ScrollX = horizontalScrollBar()->value();
  scene.ScrollY = verticalScrollBar()->value();
  scene.SelectedItem = selected_;
  scene.Selection = cells_;
  scene.Now = Now();
  // A press without an accepted step is not drawn as a drag.
  if (drag_.Item >= 0 && drag_.Moved) {
    scene.DraggedItem = drag_.Item;
    scene.DragTarget = drag_.Target;
  }
  return scene;
}

void TPlanner::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  PaintPlanner(painter, Scene());
}

QSize TPlanner::NaturalSize() const {
  TPlannerFrame frame = Frame();
  return QSize(frame.SideWidth + layout_.ContentWidth(metrics_),
               frame.HeaderHeight() + layout_.ContentHeight(metrics_) + frame.FooterHeight);
}

QImage TPlanner::Picture(QSize size) const {
  if (size.isEmpty()) size = NaturalSize();
  QImage image(size, QImage::Format_RGB32);
  TPlannerScene scene = Scene();
  TPlannerFrame frame = FrameOf(scene);
  scene.Width = size.width();
  scene.Height = size.height();
  scene.ScrollX = 0;
  scene.ScrollY = 0;
  // An automatic width was computed for the viewport, so it is worked out again for the picture. A
  // fixed width and the row height are kept.
  if (positionWidth_ == 0)
    scene.Metrics.PositionWidth = std::max((size.width() - frame.SideWidth) / layout_.PositionCount(), 16);
  QPainter painter(&image);
  PaintPlanner(painter, scene);
  return image;
}

bool TPlanner::Print(QPrinter& printer, const TPlannerPrintOptions& options) const {
  // Orientation and document name are set before the painter begins, so that they apply from the
  // first page.
  printer.setPageOrientation(options.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  if (!options.JobName.isEmpty()) printer.setDocName(options.JobName);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Printer dots at 600 per inch to device pixels.
  const double dots = printer.resolution() / 600.0;
  // At 300 dots per inch the factor is 0.5, so an option of 600 becomes 300 dots, an inch either
  // way.
  auto scaled = [&](int value) { return static_cast<int>(std::lround(value * dots)); };
  QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  // The painter's origin normally lies at the corner of the printable area, so the rectangle's
  // offset within the sheet is removed.
  page.moveTo(0, 0);
  QRect area = page.adjusted(scaled(options.LeftMargin), scaled(options.TopMargin), -scaled(options.RightMargin),
                             -scaled(options.BottomMargin));
  QRect headerArea(area.left(), area.top(), area.width(), scaled(options.HeaderSize));
  QRect footerArea(area.left(), area.bottom() - scaled(options.FooterSize), area.width(), scaled(options.FooterSize));
  // QRect::bottom() is the last row inside the rectangle, hence the added 1 for the start and the
  // subtracted 1 in the height.
  QRect gridArea(area.left(), headerArea.bottom() + 1, area.width(), footerArea.top() - headerArea.bottom() - 1);

  painter.setFont(options.HeaderFont);
  painter.drawText(headerArea, Qt::AlignHCenter | Qt::AlignBottom, options.Header.join('\n'));
  painter.setFont(options.FooterFont);
  painter.drawText(footerArea, Qt::AlignHCenter | Qt::AlignTop, options.Footer.join('\n'));

  // The grid as on the screen, every position and shown row, scaled to the
  // area (fit to page) or at screen pixels per printer point.
  TPlannerLook look = look_;
  // Changes the local copy, so the look on the screen is not affected by printing.
  if (options.SideWidth > 0) look.SideWidth = look.SideWidthMonth = options.SideWidth;
  TPlannerScene scene = Scene();
  scene.Look = &look;
  scene.ScrollX = 0;
  scene.ScrollY = 0;
  // Selection and drag belong to the screen and are taken out of the printed scene.
  scene.SelectedItem = -1;
  scene.Selection = TCellRange{};
  scene.DraggedItem = -1;
  TPlannerFrame frame = FrameOf(scene);
  int naturalWidth = frame.SideWidth + layout_.ContentWidth(scene.Metrics);
  int naturalHeight = frame.HeaderHeight() + layout_.ContentHeight(scene.Metrics) + frame.FooterHeight;
  // The smaller ratio keeps the proportions: a grid of 1000 by 500 in an area of 2000 by 1500 is
  // scaled by 2, not 3. Without fitting, a printer at 600 dots per inch gives 600 / 96 = 6.25.
  double scale = options.FitToPage ? std::min(static_cast<double>(gridArea.width()) / naturalWidth,
                                              static_cast<double>(gridArea.height()) / naturalHeight)
                                   : printer.resolution() / 96.0;
  scene.Width = naturalWidth;
  scene.Height = naturalHeight;
  painter.save();
  painter.translate(gridArea.topLeft());
  painter.scale(scale, scale);
  // Given in unscaled grid units, because the translation and the scale are already in force.
  painter.setClipRect(QRect(0, 0, naturalWidth, naturalHeight));
  PaintPlanner(painter, scene);
  painter.restore();
  return painter.end();
}

// ---- Events

void TPlanner::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateGeometry();
}

// Headers and side column stay in place while the grid moves, so the viewport is repainted whole
// instead of having its pixels shifted.
void TPlanner::scrollContentsBy(int, int) { viewport()->update(); }

void TPlanner::mousePressEvent(QMouseEvent* event) {
  setFocus();
  QPoint point = event->position().toPoint();
  pressPoint_ = point;
  TPlannerFrame frame = Frame();
  if (event->button() == Qt::LeftButton) {
    if (OnPlannerLeftClick) OnPlannerLeftClick();
    // A header separator: the position width follows the mouse.
    if (positionResize_ && positionWidth_ > 0 && point.y() < frame.CaptionHeight && point.x() > frame.SideWidth) {
      int x = point.x() - frame.SideWidth + horizontalScrollBar()->value();
      // Finds the nearest separator: with a width of 100, x 203 gives edge 2, and a distance of 3
      // is still close enough. Edge 0 borders the side column and cannot be dragged.
      int edge = (x + metrics_.PositionWidth / 2) / metrics_.PositionWidth;
      if (edge > 0 && std::abs(x - edge * metrics_.PositionWidth) <= 3) {
        resizingPosition_ = edge;
        return;
      }
    }
    TSegment segment;
    int item = ItemAtPoint(point, &segment);
    if (item >= 0) {
      const bool wasSelected = selected_ == item;
      SelectItem(item);
      // Unless directMove_ is set, the first press just selects, and a drag needs a further press
      // on the selected item.
      if (!directMove_ && !wasSelected) return;
      QPoint content = ContentPoint(point);
      TDragKind kind = segment.Header ? TDragKind::None : layout_.DragKindAt(segment, items_[item], content.y(), metrics_);
      int position = 0, row = 0;
      if (kind != TDragKind::None && CellAtPoint(point, position, row)) BeginDrag(item, kind, position, row);
      return;
    }
    int position = 0, row = 0;
    if (CellAtPoint(point, position, row)) {
      SelectItem(-1);
      selecting_ = true;
      // Shift extends from the anchor FromRow, but within the same position, as a range spans a
      // single one.
      if (event->modifiers() & Qt::ShiftModifier && cells_.Position == position)
        SelectCells({position, cells_.FromRow, row});
      else
        SelectCells({position, row, row});
    }
  } else if (event->button() == Qt::RightButton) {
    int item = ItemAtPoint(point);
    // The menu itself is left to contextMenuEvent; here the item is just selected.
    if (item >= 0) SelectItem(item);
  }
}

void TPlanner::mouseMoveEvent(QMouseEvent* event) {
  QPoint point = event->position().toPoint();
  if (resizingPosition_ > 0) {
    int x = point.x() - Frame().SideWidth + horizontalScrollBar()->value();
    // Separator n lies n widths from the start, so the width is x / n: dragging separator 3 to x
    // 330 gives 110.
    SetPositionWidth(std::max(x / resizingPosition_, 24));
    return;
  }
  // Dragging or selecting past the grid's top or bottom scrolls a row.
  if (drag_.Item >= 0 || selecting_) {
    TPlannerFrame frame = Frame();
    QScrollBar* bar = verticalScrollBar();
    if (point.y() < frame.HeaderHeight()) {
      bar->setValue(bar->value() - metrics_.RowHeight);
      // The point is brought back to the grid's edge, so that CellAtPoint finds the row just
      // scrolled in and the drag or selection goes on.
      point.setY(frame.HeaderHeight());
    } else if (point.y() >= viewport()->height() - frame.FooterHeight) {
      bar->setValue(bar->value() + metrics_.RowHeight);
      point.setY(viewport()->height() - frame.FooterHeight - 1);
    }
  }
  int position = 0, row = 0;
  bool cell = CellAtPoint(point, position, row);
  if (drag_.Item >= 0) {
    if (cell) DragTo(position, row);
    setCursor(drag_.Kind == TDragKind::Move ? Qt::SizeAllCursor : Qt::SizeVerCursor);
    return;
  }
  if (selecting_) {
    // Moving over another position leaves the range as it was.
    if (cell && position == cells_.Position) SelectCells({position, cells_.FromRow, row});
    return;
  }
  // The cursor tells what a press would do.
  TSegment segment;
  // In a read-only planner items are not looked up, so no sizing cursor is offered over them.
  int item = readOnly_ ? -1 : ItemAtPoint(point, &segment);
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (item >= 0 && !segment.Header) {
    TDragKind kind = layout_.DragKindAt(segment, items_[item], ContentPoint(point).y(), metrics_);
    if (kind == TDragKind::SizeStart || kind == TDragKind::SizeEnd) shape = Qt::SizeVerCursor;
  } else if (positionResize_ && positionWidth_ > 0 && point.y() < Frame().CaptionHeight && point.x() > Frame().SideWidth) {
    int x = point.x() - Frame().SideWidth + horizontalScrollBar()->value();
    int edge = (x + metrics_.PositionWidth / 2) / metrics_.PositionWidth;
    // The same tolerance as in mousePressEvent, so the cursor shows exactly where a press would
    // take hold.
    if (edge > 0 && std::abs(x - edge * metrics_.PositionWidth) <= 3) shape = Qt::SplitHCursor;
  }
  setCursor(shape);
}

void TPlanner::mouseReleaseEvent(QMouseEvent* event) {
  // Any button's release ends resizing and cell selection, while a drag waits for the left one.
  resizingPosition_ = -1;
  selecting_ = false;
  if (drag_.Item >= 0 && event->button() == Qt::LeftButton) {
    setCursor(Qt::ArrowCursor);
    EndDrag(true);
  }
}

void TPlanner::mouseDoubleClickEvent(QMouseEvent* event) {
  int item = ItemAtPoint(event->position().toPoint());
  if (item < 0) return;
  // A pending drag is discarded without a drop, so the release that follows writes nothing.
  drag_ = TDrag{};
  SelectItem(item);
  if (OnItemDblClick) OnItemDblClick(item);
}

void TPlanner::contextMenuEvent(QContextMenuEvent* event) {
  // Asking for a menu during a drag cancels it, leaving the item where it was.
  if (drag_.Item >= 0) EndDrag(false);
  int item = ItemAtPoint(event->pos());
  if (item >= 0) {
    SelectItem(item);
    // Called before the menu opens, so the handler can adapt it to the item.
    if (OnItemPopupPrepare) OnItemPopupPrepare(item);
    if (ItemPopupMenu) ItemPopupMenu->popup(event->globalPos());
    return;
  }
  int position = 0, row = 0;
  if (!CellAtPoint(event->pos(), position, row)) return;
  // A click inside the selected range keeps it, so a menu command can apply to the whole range; a
  // click elsewhere selects that single cell.
  bool inside = cells_.Position == position && row >= cells_.Top() && row <= cells_.Bottom();
  if (!inside) SelectCells({position, row, row});
  if (OnPopupPrepare) OnPopupPrepare();
  if (PopupMenu) PopupMenu->popup(event->globalPos());
}

void TPlanner::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter acts as a double click on the selected item.
      if (selected_ >= 0 && OnItemDblClick) {
        OnItemDblClick(selected_);
        return;
      }
      break;
    case Qt::Key_Escape:
      if (drag_.Item >= 0) {
        EndDrag(false);
        return;
      }
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // With cells selected the arrows are consumed even at the edge of the grid; without them
      // they go on to the base class.
      if (!cells_.Empty()) {
        int row = cells_.ToRow + (event->key() == Qt::Key_Up ? -1 : 1);
        if (layout_.IsCell(cells_.Position, row))
          SelectCells({cells_.Position, event->modifiers() & Qt::ShiftModifier ? cells_.FromRow : row, row});
        return;
      }
      break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (!cells_.Empty()) {
        int position = cells_.Position + (event->key() == Qt::Key_Left ? -1 : 1);
        // Changing position reduces the range to one cell, at the row where it ended.
        if (layout_.IsCell(position, cells_.ToRow)) SelectCells({position, cells_.ToRow, cells_.ToRow});
        return;
      }
      break;
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

QString TPlanner::ItemHint(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return {};
  const TPlannerItem& item = items_[index];
  // The end date is left out when both ends fall on one day or the item is shorter than kMinute.
  // An item from 10.375 to 10.5 shows one date and 09:00 - 12:00.
  QString when = std::floor(item.Start) == std::floor(item.End) || item.End - item.Start < kMinute
                     ? QStringLiteral("%1 %2 - %3").arg(DateText(item.Start), TimeText(item.Start), TimeText(item.End))
                     : QStringLiteral("%1 %2 - %3 %4")
                           .arg(DateText(item.Start), TimeText(item.Start), DateText(item.End), TimeText(item.End));
  QString hint = QString::fromStdString(item.CaptionText) + '\n' + when;
  if (!item.Text.empty()) hint += '\n' + QString::fromStdString(item.Text);
  return hint;
}

bool TPlanner::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QString hint;
    int item = ShowHints ? ItemAtPoint(help->pos()) : -1;
    if (item >= 0) {
      hint = ItemHint(item);
      if (OnItemHint) OnItemHint(item, hint);
    } else if (HeaderHints && help->pos().y() < Frame().CaptionHeight && help->pos().x() > Frame().SideWidth) {
      int position = (help->pos().x() - Frame().SideWidth + horizontalScrollBar()->value()) / std::max(metrics_.PositionWidth, 1);
      // To the right of the last position there is no caption to show.
      if (position < layout_.PositionCount()) {
        int resource = layout_.PositionResource(position);
        TPlannerScene scene = Scene();
        QString caption = scene.Captions.Position ? scene.Captions.Position(position) : QString();
        // The built-in caption steps in when the callback is missing or answers with an empty
        // text.
        if (caption.isEmpty()) caption = PositionCaption(layout_, look_, position);
        if (resource >= 0 && scene.Captions.Resource) {
          QString name = scene.Captions.Resource(resource);
          caption = caption.isEmpty() ? name : name + QStringLiteral(" - ") + caption;
        }
        hint = caption;
      }
    }
    // With -1 Qt chooses how long the tip stays, unless OnHintShow sets another time.
    int msecs = -1;
    if (!hint.isEmpty() && OnHintShow) OnHintShow(hint, msecs);
    // An empty hint also takes away a tip still shown for the previous spot.
    if (hint.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), hint, viewport(), {}, msecs);
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace platform::ui::planner
