// UNION, INTERSECT and EXCEPT: each member query has filled its own answer
// table; its rows are merged into the first query's answer table in member
// order. Rows are equal when their visible columns are; the operations
// without ALL first reduce the answer table's equal rows to one.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_select_exec.h"

namespace korvex {

namespace {

// Folds the rows of the member queries into the first query's answer table, one member at a time.
// TDataQuery::MergeSetQueries drives a single TSetMerge, which for each member maps the current
// answer rows by key, rebuilds each member row in the answer's layout and then appends, marks or
// deletes answer rows as the operation asks. The map is valid for one member only, because each
// merge changes the table it describes. The row limit is applied last, after the final member.
constexpr uint8_t kNaturalOrder = 255;

class TSetMerge {
 public:
  explicit TSetMerge(TDataQuery& query) : q_(query), answer_(*query.ResultCursor) {
    for (const auto& column : q_.ResultFields)
      if (!column->HiddenAggregate) columns_.push_back(&answer_.GetPhysicalFieldDef(column->ResultFieldNumber));
    row_.assign(static_cast<size_t>(answer_.RecordSize()), 0);
  }

  void Merge(TDataQuery& member);
  void TrimToTop();

 private:
  struct TRow {
    std::vector<uint8_t> Bookmark;
    // Set when a member row has claimed this answer row in an INTERSECT; rows left unmarked are
    // deleted when the member has been read.
    bool Marked = false;
  };
  // Joins one null flag byte per column with the column's stored bytes. Bytes behind a NULL are
  // left out, so leftovers there cannot make two NULLs differ: a NULL followed by a four-byte
  // value gives 1 + 1 + 4 = 6 bytes.
  std::string Key(const uint8_t* record) const {
    std::string key;
    for (const TFieldDefinition* field : columns_) {
      const uint8_t* stored = record + field->Offset;
      key.push_back(static_cast<char>(stored[0] != 0));
      if (stored[0] != 0) key.append(reinterpret_cast<const char*>(stored + 1), field->PhysicalSize);
    }
    return key;
  }
  // The answer rows by key; with unique, equal rows beyond the first are
  // deleted.
  void Index(bool unique);
  void DeleteRow(const TRow& row);
  void BuildRow(TDataQuery& member, const uint8_t* source, uint8_t* row);

