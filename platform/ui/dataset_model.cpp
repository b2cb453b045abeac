/*
 * Presents a data set as a Qt table whose rows are records and whose columns are the visible
 * fields. The data link turns data set events into model resets, dataChanged and
 * currentRowChanged. Cells are read from data through ReadAt and RowValues, which keeps blocks of
 * records read ahead; the current row in edit or insert is read from the data set itself. Rows
 * count from 0 and records from 1, and a row being inserted has record number 0. When the data set
 * is not sequenced, bookmarks at known positions (anchors) take the place of record numbers.
 * setData first moves the data set to the row, then begins the edit and writes the field.
 */
#include "platform/ui/dataset_model.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/ui/db_edit.h"

namespace platform::ui {

using dataset::TDataSet;
using dataset::TField;

// Either the control or the field can make the editor read-only. Choices stays empty unless the
// field is boolean; the text for true comes first, then the one for false.
FieldEditSettings EditSettingsOf(const TField& field, bool controlReadOnly) {
  FieldEditSettings settings;
  settings.ReadOnly = controlReadOnly || !field.CanModify();
  settings.InputMask = QtInputMask(field.EditMask());
  if (const auto* boolean = dynamic_cast<const dataset::TBooleanField*>(&field)) {
    if (ShowsSpanishDefault(*boolean)) {
      settings.Choices << kTextoSi << kTextoNo;
    } else {
      const std::string& values = boolean->DisplayValues();
      // "Alta;Baja" gives the choices "Alta" and "Baja". Without a semicolon the whole text is the
      // choice for true and the one for false is empty.
      const size_t separator = values.find(';');
      settings.Choices << QString::fromStdString(values.substr(0, separator));
      settings.Choices << (separator == std::string::npos ? QString() : QString::fromStdString(values.substr(separator + 1)));
    }
  }
  return settings;
}

// A text handler or display values set on the field take precedence, so the Spanish words replace
// only the plain "True;False".
bool ShowsSpanishDefault(const dataset::TField& field) {
  const auto* boolean = dynamic_cast<const dataset::TBooleanField*>(&field);
  return boolean && !boolean->OnGetText && boolean->DisplayValues() == "True;False";
}

// Passes each notification on to the model. A change of activity or layout rebuilds everything,
// because columns_ holds pointers to the fields of the data set as it was.
class DataSetTableModel::Link : public dataset::TDataLink {
 public:
  explicit Link(DataSetTableModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.Reset(); }
  void LayoutChanged() override { model_.Reset(); }
  void DataSetChanged() override { model_.DataSetChanged(); }
  void DataSetScrolled() override { model_.Scrolled(); }
  void RecordChanged(const TField*) override { model_.RecordChanged(); }
  void EditingChanged() override { model_.StateChanged(); }

