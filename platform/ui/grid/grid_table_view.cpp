/*
 * Draws and drives a table-style grid: a tree of group rows, records, group footers and detail
 * rows under a custom header, with a footer bar, a row indicator, a group-by box, filter and
 * column popups, and a variant whose columns sit in movable bands. Options and column changes flow
 * through ApplyOptions and ApplyColumns into the header and tree, and the applying_ flag keeps the
 * signals this causes from being taken for user actions. A change in the data controller is framed
 * by RememberState and RestoreState, which carry focus and expanded groups across it. A long flat
 * list is laid out as a moving slice: top_ and focus_ then count rows of the whole group model,
 * and ShowTop is what shifts the slice and sets the row bar.
 */
#include "platform/ui/grid/grid_table_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <set>

#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_parts.h"
#include "platform/ui/grid/grid_texts.h"
#include "platform/ui/grid/grid_values.h"
#include "platform/ui/grid/grid_window_proxy.h"

namespace platform::ui::grid {
namespace {

constexpr int kFilterButtonWidth = 14;
constexpr int kIndicatorWidth = 12;
constexpr int kIndent = 18;
// A flat list of more rows than this is laid out a slice at a time.
constexpr int kWindowThreshold = 2000;
// The least size of a slice. WindowSizeWanted raises it to four pages on a screen that shows more
// than 256 rows.
constexpr int kWindowRows = 1024;

QColor GroupBackground(const QPalette& palette) { return palette.color(QPalette::Button); }

// The payload is the view's address, the column and a 0 or 1 telling whether the drag began in the
// group-by box, joined by semicolons. DraggedColumn compares the address, so a column dropped on
// another view's header or box is not accepted. The QDrag that receives the result takes ownership
// of it.
QMimeData* ColumnMime(const TGridView& view, int column, bool fromBox) {
  auto* mime = new QMimeData;
  mime->setData(kColumnMimeType, QString("%1;%2;%3").arg(quintptr(&view)).arg(column).arg(fromBox ? 1 : 0).toLatin1());
  return mime;
}

// Column and origin of a dragged column of this view; column -1 otherwise.
std::pair<int, bool> DraggedColumn(const TGridView& view, const QMimeData* mime) {
  if (!mime || !mime->hasFormat(kColumnMimeType)) return {-1, false};
  QStringList parts = QString::fromLatin1(mime->data(kColumnMimeType)).split(';');
  // The address is checked before the column number is used, because that number means something
  // only in the view that wrote it.
  if (parts.size() != 3 || parts[0].toULongLong() != quintptr(&view)) return {-1, false};
  return {parts[1].toInt(), parts[2] == "1"};
}

}  // namespace

// ---------------------------------------------------------------- footer and indicator

class TFooterBar : public QWidget {
 public:
  TFooterBar(TGridTableView& view, TGridTree& tree) : QWidget(&tree), view_(view), tree_(tree) {}
  // The tree reserves this height as its bottom margin in updateGeometries: a font 16 pixels high
  // gives a bar of 24.
  int Height() const { return fontMetrics().height() + 8; }

 protected:
  // The cells are placed by the header's sections as they are on screen now, so the bar has to be
  // repainted when the columns scroll or change width. scrollContentsBy and the header's
  // sectionResized signal see to that.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
    QHeaderView* header = tree_.header();
    // Section positions are relative to the viewport while the painting is relative to this bar.
    // Both widgets are children of the tree, so the difference of their x positions converts one
    // into the other.
    int offset = tree_.viewport()->x() - x();
    for (int visual = 0; visual < header->count(); ++visual) {
      int logical = header->logicalIndex(visual);
      if (header->isSectionHidden(logical)) continue;
      int column = view_.ColumnOfSection(logical);
      if (column < 0) continue;
      QString text = view_.FooterText(column);
      if (text.isEmpty()) continue;
      // The cell leaves 2 pixels free at either side of its section: a section at 100 that is 80
      // wide gives a cell from 102 with a width of 76, and its text is elided to 70.
      QRect cell(offset + header->sectionViewportPosition(logical) + 2, 3, header->sectionSize(logical) - 4, height() - 6);
      painter.setPen(palette().color(QPalette::Mid));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
      painter.setPen(palette().color(QPalette::ButtonText));
      painter.drawText(cell.adjusted(3, 0, -3, 0), int(view_.Column(column).FooterAlignment | Qt::AlignVCenter),
                       fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 6));
    }
  }

 private:
  TGridTableView& view_;
  TGridTree& tree_;
};

// Draws an arrow beside the tree's current row. It holds no state of its own, so currentChanged,
// scrollContentsBy and ShowTop ask it to repaint when the current row or the scroll position may
// have changed.
class TIndicatorBar : public QWidget {
 public:
  TIndicatorBar(TGridTree& tree) : QWidget(&tree), tree_(tree) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(width() - 1, 0, width() - 1, height());
    QModelIndex current = tree_.currentIndex();
    if (!current.isValid()) return;
    QRect row = tree_.visualRect(current);
    if (!row.isValid()) return;
    // visualRect answers in viewport coordinates. Adding the viewport's place in the tree and
    // taking away the bar's own gives the row's middle in the bar.
    int y = row.center().y() + tree_.viewport()->y() - this->y();
    painter.setBrush(palette().color(QPalette::ButtonText));
    painter.setPen(Qt::NoPen);
    QPolygon arrow({QPoint(3, y - 4), QPoint(8, y), QPoint(3, y + 4)});
    painter.drawPolygon(arrow);
  }

 private:
  TGridTree& tree_;
};

// ---------------------------------------------------------------- header

TGridHeader::TGridHeader(TGridTableView& view) : QHeaderView(Qt::Horizontal), view_(view) {
  setSectionsClickable(true);
  setHighlightSections(false);
  // paintSection draws the arrows itself from the columns' SortIndex, since several columns can be
  // sorted at once and the header's own indicator marks a single section.
  setSortIndicatorShown(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setAcceptDrops(true);
  setMinimumSectionSize(16);
}

namespace {

// Text lines of a record's cells: more than one only where the user sized
// a banded view's columns vertically.
int RecordLines(const TGridView& view) {
  return view.Kind() == TGridView::TKind::Banded ? std::max(1, view.Options().ColumnLineCount) : 1;
}

}  // namespace

// A height of 0 is how the other header methods recognise a view without bands. They test it
// before they cast the view to TGridBandedView, so the check of Kind here is also what makes those
// casts valid.
int TGridHeader::BandHeight() const {
  if (view_.Kind() != TGridView::TKind::Banded || !view_.Options().BandHeaders) return 0;
  return fontMetrics().height() + 8;
}

// The height is a number of text lines plus 10 pixels plus the band strip: with a font of 16 and
// no bands, three lines give 58. mouseMoveEvent reverses this sum while the user drags the foot of
// the header, so the two must change together.
QSize TGridHeader::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  int lines = 1;
  if (view_.Options().HeaderAutoHeight) {
    for (int c = 0; c < view_.ColumnCount(); ++c) {
      int section = view_.SectionOfColumn(c);
      if (section < 0 || isSectionHidden(section)) continue;
      // The caption is wrapped to what paintSection leaves it: a section of 100 offers 100 - 8 -
      // 14 = 78 pixels. The filter button's width is taken off whether the column has one or not.
      QRect bounds = fontMetrics().boundingRect(QRect(0, 0, sectionSize(section) - 8 - kFilterButtonWidth, 1000),
                                                Qt::TextWordWrap, view_.Column(c).Caption);
      lines = std::max(lines, bounds.height() / std::max(1, fontMetrics().height()));
    }
  }
  // The header grows with the records' line count, so dragging its foot changes the height of the
  // header and of the records together.
  lines = std::max(lines, RecordLines(view_));
  size.setHeight(fontMetrics().height() * lines + 10 + BandHeight());
  return size;
}

// A band has no geometry of its own. It runs from the leftmost to the rightmost edge of its
// visible sections, which gives one unbroken header because ApplyColumns puts the sections in
// visual order.
QRect TGridHeader::BandRect(int band) const {
  if (BandHeight() == 0) return {};
  auto& banded = static_cast<TGridBandedView&>(view_);
  if (band < 0 || band >= banded.BandCount() || !banded.Band(band).Visible) return {};
  int left = INT_MAX, right = INT_MIN;
  for (int c = 0; c < view_.ColumnCount(); ++c) {
    int section = view_.SectionOfColumn(c);
    if (view_.Column(c).BandIndex != band || section < 0 || isSectionHidden(section)) continue;
    left = std::min(left, sectionViewportPosition(section));
    right = std::max(right, sectionViewportPosition(section) + sectionSize(section));
  }
  // When the band has no visible section, left is still INT_MAX and right INT_MIN, and the empty
  // rectangle tells callers that there is nothing to paint or hit.
  return left > right ? QRect() : QRect(left, 0, right - left, BandHeight());
}

int TGridHeader::BandAt(const QPoint& pos) const {
  if (BandHeight() == 0 || pos.y() < 0 || pos.y() >= BandHeight()) return -1;
  auto& banded = static_cast<TGridBandedView&>(view_);
  for (int band = 0; band < banded.BandCount(); ++band) {
    if (BandRect(band).contains(pos)) return band;
  }
  return -1;
}

// The zone is the last 4 pixels: in a header 58 high, y from 54 to 58 counts. mousePressEvent asks
// this first, so sizing wins over sorting and over the filter buttons in that zone.
bool TGridHeader::AtSizingEdge(const QPoint& pos) const {
  return view_.Kind() == TGridView::TKind::Banded && view_.Options().ColumnVertSizing && pos.y() >= height() - 4 &&
         pos.y() <= height();
}

// An invalid rectangle means that the section has no button. paintSection tests it with isValid,
// and for a click contains is false, so callers need no other check. A section at 100 that is 120
// wide has its button at 100 + 120 - 14 - 2 = 204.
QRect TGridHeader::FilterButtonRect(int logicalIndex) const {
  int column = view_.ColumnOfSection(logicalIndex);
  if (column < 0 || !view_.Options().ColumnFiltering || !view_.Column(column).Filtering) return {};
  int x = sectionViewportPosition(logicalIndex) + sectionSize(logicalIndex) - kFilterButtonWidth - 2;
  return QRect(x, BandHeight() + 2, kFilterButtonWidth, height() - BandHeight() - 4);
}

// The section is filled from its right edge inwards, and `right` is the limit of the room still
// free. For a section from 100 to 219 it starts at 215, drops to 202 left of the filter button and
// to 188 left of the sort arrow, so the caption gets the 84 pixels from 104.
void TGridHeader::paintSection(QPainter* painter, const QRect& sectionRect, int logicalIndex) const {
  // The band strip is left out of the section, as paintEvent draws the band headers there once the
  // sections are done.
  QRect rect = sectionRect.adjusted(0, BandHeight(), 0, 0);
  int column = view_.ColumnOfSection(logicalIndex);
  QStyleOptionHeader option;
  initStyleOption(&option);
  option.rect = rect;
  option.section = logicalIndex;
  option.state |= QStyle::State_Enabled;
  option.textAlignment = column >= 0 ? view_.Column(column).HeaderAlignment : Qt::AlignLeft | Qt::AlignVCenter;
  painter->save();
  style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
  painter->restore();
  // A model column without a grid column gets the bare section background, since there is no
  // caption, sorting or filter to show.
  if (column < 0) return;
  const TGridColumn& c = view_.Column(column);
  int right = rect.right() - 4;
  QRect filterButton = FilterButtonRect(logicalIndex);
  if (filterButton.isValid()) {
    bool filtered = view_.Filter().Involves(column);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(filtered ? QColor(0x1f, 0x5f, 0xbf) : palette().color(QPalette::Mid));
    QPoint center = filterButton.center();
    painter->drawPolygon(QPolygon({QPoint(center.x() - 4, center.y() - 2), QPoint(center.x() + 4, center.y() - 2),
                                   QPoint(center.x(), center.y() + 3)}));
    painter->restore();
    right = filterButton.left() - 2;
  }
  if (c.SortIndex >= 0) {
    QStyleOptionHeader arrow;
    arrow.rect = QRect(right - 10, rect.center().y() - 5, 10, 10);
    arrow.sortIndicator = c.SortOrder == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
    style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
    right -= 14;
  }
  painter->save();
  painter->setPen(palette().color(QPalette::ButtonText));
  QRect textRect(rect.left() + 4, rect.top(), right - rect.left() - 4, rect.height());
  int flags = int(c.HeaderAlignment | Qt::AlignVCenter);
  QString caption = c.Caption;
  if (view_.Options().HeaderAutoHeight) {
    flags |= Qt::TextWordWrap;
  } else {
    caption = fontMetrics().elidedText(caption, Qt::ElideRight, textRect.width());
  }
  painter->drawText(textRect, flags, caption);
  painter->restore();
}

