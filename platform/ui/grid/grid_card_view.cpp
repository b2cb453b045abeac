/*
 * Draws records as cards that fill the view top to bottom, then column by column to the right.
 * TCardArea does the geometry, painting and input, and TGridCardView supplies the card contents
 * and translates between source rows and positions. A position is a record's place in the rows
 * proxy, after sorting and filtering, and the current one is area_->current_. Moves by key, mouse
 * or navigator end in SetCurrent, which scrolls, repaints and announces the new record. When the
 * data controller changes, the focused record is remembered by source row beforehand and looked up
 * again afterwards.
 */
#include "platform/ui/grid/grid_card_view.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_texts.h"

namespace platform::ui::grid {

constexpr int kCardMargin = 8;

// The scroll bar counts whole card columns, not pixels: its value is the first column shown.
// Painting, hit testing and moves depend on that.
class TCardArea : public QAbstractScrollArea {
 public:
  explicit TCardArea(TGridCardView& view) : QAbstractScrollArea(&view), view_(view) {
    setFocusPolicy(Qt::StrongFocus);
    horizontalScrollBar()->setSingleStep(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

  int LineHeight() const { return fontMetrics().height() + 4; }
  // Every card has room for all card rows, even if some are left out for lack of a value. Equal
  // heights let a position be turned into a rectangle by arithmetic alone. With lines of 20 pixels
  // and 4 rows a card is 20 * 4 + 8 = 88 high.
  int CardHeight() const { return LineHeight() * std::max<int>(1, static_cast<int>(view_.CardRows().size())) + 8; }
  int CardWidth() const { return std::max(80, view_.Options().CardWidth); }
  // At least 1 even when the view is lower than a card, because other methods divide by it. A
  // viewport 400 high with cards of 88 gives (400 - 8) / 96 = 4.
  int PerColumn() const { return std::max(1, (viewport()->height() - kCardMargin) / (CardHeight() + kCardMargin)); }
  int Count() const { return view_.RowsProxy().rowCount(); }

  // With 4 cards per column and the bar at 1, position 9 falls in column 9 / 4 - 1 = 1 and row 1.
  // For cards 200 by 88 that puts the corner at x = 8 + 208 = 216 and y = 8 + 96 = 104. Columns
  // scrolled off to the left get a negative x.
  QRect CardRect(int position) const {
    int per = PerColumn();
    int column = position / per - horizontalScrollBar()->value();
    int row = position % per;
    return QRect(kCardMargin + column * (CardWidth() + kCardMargin), kCardMargin + row * (CardHeight() + kCardMargin),
                 CardWidth(), CardHeight());
  }

  void UpdateScrollBar() {
    int per = PerColumn();
    // Rounds up so that a partly filled last column counts: 10 records at 4 per column make 3
    // columns. If 2 fit whole, the bar runs from 0 to 1.
    int columns = (Count() + per - 1) / per;
    int shown = std::max(1, (viewport()->width() - kCardMargin) / (CardWidth() + kCardMargin));
    horizontalScrollBar()->setRange(0, std::max(0, columns - shown));
    horizontalScrollBar()->setPageStep(shown);
  }

  // Callers may pass a position outside the range, such as one step past the last record, and it
  // is brought to the nearest end. The empty case must leave first, since std::clamp needs a lower
  // bound that is not above the upper one.
  void SetCurrent(int position) {
    if (Count() == 0) return;
    position = std::clamp(position, 0, Count() - 1);
    int before = current_;
    current_ = position;
    int column = position / PerColumn();
    int first = horizontalScrollBar()->value();
    if (column < first) horizontalScrollBar()->setValue(column);
    // Scrolls just far enough to make the column the last whole one shown. With 2 columns in view,
    // going to column 5 sets the bar to 5 - 2 + 1 = 4.
    if (column >= first + horizontalScrollBar()->pageStep())
      horizontalScrollBar()->setValue(column - horizontalScrollBar()->pageStep() + 1);
    viewport()->update();
    // Emitted after current_ is set, because FocusedSourceRow reads it. Choosing the current card
    // again sends nothing.
    if (before != current_) emit view_.FocusedRecordChanged(view_.FocusedSourceRow());
  }

  // Position of the current card, -1 for none.
  int current_ = -1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    int count = Count();
    if (count == 0) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, textos::kSinDatos);
      return;
    }
    int per = PerColumn();
    int first = horizontalScrollBar()->value() * per;
    // The extra column covers one that is cut off at the right edge.
    int shownColumns = viewport()->width() / (CardWidth() + kCardMargin) + 1;
    int last = std::min(count, first + shownColumns * per);
    int line = LineHeight();
    std::vector<int> rows = view_.CardRows();
    int labelWidth = 0;
    // Starts at 1 because row 0 is the card's title, which is drawn without a caption. The widest
    // caption sets one label width for all cards, at most half a card so that values keep some
    // room.
    for (size_t r = 1; r < rows.size(); ++r)
      labelWidth = std::max(labelWidth, fontMetrics().horizontalAdvance(view_.Column(rows[r]).Caption + ":"));
    labelWidth = std::min(labelWidth + 8, CardWidth() / 2);
    QFont bold = font();
    bold.setBold(true);
    for (int position = first; position < last; ++position) {
      QRect card = CardRect(position);
      painter.setPen(palette().color(QPalette::Mid));
      painter.setBrush(palette().color(QPalette::Base));
      painter.drawRect(card.adjusted(0, 0, -1, -1));
      QStringList lines = view_.CardLines(position);
      int y = card.top() + 4;
      for (int i = 0; i < lines.size(); ++i) {
        QRect rowRect(card.left() + 4, y, card.width() - 8, line);
        if (i == 0) {
          painter.fillRect(QRect(card.left() + 1, card.top() + 1, card.width() - 2, line + 3),
                           position == current_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::Button));
          painter.setFont(bold);
          painter.setPen(position == current_ ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::ButtonText));
          painter.drawText(rowRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(lines[i], Qt::ElideRight, rowRect.width()));
          painter.setFont(font());
        } else {
          // CardLines puts a tab between caption and value. The value is everything after the
          // first tab, so tabs inside it survive.
          QString label = lines[i].section('\t', 0, 0), value = lines[i].section('\t', 1);
          painter.setPen(palette().color(QPalette::Dark));
          painter.drawText(QRect(rowRect.left(), y, labelWidth, line), Qt::AlignVCenter | Qt::AlignLeft, label);
          painter.setPen(palette().color(QPalette::Text));
          QRect valueRect(rowRect.left() + labelWidth, y, rowRect.width() - labelWidth, line);
          painter.drawText(valueRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(value, Qt::ElideRight, valueRect.width()));
        }
        y += line;
      }
      if (position == current_ && hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(card.adjusted(2, 2, -3, -3));
      }
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    // A new height can change the number of cards per column, and with it the number of columns,
    // so the range is worked out again.
    UpdateScrollBar();
  }

  // Cards are placed from the bar's value when painted, so a repaint is all that scrolling needs.
  void scrollContentsBy(int, int) override { viewport()->update(); }

 public:
  int PageSize() const { return PerColumn() * std::max(1, horizontalScrollBar()->pageStep()); }

  // Tests the cards of the columns in view, including partly shown ones, and answers -1 in the
  // gaps between cards.
  int PositionAt(QPoint point) const {
    int per = PerColumn();
    int first = horizontalScrollBar()->value() * per;
    for (int position = first; position < std::min(Count(), first + (viewport()->width() / CardWidth() + 2) * per); ++position) {
      if (CardRect(position).contains(point)) return position;
    }
    return -1;
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    int position = PositionAt(event->position().toPoint());
    if (position >= 0) SetCurrent(position);
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    int position = PositionAt(event->position().toPoint());
    if (position >= 0) emit view_.RecordDoubleClicked(view_.DataController().SourceRow(position));
  }

  void keyPressEvent(QKeyEvent* event) override {
    int per = PerColumn(), page = per * std::max(1, horizontalScrollBar()->pageStep());
    // With no current card, moves count from position 0. Up and Down follow record order and so
    // run on into the neighbouring column, while Left and Right jump a whole column: with 4 per
    // column, Right goes from 2 to 6. SetCurrent stops them at the ends.
    int at = std::max(current_, 0);
    switch (event->key()) {
      case Qt::Key_Down: SetCurrent(at + 1); break;
      case Qt::Key_Up: SetCurrent(at - 1); break;
      case Qt::Key_Right: SetCurrent(at + per); break;
      case Qt::Key_Left: SetCurrent(at - per); break;
      case Qt::Key_PageDown: SetCurrent(at + page); break;
      case Qt::Key_PageUp: SetCurrent(at - page); break;
      case Qt::Key_Home: SetCurrent(0); break;
      case Qt::Key_End: SetCurrent(Count() - 1); break;
      default:
        // With IncSearch on, a printable key goes to the search and not to the base class.
        if (!event->text().isEmpty() && event->text()[0].isPrint() && view_.Options().IncSearch) {
          view_.IncrementalSearch(event->text());
          return;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (current_ >= 0) emit view_.RecordDoubleClicked(view_.FocusedSourceRow());
        break;
    }
  }

 private:
  TGridCardView& view_;
};

