/*
 * Shows a spreadsheet book in a Qt table with a tab bar for its sheets. The view owns the book and
 * lends it to the model, which turns cells into item roles, and to the delegate, which paints
 * numbers and borders. Edits go from the table and the keyboard into the book; its OnChange
 * callback leads back to BookChanged, which refreshes the model first and then reapplies merges,
 * sizes and hidden lines. While the view itself sets up tabs or sizes, applying_ stops the
 * widgets' signals from being taken for user actions. Changes the book refuses with
 * ESpreadsheetError surface as the editRefused signal.
 */
#include "platform/ui/spreadsheet/spreadsheet_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

namespace platform::ui::spreadsheet {

namespace {

constexpr int kSpareRows = 20;
constexpr int kSpareColumns = 5;
constexpr int kMinRows = 100;
constexpr int kMinColumns = 26;
// Roles from Qt::UserRole up are free for applications; the delegate asks the model for these two
// through index.data.
constexpr int kStyleRole = Qt::UserRole + 1;   // the cell's style index
constexpr int kNumberRole = Qt::UserRole + 2;  // the cell's value is a number

QColor ColorOf(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QFont FontOf(const TCellStyle& style) {
  QFont font(QString::fromStdString(style.FontName));
  font.setPointSize(style.FontSize);
  font.setBold(style.Bold);
  font.setItalic(style.Italic);
  font.setUnderline(style.Underline);
  font.setStrikeOut(style.StrikeOut);
  return font;
}

// Draws the cell's borders over what the standard delegate painted; a
// number too wide for its cell shows as "###" rather than cut.
class TBorderDelegate : public QStyledItemDelegate {
 public:
  TBorderDelegate(TSpreadSheetBook& book, QObject* parent) : QStyledItemDelegate(parent), book_(book) {}

  // Changes only the text about to be painted, so the cell's value and its edit text stay whole.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(kNumberRole).toBool()) return;
    QFontMetrics metrics(option->font);
    int room = option->rect.width() - 6;
    if (metrics.horizontalAdvance(option->text) <= room) return;
    // With 40 pixels of room and a "#" 8 pixels wide this gives "#####". The inner max avoids a
    // division by zero, the outer one leaves at least one sign in a very narrow cell.
    option->text = QString(std::max(1, room / std::max(1, metrics.horizontalAdvance('#'))), '#');
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const TCellStyle& style = book_.Style(index.data(kStyleRole).toInt());
    QRect r = option.rect;
    auto line = [&](const TBorder& border, QPoint a, QPoint b) {
      if (border.Style == TBorderStyle::None) return;
      QPen pen(ColorOf(border.Color));
      pen.setWidth(border.Style == TBorderStyle::Medium ? 2 : border.Style == TBorderStyle::Thick ? 3 : 1);
      if (border.Style == TBorderStyle::Dashed) pen.setStyle(Qt::DashLine);
      if (border.Style == TBorderStyle::Dotted) pen.setStyle(Qt::DotLine);
      painter->setPen(pen);
      painter->drawLine(a, b);
      if (border.Style == TBorderStyle::Double) {
        // The second line of a double border lies 2 pixels inside the cell: a left edge steps
        // right, a right edge left, a top edge down and a bottom edge up.
        QPoint step = a.x() == b.x() ? QPoint(a.x() == r.left() ? 2 : -2, 0) : QPoint(0, a.y() == r.top() ? 2 : -2);
        painter->drawLine(a + step, b + step);
      }
    };
    // The table paints its cells with a shared painter, so the pens set here must not carry over
    // to the next cell.
    painter->save();
    line(style.Left, r.topLeft(), r.bottomLeft());
    line(style.Top, r.topLeft(), r.topRight());
    line(style.Right, r.topRight(), r.bottomRight());
    line(style.Bottom, r.bottomLeft(), r.bottomRight());
    painter->restore();
  }

 private:
  TSpreadSheetBook& book_;
};

}  // namespace

// ---- Model

TSpreadSheetModel::TSpreadSheetModel(TSpreadSheetBook& book, QObject* parent)
    : QAbstractTableModel(parent), book_(book) {
  Measure(rows_, columns_);
}

// The grid is the used area plus spare lines, held between the minimum and the book's limits: an
// extent row of 94 gives 94 + 1 + 20 = 115 rows, one of 10 gives the minimum of 100.
void TSpreadSheetModel::Measure(int& rows, int& columns) const {
  TCellRef extent = book_.UsedExtent(sheet_);
  rows = std::min(kMaxRows, std::max(kMinRows, extent.Row + 1 + kSpareRows));
  columns = std::min(kMaxColumns, std::max(kMinColumns, extent.Column + 1 + kSpareColumns));
}

void TSpreadSheetModel::SetSheet(int sheet) {
  beginResetModel();
  // The clamp needs a book with at least one sheet; with none its upper bound would fall below the
  // lower one.
  sheet_ = std::clamp(sheet, 0, book_.SheetCount() - 1);
  Measure(rows_, columns_);
  endResetModel();
}

void TSpreadSheetModel::BookChanged() {
  // The sheet shown may have been removed. SetSheet moves to the last one and resets the model, so
  // nothing else is left to do.
  if (sheet_ >= book_.SheetCount()) {
    SetSheet(book_.SheetCount() - 1);
    return;
  }
  int rows = 0, columns = 0;
  Measure(rows, columns);
  // A new grid size needs a full reset, which also drops the table's selection. With the same size
  // dataChanged is enough and the selection survives; it covers the whole grid because one edit
  // can change formula results in other cells.
  if (rows != rows_ || columns != columns_) {
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    endResetModel();
    return;
  }
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

void TSpreadSheetModel::SetShowFormulas(bool show) {
  if (show == showFormulas_) return;
  showFormulas_ = show;
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

// Cells have no children, so a valid parent has no rows; Qt expects this of table models.
int TSpreadSheetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TSpreadSheetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TSpreadSheetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  TCellRef at{index.row(), index.column()};
  // These roles return before the style is looked up; the second switch serves those that depend
  // on it.
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(showFormulas_ ? book_.Input(sheet_, at) : book_.DisplayText(sheet_, at));
    case Qt::EditRole: return QString::fromStdString(book_.Input(sheet_, at));
    case kStyleRole: return book_.Cell(sheet_, at).Style;
    // False while formulas are shown, so that the delegate does not replace a long formula text
    // with "###".
    case kNumberRole: return !showFormulas_ && std::holds_alternative<double>(book_.Value(sheet_, at));
    default: break;
  }
  const TCellStyle& style = book_.CellStyle(sheet_, at);
  switch (role) {
    case Qt::FontRole: return FontOf(style);
    case Qt::ForegroundRole: return ColorOf(style.FontColor);
    // An empty QVariant leaves the table's own background in place.
    case Qt::BackgroundRole: return style.FillColor == kNoColor ? QVariant() : QVariant(ColorOf(style.FillColor));
    case Qt::TextAlignmentRole: {
      Qt::Alignment horizontal = Qt::AlignLeft;
      switch (style.HorizontalAlign) {
        // General alignment follows the value: numbers go right, texts and empty cells stay left.
        case THorizontalAlign::General: {
          TCellValue value = book_.Value(sheet_, at);
          if (std::holds_alternative<double>(value)) horizontal = Qt::AlignRight;
          else if (!std::holds_alternative<std::string>(value) && !std::holds_alternative<std::monostate>(value))
            horizontal = Qt::AlignHCenter;  // booleans and errors
          break;
        }
        case THorizontalAlign::Left: break;
        case THorizontalAlign::Center: horizontal = Qt::AlignHCenter; break;
        case THorizontalAlign::Right: horizontal = Qt::AlignRight; break;
      }
      Qt::Alignment vertical = style.VerticalAlign == TVerticalAlign::Top      ? Qt::AlignTop
                               : style.VerticalAlign == TVerticalAlign::Center ? Qt::AlignVCenter
                                                                               : Qt::AlignBottom;
      return QVariant::fromValue(horizontal | vertical);
    }
    default: return {};
  }
}

QVariant TSpreadSheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole)
    return orientation == Qt::Horizontal ? QString::fromStdString(ColumnName(section)) : QString::number(section + 1);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
  return {};
}