// The bands come after the base class has painted, because each spans several sections and would
// be painted over if it came first.
void TGridHeader::paintEvent(QPaintEvent* event) {
  QHeaderView::paintEvent(event);
  if (BandHeight() == 0) return;
  auto& banded = static_cast<TGridBandedView&>(view_);
  QPainter painter(viewport());
  for (int band = 0; band < banded.BandCount(); ++band) {
    const QRect rect = BandRect(band);
    if (!rect.isValid()) continue;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    if (band == pressedBand_) option.state |= QStyle::State_Sunken;
    option.text = banded.Band(band).Caption;
    option.textAlignment = Qt::AlignCenter;
    option.state |= QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_Header, &option, &painter, this);
  }
}

// The press goes to the first part that claims it: the sizing edge, a band header, a filter
// button, then the header itself. In the first three cases the base class never sees the press, so
// neither sorting nor moving nor resizing a section can begin from it.
void TGridHeader::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton && AtSizingEdge(at)) {
    sizingFrom_ = at.y();
    return;
  }
  const int band = BandAt(at);
  if (band >= 0) {
    // A band header is a handle to move its band; it never sorts.
    pressedBand_ = event->button() == Qt::LeftButton ? band : -1;
    viewport()->update();
    return;
  }
  int logical = logicalIndexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && logical >= 0 && FilterButtonRect(logical).contains(event->position().toPoint())) {
    view_.ShowFilterPopup(view_.ColumnOfSection(logical));
    return;
  }
  // Kept for mouseMoveEvent, which turns a press that leaves the header into a drag of this
  // column. The value -1 rules such a drag out for the other mouse buttons.
  pressed_ = event->button() == Qt::LeftButton ? logical : -1;
  pressPos_ = event->position().toPoint();
  dragged_ = false;
  QHeaderView::mousePressEvent(event);
}

void TGridHeader::mouseMoveEvent(QMouseEvent* event) {
  QPoint pos = event->position().toPoint();
  if (sizingFrom_ >= 0) {
    const int line = std::max(1, fontMetrics().height());
    // Adding half a line rounds to the nearest line count. With a font of 16 and no bands, y = 60
    // gives (60 - 10 + 8) / 16 = 3 lines, for which sizeHint answers 58.
    const int lines = std::clamp((pos.y() - BandHeight() - 10 + line / 2) / line, 1, 20);
    // The options are changed only when the count differs, so a drag lays the view out once for
    // each line gained or lost and not for each mouse move.
    if (lines != view_.Options().ColumnLineCount) view_.ChangeOptions([lines](TGridViewOptions& o) { o.ColumnLineCount = lines; });
    return;
  }
  if (pressedBand_ >= 0) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    if (AtSizingEdge(pos)) {
      viewport()->setCursor(Qt::SizeVerCursor);
    } else if (viewport()->cursor().shape() == Qt::SizeVerCursor) {
      viewport()->unsetCursor();
    }
  }
  int column = view_.ColumnOfSection(pressed_);
  bool outside = pos.y() < -8 || pos.y() > height() + 8;
  // The drag starts once the pointer is more than 8 pixels above or below the header; inside it
  // the base class goes on moving the section. The split cursor shows while a section edge is
  // being handled, and then no drag starts.
  if (pressed_ >= 0 && column >= 0 && outside && (event->buttons() & Qt::LeftButton) && view_.Options().ColumnGrouping &&
      view_.Column(column).Grouping && cursor().shape() != Qt::SplitHCursor) {
    // Leave the header's own press state, then drag the column.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pressPos_), event->globalPosition(), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    dragged_ = true;
    QHeaderView::mouseReleaseEvent(&release);
    // Cleared before exec, which runs an event loop of its own and takes the real release, so
    // later moves do not start a second drag of the same column.
    pressed_ = -1;
    auto* drag = new QDrag(this);
    drag->setMimeData(ColumnMime(view_, column, false));
    QPixmap picture(sectionSize(logicalIndexAt(pressPos_)), height() - BandHeight());
    picture.fill(palette().color(QPalette::Button));
    QPainter painter(&picture);
    painter.drawText(picture.rect().adjusted(4, 0, 0, 0), Qt::AlignVCenter, view_.Column(column).Caption);
    // The painter has to be finished before the pixmap is handed to the drag, as a pixmap must not
    // be copied while it is being painted on.
    painter.end();
    drag->setPixmap(picture);
    drag->exec(Qt::MoveAction);
    return;
  }
  QHeaderView::mouseMoveEvent(event);
}

// The sizing and band branches return without the base class, which did not get the matching press
// either.
void TGridHeader::mouseReleaseEvent(QMouseEvent* event) {
  if (sizingFrom_ >= 0) {
    sizingFrom_ = -1;
    return;
  }
  if (pressedBand_ >= 0) {
    // Dropped on another band: the band takes that band's place.
    const int moved = pressedBand_;
    pressedBand_ = -1;
    // Only the horizontal place of the release counts. The y is fixed in the middle of the strip,
    // so a band can be let go below or above the band headers and still find its target.
    const QPoint at(event->position().toPoint().x(), BandHeight() / 2);
    const int target = BandAt(at);
    auto& banded = static_cast<TGridBandedView&>(view_);
    // The target's place is read before the move changes it. With bands A, B, C at 0, 1, 2,
    // dropping A on C gives B, C, A, and dropping C on A gives C, A, B.
    if (target >= 0 && target != moved) banded.MoveBand(moved, banded.BandOrder(target));
    viewport()->update();
    return;
  }
  pressed_ = -1;
  QHeaderView::mouseReleaseEvent(event);
}

// A column without a hint of its own shows its full caption, useful where the caption is elided.
// Tooltip events end here in both cases, so the base class adds no tooltip from the model.
bool TGridHeader::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    int column = view_.ColumnOfSection(logicalIndexAt(help->pos()));
    if (column >= 0 && view_.Options().ColumnHeaderHints) {
      const TGridColumn& c = view_.Column(column);
      QToolTip::showText(help->globalPos(), c.Hint.isEmpty() ? c.Caption : c.Hint, this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QHeaderView::viewportEvent(event);
}

// Only a column that comes from the group-by box is welcome here, since dropping it on the header
// ungroups it. The header's own columns are moved by the base class without drag and drop.
void TGridHeader::dragEnterEvent(QDragEnterEvent* event) {
  auto [column, fromBox] = DraggedColumn(view_, event->mimeData());
  if (column >= 0 && fromBox) event->acceptProposedAction();
}

void TGridHeader::dropEvent(QDropEvent* event) {
  auto [column, fromBox] = DraggedColumn(view_, event->mimeData());
  if (column < 0 || !fromBox) return;
  event->acceptProposedAction();
  view_.Ungroup(column);
}

// ---------------------------------------------------------------- delegate

TGridDelegate::TGridDelegate(TGridTableView& view) : QStyledItemDelegate(&view), view_(view) {}

// RowsPerPage falls back on this height when there is no row to measure, and sizeHint takes it as
// the least height of a row.
int TGridDelegate::LineHeight() const { return view_.fontMetrics().height() + 6; }

// The base class fills the option from the model; then the column's settings, the record's
// formatted text, its picture and last the view's OnCellStyle are laid over it. The order matters,
// as OnCellStyle has the final say on colours and font.
void TGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  int column = view_.ColumnOfSection(index.column());
  const TGridViewOptions& options = view_.Options();
  option->textElideMode = options.CellEndEllipsis ? Qt::ElideRight : Qt::ElideNone;
  if (options.CellAutoHeight || RecordLines(view_) > 1) option->features |= QStyleOptionViewItem::WrapText;
  // A section without a grid column keeps what the model gave it. The code below needs a valid
  // column number.
  if (column < 0) return;
  option->displayAlignment = view_.Column(column).Alignment;
  if (index.data(RowKindRole).toInt() == int(TRowKind::Record) && (option->features & QStyleOptionViewItem::HasDisplay))
    option->text = view_.CellText(column, index);
  const TColumnEditor& editor = view_.Column(column).Editor;
  if (editor.Kind == TColumnEditor::TKind::ImageCombo &&
      index.data(RowKindRole).toInt() == int(TRowKind::Record)) {
    const QPixmap picture = editor.Picture(CellValue(index));
    if (!picture.isNull()) {
      option->icon = QIcon(picture);
      option->features |= QStyleOptionViewItem::HasDecoration;
      // The picture is shown at its own size; the option's default decoration size would otherwise
      // decide how large the icon is drawn.
      option->decorationSize = picture.size();
    }
  }
  if (view_.OnCellStyle) {
    TGridCellStyle style;
    int sourceRow = index.data(SourceRowRole).toInt();
    // The handler starts from an empty style and only what it sets is taken over: an invalid
    // colour leaves the grid's own. It runs for the cells as they are painted, so it should be
    // quick and must not change the rows.
    view_.OnCellStyle(sourceRow, column, style);
    if (style.TextColor.isValid()) option->palette.setColor(QPalette::Text, style.TextColor);
    if (style.Background.isValid()) option->backgroundBrush = style.Background;
    if (style.Bold) option->font.setBold(true);
  }
}

// With cell selection and without InvertSelect, the current cell is drawn as if it were not
// selected, so its own colours stay readable. Other selected cells keep the highlight.
void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  const TGridViewOptions& options = view_.Options();
  if (options.CellSelect && !options.InvertSelect && index == view_.Tree().currentIndex())
    opt.state &= ~QStyle::State_Selected;
  QStyledItemDelegate::paint(painter, opt, index);
}

QString TGridDelegate::displayText(const QVariant& value, const QLocale&) const { return FormatValue(value, {}); }

// A record's height is its text, then the preview, then the separator; drawRow takes them off
// again from the bottom up. Any change to the sum here needs the same change there.
QSize TGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(RowKindRole).toInt() == int(TRowKind::Detail)) {
    QWidget* detail = view_.Tree().indexWidget(index.siblingAtColumn(0));
    // The row is as high as the widget set on its first column, or one line while there is none.
    // The height is read at layout time, which is why ShowDetail lays the items out again after it
    // sets the widget.
    return QSize(view_.Tree().header()->sectionSize(index.column()), detail ? detail->height() : LineHeight());
  }
  int height = LineHeight();
  const TGridViewOptions& options = view_.Options();
  if (options.CellAutoHeight && index.data(RowKindRole).toInt() == int(TRowKind::Record)) {
    QString text = index.data(Qt::DisplayRole).toString();
    int width = view_.Tree().header()->sectionSize(index.column()) - 8;
    if (!text.isEmpty() && width > 0) {
      int lineHeight = option.fontMetrics.height();
      // With a line height of 16, a text that wraps to 3 lines asks for 3 * 16 + 6 = 54 pixels,
      // and a CellTextMaxLineCount of 2 cuts that to 38. A maximum of 0 sets no limit.
      int lines = option.fontMetrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() / lineHeight;
      if (options.CellTextMaxLineCount > 0) lines = std::min(lines, options.CellTextMaxLineCount);
      height = std::max(height, lines * lineHeight + 6);
    }
  }
  if (RecordLines(view_) > 1) height = std::max(height, RecordLines(view_) * option.fontMetrics.height() + 6);
  if (index.data(RowKindRole).toInt() == int(TRowKind::Record))
    height += static_cast<const TGridTree&>(view_.Tree()).PreviewHeight() + std::max(0, options.RowSeparatorWidth);
  return QSize(view_.Tree().header()->sectionSize(index.column()), height);
}

void TGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(RowKindRole).toInt() != int(TRowKind::Detail)) {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    return;
  }
  // The right end is the farther of the viewport's edge and the last section's edge. With a
  // viewport of 600, a header length of 900 and an offset of 100 it is 800, so a widget that
  // starts at 18 becomes 782 wide.
  const int right = std::max(view_.Tree().viewport()->width(), view_.Tree().header()->length() - view_.Tree().header()->offset());
  editor->setGeometry(option.rect.left(), option.rect.top(), std::max(right - option.rect.left(), 40), option.rect.height());
}

// ---------------------------------------------------------------- tree