 private:
  DataSetTableModel& model_;
};

DataSetTableModel::DataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {}

// Detaches the link while the model's members still exist, since its callbacks use them through
// model_.
DataSetTableModel::~DataSetTableModel() { link_->SetDataSource(nullptr); }

dataset::TDataSource* DataSetTableModel::DataSource() const { return link_->DataSource(); }

void DataSetTableModel::SetDataSource(dataset::TDataSource* source) {
  if (source == link_->DataSource()) return;
  link_->SetDataSource(source);
  Reset();
}

void DataSetTableModel::SetBufferCount(int rows) {
  // At least one row: with zero, reads would ask for nothing and the step in WalkToKnownPosition,
  // which starts at twice this count, would never grow.
  bufferCount_ = std::max(1, rows);
  ForgetRows();
}

// Blocks and anchors both tie bookmarks to positions, so they go together once records may have
// moved.
void DataSetTableModel::ForgetRows() {
  blocks_.clear();
  anchors_.clear();
}

TField* DataSetTableModel::FieldOfColumn(int column) const {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  return columns_[static_cast<size_t>(column)];
}

int DataSetTableModel::ColumnOfField(const TField* field) const {
  const auto found = std::find(columns_.begin(), columns_.end(), field);
  return found == columns_.end() ? -1 : static_cast<int>(found - columns_.begin());
}

// Without sequence numbers the remembered row is returned, because locating it again may read many
// records. Scrolled and Rebuild keep it up to date.
int DataSetTableModel::CurrentRow() const {
  if (insertRow_ >= 0) return insertRow_;
  return sequenced_ ? LocateCurrentRow() : currentRow_;
}

// Finds the row afresh from the data set, and gives -1 when it is inactive, empty or the position
// cannot be settled. Positions count from 1, so record 5 is row 4.
int DataSetTableModel::LocateCurrentRow() const {
  if (insertRow_ >= 0) return insertRow_;
  TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
  if (!dataSet || dataSet->IsEmpty()) return -1;
  if (sequenced_) {
    const int recNo = dataSet->RecNo();
    return recNo > 0 ? recNo - 1 : -1;
  }
  const int position = FindCurrentPosition(*dataSet);
  return position > 0 ? position - 1 : -1;
}

// Works out the position of the current record from its bookmark, trying the cheapest source
// first: the move setData is making, the blocks near the previous row, the other known bookmarks,
// and last a read around the record. Returns -1 when none settles it.
int DataSetTableModel::FindCurrentPosition(TDataSet& dataSet) const {
  const dataset::TBookmark current = dataSet.GetBookmark();
  if (current.empty()) return -1;
  if (current == movedTo_ && movedToRow_ >= 0) return RecordOfRow(movedToRow_);
  // Mostly a row read, next to the current row before.
  for (const Block& block : blocks_) {
    // These are the positions after, before and at the previous current row. With currentRow_ 9
    // (record 10) they are 11, 9 and 10.
    for (const int position : {currentRow_ + 2, currentRow_, currentRow_ + 1}) {
      const int i = position - block.first;
      if (i >= 0 && i < static_cast<int>(block.rows.size()) && block.rows[static_cast<size_t>(i)].Bookmark == current)
        return position;
    }
  }
  Positions known;
  for (const Block& block : blocks_) {
    for (size_t i = 0; i < block.rows.size(); ++i) known.emplace(block.rows[i].Bookmark, block.first + static_cast<int>(i));
  }
  // emplace keeps the entry already there, so a position from a block wins over one from an
  // anchor.
  for (const auto& [position, bookmark] : anchors_) known.emplace(bookmark, position);
  if (const auto found = known.find(current); found != known.end()) return found->second;

  // A screenful each side of the current record; when that does not settle
  // its position, a walk outwards.
  Block around;
  if (dataSet.ReadRecordsFrom(current, -bufferCount_, 2 * bufferCount_ + 1, around.rows) <= 0) return -1;
  const auto& rows = around.rows;
  int at = -1;
  for (int i = 0; i < static_cast<int>(rows.size()) && at < 0; ++i) {
    if (rows[static_cast<size_t>(i)].Bookmark == current) at = i;
  }
  if (at < 0) return -1;
  const int after = static_cast<int>(rows.size()) - 1 - at;
  int position = -1;
  for (int i = 0; i < static_cast<int>(rows.size()) && position < 0; ++i) {
    const auto found = known.find(rows[static_cast<size_t>(i)].Bookmark);
    // Counts from the known row to the current one: a record known as 40 at index 3, with the
    // current one at index 10, gives 40 + 10 - 3 = 47.
    if (found != known.end()) position = found->second + at - i;
  }
  // Fewer records before the current one than asked for means the read met the start, so its index
  // gives the position. The next line does the same from the end: with 100 records and 4 after it,
  // the position is 96.
  if (position < 0 && at < bufferCount_) position = at + 1;
  if (position < 0 && after < bufferCount_) position = RecordTotal() - after;
  if (position < 0) position = WalkToKnownPosition(dataSet, rows.front().Bookmark, rows.back().Bookmark, at, after, known);
  // The record count and the records read can disagree; a position outside the count is not used,
  // nor is the block kept under it.
  if (position < 1 || position > RecordTotal()) return -1;
  // Index 0 of the block must match its first position: position 47 at index 10 makes the block
  // start at 37.
  around.first = position - at;
  KeepBlock(std::move(around));
  return position;
}

// Walks outwards in turns, backwards then forwards, until it meets a known bookmark or either end.
// `before` and `after` hold the distance from the current record to the first and last ones
// walked, so whatever is met converts into the current position. Returns -1 when a read fails or
// the starting record is no longer found.
int DataSetTableModel::WalkToKnownPosition(TDataSet& dataSet, dataset::TBookmark first, dataset::TBookmark last,
                                           int before, int after, const Positions& known) const {
  std::vector<dataset::TRecordValues> rows;
  // The step doubles each round up to the limit, so a far position takes few reads without any
  // single read growing unbounded.
  for (int step = 2 * bufferCount_;; step = std::min(2 * step, std::max(bufferCount_, kMaxReadAhead))) {
    // Backwards: `step` records before the first one walked, then that one
    // (sooner when the start comes first).
    if (dataSet.ReadRecordsFrom(first, -step, step + 1, rows) <= 0) return -1;
    int at = static_cast<int>(rows.size()) - 1;
    while (at >= 0 && rows[static_cast<size_t>(at)].Bookmark != first) --at;
    if (at < 0) return -1;
    for (int i = at - 1; i >= 0; --i) {
      const auto found = known.find(rows[static_cast<size_t>(i)].Bookmark);
      if (found != known.end()) return found->second + at - i + before;
    }
    before += at;
    // Fewer than `step` records came before, so the start was reached and `before` now counts all
    // the records ahead of the current one.
    if (at < step) return before + 1;
    first = rows.front().Bookmark;
    // Forwards: `step` records after the last one walked.
    const int read = dataSet.ReadRecordsFrom(last, 1, step, rows);
    if (read < 0) return -1;
    for (int i = 0; i < read; ++i) {
      const auto found = known.find(rows[static_cast<size_t>(i)].Bookmark);
      // Row i lies after + i + 1 records past the current one: with `after` 20, a record known as
      // 75 at i = 4 puts the current one at 50.
      if (found != known.end()) return found->second - after - i - 1;
    }
    after += read;
    if (read < step) return RecordTotal() - after;
    last = rows.back().Bookmark;
  }
}

int DataSetTableModel::CountRows() const {
  TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
  if (!dataSet) return 0;
  // A negative count is taken as no records. The row being inserted is not among the records, so
  // it adds one.
  const int records = std::max(0, dataSet->RecordCount());
  return records + (dataSet->State() == dataset::dsInsert ? 1 : 0);
}

void DataSetTableModel::Rebuild() {
  columns_.clear();
  ForgetRows();
  // Cleared first because LocateCurrentRow and RecordOfRow depend on it; currentRow_ keeps its old
  // value until the end, as it decides where an insert row goes.
  insertRow_ = -1;
  TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
  sequenced_ = !dataSet || dataSet->IsSequenced();
  if (dataSet) {
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      if (dataSet->Field(i).Visible()) columns_.push_back(&dataSet->Field(i));
    }
  }
  rowCount_ = CountRows();
  if (dataSet && dataSet->State() == dataset::dsInsert) {
    // An appended row goes last, as does one inserted with no current row. Otherwise it takes the
    // place of the row that was current and pushes that one down.
    insertRow_ = dataSet->Appending() || currentRow_ < 0 ? rowCount_ - 1 : std::min(currentRow_, rowCount_ - 1);
  }
  currentRow_ = LocateCurrentRow();
}

