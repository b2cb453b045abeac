// TGridWindowProxy: a slice of a flat model's rows, `Size()` of them from
// `First()` on. A table view over many records lays out the slice around
// its screen instead of every record, so what it keeps per row does not
// grow with the record count. Moving the slice keeps the persistent
// indexes of the rows that stay in it; changes of the source's rows or
// layout reset it (its first row stays where it was, within the source).
#pragma once

#include <QAbstractItemModel>

namespace platform::ui::grid {

class TGridWindowProxy : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TGridWindowProxy(QAbstractItemModel& source, QObject* parent = nullptr);

  QAbstractItemModel& Source() const { return source_; }
  int First() const { return first_; }
  int Size() const { return size_; }
  int SourceRowCount() const { return source_.rowCount(); }
  // Moves the slice (the first row is kept within the source's rows).
  void SetWindow(int first, int size);
  // The slice's index of a source row and column: invalid outside it.
  QModelIndex FromSourceRow(int sourceRow, int column = 0) const;
  // The source row of an index of the slice, -1 for none.
  int SourceRowOf(const QModelIndex& index) const { return index.isValid() ? first_ + index.row() : -1; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override { return !parent.isValid() && rowCount() > 0; }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QModelIndex ToSource(const QModelIndex& index) const;
  int FirstWithin(int first) const;
  void BeginReset();
  void EndReset();

  QAbstractItemModel& source_;
  int first_ = 0;
  int size_ = 0;
  bool resetting_ = false;
};

}  // namespace platform::ui::grid