TGridTree::TGridTree(TGridTableView& view) : QTreeView(&view), view_(view) {
  setHeader(new TGridHeader(view));
  header()->setSectionsClickable(true);  // the tree view turns it off without its own sorting
  header()->viewport()->setAcceptDrops(true);  // group buttons dropped back on the header
  setItemDelegate(new TGridDelegate(view));
  setRootIsDecorated(false);
  setIndentation(kIndent);
  // Starting value only: ApplyOptions turns it off when the options or detail rows let rows differ
  // in height.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(false);
  setEditTriggers(NoEditTriggers);
  setExpandsOnDoubleClick(true);
  setAnimated(false);
  setHorizontalScrollMode(ScrollPerPixel);
  footer_ = new TFooterBar(view, *this);
  indicator_ = new TIndicatorBar(*this);
  quick_ = new QToolButton(this);
  quick_->setAutoRaise(true);
  quick_->setArrowType(Qt::DownArrow);
  quick_->setToolTip(textos::kMostrarOcultarColumnas);
  connect(quick_, &QToolButton::clicked, this, [this] { view_.ShowQuickCustomization(); });
  // The extra parts stay hidden until UpdateMargins reads the options; updateGeometries places
  // just the ones that are not hidden.
  footer_->hide();
  indicator_->hide();
  quick_->hide();
  // The proxy that shows a slice of the group model exists from the start, but becomes the tree's
  // model only while SetWindowed is on.
  window_ = new TGridWindowProxy(view.GroupProxy(), this);
  rowBar_ = new QScrollBar(Qt::Vertical, this);
  rowBar_->hide();
  // ShowTop sets this bar itself with syncing_ on, and the check keeps that from calling ShowTop
  // again.
  connect(rowBar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (!syncing_) ShowTop(value);
  });
  // In a slice the tree's own bar is hidden but still moves when the tree scrolls by itself.
  // FollowScroll then brings rowBar_ and top_ into line with it.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (windowed_ && !syncing_) FollowScroll();
  });
}

QScrollBar& TGridTree::RowBar() const { return windowed_ ? *rowBar_ : *verticalScrollBar(); }

// Counts whole rows, with the first row's height standing for all: 500 pixels and rows of 22 give
// 22. The result is at least 1, so callers can use it as a page step even before the viewport has
// a height.
int TGridTree::RowsPerPage() const {
  const QModelIndex first = model() ? model()->index(0, 0) : QModelIndex();
  int height = first.isValid() ? rowHeight(first) : 0;
  if (height <= 0) height = static_cast<const TGridDelegate*>(itemDelegate())->LineHeight();
  return std::max(1, viewport()->height() / height);
}

// Four pages leave one and a half above and below the screen when ShowTop centres the slice, more
// than the one page at which it moves the slice again.
int TGridTree::WindowSizeWanted() const { return std::max(kWindowRows, 4 * RowsPerPage()); }

// Swaps the tree's model between the whole group model and the slice. Focus, scroll position and
// kept selection are dropped, so a caller that wants the focus back must read it first, as
// UpdateWindowing does.
void TGridTree::SetWindowed(bool on) {
  if (on == windowed_) return;
  // setModel gives the tree a new selection model and does not delete the one in use, so it is
  // remembered here and deleted further down.
  QItemSelectionModel* old = selectionModel();
  windowed_ = on;
  // Cleared before setModel, which calls reset(); with windowed_ already on, reset() works from
  // top_ and the anchor at once.
  focus_ = -1;
  top_ = 0;
  selected_.clear();
  Anchor(-1);
  // The slice goes in before its size is measured: a row's height asked of
  // the whole list would lay out every record.
  if (on) window_->SetWindow(0, kWindowRows);
  setModel(on ? static_cast<QAbstractItemModel*>(window_) : &view_.GroupProxy());
  if (on) {
    // The plain selection model made by setModel gives way to a TSliceSelection, so that a command
    // that clears the selection also clears the rows kept outside the slice.
    QItemSelectionModel* made = selectionModel();
    setSelectionModel(new TSliceSelection(*this, window_));
    delete made;
  }
  if (old != selectionModel()) delete old;
  // The header made a selection model of its own for the new model, then
  // took the tree's: each switch would leave one behind.
  for (auto* unused : header()->findChildren<QItemSelectionModel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (unused != header()->selectionModel()) delete unused;
  }
  // A row can be measured now that the slice is the model, and a very tall screen may want more
  // than the first 1024 rows.
  if (on && WindowSizeWanted() != window_->Size()) window_->SetWindow(0, WindowSizeWanted());
  // The tree's own bar would cover just the rows of the slice, so it is switched off and rowBar_,
  // which spans all rows, takes its place.
  setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  rowBar_->setVisible(on);
  updateGeometries();
}

// currentChanged still runs and updates focus_ and the indicator, but sends no
// FocusedRecordChanged and leaves the Shift anchor alone. The earlier value of quiet_ is put back,
// so a call nested in another quiet one does not end it early.
void TGridTree::SetCurrentQuietly(const QModelIndex& index) {
  const bool quiet = quiet_;
  quiet_ = true;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  quiet_ = quiet;
}

void TGridTree::MoveWindow(int first, int size) {
  // The selection outside the slice is kept by rows of the group model.
  std::vector<TKeptRange> kept = KeptSelection();
  // The slice's change resets the tree. The flag makes reset() keep focus_, the anchor and the
  // selection, since the rows are the same and only the part laid out differs.
  shifting_ = true;
  window_->SetWindow(first, size);
  shifting_ = false;
  // KeptSelection turns slice rows into group model rows with the slice's old start, SelectKept
  // turns them back with the new one. That is why one runs before SetWindow and the other after
  // it.
  SelectKept(std::move(kept));
  // The current index is set again if the new slice holds the focused row. If not, the focus lives
  // on in focus_ alone until the slice comes back to it.
  const QModelIndex focused = window_->FromSourceRow(focus_, std::max(0, currentIndex().column()));
  if (focused.isValid() && currentIndex() != focused) SetCurrentQuietly(focused);
}

// Brings a row of the group model to the top of the screen. The wheel, the row bar, the keys and
// resizing end up here when rows are windowed, which keeps top_, the slice, the tree's scroll
// position and rowBar_ in agreement.
void TGridTree::ShowTop(int top) {
  if (!windowed_) return;
  const int total = window_->SourceRowCount();
  const int page = RowsPerPage();
  // The last page stays full: with 5000 rows and 22 to a page, the top row goes no further than
  // 4978.
  top = std::clamp(top, 0, std::max(0, total - page));
  top_ = top;
  const int across = horizontalScrollBar()->value();  // rows scroll, columns stay
  int first = window_->First();
  const int size = std::max(window_->Size(), WindowSizeWanted());
  // The slice moves when the screen nears one of its ends (a page away),
  // so that it is about in its middle.
  const bool nearStart = first > 0 && top - first < page;
  const bool nearEnd = first + window_->Size() < total && first + window_->Size() - (top + page) < page;
  // With a slice of 1024 rows from 0 and a page of 22, the end is near once top passes 980. At 981
  // the new slice starts at 981 - (1024 - 22) / 2 = 480, and the screen lies in its middle.
  if (size != window_->Size() || nearStart || nearEnd) MoveWindow(top - (size - page) / 2, size);
  // Both scroll bars report the changes made below. The flag stops their handlers from calling
  // ShowTop or FollowScroll in the middle of this one.
  syncing_ = true;
  const QModelIndex at = window_->FromSourceRow(top);
  if (at.isValid()) scrollTo(at, PositionAtTop);
  horizontalScrollBar()->setValue(across);
  rowBar_->setRange(0, std::max(0, total - page));
  rowBar_->setPageStep(page);
  rowBar_->setValue(top);
  syncing_ = false;
  viewport()->update();
  indicator_->update();
}

// Scrolls by the least that makes the row visible. With rows 100 to 121 on screen, row 99 goes to
// the top, row 122 makes 101 the top row, and a row between them moves nothing.
void TGridTree::Reveal(int position) {
  const int page = RowsPerPage();
  if (position < top_) {
    ShowTop(position);
  } else if (position >= top_ + page) {
    ShowTop(position - page + 1);
  }
}

void TGridTree::FollowScroll() {
  // The tree scrolled inside its slice (a click, a drag, an editor): the
  // bar follows at once, the slice after the events.
  const QModelIndex at = indexAt(QPoint(0, 0));
  if (!at.isValid()) return;
  top_ = window_->SourceRowOf(at);
  {
    // Blocked because the bar's handler would call ShowTop at once, and with it perhaps move the
    // slice while the tree is still scrolling.
    const QSignalBlocker block(rowBar_);
    rowBar_->setValue(top_);
  }
  // Many scroll steps in one round of events share a single call, which uses the position reached
  // by then.
  if (followQueued_) return;
  followQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    followQueued_ = false;
    // Windowing may have been switched off between the scroll and this call.
    if (!windowed_) return;
    const QModelIndex top = indexAt(QPoint(0, 0));
    ShowTop(top.isValid() ? window_->SourceRowOf(top) : top_);
  });
}

// Without windowing the group model is the tree's own model, so its index can be used as it is. An
// invalid index passes through unchanged.
QModelIndex TGridTree::ViewIndex(const QModelIndex& groupIndex) {
  if (!windowed_ || !groupIndex.isValid()) return groupIndex;
  Reveal(groupIndex.row());
  return window_->FromSourceRow(groupIndex.row(), groupIndex.column());
}

// Windowed, a move is worked out in rows of the whole group model. The tree's own version would
// stop at the ends of the slice.
QModelIndex TGridTree::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if (!windowed_) return QTreeView::moveCursor(action, modifiers);
  const int total = window_->SourceRowCount();
  if (total == 0) return {};
  const int at = std::max(0, focus_);
  // One row less than a page, so that a row of the old page stays in view: with 22 rows to a page,
  // Page Down from row 0 goes to row 21.
  const int page = std::max(1, RowsPerPage() - 1);
  int target = at;
  switch (action) {
    case MoveUp:
    case MovePrevious:
      target = at - 1;
      break;
    case MoveDown:
    case MoveNext:
      target = at + 1;
      break;
    case MovePageUp:
      target = at - page;
      break;
    case MovePageDown:
      target = at + page;
      break;
    case MoveHome:
      target = 0;
      break;
    case MoveEnd:
      target = total - 1;
      break;
    default:
      // Moves that change no row, such as left and right, are left to the tree view.
      return QTreeView::moveCursor(action, modifiers);
  }
  // Without a focused record a move starts at the first row, except End, which goes to the last.
  if (focus_ < 0 && action != MoveEnd) target = 0;
  target = std::clamp(target, 0, total - 1);
  // The row has to be in the slice before an index for it can be asked for, so the scrolling comes
  // first.
  Reveal(target);
  return window_->FromSourceRow(target, std::max(0, currentIndex().column()));
}

void TGridTree::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (selectionBehavior() != SelectRows) {
    QTreeView::scrollTo(index, hint);
    return;
  }
  // The base class also scrolls sideways to show the cell's column. Whole rows are selected here,
  // so the horizontal position is put back.
  const int across = horizontalScrollBar()->value();
  QTreeView::scrollTo(index, hint);
  horizontalScrollBar()->setValue(across);
}

// A mostly vertical turn goes to rowBar_, because the tree's own bar ends where the slice ends. A
// mostly horizontal one stays with the tree and scrolls the columns.
void TGridTree::wheelEvent(QWheelEvent* event) {
  if (windowed_ && std::abs(event->angleDelta().y()) >= std::abs(event->angleDelta().x())) {
    QApplication::sendEvent(rowBar_, event);
    return;
  }
  QTreeView::wheelEvent(event);
}

// Reached for a real change of the rows and also when MoveWindow shifts the slice; shifting_ tells
// the two apart. After a real change the row numbers may mean other records, so focus, selection
// and anchor are dropped, and RestoreState finds the record again by its source row.
void TGridTree::reset() {
  QTreeView::reset();
  if (!windowed_ || shifting_) return;
  // The rows changed under the slice: the screen keeps its place.
  focus_ = -1;
  selected_.clear();
  Anchor(-1);
  // ShowTop measures a row and scrolls to an index, and both need the rows laid out, so the
  // pending layout is done first.
  executeDelayedItemsLayout();
  ShowTop(top_);
}

// The answer is a model column, not a grid column number. ApplyColumns compares it with header
// sections and drawRow reads the text with it. It is -1 when the preview is off or its field
// matches no column.
int TGridTree::PreviewColumn() const {
  const TGridViewOptions& options = view_.Options();
  if (!options.PreviewVisible || options.PreviewField.isEmpty()) return -1;
  int column = view_.FindColumn(options.PreviewField);
  return column < 0 ? -1 : view_.Column(column).ModelColumn;
}

// A line count of 0 or less means three lines here: with a font of 16 that is 3 * 16 + 4 = 52.
// Without a preview the height is 0, so callers can add it unconditionally.
int TGridTree::PreviewHeight() const {
  if (PreviewColumn() < 0) return 0;
  int lines = view_.Options().PreviewMaxLineCount;
  return fontMetrics().height() * (lines <= 0 ? 3 : lines) + 4;
}