Qt::ItemFlags TSpreadSheetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (book_.CanEdit(sheet_)) flags |= Qt::ItemIsEditable;
  return flags;
}

// Emits no dataChanged itself: the refresh is left to the book's OnChange, which the view passes
// on to BookChanged. A refusal is caught here because exceptions must not travel through Qt's
// event handling.
bool TSpreadSheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  try {
    book_.SetInput(sheet_, {index.row(), index.column()}, value.toString().toStdString());
  } catch (const ESpreadsheetError& error) {
    emit editRefused(QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

// ---- View

TSpreadSheetView::TSpreadSheetView(QWidget* parent) : QWidget(parent), book_(std::make_unique<TSpreadSheetBook>()) {
  model_ = new TSpreadSheetModel(*book_, this);
  table_ = new QTableView(this);
  table_->setModel(model_);
  // setItemDelegate does not take ownership; having table_ as parent is what gets the delegate
  // deleted.
  table_->setItemDelegate(new TBorderDelegate(*book_, table_));
  table_->setWordWrap(false);
  table_->horizontalHeader()->setDefaultSectionSize(TSpreadSheetBook::kDefaultColumnWidth);
  table_->verticalHeader()->setDefaultSectionSize(TSpreadSheetBook::kDefaultRowHeight);
  // Rows cannot be dragged, their heights come from ApplyLayout alone. Columns can, and the
  // sectionResized handler below stores the new width.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->setGridStyle(Qt::SolidLine);
  tabs_ = new QTabBar(this);
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(table_);
  layout->addWidget(tabs_, 0, Qt::AlignLeft);
  connect(model_, &TSpreadSheetModel::editRefused, this, &TSpreadSheetView::editRefused);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
    // The signal also fires while ShowTabs adds, removes or selects tabs, and with -1 when no tab
    // is left.
    if (applying_ || tab < 0) return;
    book_->SetActiveSheet(tab);
    model_->SetSheet(tab);
    ApplyLayout();
  });
  connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    // Hiding a column reports width 0, which must not replace its stored width; ApplyLayout's own
    // resizing is skipped through applying_.
    if (applying_ || width <= 0 || !book_->CanEdit(model_->Sheet())) return;
    Run([&] { book_->SetColumnWidth(model_->Sheet(), column, width); });
  });
  // Set once the widgets exist, because BookChanged uses them. The two calls below do the first
  // fill directly.
  book_->OnChange = [this](int sheet) { BookChanged(sheet); };
  ShowTabs();
  ApplyLayout();
}

