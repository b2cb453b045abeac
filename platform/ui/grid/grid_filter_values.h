// TFilterValueList: a column's distinct values for its value list (the
// header's drop-down) and its custom filter, read a slice of rows at a time
// so that a large column never blocks the event loop, and searched instead
// of listed whole.
//
// Reading keeps one small entry per distinct value: the first source row
// that holds it, its number (numeric columns) and the folded text it shows
// (case and accents ignored). Values and display texts are read from the
// model again only for the entries a caller asks for, so a list shown at
// most `limit` entries at a time costs that many reads, whatever the
// column's size. Blank values are left out; a column is numeric while
// every value read has a number (dates and times included), and the values
// are then in numeric order, else in the order of their folded texts.
//
// The list holds no reference into the grid's data controller: it reads the
// source model directly and frees everything with itself. The source model
// must keep its rows while the list is read (owners close their lists when
// the model resets or its rows change). Main thread only.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class QAbstractItemModel;

namespace platform::ui::grid {

class TFilterValueList {
 public:
  using TValue = std::pair<QVariant, QString>;  // stored value, display text

  // Over a source model's column; nothing is read yet.
  TFilterValueList(QAbstractItemModel& model, int column);
  // Over a list given whole (an owner's values in grid mode): complete.
  explicit TFilterValueList(std::vector<TValue> values);
  TFilterValueList(const TFilterValueList&) = delete;
  TFilterValueList& operator=(const TFilterValueList&) = delete;

  // Reads up to `rows` more rows; true once every row is read and the
  // values are in order.
  bool ReadMore(int rows);
  void ReadAll() { ReadMore(RowCount()); }
  bool Complete() const { return complete_; }
  int RowsRead() const { return next_; }
  int RowCount() const { return rows_; }
  // Distinct values found so far.
  int Count() const { return static_cast<int>(entries_.size()); }

  // The values, in order, whose display text contains `search` (case and
  // accents ignored; empty: every value); at most `limit` of them, and
  // `total` (when given) gets how many match. Before the list is complete
  // only the values read so far, in the order they were met.
  std::vector<TValue> Find(const QString& search, int limit, int* total = nullptr) const;
  // Every value (the filter builder's list).
  std::vector<TValue> All() const { return Find({}, Count()); }
  // The value whose display text is `text`, case and accents ignored.
  bool Lookup(const QString& text, QVariant& value, QString& display) const;
  // A value of the column that tells its type; invalid before one is read.
  const QVariant& Sample() const { return sample_; }

 private:
  struct TEntry {
    int Row = -1;       // first source row with the value (-1: given whole)
    double Number = 0;  // numeric columns
    QString Key;        // folded display text
  };
  TValue ValueOf(size_t entry) const;
  void Finish();

  QPointer<QAbstractItemModel> model_;
  int column_ = -1;
  int rows_ = 0;
  int next_ = 0;
  bool complete_ = false;
  bool numeric_ = true;
  QVariant sample_;
  std::vector<TEntry> entries_;
  std::vector<TValue> given_;          // the values of a list given whole
  QHash<double, int> byNumber_;        // numeric: number -> entry
  QHash<QString, int> byKey_;          // folded display text -> entry
};

}  // namespace platform::ui::grid