void DataSetTableModel::Reset() {
  beginResetModel();
  Rebuild();
  endResetModel();
  emit currentRowChanged(currentRow_);
}

// Resets only when the row count, the insert row or the sequencing changed. Otherwise the cells
// are announced as changed, which lets views keep their selection.
void DataSetTableModel::DataSetChanged() {
  TDataSet* dataSet = link_->DataSet();
  const bool inserting = dataSet && dataSet->State() == dataset::dsInsert;
  if (CountRows() != rowCount_ || inserting != (insertRow_ >= 0) || (dataSet && dataSet->IsSequenced() != sequenced_)) {
    Reset();
    return;
  }
  // The rows go before the signal, because a view may read the cells again while handling it.
  ForgetRows();
  if (rowCount_ > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount_ - 1, static_cast<int>(columns_.size()) - 1));
  }
  Scrolled();
}

void DataSetTableModel::Scrolled() {
  const int row = LocateCurrentRow();
  if (!sequenced_ && row >= 0 && insertRow_ < 0) {
    // Remembers where the current record is, so that later reads and searches can start from
    // there. An insert row has no record to remember.
    if (const dataset::TBookmark current = link_->DataSet()->GetBookmark(); !current.empty()) anchors_[RecordOfRow(row)] = current;
  }
  if (row == currentRow_) return;
  currentRow_ = row;
  emit currentRowChanged(row);
}