  TDataQuery& q_;
  TDataCursor& answer_;
  // Borrowed from the answer cursor, in visible column order; the cursor must outlive this object.
  std::vector<const TFieldDefinition*> columns_;
  std::vector<uint8_t> row_;
  std::unordered_map<std::string, std::vector<TRow>> rows_;
};

void TSetMerge::Index(bool unique) {
  rows_.clear();
  // Surplus rows are deleted after the scan, since DeleteRow moves the same cursor the scan is
  // reading with.
  std::vector<TRow> doomed;
  answer_.SetIndexNumber(kNaturalOrder);
  answer_.Resync();
  answer_.SetToBegin();
  const auto size = static_cast<size_t>(answer_.GetBookmarkSize());
  while (answer_.GetNextRecord(row_.data()) == TDataCursor::kResultOk) {
    if (TDataCursor::GetRecordStatus(row_.data()) != 0) continue;
    TRow row;
    row.Bookmark.resize(size);
    answer_.GetBookmark(row.Bookmark.data());
    auto& list = rows_[Key(row_.data())];
    if (unique && !list.empty())
      doomed.push_back(std::move(row));
    else
      list.push_back(std::move(row));
  }
  for (const TRow& row : doomed) DeleteRow(row);
}

// The bookmarks were taken in natural order, so that order is selected before going back to one. A
// row that cannot be reached or read again is skipped without an error.
void TSetMerge::DeleteRow(const TRow& row) {
  answer_.SetIndexNumber(kNaturalOrder);
  if (!answer_.SetToBookmark(row.Bookmark.data(), false, false)) return;
  std::vector<uint8_t> record(row_.size(), 0);
  if (answer_.GetCurRecord(record.data(), false) != TDataCursor::kResultOk) return;
  answer_.DeleteRecord(record.data(), false);
}

void TSetMerge::BuildRow(TDataQuery& member, const uint8_t* source, uint8_t* row) {
  answer_.InitRecord(row);
  TDataCursor& from = *member.ResultCursor;
  size_t i = 0;
  // Columns pair up by visible position, not by name; i counts just the visible ones.
  for (const auto& column : member.ResultFields) {
    if (column->HiddenAggregate) continue;
    if (i >= columns_.size()) break;
    const TFieldDefinition& sourceField = from.GetPhysicalFieldDef(column->ResultFieldNumber);
    TExpToken value;
    value.FieldNumber = column->ResultFieldNumber;
    value.DataType = sourceField.DataType;
    ReadAnswerFieldValue(&member, source, &value);
    // Set again so that the store sees the column's own type, whatever the read left in the token.
    value.DataType = sourceField.DataType;
    value.SubType = sourceField.SubType;
    value.Scale = sourceField.Scale;
    if (!StoreFieldValue(answer_, *columns_[i], row, value))
      q_.RaiseExecutionError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
    ++i;
  }
}

void TSetMerge::Merge(TDataQuery& member) {
  const uint8_t operation = member.SetOperation;
  const bool all = operation == soUnionAll || operation == soIntersectAll || operation == soExceptAll;
  // UNION ALL compares nothing and needs no map. The other ALL forms keep equal rows as separate
  // entries under one key.
  if (operation != soUnionAll) Index(!all);
  TDataCursor& from = *member.ResultCursor;
  std::vector<uint8_t> source(static_cast<size_t>(from.RecordSize()), 0);
  std::vector<uint8_t> row(row_.size(), 0);
  from.SetIndexNumber(kNaturalOrder);
  from.Resync();
  from.SetToBegin();
  while (from.GetNextRecord(source.data()) == TDataCursor::kResultOk) {
    if (TDataCursor::GetRecordStatus(source.data()) != 0) continue;
    BuildRow(member, source.data(), row.data());
    if (operation == soUnionAll) {
      answer_.AppendRecord(row.data());
      continue;
    }
    const std::string key = Key(row.data());
    auto found = rows_.find(key);
    switch (operation) {
      case soUnion:
        if (found == rows_.end()) {
          answer_.AppendRecord(row.data());
          rows_[key];  // later equal rows are dropped
        }
        break;
      case soIntersect:
      case soIntersectAll:
        if (found != rows_.end()) {
          // Each member row claims one answer row at most. With INTERSECT ALL, three equal answer
          // rows and two equal member rows leave two marked, and the third is deleted below.
          for (TRow& candidate : found->second)
            if (!candidate.Marked) {
              candidate.Marked = true;
              break;
            }
        }
        break;
      case soExcept:
      case soExceptAll:
        // The list can be empty while its key remains, once earlier member rows have used up the
        // equal answer rows.
        if (found != rows_.end() && !found->second.empty()) {
          DeleteRow(found->second.back());
          found->second.pop_back();
        }
        break;
      default:
        break;
    }
  }
  if (operation == soIntersect || operation == soIntersectAll) {
    for (auto& [key, list] : rows_)
      for (const TRow& candidate : list)
        if (!candidate.Marked) DeleteRow(candidate);
  }
  rows_.clear();
  answer_.Resync();
  answer_.SetIndexNumber(0);
}

void TSetMerge::TrimToTop() {
  if (q_.TopCount < 0) return;
  answer_.SetIndexNumber(0);
  answer_.Resync();
  // A negative TopCount means no limit. Ten rows with a TopCount of 3 give a surplus of 7, taken
  // off the end of index 0's order one by one.
  for (int32_t surplus = answer_.GetRecordCount() - q_.TopCount; surplus > 0; --surplus) {
    answer_.SetToEnd();
    if (answer_.GetPriorRecord(row_.data()) != TDataCursor::kResultOk) break;
    answer_.DeleteRecord(row_.data(), false);
  }
}

}  // namespace

void TDataQuery::MergeSetQueries() {
  if (SetQueries.empty() || !ResultCursor) return;
  TSetMerge merge(*this);
  // Members apply from left to right, each to the result so far: A UNION B EXCEPT C removes C's
  // rows from the union of A and B.
  for (auto& member : SetQueries) {
    if (!member->ResultCursor || !member->ResultCursor->IsOpen())
      RaiseExecutionError("Internal error: a query of the UNION, INTERSECT, or EXCEPT operation has no result set");
    merge.Merge(*member);
  }
  merge.TrimToTop();
}

}  // namespace korvex