TGridCardView::TGridCardView(QWidget* parent) : TGridView(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new TCardArea(*this);
  layout->addWidget(area_);
  layout->addWidget(navigator_);
  // Taken before the change, while current_ still maps to the right source row. Afterwards the
  // same position may belong to another record.
  connect(&DataController(), &TGridDataController::AboutToChange, this, [this] { remembered_ = FocusedSourceRow(); });
  connect(&DataController(), &TGridDataController::Changed, this, [this] {
    // The order matters: the scroll bar gets its new range before SetCurrent scrolls with it. With
    // current_ at -1, finding the record again counts as a change and is announced. If the record
    // is gone the first card becomes current, without a signal.
    area_->current_ = -1;
    area_->UpdateScrollBar();
    SetFocusedSourceRow(remembered_);
    if (area_->current_ < 0 && RowsProxy().rowCount() > 0) area_->current_ = 0;
    area_->viewport()->update();
  });
  // New values leave positions alone, so repainting is enough.
  connect(&DataController(), &TGridDataController::SourceDataChanged, area_->viewport(), qOverload<>(&QWidget::update));
  ChangeOptions([](TGridViewOptions& o) {
    o.CellAutoHeight = false;
    o.EmptyRows = false;
  });
}

TGridCardView::~TGridCardView() {
  // The area holds a reference to this view, so it is deleted here while the view is still whole,
  // not later with the other children by the QWidget destructor. The null pointer is what
  // ApplyOptions and FocusedSourceRow test for.
  delete area_;
  area_ = nullptr;
}