// Drops the blocks that hold the current record before announcing the row, so the next read
// fetches it again. Anchors stay, as the record keeps its position.
void DataSetTableModel::RecordChanged() {
  const int row = CurrentRow();
  if (row < 0 || row >= rowCount_ || columns_.empty()) return;
  const int recNo = RecordOfRow(row);
  blocks_.remove_if([&](const Block& block) {
    return recNo >= block.first && recNo < block.first + static_cast<int>(block.rows.size());
  });
  emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
}

void DataSetTableModel::StateChanged() {
  // Editing starts or ends on the current row: it shows the buffer, or the record again.
  if (link_->Active()) RecordChanged();
}

// A live row is the current one while it is edited or inserted; its values are in the data set's
// buffer and not in the blocks.
bool DataSetTableModel::IsLiveRow(int row) const {
  TDataSet* dataSet = link_->DataSet();
  if (!dataSet) return false;
  const auto state = dataSet->State();
  return (state == dataset::dsEdit || state == dataset::dsInsert) && row == CurrentRow();
}

// With the insert row at 3, rows 0 to 2 are records 1 to 3, row 3 is 0 and row 4 is record 4:
// below the insert row the shift cancels the count from 1.
int DataSetTableModel::RecordOfRow(int row) const {
  if (insertRow_ < 0) return row + 1;
  if (row == insertRow_) return 0;
  return row < insertRow_ ? row + 1 : row;
}

// Returns the values of a row from the kept blocks, reading a new block when none holds it, or
// null for an insert row or a failed read. The pointer lasts only while its block is kept, so use
// it before another row is read.
const dataset::TRecordValues* DataSetTableModel::RowValues(int row) const {
  const int recNo = RecordOfRow(row);
  if (recNo <= 0) return nullptr;
  auto holds = [recNo](const Block& block) {
    return recNo >= block.first && recNo < block.first + static_cast<int>(block.rows.size());
  };
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (!holds(*it)) continue;
    // The block used last moves to the front, so KeepBlock drops the one unused for longest.
    // Splicing moves no rows.
    if (it != blocks_.begin()) blocks_.splice(blocks_.begin(), blocks_, it);
    return &blocks_.front().rows[static_cast<size_t>(recNo - blocks_.front().first)];
  }
  // A view paints downwards from its top row: a new block starts at the row
  // asked for, unless it continues a block upwards (scrolling up), when it
  // ends there.
  // A reader walking down the rows (a sort or a filter reading a whole
  // column) gets blocks twice as long each time, up to kMaxReadAhead rows.
  Block block;
  block.first = recNo;
  int count = bufferCount_;
  for (const Block& cached : blocks_) {
    // With a buffer of 20 and a block starting at 101, asking for record 100 reads from 81, so the
    // new block ends just above the old one.
    if (cached.first == recNo + 1) block.first = std::max(1, recNo - bufferCount_ + 1);
  }
  // Only the block used last counts as a walk downwards. With a buffer of 20 the blocks grow to
  // 40, then 80, until the limit.
  if (!blocks_.empty() && blocks_.front().first + static_cast<int>(blocks_.front().rows.size()) == recNo)
    count = std::clamp(static_cast<int>(blocks_.front().rows.size()) * 2, bufferCount_, std::max(bufferCount_, kMaxReadAhead));
  if (ReadBlock(block, count) < 0) return nullptr;
  KeepBlock(std::move(block));
  return holds(blocks_.front()) ? &blocks_.front().rows[static_cast<size_t>(recNo - blocks_.front().first)] : nullptr;
}

// Reads up to `count` records from block.first and returns how many came, negative on failure.
// Sequenced data sets are read by number, others by an offset from the nearest known place.
int DataSetTableModel::ReadBlock(Block& block, int count) const {
  TDataSet& dataSet = *link_->DataSet();
  block.rows.reserve(static_cast<size_t>(count));
  if (sequenced_) return dataSet.ReadRecords(block.first, count, block.rows);
  for (;;) {
    // From the nearest of the start, the end and the positions known.
    int offset = block.first - 1;
    // A negative offset counts back from the end. For record 990 of 1000 the start is 989 away and
    // the end gives -11; an anchor at 985 is nearer still, with offset 5.
    if (RecordTotal() - block.first + 1 < offset) offset = block.first - 1 - RecordTotal();
    auto from = anchors_.end();
    const auto next = anchors_.lower_bound(block.first);
    if (next != anchors_.end() && next->first - block.first < std::abs(offset)) {
      from = next;
      offset = block.first - next->first;
    }
    if (next != anchors_.begin() && block.first - std::prev(next)->first < std::abs(offset)) {
      from = std::prev(next);
      offset = block.first - from->first;
    }
    const int read = dataSet.ReadRecordsFrom(from == anchors_.end() ? dataset::TBookmark() : from->second, offset,
                                             count, block.rows);
    // Nothing read from an anchor means trying again without it. Each pass removes one, so the
    // loop ends at the latest when reading from the start or the end.
    if (read != 0 || from == anchors_.end()) return read;
    anchors_.erase(from);  // its record is gone
  }
}