void TGridTree::UpdateMargins() {
  const TGridViewOptions& options = view_.Options();
  footer_->setVisible(options.Footer);
  indicator_->setVisible(options.Indicator);
  // The button sits in the corner where the indicator and the header meet, so it needs both of
  // them.
  quick_->setVisible(options.Indicator && options.ColumnsQuickCustomization && !header()->isHidden());
  quick_->setToolTip(view_.Kind() == TGridView::TKind::Banded && options.BandsQuickCustomization
                         ? QString("%1\n%2").arg(textos::kMostrarOcultarColumnas, textos::kMostrarOcultarBandas)
                         : QString(textos::kMostrarOcultarColumnas));
  updateGeometries();
}

// Lays out the parts around the viewport: indicator left, header above, row bar right, footer
// below. The margins are set first, because they decide the viewport's rectangle from which the
// parts are then placed.
void TGridTree::updateGeometries() {
  QTreeView::updateGeometries();
  // The tree view keeps only the header's margin; the indicator and the
  // footer take theirs around it.
  const TGridViewOptions& options = view_.Options();
  int top = header()->isHidden() ? 0 : header()->sizeHint().height();
  QMargins margins(options.Indicator ? kIndicatorWidth : 0, top, windowed_ ? rowBar_->sizeHint().width() : 0,
                   options.Footer ? footer_->Height() : 0);
  // Setting the margins resizes the viewport, which leads back into this method, so they are set
  // only when they differ.
  if (viewportMargins() != margins) setViewportMargins(margins);
  QRect area = viewport()->geometry();
  if (!header()->isHidden()) header()->setGeometry(area.left(), area.top() - top, area.width(), top);
  if (!footer_->isHidden()) footer_->setGeometry(area.left(), area.bottom() + 1, area.width(), footer_->Height());
  if (!indicator_->isHidden()) indicator_->setGeometry(area.left() - kIndicatorWidth, area.top(), kIndicatorWidth, area.height());
  if (windowed_) {
    const int page = RowsPerPage();
    const int total = window_->SourceRowCount();
    // Range and value are refreshed here without scrolling; unblocked, a corrected value would
    // call ShowTop from inside the layout.
    const QSignalBlocker block(rowBar_);
    rowBar_->setRange(0, std::max(0, total - page));
    rowBar_->setPageStep(page);
    rowBar_->setValue(top_);
    rowBar_->setGeometry(area.right() + 1, area.top(), rowBar_->sizeHint().width(), area.height());
  }
  if (!quick_->isHidden()) quick_->setGeometry(area.left() - kIndicatorWidth, area.top() - top, kIndicatorWidth, top);
}

void TGridTree::scrollContentsBy(int dx, int dy) {
  QTreeView::scrollContentsBy(dx, dy);
  if (dx != 0) footer_->update();
  if (dy != 0) indicator_->update();
}

void TGridTree::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  // A change of a single row, or one whose corners have different parents, goes to the base class
  // unchanged.
  const bool range = topLeft.isValid() && bottomRight.isValid() && topLeft.parent() == bottomRight.parent() &&
                     bottomRight.row() > topLeft.row();
  // Where rows differ in height a change may also alter the layout, so the base class has to see
  // the whole range.
  if (!range || !uniformRowHeights()) {
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  // The changed rows that are in view: those are all that is painted.
  const QModelIndex top = indexAt(QPoint(0, 0));
  const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
  // The range is cut to the screen: a change of rows 0 to 49999 with rows 300 to 321 in view is
  // passed on as 300 to 321. If the top row has another parent, the cut starts at the first
  // changed row.
  const int first = std::max(topLeft.row(), top.isValid() && top.parent() == topLeft.parent() ? top.row()
                                                                                              : topLeft.row());
  // An estimate for when no row of the same parent lies at the viewport's foot, as with a list
  // that ends above it: the rows that fit, and one more for a row cut off.
  const int rowsInView = viewport()->height() / std::max(1, rowHeight(topLeft)) + 1;
  const int last = std::min(bottomRight.row(), bottom.isValid() && bottom.parent() == topLeft.parent()
                                                   ? bottom.row()
                                                   : first + rowsInView);
  if (first <= last) QTreeView::dataChanged(topLeft.siblingAtRow(first), bottomRight.siblingAtRow(last), roles);
  viewport()->update();
}

// Keeps focus_ in step and tells the view when another record gets the focus. Moving between cells
// of one record reports nothing, and neither does reaching a row that has no source row.
void TGridTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  indicator_->update();
  // An invalid current index leaves focus_ as it is: when the slice moves away from the focused
  // row the tree has no current index, yet the record is still focused.
  if (windowed_ && current.isValid()) focus_ = window_->SourceRowOf(current);
  if (quiet_) return;
  // For a key or a mouse press, keyPressEvent and mousePressEvent settle the anchor themselves, as
  // they know whether Shift is held.
  if (windowed_ && current.isValid() && !input_) Anchor(focus_);  // a focus set by the program
  int row = current.data(SourceRowRole).isValid() ? current.data(SourceRowRole).toInt() : -1;
  int before = previous.data(SourceRowRole).isValid() ? previous.data(SourceRowRole).toInt() : -1;
  if (row >= 0 && row != before) emit view_.FocusedRecordChanged(row);
}

// A new height changes the number of rows on a page, so a windowed tree goes through ShowTop again
// to correct the last top row, the bar and the slice.
void TGridTree::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  view_.FitColumnsToWidth();
  if (windowed_) ShowTop(top_);
}

void TGridTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  if (index.data(RowKindRole).toInt() != int(TRowKind::Record) || !model()->hasChildren(index.siblingAtColumn(0))) return;
  QPalette palette = this->palette();
  // Centres a button of 10 pixels in the last indentation step: with a step of 18 and the right
  // edge at 17 it starts at 17 - 18 + 4 + 1 = 4.
  QRect button(rect.right() - indentation() + (indentation() - 10) / 2 + 1, rect.center().y() - 5, 10, 10);
  painter->save();
  painter->setPen(palette.color(QPalette::Dark));
  painter->setBrush(palette.color(QPalette::Base));
  painter->drawRect(button);
  painter->drawLine(button.left() + 2, button.center().y(), button.right() - 2, button.center().y());
  // The horizontal stroke alone reads as a minus; the vertical one makes it a plus while the
  // detail is closed.
  if (!isExpanded(index.siblingAtColumn(0)))
    painter->drawLine(button.center().x(), button.top() + 2, button.center().x(), button.bottom() - 2);
  painter->restore();
}

// Detail, group and group footer rows are painted whole here and return. A record lets the tree
// view draw its cells in the upper part of the row, then adds the preview and the grid lines.
void TGridTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  auto kind = static_cast<TRowKind>(index.data(RowKindRole).toInt());
  int level = index.data(GroupLevelRole).toInt();
  QRect row = option.rect;
  QPalette palette = this->palette();
  if (kind == TRowKind::Detail) {  // its widget covers the row
    painter->fillRect(row, palette.color(QPalette::Window));
    return;
  }
  if (kind == TRowKind::Group) {
    painter->fillRect(row, GroupBackground(palette));
    QModelIndex first = index.siblingAtColumn(0);
    // A group row ignores the sections and spans the width, but it scrolls sideways with them
    // through the header's offset. mousePressEvent works out the same x for the button and takes
    // clicks up to 18 pixels from it, where the text starts.
    int x = row.left() - header()->offset() + level * indentation();
    // Expand button
    QRect button(x + 3, row.center().y() - 5, 10, 10);
    painter->setPen(palette.color(QPalette::Dark));
    painter->setBrush(palette.color(QPalette::Base));
    painter->drawRect(button);
    painter->drawLine(button.left() + 2, button.center().y(), button.right() - 2, button.center().y());
    if (!isExpanded(first)) painter->drawLine(button.center().x(), button.top() + 2, button.center().x(), button.bottom() - 2);
    QFont bold = painter->font();
    bold.setBold(true);
    painter->save();
    painter->setFont(bold);
    painter->setPen(palette.color(QPalette::ButtonText));
    painter->drawText(QRect(x + 18, row.top(), row.width(), row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      first.data().toString());
    painter->restore();
    if (selectionModel()->isSelected(first) || currentIndex().siblingAtColumn(0) == first) {
      QStyleOptionFocusRect focus;
      focus.rect = row;
      focus.palette = palette;
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
    painter->setPen(palette.color(QPalette::Mid));
    painter->drawLine(row.bottomLeft(), row.bottomRight());
    return;
  }
  if (kind == TRowKind::GroupFooter) {
    // Starts one step further in than its group's row, so the footer reads as belonging to the
    // rows inside the group.
    int x0 = row.left() - header()->offset() + (level + 1) * indentation();
    painter->fillRect(QRect(x0, row.top(), row.right() - x0, row.height()), GroupBackground(palette).lighter(104));
    for (int visual = 0; visual < header()->count(); ++visual) {
      int logical = header()->logicalIndex(visual);
      if (header()->isSectionHidden(logical)) continue;
      // A footer cell is painted just where the model has a text, placed under its column's
      // section and aligned like the footer bar's cells.
      QString text = index.siblingAtColumn(logical).data().toString();
      if (text.isEmpty()) continue;
      int column = view_.ColumnOfSection(logical);
      QRect cell(header()->sectionViewportPosition(logical) + 2, row.top() + 2, header()->sectionSize(logical) - 4,
                 row.height() - 4);
      painter->setPen(palette.color(QPalette::Mid));
      painter->drawRect(cell.adjusted(0, 0, -1, -1));
      painter->setPen(palette.color(QPalette::ButtonText));
      Qt::Alignment alignment = column >= 0 ? view_.Column(column).FooterAlignment : Qt::AlignLeft;
      painter->drawText(cell.adjusted(3, 0, -3, 0), int(alignment | Qt::AlignVCenter), text);
    }
    return;
  }
  QStyleOptionViewItem cells = option;
  int preview = PreviewColumn();
  int separator = std::max(0, view_.Options().RowSeparatorWidth);
  if (separator > 0) {
    // The separator lies under the record; the rest of the row is drawn above it.
    painter->fillRect(QRect(row.left(), row.bottom() - separator + 1, row.width(), separator), palette.color(QPalette::Mid));
    // From here on `row` ends above the separator, so the preview and the grid lines stay clear of
    // it.
    row.setBottom(row.bottom() - separator);
  }
  int previewHeight = preview >= 0 ? PreviewHeight() : 0;
  // The cells get what the preview leaves. A row of 76 with a separator of 2 and a preview of 52
  // gives them 76 - 2 - 52 = 22 pixels.
  cells.rect.setHeight(row.height() - previewHeight);
  QTreeView::drawRow(painter, cells, index);
  if (preview >= 0) {
    int x = row.left() - header()->offset() + level * indentation() + 24;
    QRect area(x, row.bottom() - previewHeight + 1, row.right() - x - 4, previewHeight - 2);
    // Read by model column under the same parent, as the preview's own section is hidden and has
    // no cell on screen.
    QString text = model()->index(index.row(), preview, index.parent()).data().toString();
    painter->save();
    painter->setPen(QColor(0x1f, 0x3f, 0x9f));
    int lines = view_.Options().PreviewMaxLineCount;
    QString shown = text;
    if (lines > 0) {
      // Cut the text to its line limit, with an ellipsis.
      QFontMetrics metrics = fontMetrics();
      QRect needed = metrics.boundingRect(area, Qt::TextWordWrap, text);
      // The limit is the room of all lines together, less 20 pixels for what wrapping loses at
      // line ends: an area 400 wide with 3 lines allows 1180 pixels of text.
      if (needed.height() > area.height()) shown = metrics.elidedText(text, Qt::ElideRight, area.width() * lines - 20);
    }
    painter->drawText(area, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, shown);
    painter->restore();
  }
  int lines = view_.Options().GridLines;
  painter->save();
  painter->setPen(palette.color(QPalette::Midlight));
  if (lines == int(TGridLines::Both) || lines == int(TGridLines::Horizontal))
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  if (lines == int(TGridLines::Both) || lines == int(TGridLines::Vertical)) {
    for (int visual = 0; visual < header()->count(); ++visual) {
      int logical = header()->logicalIndex(visual);
      if (header()->isSectionHidden(logical)) continue;
      int x = header()->sectionViewportPosition(logical) + header()->sectionSize(logical) - 1;
      // The vertical lines stop above the preview, whose text runs across the columns.
      painter->drawLine(x, row.top(), x, row.bottom() - previewHeight);
    }
  }
  painter->restore();
}

QWidget& TGridTree::Indicator() const { return *indicator_; }

void TGridTree::Move(TGridView::TMove move) {
  // Indexed by the value of TMove, so the entries must stay in the order of that enumeration.
  static const CursorAction actions[] = {MoveHome, MovePageUp, MoveUp, MoveDown, MovePageDown, MoveEnd};
  // Without a current row the tree view moves to the first one whatever asked.
  if (!windowed_ && !currentIndex().isValid()) setCurrentIndex(model()->index(0, 0));
  // moveCursor scrolls and, if need be, shifts the slice before it answers, so the index it
  // returns is one of the tree's present rows.
  setCurrentIndex(moveCursor(actions[static_cast<int>(move)], Qt::NoModifier));
}

// With IncSearch on and a search column at hand the keys go to the view's own search; otherwise
// the tree view looks for them in its usual way.
void TGridTree::keyboardSearch(const QString& search) {
  if (!view_.Options().IncSearch || view_.IncSearchColumn() < 0) {
    QTreeView::keyboardSearch(search);
    return;
  }
  // Keys typed within the keyboard interval make one text.
  static QElapsedTimer lastKey;
  static QString typed;
  // A pause longer than the keyboard interval starts a new text: `m` and `a` typed quickly search
  // for `ma`, while after a pause the `a` is searched for alone.
  if (!lastKey.isValid() || lastKey.elapsed() > QApplication::keyboardInputInterval()) typed.clear();
  lastKey.restart();
  typed += search;
  if (!view_.IncrementalSearch(typed)) QApplication::beep();
}

void TGridTree::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  // The text for an empty grid is drawn after the base class, over the bare viewport, when there
  // is no model or it has no rows.
  if (model() && model()->rowCount() > 0) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, textos::kSinDatos);
}