// The callback captures this, so it is detached before the view's members are destroyed.
TSpreadSheetView::~TSpreadSheetView() { book_->OnChange = nullptr; }

// Gives the smallest rectangle around all selected cells: B2 and D5 picked separately give B2:D5,
// with the cells between them. With nothing selected it is the current cell, or A1 when there is
// none, since an invalid index has row and column -1.
TRange TSpreadSheetView::Selection() const {
  QModelIndexList selected = table_->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) {
    QModelIndex current = table_->currentIndex();
    TCellRef at{std::max(0, current.row()), std::max(0, current.column())};
    return {at, at};
  }
  TRange range{{selected.front().row(), selected.front().column()},
               {selected.front().row(), selected.front().column()}};
  for (const QModelIndex& index : selected)
    range = TRange::Of({std::min(range.First.Row, index.row()), std::min(range.First.Column, index.column())},
                       {std::max(range.Last.Row, index.row()), std::max(range.Last.Column, index.column())});
  return range;
}

void TSpreadSheetView::Copy() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(book_->CopyText(model_->Sheet(), Selection())));
}

void TSpreadSheetView::Cut() {
  TRange selection = Selection();
  // The text is taken before the cells are emptied, and reaches the clipboard only afterwards: if
  // ClearCells throws, the clipboard keeps what it had.
  std::string text = book_->CopyText(model_->Sheet(), selection);
  book_->ClearCells(model_->Sheet(), selection);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TSpreadSheetView::Paste() {
  // Only the top-left corner of the selection matters; the pasted text decides how far the filled
  // range extends.
  TRange filled =
      book_->PasteText(model_->Sheet(), Selection().First, QGuiApplication::clipboard()->text().toStdString());
  // The indexes are made after the paste, since a grid that grows with it resets the model and
  // invalidates older ones.
  table_->selectionModel()->select(QItemSelection(model_->index(filled.First.Row, filled.First.Column),
                                                  model_->index(filled.Last.Row, filled.Last.Column)),
                                   QItemSelectionModel::ClearAndSelect);
}

void TSpreadSheetView::SetShowTabs(bool show) { tabs_->setVisible(show); }

void TSpreadSheetView::SetShowGrid(bool show) { table_->setShowGrid(show); }

void TSpreadSheetView::SetShowHeaders(bool show) {
  table_->horizontalHeader()->setVisible(show);
  table_->verticalHeader()->setVisible(show);
}

// Copy, Cut and Paste do not catch the book's errors themselves; keyPressEvent wraps them in this,
// and another caller must do so too or expect the exception.
void TSpreadSheetView::Run(const std::function<void()>& action) {
  try {
    action();
  } catch (const ESpreadsheetError& error) {
    emit editRefused(QString::fromStdString(error.what()));
  }
}

void TSpreadSheetView::keyPressEvent(QKeyEvent* event) {
  // matches follows the platform's own shortcuts. Ctrl+Y is taken as Redo besides, for platforms
  // that bind it to other keys.
  if (event->matches(QKeySequence::Undo)) Run([&] { book_->Undo(); });
  else if (event->matches(QKeySequence::Redo) ||
           (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier))
    Run([&] { book_->Redo(); });
  else if (event->key() == Qt::Key_Delete) Run([&] { book_->ClearCells(model_->Sheet(), Selection()); });
  else if (event->matches(QKeySequence::Copy)) Run([&] { Copy(); });
  else if (event->matches(QKeySequence::Cut)) Run([&] { Cut(); });
  else if (event->matches(QKeySequence::Paste)) Run([&] { Paste(); });
  else QWidget::keyPressEvent(event);
}

// A negative number means the set of sheets or the active one is to be read anew; otherwise only a
// change to the sheet on display has an effect.
void TSpreadSheetView::BookChanged(int sheet) {
  if (sheet < 0) {
    ShowTabs();
    // Called explicitly because ShowTabs silences the tab signal that would otherwise switch the
    // model.
    model_->SetSheet(book_->ActiveSheet());
  } else if (sheet == model_->Sheet()) {
    model_->BookChanged();
  } else {
    return;
  }
  // Comes after the model's update, as merges are checked against its new row and column counts.
  ApplyLayout();
}

void TSpreadSheetView::ShowTabs() {
  // ShowTabs and ApplyLayout both end by setting this flag to false, not to its former value, so
  // neither may be called from inside the other.
  applying_ = true;
  while (tabs_->count() > book_->SheetCount()) tabs_->removeTab(tabs_->count() - 1);
  while (tabs_->count() < book_->SheetCount()) tabs_->addTab(QString());
  for (int i = 0; i < book_->SheetCount(); ++i) tabs_->setTabText(i, QString::fromStdString(book_->Sheet(i).Name));
  tabs_->setCurrentIndex(book_->ActiveSheet());
  applying_ = false;
}

void TSpreadSheetView::ApplyLayout() {
  // Without the flag, each setColumnWidth below would reach the sectionResized handler and write
  // to the book while its layout is being read through a reference.
  applying_ = true;
  const int sheet = model_->Sheet();
  const TSheetLayout& layout = book_->Sheet(sheet).Layout;
  table_->clearSpans();
  // A merge that reaches past the grid is left out. B2:C4 becomes setSpan(1, 1, 3, 2), three rows
  // by two columns.
  for (const TRange& merge : layout.Merges)
    if (merge.Last.Row < model_->rowCount() && merge.Last.Column < model_->columnCount())
      table_->setSpan(merge.First.Row, merge.First.Column, merge.Last.Row - merge.First.Row + 1,
                      merge.Last.Column - merge.First.Column + 1);
  // Only the rows and columns that differ from the defaults, and those that did before.
  for (int column : sizedColumns_) table_->setColumnWidth(column, TSpreadSheetBook::kDefaultColumnWidth);
  for (int column : hiddenColumns_) table_->setColumnHidden(column, false);
  for (int row : sizedRows_) table_->setRowHeight(row, TSpreadSheetBook::kDefaultRowHeight);
  for (int row : hiddenRows_) table_->setRowHidden(row, false);
  // Collected again below, so that the next call, perhaps for another sheet, knows which sizes to
  // put back.
  sizedColumns_.clear();
  sizedRows_.clear();
  for (const auto& [column, width] : layout.ColumnWidths) {
    table_->setColumnWidth(column, width);
    sizedColumns_.insert(column);
  }
  for (const auto& [row, height] : layout.RowHeights) {
    table_->setRowHeight(row, height);
    sizedRows_.insert(row);
  }
  for (int column : layout.HiddenColumns) table_->setColumnHidden(column, true);
  for (int row : layout.HiddenRows) table_->setRowHidden(row, true);
  // Copies, not references: the next call must unhide these even if the book's own sets have
  // changed by then.
  hiddenColumns_ = layout.HiddenColumns;
  hiddenRows_ = layout.HiddenRows;
  // AnyKeyPressed lets typing start an edit at once; a sheet that cannot be edited opens no editor
  // at all.
  table_->setEditTriggers(book_->CanEdit(sheet) ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                      QAbstractItemView::AnyKeyPressed
                                                : QAbstractItemView::NoEditTriggers);
  applying_ = false;
}

}  // namespace platform::ui::spreadsheet