QWidget& TGridCardView::Area() const { return *area_; }

// The columns a card shows, in visual order. The first one is the title, and columns without a
// model column are left out.
std::vector<int> TGridCardView::CardRows() const {
  std::vector<int> rows;
  for (int c : VisualOrder()) {
    if (Column(c).Visible && Column(c).ModelColumn >= 0) rows.push_back(c);
  }
  return rows;
}

// The first line is the title's bare text, present even when empty, so that index 0 is the title
// whenever the card has rows. The others have the form caption, colon, tab, value, and painting
// and HitTest both rely on it. A row with an empty value is skipped unless EmptyRows is set.
QStringList TGridCardView::CardLines(int position) const {
  QStringList lines;
  const TGridRowsProxy& proxy = const_cast<TGridCardView*>(this)->RowsProxy();
  std::vector<int> rows = CardRows();
  for (size_t r = 0; r < rows.size(); ++r) {
    QModelIndex cell = proxy.index(position, Column(rows[r]).ModelColumn);
    QString text = CellText(rows[r], cell);
    if (r == 0) {
      lines << text;
    } else if (!text.isEmpty() || Options().EmptyRows) {
      lines << Column(rows[r]).Caption + ":\t" + text;
    }
  }
  return lines;
}

int TGridCardView::FocusedSourceRow() const {
  // The upper bound matters when there are fewer records than before and current_ has not been set
  // again yet.
  if (!area_ || area_->current_ < 0 || area_->current_ >= const_cast<TGridCardView*>(this)->DataController().RecordCount()) return -1;
  return const_cast<TGridCardView*>(this)->DataController().SourceRow(area_->current_);
}