void TGridTree::mousePressEvent(QMouseEvent* event) {
  QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && index.data(RowKindRole).toInt() == int(TRowKind::Group) && event->button() == Qt::LeftButton) {
    int level = index.data(GroupLevelRole).toInt();
    // The distance from where drawRow starts this group row. With a step of 18, level 1 and no
    // scrolling, a click at 25 gives 7 and hits the expand button.
    int x = event->position().toPoint().x() + header()->offset() - level * indentation();
    if (x >= 0 && x < 18 && !view_.Options().GroupsAlwaysExpanded) {
      QModelIndex first = index.siblingAtColumn(0);
      setExpanded(first, !isExpanded(first));
      setCurrentIndex(first);
      // The base class does not see this press, so it cannot toggle the group a second time or
      // start a selection.
      return;
    }
  }
  if (windowed_) {
    // The anchor of Shift selections, as the tree view keeps it.
    const auto command = selectionCommand(index, event);
    // A press without Shift puts the anchor on the record clicked, or nowhere on empty space. A
    // press with Shift keeps the anchor, and if there is none the record focused before the press
    // becomes it.
    if (!(command & QItemSelectionModel::Current)) {
      Anchor(index.isValid() ? window_->SourceRowOf(index) : -1);
    } else if (anchor_ < 0) {
      Anchor(focus_);
    }
    // Tells setSelection that the selection comes from the user and may extend from the anchor,
    // and currentChanged that the anchor is already settled.
    input_ = true;
    QTreeView::mousePressEvent(event);
    input_ = false;
    return;
  }
  QTreeView::mousePressEvent(event);
}

bool TGridTree::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QModelIndex index = indexAt(help->pos());
    if (view_.Options().CellHints && index.isValid() && index.data(RowKindRole).toInt() == int(TRowKind::Record)) {
      QString text = index.data().toString();
      QRect cell = visualRect(index);
      // A hint shows only for a text wider than its cell less 6 pixels of margin, that is, where
      // part of it is hidden.
      if (fontMetrics().horizontalAdvance(text) > cell.width() - 6) {
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
        return true;
      }
    }
    QToolTip::hideText();
    // The event ends here even without a hint, so the base class shows none from the model.
    return true;
  }
  return QTreeView::viewportEvent(event);
}

// ---------------------------------------------------------------- group-by box

TGroupByBox::TGroupByBox(TGridTableView& view) : QWidget(&view), view_(view) {
  setAcceptDrops(true);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Dark);
}

// Follows the staircase of Buttons, where each further button hangs half a line lower. With a font
// of 16 the line is 24: one group needs 36 pixels, three need 8 + 24 + 2 * 12 + 4 = 60.
QSize TGroupByBox::sizeHint() const {
  int groups = static_cast<int>(view_.GroupedColumns().size());
  int line = fontMetrics().height() + 8;
  return QSize(200, std::max(line + 12, 8 + line + std::max(0, groups - 1) * (line / 2) + 4));
}

// The one source of the buttons' places: painting, presses, drops and the view's HitTest all ask
// it. Nothing is stored, so the places follow the grouping as it is now.
std::vector<std::pair<int, QRect>> TGroupByBox::Buttons() const {
  std::vector<std::pair<int, QRect>> buttons;
  int x = 8, y = 6, line = fontMetrics().height() + 8;
  for (int column : view_.GroupedColumns()) {
    int width = fontMetrics().horizontalAdvance(view_.Column(column).Caption) + 30;
    buttons.push_back({column, QRect(x, y, width, line)});
    x += width + 6;
    y += line / 2;
  }
  return buttons;
}

void TGroupByBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  auto buttons = Buttons();
  if (buttons.empty()) {
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, textos::kCajaAgrupacion);
    return;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto [column, box] = buttons[i];
    if (i > 0) {
      painter.setPen(palette().color(QPalette::Light));
      QRect before = buttons[i - 1].second;
      // An elbow joins each button to the one before it: down from the earlier button's foot, then
      // across to the middle of the next one's left side.
      painter.drawLine(before.left() + 10, before.bottom(), before.left() + 10, box.center().y());
      painter.drawLine(before.left() + 10, box.center().y(), box.left(), box.center().y());
    }
    QStyleOptionHeader option;
    option.initFrom(this);
    option.rect = box;
    option.text = view_.Column(column).Caption;
    option.state |= QStyle::State_Raised;
    const TGridColumn& c = view_.Column(column);
    option.sortIndicator = c.SortIndex < 0 ? QStyleOptionHeader::None
                           : c.SortOrder == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                               : QStyleOptionHeader::SortUp;
    style()->drawControl(QStyle::CE_Header, &option, &painter, this);
  }
}

// A press only remembers the button. Whether it becomes a drag or a click that sorts is decided by
// the move or the release that follows.
void TGroupByBox::mousePressEvent(QMouseEvent* event) {
  pressed_ = -1;
  for (auto [column, box] : Buttons()) {
    if (box.contains(event->position().toPoint())) pressed_ = column;
  }
  pressPos_ = event->position().toPoint();
}

void TGroupByBox::mouseMoveEvent(QMouseEvent* event) {
  // Small movements of the hand are ignored, so that a click stays a click.
  if (pressed_ < 0 || (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
  int column = pressed_;
  // Cleared before the drag, so that a release after it does not sort the column as well.
  pressed_ = -1;
  auto* drag = new QDrag(this);
  drag->setMimeData(ColumnMime(view_, column, true));
  // The answer is IgnoreAction when no target took the column. The header accepts the drop and
  // ungroups the column in its own dropEvent, so that case must not ungroup it again below.
  Qt::DropAction action = drag->exec(Qt::MoveAction);
  // Dropped outside the box and the header: the grouping goes.
  if (action == Qt::IgnoreAction && !rect().contains(mapFromGlobal(QCursor::pos()))) view_.Ungroup(column);
}

void TGroupByBox::mouseReleaseEvent(QMouseEvent* event) {
  // A click turns an ascending column descending and any other ascending. The last argument is the
  // one HeaderClicked sets for Shift.
  if (pressed_ >= 0 && event->button() == Qt::LeftButton) {
    const TGridColumn& c = view_.Column(pressed_);
    if (view_.Options().ColumnSorting && c.Sorting)
      view_.SortBy(pressed_, c.SortIndex >= 0 && c.SortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder, true);
  }
  pressed_ = -1;
}

void TGroupByBox::dragEnterEvent(QDragEnterEvent* event) {
  if (DraggedColumn(view_, event->mimeData()).first >= 0) event->acceptProposedAction();
}

void TGroupByBox::dragMoveEvent(QDragMoveEvent* event) {
  if (DraggedColumn(view_, event->mimeData()).first >= 0) event->acceptProposedAction();
}

void TGroupByBox::dropEvent(QDropEvent* event) {
  int column = DraggedColumn(view_, event->mimeData()).first;
  if (column < 0) return;
  // The place is the number of other buttons whose middle lies left of the drop. With middles at
  // 50, 150 and 250, a new column dropped at 160 gets place 2. A column that is already grouped
  // does not count itself, so the place refers to the grouping without it.
  int place = 0;
  for (auto [grouped, box] : Buttons()) {
    if (grouped != column && event->position().toPoint().x() > box.center().x()) ++place;
  }
  event->acceptProposedAction();
  view_.GroupBy(column, place);
}

// ---------------------------------------------------------------- value list

namespace {

// The value list of a column: the fixed entries, a search box, and at most
// kListed of the column's values that match the search. The values are read
// a slice at a time between events; the list frees them when it closes.
class TFilterPopup : public QFrame {
 public:
  static constexpr int kListed = 200;

  TFilterPopup(TGridTableView& view, int column)
      : QFrame(&view, Qt::Popup), view_(view), column_(column), values_(view.FilterValueList(column, false)) {
    // The popup frees itself on closing, and values_ with it. The code that opens it keeps no
    // pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(textos::kBuscarValor);
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    list_ = new QListWidget(this);
    layout->addWidget(list_);
    // The order of these four entries is part of the logic: Clicked tells them apart by row
    // number, and kFixedEntries is where the values begin.
    list_->addItem(textos::kTodos);
    list_->addItem(textos::kPersonalizado);
    list_->addItem(textos::kVacios);
    list_->addItem(textos::kNoVacios);
    // Only conditions of equality can be shown as ticks. The list that Clicked hands back is made
    // of these and the new ticks, so it carries no other kind of condition the column had.
    for (const TFilterCondition& condition : view_.Filter().ConditionsOf(column)) {
      if (condition.Operator == TFilterOperator::Equal) checked_.push_back(condition);
    }
    QObject::connect(list_, &QListWidget::itemClicked, list_, [this](QListWidgetItem* item) { Clicked(item); });
    QObject::connect(search_, &QLineEdit::textChanged, list_, [this] { Refill(); });
    // Rows that change under the list end it.
    if (QAbstractItemModel* model = view_.Model()) {
      auto end = [this] { close(); };
      QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, this, end);
      QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, end);
      QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, end);
      QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, end);
    }
    // An interval of 0 fires whenever the event loop has nothing else to do, which keeps the popup
    // responsive while the values are read.
    reader_.setInterval(0);
    QObject::connect(&reader_, &QTimer::timeout, this, [this] { ReadSlice(); });
    // The first slice is read before the popup shows, so a short column has its values ready at
    // once and never starts the timer.
    ReadSlice();
    resize(std::max(200, view.Tree().header()->sectionSize(view.SectionOfColumn(column))), 300);
    search_->setFocus();
  }

 private:
  static constexpr int kFixedEntries = 4;

  // Reads for about 15 ms, then lets the events run.
  void ReadSlice() {
    QElapsedTimer clock;
    clock.start();
    // The clock is looked at between batches of 512, so at least one batch is read in each call,
    // however slow it is. A true answer ends the loop early.
    while (!values_->ReadMore(512) && clock.elapsed() < 15) {
    }
    if (values_->Complete()) {
      reader_.stop();
    } else if (!reader_.isActive()) {
      reader_.start();
    }
    Refill();
  }

  void Refill() {
    while (list_->count() > kFixedEntries) delete list_->takeItem(kFixedEntries);
    // shown_ runs parallel to the list rows after the fixed entries: list row 6 is shown_[2]. Both
    // are rebuilt together here, and Clicked depends on that.
    shown_.clear();
    auto note = [this](const QString& text) {
      auto* item = new QListWidgetItem(text, list_);
      // Without flags a note can be neither selected nor ticked. It also lies past the end of
      // shown_, where Clicked does nothing.
      item->setFlags(Qt::NoItemFlags);
    };
    if (!values_->Complete()) {
      // At least 1, as the count is the divisor of the percentage.
      const int rows = std::max(1, values_->RowCount());
      // Widened before the multiplication: past about 21 million rows, times 100 no longer fits 32
      // bits. With 25000 of 200000 rows read the note says 12.
      note(QString(textos::kLeyendoValores).arg(static_cast<qint64>(values_->RowsRead()) * 100 / rows));
      return;
    }
    int total = 0;
    shown_ = values_->Find(search_->text(), kListed, &total);
    for (const auto& [value, text] : shown_) {
      auto* item = new QListWidgetItem(text, list_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(IsChecked(value) ? Qt::Checked : Qt::Unchecked);
    }
    // Tells how many matches are left out: 350 matches with 200 listed give 150, a sign to type
    // more of the value.
    if (total > static_cast<int>(shown_.size())) note(QString(textos::kMasValores).arg(total - static_cast<int>(shown_.size())));
  }

  bool IsChecked(const QVariant& value) const {
    return std::any_of(checked_.begin(), checked_.end(),
                       [&](const TFilterCondition& c) { return CompareValues(c.Value, value) == 0; });
  }

  void Clicked(QListWidgetItem* item) {
    int row = list_->row(item);
    if (row == 1) {
      // Closing only schedules the deletion, so view_ and column_ can still be read on the next
      // line.
      close();
      view_.ShowCustomFilter(column_);
      return;
    }
    if (row < kFixedEntries) {
      // The first entry passes an empty list, which leaves the column without conditions; the
      // third and fourth pass a single one, blank or not blank.
      std::vector<TFilterCondition> conditions;
      if (row == 2) conditions.push_back({column_, TFilterOperator::IsBlank});
      if (row == 3) conditions.push_back({column_, TFilterOperator::IsNotBlank});
      view_.SetColumnFilter(column_, conditions);
      close();
      return;
    }
    const size_t entry = static_cast<size_t>(row - kFixedEntries);
    if (entry >= shown_.size()) return;
    const auto& [value, text] = shown_[entry];
    if (IsChecked(value)) {
      std::erase_if(checked_, [&](const TFilterCondition& c) { return CompareValues(c.Value, value) == 0; });
    } else {
      checked_.push_back({column_, TFilterOperator::Equal, value, {}, text});
    }
    // A click on the box may have toggled it already, while a click on the text does not. Writing
    // the state from checked_ makes both end the same way.
    item->setCheckState(IsChecked(value) ? Qt::Checked : Qt::Unchecked);
    // The filter applies at once and the list stays open, so several values can be ticked one
    // after another.
    view_.SetColumnFilter(column_, checked_);
  }

  TGridTableView& view_;
  int column_;
  std::unique_ptr<TFilterValueList> values_;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QTimer reader_;
  std::vector<std::pair<QVariant, QString>> shown_;
  std::vector<TFilterCondition> checked_;
};

