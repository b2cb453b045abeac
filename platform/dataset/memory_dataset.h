// TMemoryDataSet: a data set whose records live in memory, in insertion
// order. Lists the programs build at run time use it, and tests use it to
// drive data-aware code. Field definitions are set before opening; the
// records stay while the data set is closed and open again.
//
// Filtered with OnFilterRecord set, it shows only the records the handler
// accepts. Bookmarks identify records by a number of their own, valid as
// long as the record exists.
#pragma once

#include <vector>

#include "platform/dataset/dataset.h"

namespace platform::dataset {

class TMemoryDataSet : public TDataSet {
 public:
  TMemoryDataSet() = default;
  ~TMemoryDataSet() override;

  // Appends a record with the values in field order (shorter lists leave
  // the rest null) and posts it.
  void AppendRecord(const std::vector<TFieldValue>& values);
  // Makes the data set refuse changes (CanModify false).
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int recNo) override;
  TBookmark GetBookmark() const override;
  void GotoBookmark(const TBookmark& bookmark) override;
  bool BookmarkValid(const TBookmark& bookmark) const override;
  void SetFiltered(bool filtered) override;
  // The next (or first, last, prior) record OnFilterRecord accepts, filtered or not.
  bool FindRecord(bool restart, bool goForward) override;

  bool GetFieldData(const TField& field, TFieldValue& value) const override;
  void SetFieldData(TField& field, const TFieldValue& value) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override { current_ = -1; }
  void InternalLast() override { current_ = static_cast<int>(rows_.size()); }
  TGetResult GetRecord(TGetMode mode, bool doCheck) override;
  void InternalInitRecord(bool append) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetCanModify() const override { return !readOnly_; }
  int GetRecords(int first, int count, std::vector<TRecordValues>& rows) override;

 private:
  struct TRow {
    long long id = 0;
    std::vector<TFieldValue> values;
  };
  bool Accepted(int index);
  bool FilterAccepts(int index);
  // Makes the row at index current, with the scroll events around.
  void ScrollTo(int index);
  int IndexOf(long long id) const;
  const std::vector<TFieldValue>* ActiveValues() const;

  std::vector<TRow> rows_;
  long long nextId_ = 1;
  int current_ = -1;         // index of the current row; -1 before the first, size after the last
  bool onRecord_ = false;    // the buffer holds the row at current_
  bool append_ = false;
  std::vector<TFieldValue> buffer_;     // the record being shown or edited
  std::vector<TFieldValue> oldBuffer_;  // the record as it was before the edit
  const std::vector<TFieldValue>* filterRow_ = nullptr;  // the row OnFilterRecord looks at
  bool readOnly_ = false;
};

}  // namespace platform::dataset
