// DataSetTableModel: any data set as a Qt table model, through a data link.
//
// Columns are the data set's visible fields; rows are its records in order.
// While a record is being inserted the model shows one more row, at the end
// for an append, before the current record for an insert. The model reads
// records in blocks of BufferCount rows (no scroll, no events, one block
// request for a remote data set) and keeps a few blocks; it reads nothing a
// view does not ask for. The current record, while it is edited or
// inserted, shows its edit buffer instead.
//
// A sequenced data set (IsSequenced) is read by record number, row r
// showing record r + 1, and its current row is its RecNo - 1. Any other
// data set (an engine data set's filter or live result, whose record
// numbers are positions in an index) is read by position: each block from
// the nearest record whose position the model knows (the bookmarks of the
// blocks read, kept until the data set changes), or from the start or the
// end. Its current row is found by its bookmark among the rows read, else
// by reading outwards from the current record until a record of known
// position or an end is met.
//
// Texts: DisplayRole gives the field's DisplayText (OnGetText,
// DisplayFormat, DisplayValues; "Sí"/"No" for a yes/no field left at the
// framework's English texts), EditRole its Text, kValueRole its typed
// value (model_roles.h); the header's kFieldNameRole gives a column's field
// name, DisplayRole its caption (DisplayName), kColumnAlignmentRole and
// kDisplayWidthRole the field's alignment and width in characters. setData puts the data
// set on the row's record, into edit, and hands the text to the field
// (OnSetText or its own conversion); a refused text answers false and
// announces the error message through editRefused, never as an exception.
//
// The model follows the data set's own notifications: a scroll moves the
// current row only, a change of the current record repaints its row, a data
// set change repaints every row (or resets the model when the number of rows
// changed), opening, closing and layout changes reset it. A block starts at
// the first row a view asks for that no block holds (or ends there when the
// view scrolls up), so a screenful at any offset is one block read; a reader
// that walks on past a block's end (a whole column read for a sort) gets
// longer blocks, up to 1,024 rows.
// Main thread only.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "platform/dataset/data_source.h"
#include "platform/ui/model_roles.h"

namespace platform::ui {

// What an edit control bound to a field honours: it refuses typing when the
// field (or the control) is read-only, edits through the field's mask, and
// offers a Boolean field's two DisplayValues texts (true first) as choices.
struct FieldEditSettings {
  bool ReadOnly = false;
  QString InputMask;  // Qt's form of the field's EditMask; empty for none
  QStringList Choices;
};
FieldEditSettings EditSettingsOf(const dataset::TField& field, bool controlReadOnly = false);
// A yes/no field left at the framework's English texts ("True;False", no
// OnGetText) shows, offers and reads "Sí" and "No" instead.
bool ShowsSpanishDefault(const dataset::TField& field);

class DataSetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DataSetTableModel(QObject* parent = nullptr);
  ~DataSetTableModel() override;

  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  // Rows read per block (a screenful); at least 1.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int rows);

  dataset::TField* FieldOfColumn(int column) const;
  int ColumnOfField(const dataset::TField* field) const;
  // The row of the current record (the inserted row while inserting), -1 when none.
  int CurrentRow() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void currentRowChanged(int row);
  void editRefused(const QString& message);

 private:
  class Link;
  friend class Link;
  struct Block {
    int first = 0;  // position of the first row's record (1-based; its record number when sequenced)
    std::vector<dataset::TRecordValues> rows;
  };
  using Positions = std::unordered_map<dataset::TBookmark, int>;  // bookmark -> position

  void Rebuild();  // columns and rows from scratch, inside a reset
  void Reset();
  void DataSetChanged();
  void RecordChanged();
  void Scrolled();
  void StateChanged();
  int CountRows() const;
  void ForgetRows();
  // The row of the current record, the inserted row while inserting; -1 when none.
  int LocateCurrentRow() const;
  // The position of a non-sequenced data set's current record (1-based), -1 when not found.
  int FindCurrentPosition(dataset::TDataSet& dataSet) const;
  int WalkToKnownPosition(dataset::TDataSet& dataSet, dataset::TBookmark first, dataset::TBookmark last, int before,
                          int after, const Positions& known) const;
  // The row that shows the data set's current record, or -1.
  bool IsLiveRow(int row) const;
  int RecordOfRow(int row) const;
  int RecordTotal() const { return rowCount_ - (insertRow_ >= 0 ? 1 : 0); }
  const dataset::TRecordValues* RowValues(int row) const;
  // Fills the block from its first position on; the rows read, -1 when the data set cannot.
  int ReadBlock(Block& block, int count) const;
  void KeepBlock(Block block) const;
  // Reads through the fields with the row's record in view.
  QVariant ReadAt(int row, const std::function<QVariant()>& read) const;
  QString TextAt(int row, dataset::TField& field, bool displayText) const;

  std::unique_ptr<Link> link_;
  std::vector<dataset::TField*> columns_;
  int rowCount_ = 0;
  int insertRow_ = -1;
  int currentRow_ = -1;
  int bufferCount_ = 20;
  bool sequenced_ = true;
  mutable std::list<Block> blocks_;  // most recently used first
  // Not sequenced: positions whose bookmarks are known (ends of the blocks
  // read, current records found), and the row setData moved to.
  mutable std::map<int, dataset::TBookmark> anchors_;
  dataset::TBookmark movedTo_;
  int movedToRow_ = -1;
  static constexpr size_t kMaxBlocks = 6;
  static constexpr int kMaxReadAhead = 1024;
};

}  // namespace platform::ui