// The quick customisation list: a tick per column (and per band of a banded
// view); at least one column stays visible.
class TQuickCustomizationPopup : public QFrame {
 public:
  explicit TQuickCustomizationPopup(TGridTableView& view) : QFrame(&view, Qt::Popup), view_(view) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    list_ = new QListWidget(this);
    list_->setObjectName("ListaPersonalizacionRapida");
    layout->addWidget(list_);
    auto* banded = dynamic_cast<TGridBandedView*>(&view);
    // Bands are listed only for a banded view that has some and allows it. The cast gives null for
    // other views, so it is tested first.
    const bool bands = banded && view.Options().BandsQuickCustomization && banded->BandCount() > 0;
    auto caption = [this](const char* text) {
      auto* item = new QListWidgetItem(text, list_);
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
      item->setFlags(Qt::ItemIsEnabled);
    };
    if (bands) {
      caption(textos::kBandas);
      // A band is stored as -1 - b, so band 0 is -1 and band 2 is -3, while columns keep their
      // numbers from 0 up. The sign tells Changed which of the two was ticked.
      for (int b = 0; b < banded->BandCount(); ++b) Add(banded->Band(b).Caption, banded->Band(b).Visible, -1 - b);
      caption(textos::kColumnas);
    }
    for (int c : view.VisualOrder()) Add(view.CaptionOf(c), view.Column(c).Visible, c);
    // Connected after the list is filled, because setting the ticks would otherwise report each
    // entry as a change by the user.
    QObject::connect(list_, &QListWidget::itemChanged, list_, [this](QListWidgetItem* item) { Changed(item); });
    const int limit = view.Options().ColumnsQuickCustomizationMaxDropDownCount;
    // A limit of 10 with 25 entries shows 10 rows and a scroll bar; a limit of 0 shows them all.
    const int shown = limit > 0 ? std::min(limit, list_->count()) : list_->count();
    const int hinted = list_->sizeHintForRow(0);
    const int rowHeight = hinted > 0 ? hinted : fontMetrics().height() + 2;
    list_->setVerticalScrollBarPolicy(limit > 0 && list_->count() > limit ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    resize(std::max(160, list_->sizeHintForColumn(0) + 40), shown * rowHeight + 2 * list_->frameWidth() + 2);
  }

 private:
  void Add(const QString& text, bool visible, int data) {
    auto* item = new QListWidgetItem(text, list_);
    item->setData(Qt::UserRole, data);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
  }

  void Changed(QListWidgetItem* item) {
    const int data = item->data(Qt::UserRole).toInt();
    const bool visible = item->checkState() == Qt::Checked;
    if (data < 0) {
      static_cast<TGridBandedView&>(view_).SetBandVisible(-1 - data, visible);
      return;
    }
    int shown = 0;
    // The view has not been told of the change yet, so the count still includes the column being
    // hidden. A count of 1 therefore means it is the last one.
    for (int c = 0; c < view_.ColumnCount(); ++c) shown += view_.Column(c).Visible ? 1 : 0;
    if (!visible && shown <= 1) {
      // Putting the tick back changes the item again; the blocker keeps that from calling this
      // method once more.
      const QSignalBlocker block(list_);
      item->setCheckState(Qt::Checked);
      return;
    }
    view_.SetColumnVisible(data, visible);
  }

  TGridTableView& view_;
  QListWidget* list_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- table view

TGridTableView::TGridTableView(QWidget* parent) : TGridView(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  groupBox_ = new TGroupByBox(*this);
  filterBox_ = new QWidget(this);
  auto* filterLayout = new QHBoxLayout(filterBox_);
  filterLayout->setContentsMargins(4, 2, 4, 2);
  auto* clear = new QToolButton(filterBox_);
  clear->setText("X");
  clear->setAutoRaise(true);
  filterActive_ = new QCheckBox(filterBox_);
  filterText_ = new QLabel(filterBox_);
  filterLayout->addWidget(clear);
  filterLayout->addWidget(filterActive_);
  filterLayout->addWidget(filterText_, 1);
  auto* customize = new QPushButton(textos::kPersonalizarFiltro, filterBox_);
  customize->setFlat(true);
  customize->setFocusPolicy(Qt::NoFocus);
  filterLayout->addWidget(customize);
  connect(customize, &QPushButton::clicked, this, [this] { ShowFilterBuilder(); });
  tree_ = new TGridTree(*this);
  // The tree made the header itself as a TGridHeader, which is what allows this cast.
  header_ = static_cast<TGridHeader*>(tree_->header());
  layout->addWidget(groupBox_);
  layout->addWidget(filterBox_);
  layout->addWidget(tree_, 1);
  layout->addWidget(navigator_);
  tree_->setModel(&GroupProxy());
  tree_->installEventFilter(this);

  connect(clear, &QToolButton::clicked, this, [this] { SetFilter({}); });
  connect(filterActive_, &QCheckBox::toggled, this, [this](bool on) {
    // UpdateFilterBox sets the tick from the filter with applying_ on; without this check that
    // would set the filter again.
    if (applying_) return;
    TGridFilter filter = Filter();
    filter.Active = on;
    SetFilter(filter);
  });
  connect(header_, &QHeaderView::sectionClicked, this, &TGridTableView::HeaderClicked);
  connect(header_, &QHeaderView::sectionMoved, this, [this] { SectionMovedByUser(); });
  connect(header_, &QHeaderView::sectionResized, this, &TGridTableView::SectionResizedByUser);
  connect(header_, &QHeaderView::sectionResized, this, [this] { tree_->Footer().update(); });
  connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.data(RowKindRole).toInt() == int(TRowKind::Record)) emit RecordDoubleClicked(index.data(SourceRowRole).toInt());
  });
  // Detail widgets are made when a record opens and released when it closes, so memory grows with
  // the open details and not with the records.
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) { ShowDetail(index); });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) { HideDetail(index); });
  // These two frame a change of the rows: what the view must carry over is read while the old rows
  // still stand, and put back once the new ones are in place.
  connect(&DataController(), &TGridDataController::AboutToChange, this, [this] { RememberState(); });
  connect(&DataController(), &TGridDataController::Changed, this, [this] { RestoreState(); });
  connect(this, &TGridView::FilterChanged, this, [this] { UpdateFilterBox(); });
  connect(this, &TGridView::GroupingChanged, this, [this] {
    groupBox_->updateGeometry();
    groupBox_->update();
  });
  connect(this, &TGridView::SortingChanged, this, [this] { groupBox_->update(); });
  // Last, as it reaches into the tree, the header, the boxes and the navigator, which all have to
  // exist.
  ApplyOptions();
}

TGridTableView::~TGridTableView() {
  // The parts ask the view about its kind and columns while they go.
  delete tree_;
  // ApplyOptions, ApplyColumns and UpdateFilterBox return at once when tree_ is null, so a late
  // call to them does not reach the deleted tree.
  tree_ = nullptr;
  header_ = nullptr;
}

QTreeView& TGridTableView::Tree() const { return *tree_; }
QWidget& TGridTableView::GroupByBox() const { return *groupBox_; }
QWidget& TGridTableView::FooterBar() const { return tree_->Footer(); }
QString TGridTableView::FilterBoxText() const { return filterText_->text(); }

// A section's logical index is a column of the model, not the number of a grid column. The two
// differ when columns were added in another order or not for all fields, so code that has a
// section must convert it here. Sections without a grid column give -1.
int TGridTableView::ColumnOfSection(int logicalIndex) const {
  if (logicalIndex < 0) return -1;
  for (int c = 0; c < ColumnCount(); ++c) {
    if (Column(c).ModelColumn == logicalIndex) return c;
  }
  return -1;
}

int TGridTableView::SectionOfColumn(int column) const {
  return column >= 0 && column < ColumnCount() ? Column(column).ModelColumn : -1;
}