void DataSetTableModel::KeepBlock(Block block) const {
  if (!sequenced_ && !block.rows.empty()) {
    // Both ends become anchors, so a later read just above or below the block has a short way to
    // go. They outlive the block when it is dropped.
    anchors_[block.first] = block.rows.front().Bookmark;
    anchors_[block.first + static_cast<int>(block.rows.size()) - 1] = block.rows.back().Bookmark;
  }
  blocks_.push_front(std::move(block));
  if (blocks_.size() > kMaxBlocks) blocks_.pop_back();
}

// Runs `read` with the fields showing the given row. It gives an empty value when the row has no
// values or when anything fails.
QVariant DataSetTableModel::ReadAt(int row, const std::function<QVariant()>& read) const {
  try {
    if (IsLiveRow(row)) return read();
    const dataset::TRecordValues* values = RowValues(row);
    if (!values) return {};
    // The view must live until `read` has returned, since `read` takes its values through the
    // field objects.
    TDataSet::TRowView view(*link_->DataSet(), *values);
    return read();
  } catch (const std::exception&) {
    return {};  // a text handler that fails shows nothing rather than leave the event loop
  }
}

QString DataSetTableModel::TextAt(int row, TField& field, bool displayText) const {
  return ReadAt(row, [&] { return QVariant(QString::fromStdString(displayText ? field.DisplayText() : field.Text())); })
      .toString();
}

namespace {

// Date-times count days from 30 December 1899; the fraction, whatever the
// sign of the days, is the time of day.
QDate DateOf(double days) { return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::trunc(days))); }

QTime TimeOf(double days) {
  const double fraction = std::fabs(days - std::trunc(days));
  // Rounding can reach 86400000, which is no valid QTime, so the last millisecond of the day is
  // the limit.
  return QTime::fromMSecsSinceStartOfDay(std::min(static_cast<int>(std::llround(fraction * 86400000.0)), 86399999));
}

// Gives the value in its own type, so that a reader of kValueRole can compare numbers and dates as
// such and not as text. Null gives an empty QVariant.
QVariant TypedValue(const TField& field) {
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case dataset::ftBoolean: return field.AsBoolean();
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftAutoInc:
    case dataset::ftLargeint: return static_cast<qlonglong>(field.AsInteger());
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD:
    case dataset::ftFMTBcd: return field.AsFloat();
    case dataset::ftDate: return DateOf(field.AsDateTime());
    case dataset::ftTime: return TimeOf(field.AsDateTime());
    case dataset::ftDateTime:
    case dataset::ftTimeStamp: {
      const double value = field.AsDateTime();
      return QDateTime(DateOf(value), TimeOf(value));
    }
    case dataset::ftString:
    case dataset::ftFixedChar:
    case dataset::ftWideString:
    case dataset::ftMemo:
    case dataset::ftFmtMemo: return QString::fromStdString(field.AsString());
    default: return {};  // binary values: the edit text stands for them
  }
}

int AlignmentOf(const TField& field) {
  switch (field.Alignment()) {
    case dataset::taRightJustify: return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    case dataset::taCenter: return static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter);
    default: return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
  }
}

// The field's own width, else one that suits its type.
int WidthInCharacters(const TField& field) {
  if (field.DisplayWidth() > 0) return field.DisplayWidth();
  switch (field.DataType()) {
    case dataset::ftString:
    case dataset::ftFixedChar:
    // The field's size is kept between 4 and 40 characters, so a size of 1 gives 4 and one of 200
    // gives 40.
    case dataset::ftWideString: return std::clamp(field.Size(), 4, 40);
    case dataset::ftBoolean: return 4;
    case dataset::ftSmallint:
    case dataset::ftWord: return 6;
    case dataset::ftInteger:
    case dataset::ftAutoInc: return 8;
    case dataset::ftLargeint: return 12;
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD:
    case dataset::ftFMTBcd: return 12;
    case dataset::ftDate: return 10;
    case dataset::ftTime: return 8;
    case dataset::ftDateTime:
    case dataset::ftTimeStamp: return 16;
    default: return 30;
  }
}

}  // namespace

int DataSetTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  TField* field = FieldOfColumn(index.column());
  if (!field || !link_->Active()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      // Display and edit text are the same here, so an editor starts with one of the two words it
      // offers as choices; null shows as empty.
      if (ShowsSpanishDefault(*field)) {
        return ReadAt(index.row(), [field] {
          return QVariant(field->IsNull() ? QString() : QString(field->AsBoolean() ? kTextoSi : kTextoNo));
        });
      }
      return TextAt(index.row(), *field, role == Qt::DisplayRole);
    case kValueRole: return ReadAt(index.row(), [field] { return TypedValue(*field); });
    case Qt::TextAlignmentRole: return AlignmentOf(*field);
    default: return {};
  }
}

// Besides the captions, answers the model's own roles for a column's field name, alignment and
// width. Vertical headers number the rows from 1, an insert row included.
QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == kFieldNameRole && orientation == Qt::Horizontal) {
    TField* field = FieldOfColumn(section);
    return field ? QVariant(QString::fromStdString(field->FieldName())) : QVariant();
  }
  if (orientation == Qt::Horizontal && (role == kColumnAlignmentRole || role == kDisplayWidthRole)) {
    TField* field = FieldOfColumn(section);
    if (!field) return {};
    return role == kColumnAlignmentRole ? AlignmentOf(*field) : WidthInCharacters(*field);
  }
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section >= 0 && section < rowCount_ ? QVariant(section + 1) : QVariant();
  TField* field = FieldOfColumn(section);
  return field ? QVariant(QString::fromStdString(field->DisplayName())) : QVariant();
}

Qt::ItemFlags DataSetTableModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  TField* field = FieldOfColumn(index.column());
  if (field && field->CanModify() && !link_->ReadOnly()) result |= Qt::ItemIsEditable;
  return result;
}

// Writes a cell as if the user had moved to its row and typed. Returns false when the change is
// not possible; an exception on the way is also passed on through editRefused.
bool DataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return false;
  TField* field = FieldOfColumn(index.column());
  TDataSet* dataSet = link_->DataSet();
  if (!field || !dataSet || !field->CanModify() || link_->ReadOnly()) return false;
  try {
    int row = index.row();
    if (!IsLiveRow(row)) {
      // Leaving the edited row posts it, as a grid does; that may renumber the rows.
      const auto state = dataSet->State();
      if (state == dataset::dsEdit || state == dataset::dsInsert) {
        dataSet->CheckBrowseMode();
        // Posting can reset the model, so the row is checked again against the new count before it
        // is used.
        if (row >= rowCount_) return false;
      }
      const int recNo = RecordOfRow(row);
      if (recNo <= 0) return false;
      if (sequenced_) {
        dataSet->SetRecNo(recNo);
      } else {
        const dataset::TRecordValues* values = RowValues(row);
        if (!values || values->Bookmark.empty()) return false;
        // The row is known: the move need not look for it.
        movedTo_ = values->Bookmark;  // a copy: the move forgets the rows read
        movedToRow_ = row;
        // Clears the mark also when the move throws. An empty mark never matches in
        // FindCurrentPosition, which has already turned away empty bookmarks, so movedToRow_ need
        // not be reset.
        struct Forget {
          dataset::TBookmark& mark;
          ~Forget() { mark.clear(); }
        } forget{movedTo_};
        dataSet->GotoBookmark(movedTo_);
      }
    }
    if (!link_->Edit()) return false;
    const QString text = value.toString().trimmed();
    // The beginning of either word is enough, in upper or lower case. Empty text would match both,
    // so it is left to SetText.
    if (ShowsSpanishDefault(*field) && !text.isEmpty() && QString(kTextoSi).startsWith(text, Qt::CaseInsensitive)) {
      field->SetAsBoolean(true);
    } else if (ShowsSpanishDefault(*field) && !text.isEmpty() && QString(kTextoNo).startsWith(text, Qt::CaseInsensitive)) {
      field->SetAsBoolean(false);
    } else {
      // The field gets the text untrimmed; trimming serves only to match the two words.
      field->SetText(value.toString().toStdString());
    }
  } catch (const std::exception& error) {
    emit editRefused(QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

}  // namespace platform::ui