void TGridCardView::SetFocusedSourceRow(int sourceRow) {
  if (sourceRow < 0) return;
  int position = DataController().PositionOf(sourceRow);
  // A source row that has no position, for instance because it is filtered out, leaves the current
  // card as it is.
  if (position >= 0) area_->SetCurrent(position);
}

void TGridCardView::MoveFocus(TMove move) {
  int at = std::max(area_->current_, 0);
  switch (move) {
    case TMove::First: area_->SetCurrent(0); break;
    case TMove::PriorPage: area_->SetCurrent(at - area_->PageSize()); break;
    case TMove::Prior: area_->SetCurrent(at - 1); break;
    case TMove::Next: area_->SetCurrent(at + 1); break;
    case TMove::NextPage: area_->SetCurrent(at + area_->PageSize()); break;
    case TMove::Last: area_->SetCurrent(area_->Count() - 1); break;
  }
}

THit TGridCardView::HitTest(const QPoint& globalPos) const {
  THit hit;
  if (navigator_->isVisible() && navigator_->rect().contains(navigator_->mapFromGlobal(globalPos))) {
    hit.Kind = THitKind::Navigator;
    return hit;
  }
  QPoint at = area_->viewport()->mapFromGlobal(globalPos);
  int position = area_->PositionAt(at);
  if (position < 0) return hit;
  hit.Kind = THitKind::Cell;
  hit.SourceRow = const_cast<TGridCardView*>(this)->DataController().SourceRow(position);
  // Reverses the painting: 4 pixels of inset, then lines of equal height. In a card whose top is
  // 104, with lines of 20, a point at y = 150 gives (150 - 104 - 4) / 20 = 2, the third line.
  int row = (at.y() - area_->CardRect(position).top() - 4) / area_->LineHeight();
  std::vector<int> rows = CardRows();
  if (!Options().EmptyRows) {
    // Rows without a value are not drawn; count only the drawn ones.
    QStringList lines = CardLines(position);
    std::vector<int> drawn{rows.empty() ? -1 : rows[0]};
    for (size_t r = 1; r < rows.size(); ++r) {
      for (const QString& line : lines.mid(1)) {
        if (line.startsWith(Column(rows[r]).Caption + ":\t")) {
          drawn.push_back(rows[r]);
          break;
        }
      }
    }
    rows = drawn;
  }
  // Below the last drawn line the hit is still a Cell with its source row, but Column keeps its
  // initial value.
  if (row >= 0 && row < static_cast<int>(rows.size())) hit.Column = rows[static_cast<size_t>(row)];
  return hit;
}

void TGridCardView::ApplyOptions() {
  // May be reached while there is no area, as area_ is null again once the destructor has deleted
  // it.
  if (!area_) return;
  navigator_->setVisible(Options().Navigator);
  area_->UpdateScrollBar();
  area_->viewport()->update();
}

// Showing or hiding a column changes the number of card rows and so the card height, which means
// the scroll range has to be recomputed as well.
void TGridCardView::ApplyColumns() { ApplyOptions(); }

}  // namespace platform::ui::grid