// Brings the widgets in line with the options; it may be called at any time and repeated. Uniform
// heights and windowing are settled before ApplyColumns, because a switch of the model makes the
// header start again with new sections.
void TGridTableView::ApplyOptions() {
  if (!tree_) return;
  const TGridViewOptions& options = Options();
  header_->setVisible(options.Header);
  header_->setSectionsMovable(options.ColumnMoving);
  groupBox_->setVisible(options.GroupByBox);
  navigator_->setVisible(options.Navigator);
  tree_->setSelectionBehavior(options.CellSelect ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
  tree_->setSelectionMode(options.MultiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  tree_->setAllColumnsShowFocus(!options.CellSelect);
  tree_->setTextElideMode(options.CellEndEllipsis ? Qt::ElideRight : Qt::ElideNone);
  tree_->setWordWrap(options.CellAutoHeight);
  // Where groups are always expanded the rows are still expandable if there are detail rows, as
  // the user opens those on the records.
  tree_->setItemsExpandable(!options.GroupsAlwaysExpanded || GroupProxy().DetailRows());
  // Uniform heights let the tree measure one row for all. Wrapped text, previews, separators and
  // detail widgets break that, since group rows or single records then have other heights.
  bool uniform = !options.CellAutoHeight && tree_->PreviewColumn() < 0 && options.RowSeparatorWidth <= 0 &&
                 !GroupProxy().DetailRows();
  tree_->setUniformRowHeights(uniform);
  UpdateWindowing();
  if (options.GroupsAlwaysExpanded) ExpandGroupRows();
  tree_->UpdateMargins();
  UpdateFilterBox();
  ApplyColumns();
  header_->updateGeometry();
  // Row heights may depend on options just changed, so the tree has to measure its rows again.
  tree_->doItemsLayout();
  tree_->viewport()->update();
  tree_->Footer().update();
}

// Copies order, width and visibility from the columns to the header's sections. applying_ marks
// the header's signals as the program's own, so that SectionMovedByUser and SectionResizedByUser
// do not write them back, and it also turns away a nested call.
void TGridTableView::ApplyColumns() {
  if (!tree_ || applying_) return;
  applying_ = true;
  QAbstractItemModel* model = tree_->model();
  int sections = model ? model->columnCount() : 0;
  std::vector<bool> shown(static_cast<size_t>(sections), false);
  int preview = tree_->PreviewColumn();
  int position = 0;
  const auto* banded = Kind() == TKind::Banded ? static_cast<const TGridBandedView*>(this) : nullptr;
  for (int c : VisualOrder()) {
    const TGridColumn& column = Column(c);
    int section = column.ModelColumn;
    if (section < 0 || section >= sections) continue;
    // A column whose band number lies past the last band counts as being in a visible band.
    bool bandVisible = !banded || column.BandIndex >= banded->BandCount() || banded->Band(column.BandIndex).Visible;
    // The preview's column is hidden as a section because its text is shown under the record
    // instead.
    bool visible = column.Visible && bandVisible && section != preview &&
                   !(Options().ColumnHidingOnGrouping && column.GroupIndex >= 0);
    shown[static_cast<size_t>(section)] = true;
    header_->setSectionHidden(section, !visible);
    header_->resizeSection(section, column.Width);
    int from = header_->visualIndex(section);
    // Works from left to right: the sections before `position` are already in their final places,
    // and each move brings the next one up behind them.
    if (from != position) header_->moveSection(from, position);
    ++position;
  }
  for (int section = 0; section < sections; ++section) {
    // Model columns that no grid column uses would otherwise appear with the header's default
    // width.
    if (!shown[static_cast<size_t>(section)]) header_->setSectionHidden(section, true);
  }
  applying_ = false;
  // Called after the flag is cleared, as FitColumnsToWidth does nothing while applying_ is set.
  FitColumnsToWidth();
  header_->viewport()->update();
  tree_->Footer().update();
}

void TGridTableView::FitColumnsToWidth() {
  int total = 0;
  std::vector<int> visible;
  for (int c : VisualOrder()) {
    int section = SectionOfColumn(c);
    if (section >= 0 && !header_->isSectionHidden(section)) {
      visible.push_back(c);
      total += Column(c).Width;
    }
  }
  int available = tree_->viewport()->width();
  if (total <= 0 || available <= 0 || applying_) return;
  if (!Options().ColumnAutoWidth) {
    // The last column reaches the right edge; the others keep their widths.
    const int last = visible.back();
    applying_ = true;
    // Only the section is widened, while the stored width stays. Widths of 100, 150 and 200 in a
    // viewport of 600 make the last section 350; in one of 400 nothing is added and the view
    // scrolls sideways.
    header_->resizeSection(SectionOfColumn(last), Column(last).Width + std::max(0, available - total));
    applying_ = false;
    return;
  }
  applying_ = true;
  int used = 0;
  for (size_t i = 0; i < visible.size(); ++i) {
    int c = visible[i];
    // Widths become shares of the viewport: 100, 150 and 200 in 600 pixels give 133 and 200, and
    // the last takes the remaining 267, so rounding leaves no gap at the right edge.
    int width = i + 1 == visible.size() ? available - used : Column(c).Width * available / total;
    header_->resizeSection(SectionOfColumn(c), std::max(width, 16));
    used += width;
  }
  applying_ = false;
}

// A plain click sorts by the column, ascending at first and descending when it is already
// ascending. Ctrl takes the column out of the sorting, and Shift is passed on to SortBy.
void TGridTableView::HeaderClicked(int logicalIndex) {
  int column = ColumnOfSection(logicalIndex);
  if (column < 0 || !Options().ColumnSorting || !Column(column).Sorting) return;
  Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
  if (modifiers & Qt::ControlModifier) {
    RemoveSorting(column);
    return;
  }
  const TGridColumn& c = Column(column);
  Qt::SortOrder order = c.SortIndex >= 0 && c.SortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  SortBy(column, order, modifiers & Qt::ShiftModifier);
}

void TGridTableView::SectionMovedByUser() {
  if (applying_) return;
  std::vector<std::pair<int, int>> order;  // visual index, column
  for (int c = 0; c < ColumnCount(); ++c) {
    int section = SectionOfColumn(c);
    // Columns without a section have no visual index. The large offset sorts them after the others
    // and keeps their order among themselves.
    order.push_back({section >= 0 ? header_->visualIndex(section) : 100000 + Column(c).Position, c});
  }
  std::sort(order.begin(), order.end());
  // Positions are numbered anew from 0 without gaps, so they match the order the header shows
  // after the user's move.
  for (size_t p = 0; p < order.size(); ++p) columns_[static_cast<size_t>(order[p].second)].Position = static_cast<int>(p);
  if (Kind() == TKind::Banded) ApplyColumns();  // columns stay inside their bands
  emit ColumnsChanged();
}

void TGridTableView::SectionResizedByUser(int logicalIndex, int newSize) {
  if (applying_) return;
  int column = ColumnOfSection(logicalIndex);
  // With automatic widths the sections are shares of the viewport, so what the user drags is not
  // stored as the column's width.
  if (column >= 0 && !Options().ColumnAutoWidth) {
    columns_[static_cast<size_t>(column)].Width = newSize;
    columns_[static_cast<size_t>(column)].WidthSet = true;
    // The last column takes up or gives back the room that the resized one left.
    FitColumnsToWidth();
  }
}

void TGridTableView::UpdateFilterBox() {
  if (!filterBox_ || !tree_) return;
  const TGridFilter& filter = Filter();
  // Saved and put back, as the flag may already be set by a caller that is still at work.
  bool applying = applying_;
  applying_ = true;
  filterActive_->setChecked(filter.Active);
  applying_ = applying;
  filterText_->setText(filter.IsEmpty() ? QString(textos::kFiltroVacio) : FilterText());
  auto mode = static_cast<TFilterBoxMode>(Options().FilterBox);
  filterBox_->setVisible(mode == TFilterBoxMode::Always || (mode == TFilterBoxMode::WhenFiltered && !filter.IsEmpty()));
  // The header's filter buttons are coloured by whether the filter involves their column, so they
  // are repainted with the box.
  header_->viewport()->update();
}

void TGridTableView::ShowFilterPopup(int column) {
  int section = SectionOfColumn(column);
  if (section < 0) return;
  auto* popup = new TFilterPopup(*this, column);
  // The popup hangs from the foot of the header at the section's left edge;
  // sectionViewportPosition already accounts for horizontal scrolling.
  QPoint at(header_->sectionViewportPosition(section), header_->height());
  popup->move(header_->viewport()->mapToGlobal(at));
  popup->show();
}

void TGridTableView::ShowQuickCustomization() {
  auto* popup = new TQuickCustomizationPopup(*this);
  QToolButton& button = tree_->QuickCustomizationButton();
  popup->move(button.mapToGlobal(QPoint(0, button.height())));
  popup->show();
}

void TGridTableView::MoveFocus(TMove move) { tree_->Move(move); }

// Asks the parts in turn and stops at the first that is visible and holds the point. Every test
// maps the global point into that widget's own coordinates.
THit TGridTableView::HitTest(const QPoint& globalPos) const {
  THit hit;
  auto inside = [&](const QWidget& widget) { return widget.isVisible() && widget.rect().contains(widget.mapFromGlobal(globalPos)); };
  if (inside(*groupBox_)) {
    hit.Kind = THitKind::GroupByBox;
    QPoint at = groupBox_->mapFromGlobal(globalPos);
    for (auto [column, box] : groupBox_->Buttons()) {
      if (box.contains(at)) hit.Column = column;
    }
  } else if (inside(*filterBox_)) {
    hit.Kind = THitKind::FilterBox;
  } else if (inside(*navigator_)) {
    hit.Kind = THitKind::Navigator;
  } else if (inside(*header_)) {
    QPoint at = header_->mapFromGlobal(globalPos);
    hit.Column = ColumnOfSection(header_->logicalIndexAt(at));
    hit.Kind = at.y() < header_->BandHeight() ? THitKind::BandHeader : THitKind::ColumnHeader;
  } else if (inside(tree_->Footer())) {
    hit.Kind = THitKind::Footer;
    // The footer's cells stand under the header's sections, so the column is found from the
    // point's x in the viewport.
    QPoint at = tree_->viewport()->mapFromGlobal(globalPos);
    hit.Column = ColumnOfSection(header_->logicalIndexAt(at.x()));
  } else if (inside(tree_->Indicator())) {
    hit.Kind = THitKind::Indicator;
  } else if (inside(*tree_->viewport())) {
    QPoint at = tree_->viewport()->mapFromGlobal(globalPos);
    QModelIndex index = tree_->indexAt(at);
    if (!index.isValid()) return hit;
    hit.Column = ColumnOfSection(header_->logicalIndexAt(at.x()));
    auto kind = static_cast<TRowKind>(index.data(RowKindRole).toInt());
    if (kind == TRowKind::Group) {
      hit.Kind = THitKind::GroupRow;
    } else if (kind == TRowKind::GroupFooter) {
      hit.Kind = THitKind::GroupFooter;
    } else if (kind == TRowKind::Detail) {
      // A detail row is covered by its own widget, so it belongs to no column of this view.
      hit.Column = -1;
    } else {
      hit.SourceRow = index.data(SourceRowRole).toInt();
      QRect row = tree_->visualRect(index);
      // The preview is looked for at the foot of the record's row, where drawRow paints it: with
      // the row's bottom at 175 and a preview of 52, y above 123 counts as the preview.
      hit.Kind = tree_->PreviewColumn() >= 0 && at.y() > row.bottom() - tree_->PreviewHeight() ? THitKind::Preview
                 : hit.Column >= 0                                                           ? THitKind::Cell
                                                                                             : THitKind::Record;
    }
  }
  return hit;
}

// Measures the caption and the records on screen, not the whole table, so its cost does not grow
// with the rows and its result depends on where the view is scrolled. A caption of 60 pixels needs
// 60 + 16 + 14 = 90, and 14 more with a sort arrow.
void TGridTableView::BestFit(int column) {
  int section = SectionOfColumn(column);
  if (section < 0 || header_->isSectionHidden(section)) return;
  QFontMetrics metrics = fontMetrics();
  int width = metrics.horizontalAdvance(Column(column).Caption) + 16 + kFilterButtonWidth +
              (Column(column).SortIndex >= 0 ? 14 : 0);
  for (QModelIndex index = tree_->indexAt(QPoint(0, 0)); index.isValid(); index = tree_->indexBelow(index)) {
    QRect row = tree_->visualRect(index);
    if (row.top() > tree_->viewport()->height()) break;
    if (index.data(RowKindRole).toInt() != int(TRowKind::Record)) continue;
    QString text = CellText(column, index.siblingAtColumn(section));
    // The first section on screen also holds the tree's indentation, so a record inside groups
    // needs that much more room there.
    int indent = section == header_->logicalIndex(0) ? tree_->indentation() * index.data(GroupLevelRole).toInt() : 0;
    width = std::max(width, metrics.horizontalAdvance(text) + 12 + indent);
  }
  SetColumnWidth(column, width);
}

void TGridTableView::BestFitAll() {
  for (int c = 0; c < ColumnCount(); ++c) BestFit(c);
}

void TGridTableView::ShowColumnChooser() {
  QDialog dialog(this);
  dialog.setWindowTitle("Personalización");
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  layout->addWidget(new QLabel("Columnas", &dialog));
  layout->addWidget(list);
  for (int c : VisualOrder()) {
    auto* item = new QListWidgetItem(Column(c).Caption, list);
    // The list is in visual order, so each entry carries its column number and the ticks can be
    // applied whatever the order is.
    item->setData(Qt::UserRole, c);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Column(c).Visible ? Qt::Checked : Qt::Unchecked);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText("Aceptar");
  buttons->button(QDialogButtonBox::Cancel)->setText("Cancelar");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // At least one column stays visible.
  connect(list, &QListWidget::itemChanged, &dialog, [list, buttons] {
    bool any = false;
    for (int i = 0; i < list->count(); ++i) any |= list->item(i)->checkState() == Qt::Checked;
    buttons->button(QDialogButtonBox::Ok)->setEnabled(any);
  });
  // Nothing is touched while the dialog is open; cancelling leaves the columns as they were.
  if (dialog.exec() != QDialog::Accepted) return;
  for (int i = 0; i < list->count(); ++i)
    SetColumnVisible(list->item(i)->data(Qt::UserRole).toInt(), list->item(i)->checkState() == Qt::Checked);
}

void TGridTableView::ExpandAll() { ExpandGroupRows(); }

void TGridTableView::ExpandGroupRows() {
  // With detail rows, expandAll would open the detail of every record too, so in that case only
  // the group rows are opened, one by one.
  if (!GroupProxy().DetailRows()) {
    tree_->expandAll();
    return;
  }
  for (size_t g = 0; g < DataController().Groups().size(); ++g)
    tree_->setExpanded(GroupProxy().GroupIndex(static_cast<int>(g)), true);
}

void TGridTableView::DetailLevelsChanged() {
  TGridLevel* level = Level();
  bool on = level && level->Grid && !level->Grid->VisibleSubLevels(*level).empty();
  // Switching detail rows rebuilds the layout and may end windowing, so it is done only when the
  // answer has changed.
  if (on == GroupProxy().DetailRows()) return;
  GroupProxy().SetDetailRows(on);
  // Gives the outermost rows room for the button that drawBranches paints beside a record.
  tree_->setRootIsDecorated(on);
  ApplyOptions();
}

// Answers null when the record is filtered out, when its detail is closed or when no widget was
// made for it. The detail row is the first child of the master record in the group model.
QWidget* TGridTableView::DetailWidget(int sourceRow) const {
  if (!Model() || sourceRow < 0) return nullptr;
  TGridGroupProxy& proxy = const_cast<TGridTableView*>(this)->GroupProxy();
  QModelIndex master = proxy.MapFromSource(Model()->index(sourceRow, 0));
  if (!master.isValid() || !tree_->isExpanded(master)) return nullptr;
  return tree_->indexWidget(proxy.index(0, 0, master));
}

// Called for every row that opens, so group rows are turned away first. The index can be used with
// the group model directly, because UpdateWindowing does not window a view with detail rows.
void TGridTableView::ShowDetail(const QModelIndex& master) {
  if (master.data(RowKindRole).toInt() != int(TRowKind::Record) || !GroupProxy().DetailRows() || !Level() ||
      !Level()->Grid)
    return;
  const QModelIndex detail = GroupProxy().index(0, 0, master);
  // A detail that already has its widget keeps it, with whatever state the user left in it.
  if (!detail.isValid() || tree_->indexWidget(detail)) return;
  QWidget* widget = Level()->Grid->CreateDetail(*this, master.data(SourceRowRole).toInt());
  if (!widget) return;
  // The spanned first column makes the detail one cell across the row; updateEditorGeometry then
  // stretches the widget to the right edge.
  tree_->setFirstColumnSpanned(0, master, true);
  tree_->setIndexWidget(detail, widget);
  tree_->doItemsLayout();  // the row takes the widget's height
}

void TGridTableView::HideDetail(const QModelIndex& master) {
  if (master.data(RowKindRole).toInt() != int(TRowKind::Record)) return;
  const QModelIndex detail = GroupProxy().index(0, 0, master);
  // A QPointer, because taking the widget off the tree may already dispose of it. It turns null if
  // the widget is destroyed, and only a widget still there is scheduled for deletion.
  QPointer<QWidget> widget = detail.isValid() ? tree_->indexWidget(detail) : nullptr;
  if (!widget) return;
  tree_->setIndexWidget(detail, nullptr);
  if (widget) widget->deleteLater();
}

void TGridTableView::CollapseAll() {
  if (!Options().GroupsAlwaysExpanded) tree_->collapseAll();
}

int TGridTableView::FocusedSourceRow() const {
  QModelIndex current = tree_->currentIndex();
  if (current.isValid()) return current.data(SourceRowRole).toInt();
  // Windowed, the focused record may lie outside the rows laid out.
  const int position = tree_->FocusedPosition();
  if (position < 0) return -1;
  // The group model knows every row, so it can tell the record's source row from its position even
  // when the slice does not hold it.
  const QVariant row = const_cast<TGridTableView*>(this)->GroupProxy().index(position, 0).data(SourceRowRole);
  return row.isValid() ? row.toInt() : -1;
}

QScrollBar& TGridTableView::RowScrollBar() const { return tree_->RowBar(); }

// Windowing needs a flat list: no groups, no detail rows and more rows than the threshold, so 2000
// rows are laid out whole and 2001 as a slice.
void TGridTableView::UpdateWindowing() {
  const bool windowed = Model() && !GroupProxy().DetailRows() && DataController().Groups().empty() &&
                        GroupProxy().rowCount() > kWindowThreshold;
  if (windowed == tree_->Windowed()) return;
  // Read before the switch, which clears the focus along with the tree's model.
  const int focused = FocusedSourceRow();
  tree_->SetWindowed(windowed);
  ApplyColumns();  // the header's sections start again with a new model
  const QModelIndex index = focused >= 0 && Model() ? GroupProxy().MapFromSource(Model()->index(focused, 0)) : QModelIndex();
  // The same record has the focus as before, so it is put back without a report of a change.
  if (index.isValid()) tree_->SetCurrentQuietly(tree_->ViewIndex(index));
}

void TGridTableView::SetFocusedSourceRow(int sourceRow) { FocusSourceRow(sourceRow, true); }

// A record that the filter hides, or a row the model lacks, leaves the focus where it is.
void TGridTableView::FocusSourceRow(int sourceRow, bool expand) {
  QAbstractItemModel* source = Model();
  if (!source || sourceRow < 0) return;
  QModelIndex index = GroupProxy().MapFromSource(source->index(sourceRow, 0));
  if (!index.isValid()) return;
  QModelIndex current = tree_->currentIndex();
  // The focus moves to another record within the same column, as far as a record had it before.
  if (current.isValid() && current.data(RowKindRole).toInt() == int(TRowKind::Record)) index = index.siblingAtColumn(current.column());
  if (tree_->Windowed()) {
    index = tree_->ViewIndex(index);
    // A record put back after a change of the rows is no move of the focus.
    if (restoring_ && !resetChange_ && sourceRow == rememberedRow_) {
      tree_->SetCurrentQuietly(index);
    } else {
      tree_->setCurrentIndex(index);
    }
    return;
  }
  if (!expand) {
    // Inside a collapsed group the focus stays on the outermost closed group row.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
      if (!tree_->isExpanded(parent)) index = parent;
    }
  }
  tree_->setCurrentIndex(index);
  // Scrolling to an index also opens the groups it lies in, so with `expand` the record comes into
  // view even from a closed group.
  tree_->scrollTo(index);
}

// Runs while the old rows are still in place. The focused record is kept by its source row and the
// expanded groups by the path of their texts, as group numbers may mean other groups after the
// change.
void TGridTableView::RememberState() {
  rememberedRow_ = FocusedSourceRow();
  resetChange_ = DataController().ChangeIsReset();
  const QModelIndex current = tree_->currentIndex();
  // RestoreState scrolls to the focused row only if it was on screen before, so a user who had
  // scrolled away from it is not pulled back.
  focusShown_ = current.isValid() && tree_->viewport()->rect().intersects(tree_->visualRect(current));
  expandedGroups_.clear();
  if (!DataController().ChangeIsReset()) return;  // the tree keeps its expanded groups itself
  const auto& groups = DataController().Groups();
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!tree_->isExpanded(GroupProxy().GroupIndex(static_cast<int>(g)))) continue;
    QStringList path;
    // Walks from the group up to its outermost parent, putting each text in front, so the path
    // reads from the outside in. Groups with the same text under different parents thus stay
    // apart.
    for (int at = static_cast<int>(g); at >= 0; at = groups[static_cast<size_t>(at)].Parent)
      path.prepend(FoldKey(groups[static_cast<size_t>(at)].DisplayText));
    expandedGroups_.push_back(path);
  }
}

void TGridTableView::RestoreState() {
  // First, because the new number of rows may cross the threshold or grouping may have come or
  // gone, and the focus below has to be set in the right model.
  UpdateWindowing();
  // Lets FocusSourceRow see that a record is being put back and not chosen anew.
  restoring_ = true;
  if (Options().GroupsAlwaysExpanded) {
    ExpandGroupRows();
  } else if (!expandedGroups_.empty()) {
    std::set<QStringList> expanded(expandedGroups_.begin(), expandedGroups_.end());
    const auto& groups = DataController().Groups();
    std::vector<QStringList> paths(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      int parent = groups[g].Parent;
      // A group's path is its parent's plus its own text. This counts on a parent standing before
      // its children in the list, so that its path is already filled in.
      paths[g] = parent >= 0 ? paths[static_cast<size_t>(parent)] : QStringList();
      paths[g] << FoldKey(groups[g].DisplayText);
      if (expanded.count(paths[g])) tree_->setExpanded(GroupProxy().GroupIndex(static_cast<int>(g)), true);
    }
  }
  const QModelIndex current = tree_->currentIndex();
  if (!current.isValid()) {
    // Passing false keeps closed groups closed: the focus goes to the closed group's row instead
    // of opening it.
    if (rememberedRow_ >= 0) FocusSourceRow(rememberedRow_, false);
  } else {
    // Selection and focus came through the change; a focused record now
    // inside a collapsed group hands the focus to its outermost closed group.
    QModelIndex shown = current;
    for (QModelIndex parent = current.parent(); parent.isValid(); parent = parent.parent()) {
      if (!tree_->isExpanded(parent)) shown = parent.siblingAtColumn(0);
    }
    if (shown != current) tree_->setCurrentIndex(shown);
    // The scroll position stays; a focused row that was on screen stays there.
    if (focusShown_) tree_->scrollTo(tree_->currentIndex());
  }
  restoring_ = false;
  tree_->Footer().update();
}

bool TGridTableView::eventFilter(QObject* watched, QEvent* event) {
  return TGridView::eventFilter(watched, event);
}

// ---------------------------------------------------------------- banded view

TGridBandedView::TGridBandedView(QWidget* parent) : TGridTableView(parent) {
  Header().setSectionsMovable(true);
}

int TGridBandedView::AddBand(const QString& caption) {
  // The new band takes the last place, since BandCount() is read before the band is added: the
  // first gets place 0, the second place 1.
  bands_.push_back({caption, true, 0, BandCount()});
  ApplyOptions();
  return BandCount() - 1;
}

void TGridBandedView::SetBandVisible(int band, bool visible) {
  // at() throws for a band that does not exist. The columns keep their own Visible flags, and
  // ApplyColumns combines both, so showing the band again brings back the columns it had on
  // display.
  bands_.at(static_cast<size_t>(band)).Visible = visible;
  ApplyColumns();
  Header().viewport()->update();
}

void TGridBandedView::SetColumnBand(int column, int band) {
  UpdateColumn(column, [&](TGridColumn& c) { c.BandIndex = band; });
}

// A band's number is its index in bands_ and stays the same when bands move; only Position
// changes. Columns refer to bands by number, so a move needs no change in them. Equal positions
// keep the order of the numbers.
std::vector<int> TGridBandedView::BandsInOrder() const {
  std::vector<int> order(bands_.size());
  for (size_t b = 0; b < order.size(); ++b) order[b] = static_cast<int>(b);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return bands_[static_cast<size_t>(a)].Position < bands_[static_cast<size_t>(b)].Position;
  });
  return order;
}

int TGridBandedView::BandOrder(int band) const {
  // A number outside the bands is answered unchanged, as it has no stored place.
  return band >= 0 && band < BandCount() ? bands_[static_cast<size_t>(band)].Position : band;
}

void TGridBandedView::MoveBand(int band, int position) {
  if (band < 0 || band >= BandCount()) return;
  std::vector<int> order = BandsInOrder();
  std::erase(order, band);
  // Clamped after the band itself is taken out, so the highest place is the end of the remaining
  // list. With four bands, position 9 becomes 3.
  position = std::clamp(position, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + position, band);
  // All places are written anew from 0, so they stay without gaps or repeats after the move.
  for (size_t p = 0; p < order.size(); ++p) bands_[static_cast<size_t>(order[p])].Position = static_cast<int>(p);
  ApplyColumns();
  emit BandsChanged();
  emit ColumnsChanged();
}

// Writes one line per band, which ApplyBandLayout reads back: `Banda0=2;1` puts band 0 in place 2
// and makes it visible.
QStringList TGridBandedView::BandLayoutLines() const {
  QStringList lines;
  for (int b = 0; b < BandCount(); ++b)
    lines << QString("Banda%1=%2;%3").arg(b).arg(bands_[static_cast<size_t>(b)].Position).arg(bands_[static_cast<size_t>(b)].Visible ? 1 : 0);
  return lines;
}

// Only the stored places and visibility change here; the columns follow at the next ApplyColumns,
// and no signal is sent.
void TGridBandedView::ApplyBandLayout(const std::vector<std::pair<QString, QString>>& lines) {
  for (const auto& [key, value] : lines) {
    bool ok = false;
    const int band = key.startsWith("Banda") ? key.mid(5).toInt(&ok) : -1;
    const QStringList fields = value.split(u';');
    // Lines with another key, without a number, for a band that does not exist or with fewer than
    // two fields are passed over, and bands not named keep what they had.
    if (!ok || band < 0 || band >= BandCount() || fields.size() < 2) continue;
    bands_[static_cast<size_t>(band)].Position = fields[0].toInt();
    // Any text but `0` means visible, so `3;0` hides the band and `3;1` shows it.
    bands_[static_cast<size_t>(band)].Visible = fields[1] != "0";
  }
  // Places become 0..n-1 in their order.
  std::vector<int> order = BandsInOrder();
  // Places 5, 2 and 5 become 1, 0 and 2: repeats and gaps in what was read are evened out, with
  // equal places ordered by band number.
  for (size_t p = 0; p < order.size(); ++p) bands_[static_cast<size_t>(order[p])].Position = static_cast<int>(p);
}

}  // namespace platform::ui::grid
