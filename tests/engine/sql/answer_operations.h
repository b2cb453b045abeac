// The operations a caller reaches on a query's result cursor, each as a call
// that gives what it returned as text, and the state a result is observed
// by: for tests that run them on two answers which must behave alike.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_stream.h"
#include "engine/maintenance/table_transfer.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_table.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/flush_flags.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"

namespace korvex::answer_test {

// Writes two lowercase digits per byte, high half first, so a byte of 0x1f gives "1f" and 3 bytes
// give 6 characters. A size of 0 gives an empty text without touching the pointer.
inline std::string Hex(const uint8_t* bytes, size_t size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The visible fields of a record and its RecordID, as text.
inline std::string RowText(const TDataCursor& cursor, const uint8_t* record) {
  // The RecordID is read from the record itself, so two rows with equal field values still give
  // different texts when their IDs differ. A record with ID 7, an integer 10 and a null field
  // reads "#7|10|NULL".
  std::string text = "#" + std::to_string(TDataCursor::GetRecordID(record));
  // One scratch buffer serves all the fields of the row. GetFieldData is not told its size, so a
  // field's value has to fit in these 4096 bytes.
  std::vector<uint8_t> value(4096);
  for (int n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor.GetFieldDef(n);
    // BLOB contents do not show up in a row's text, so a difference there goes unseen by callers
    // that compare rows. The BLOB entry in Operations() reads the bytes separately.
    if (cursor.CursorField(n).Hidden || field.DataType == dtBlob) continue;
    bool isNull = false;
    // Cleared for each field, because a short string would otherwise run on into what a longer one
    // before it left behind. It also gives the hex form fixed bytes wherever the call writes fewer
    // than PhysicalSize.
    std::fill(value.begin(), value.end(), 0);
    cursor.GetFieldData(n, record, isNull, value.data());
    text += "|";
    // Null is tested first, as the buffer then holds no value worth reading. A null integer gives
    // "NULL" where a stored zero gives "0", and an empty string gives nothing after the bar.
    if (isNull)
      text += "NULL";
    else if (field.DataType == dtInteger)
      text += std::to_string(LoadI32(value.data()));
    else if (field.DataType == dtString)
      text += reinterpret_cast<const char*>(value.data());
    else
      text += Hex(value.data(), field.PhysicalSize);
  }
  return text;
}

// What an operation raised, else what the call gave.
inline std::string Guarded(const std::function<std::string()>& call) {
  // Errors become text so that two answers failing alike compare as equal. An engine error is
  // reduced to its code, leaving its message out of the comparison, while other standard
  // exceptions keep their message. Something thrown that is not a std::exception passes through.
  try {
    return call();
  } catch (const EKORVEXEngineError& error) {
    return "E" + std::to_string(error.ErrorCode());
  } catch (const std::exception& error) {
    return std::string("X:") + error.what();
  }
}

// One answer's rows as the stored answer gives them, and what operations
// need from it (taken from a separate stored execution).
struct TReference {
  // Records and Rows run in parallel: entry i of Rows is the text of the raw bytes in entry i of
  // Records. StoredReference appends to both in the same step, and Count relies on it.
  std::vector<std::vector<uint8_t>> Records;
  std::vector<std::string> Rows;
  int32_t Count() const { return static_cast<int32_t>(Rows.size()); }
  // Row 2 when there is one, else the first, else an empty record.
  const uint8_t* Sample() const {
    // The pointer is borrowed from this struct and holds only as long as Records and Empty are
    // left unchanged.
    if (Records.size() > 1) return Records[1].data();
    if (!Records.empty()) return Records[0].data();
    return Empty.data();
  }
  // StoredReference sizes this to one zeroed record. Operations that copy RecordSize bytes from
  // Sample depend on that size when the query gave no rows.
  std::vector<uint8_t> Empty;
};

// The rows of a query (with its row limit) as an execution of its own,
// stored at once, gives them.
inline TReference StoredReference(TDataDirectory& directory, const std::string& name, const std::string& sql,
                                  int32_t maxRows) {
  TReference ref;
  TQueryStatement statement(directory);
  statement.Prepare(sql);
  // The limit is set between Prepare and Execute so that this execution already runs under it.
  statement.SetMaxRowCount(maxRows);
  TDataCursor* cursor = nullptr;
  statement.Execute(cursor);
  EXPECT_NE(cursor, nullptr);
  // EXPECT_NE records a failure but lets the function go on, so the null cursor has to be turned
  // away here. The caller then gets a reference with no rows and an Empty of no bytes.
  if (cursor == nullptr) return ref;
  EXPECT_TRUE(cursor->Modes().Answer && cursor->Modes().Temporary) << name << ": not a canned answer";
  // Storing comes before the first read, so the rows below come from the stored answer and not
  // from one still pending. That makes them the yardstick for the other way of reading.
  cursor->StorePendingAnswer();
  // Filled before the loop, so Sample has a full-size record to give even when the first read
  // finds nothing.
  ref.Empty.assign(static_cast<size_t>(cursor->RecordSize()), 0);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()), 0);
  cursor->SetToBegin();
  // A result of 0 means a row was read, and anything else ends the loop.
  while (cursor->GetNextRecord(record.data()) == 0) {
    // push_back copies the bytes, which is why the same buffer can take the next row.
    ref.Records.push_back(record);
    ref.Rows.push_back(RowText(*cursor, record.data()));
  }
  return ref;
}

// How far the reader walked before the operation: K rows forward (-1 all of
// them, -2 one past the end), after GetRecordCount and SetToBegin unless
// Straight (GetNextRecord right after execution; K 0: nothing at all).
struct TWalk {
  // Walk turns the negative values into counts from the reference: with 5 rows, -1 makes 5 reads
  // and -2 makes 6, the last of them past the end.
  int K;
  bool Straight;
};

// Declared ahead because TOperation's call takes the case by reference, for which the incomplete
// type is enough.
struct TCase;

// One operation of the table: its call gives what it returned.
struct TOperation {
  // Operation() looks an entry up by this text and returns the first match, so a repeated name
  // would hide the later entry.
  const char* Name;
  // May leave the answer pending: it reads no row, is a forward reader's
  // operation the pending answer serves, or executes again.
  bool MayServe;
  // The call works on the case it is given and may change it: it overwrites Record and can replace
  // Cursor. The entries catch no errors themselves, so a caller who wants an error as text runs
  // them through Guarded.
  std::function<std::string(TCase&)> Call;
};


// One run: a statement executed, its answer, and what the operations need.
struct TCase {
  // Held by reference, as is Ref, so both must outlive the case.
  TDataDirectory& Directory;
  std::string Folder;        // where files are written
  std::string SaveDatabase;  // where SaveResult saves
  // Keys and sample rows come from here and not from the cursor under test. Fetching them from
  // that cursor would move it, or read rows from its answer, before the operation had run.
  const TReference& Ref;
  std::unique_ptr<TQueryStatement> Statement;
  // Set by executing Statement, and set anew by the "Execute again" entry. The struct does not
  // delete it.
  TDataCursor* Cursor = nullptr;
  // The one buffer that single-row reads fill. R() resizes and clears it, so its text has to be
  // taken before the next call of R().
  std::vector<uint8_t> Record;

  // Dereferences without a check, so the statement must have been executed and have given a
  // cursor.
  TDataCursor& C() { return *Cursor; }
  // Gives a zeroed buffer of the current record size for the next read. Clearing it keeps a read
  // that writes nothing from showing the previous row. The assignment may move the storage, so
  // pointers from an earlier call are not to be kept.
  uint8_t* R() {
    Record.assign(static_cast<size_t>(Cursor->RecordSize()), 0);
    return Record.data();
  }
  // The sample row's key in the active index, and as its bookmark.
  std::vector<uint8_t> SampleKey() {
    // The length has a floor of 4 and 8 bytes on top: a KeyLength of 0 gives a buffer of 12, and a
    // KeyLength of 20 gives 28.
    std::vector<uint8_t> key(static_cast<size_t>(std::max<int32_t>(C().KeyDescriptor().KeyLength, 4)) + 8, 0);
    // The key follows whichever index is active at this moment, so it has to be built when needed
    // and not kept across a change of index. The reference record must have the same layout as
    // this cursor's records.
    C().BuildKey(Ref.Sample(), key.data());
    return key;
  }
  // Field numbers start at 1, which leaves 0 free to say that the result has no such field.
  int NotesField() const {
    for (int n = 1; n <= Cursor->FieldCount(); ++n)
      if (Cursor->GetFieldDef(n).Name == "Notes") return n;
    return 0;
  }
};


// The leading "r" keeps a returned code apart from an error raised, which Guarded marks with "E",
// and from a plain number.
inline std::string Code(uint16_t code) { return "r" + std::to_string(code); }
inline std::string Flag(bool value) { return value ? "T" : "F"; }
inline std::string Int(int64_t value) { return std::to_string(value); }

// The result of a read into the case's record and the row it gave.
inline std::string ReadResult(TCase& t, uint16_t code) {
  // Reads t.Record directly, because R() would wipe the row just read. Callers pass the read as
  // the second argument, so it has finished and filled the buffer before this line runs. The row
  // is shown only for code 0.
  return Code(code) + (code == 0 ? " " + RowText(t.C(), t.Record.data()) : std::string());
}

// The false asks for the row without a lock; the entries that edit or cancel pass true.
inline std::string CurrentRow(TCase& t) { return ReadResult(t, t.C().GetCurRecord(t.R(), false)); }

// A block read of up to three slots: result, count, rows and bookmarks.
inline std::string Block(TCase& t, const std::function<uint16_t(int32_t&, uint8_t*, uint8_t*)>& read) {
  TDataCursor& c = t.C();
  const size_t recordSize = static_cast<size_t>(c.RecordSize());
  const size_t bookmarkSize = static_cast<size_t>(c.GetBookmarkSize());
  std::vector<uint8_t> records(3 * recordSize, 0);
  std::vector<uint8_t> bookmarks(3 * bookmarkSize, 0);
  // Goes in as the number of slots on offer and is reported as the read left it, so a block cut
  // short by the end of the rows shows in "n=".
  int32_t count = 3;
  const uint16_t code = read(count, records.data(), bookmarks.data());
  std::string text = Code(code) + " n=" + Int(count);
  // The second bound keeps the loop inside the three slots whatever count comes back, while the
  // text still shows the count as returned.
  for (int32_t i = 0; i < count && i < 3; ++i) {
    const uint8_t* record = records.data() + static_cast<size_t>(i) * recordSize;
    // Slots lie back to back, so with 64-byte records the third starts at byte 128. The status
    // stored in each record is shown too, which sets apart rows that have equal fields but a
    // different state.
    text += " [" + Int(TDataCursor::GetRecordStatus(record)) + " " + RowText(c, record) + " " +
            Hex(bookmarks.data() + static_cast<size_t>(i) * bookmarkSize, bookmarkSize) + "]";
  }
  return text;
}

inline std::vector<uint8_t> Bookmark(TDataCursor& c) {
  std::vector<uint8_t> bookmark(static_cast<size_t>(c.GetBookmarkSize()), 0);
  c.GetBookmark(bookmark.data());
  return bookmark;
}

inline std::string FileText(const std::string& path) {
  // Opened as binary so that line ends arrive as they were written. A file that cannot be opened
  // gives an empty text, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every operation a caller reaches on a result cursor.
inline const std::vector<TOperation>& Operations() {
  // Built on the first call and kept for the rest of the program, so references to its entries
  // stay good. The lambdas capture nothing, so no state passes from one case to the next through
  // the table. Entries with nothing to return give an empty text, and their effect shows only when
  // Observe runs afterwards.
  static const std::vector<TOperation> kOperations = {
      // ---- positioning and reading
      {"SetToBegin", true, [](TCase& t) { t.C().SetToBegin(); return std::string(); }},
      {"GetNextRecord", true, [](TCase& t) { return ReadResult(t, t.C().GetNextRecord(t.R())); }},
      {"GetNextRecord x2", true,
       [](TCase& t) {
         // The first read is put into text in a statement of its own. Both reads use the same
         // buffer, and the operands of + have no fixed order.
         std::string first = ReadResult(t, t.C().GetNextRecord(t.R()));
         return first + " / " + ReadResult(t, t.C().GetNextRecord(t.R()));
       }},
      {"GetRecordCount", true, [](TCase& t) { return Int(t.C().GetRecordCount()); }},
      {"SetToEnd", false, [](TCase& t) { t.C().SetToEnd(); return std::string(); }},
      {"SetToRecNo(2)", false, [](TCase& t) { return Flag(t.C().SetToRecNo(2)); }},
      {"SetToRecNo(last)", false, [](TCase& t) { return Flag(t.C().SetToRecNo(t.Ref.Count())); }},
      {"SetToRecNo(past)", false, [](TCase& t) { return Flag(t.C().SetToRecNo(t.Ref.Count() + 5)); }},
      {"GetPriorRecord", false, [](TCase& t) { return ReadResult(t, t.C().GetPriorRecord(t.R())); }},
      {"GetCurRecord", false, [](TCase& t) { return CurrentRow(t); }},
      {"GetCurRecord(lock)+CancelRecord", false,
       [](TCase& t) {
         // The text is made before CancelRecord, so it shows the row as the locking read gave it.
         const std::string text = ReadResult(t, t.C().GetCurRecord(t.R(), true));
         t.C().CancelRecord();
         return text;
       }},
      {"CloneCurRecord", false, [](TCase& t) { return ReadResult(t, t.C().CloneCurRecord(t.R())); }},
      {"MoveBy(2)", false, [](TCase& t) { t.C().MoveBy(2); return std::string(); }},
      {"MoveBy(-1)", false, [](TCase& t) { t.C().MoveBy(-1); return std::string(); }},
      {"MoveBy(1000)", false, [](TCase& t) { t.C().MoveBy(1000); return std::string(); }},
      {"GotoFirst", false, [](TCase& t) { t.C().GotoFirst(); return std::string(); }},
      {"GotoLast", false, [](TCase& t) { t.C().GotoLast(); return std::string(); }},
      {"GotoRecordNumber(2)", false, [](TCase& t) { t.C().GotoRecordNumber(2); return std::string(); }},
      {"GotoPhysicalRecord(2)", false, [](TCase& t) { t.C().GotoPhysicalRecord(2); return std::string(); }},
      {"ClearPosition", false, [](TCase& t) { t.C().ClearPosition(); return std::string(); }},
      {"Reposition", false, [](TCase& t) { t.C().Reposition(); return std::string(); }},
      {"RepositionByKey", false, [](TCase& t) { t.C().RepositionByKey(); return std::string(); }},
      {"RepositionPhysical", false, [](TCase& t) { t.C().RepositionPhysical(); return std::string(); }},
      {"Refresh", false, [](TCase& t) { t.C().Refresh(); return std::string(); }},
      {"ReadCurrentRecord", false, [](TCase& t) { t.C().ReadCurrentRecord(0); return std::string(); }},
      {"ReadPhysicalRecord(1)", false, [](TCase& t) { t.C().ReadPhysicalRecord(1); return std::string(); }},
      {"SkipUnacceptedRecords", false, [](TCase& t) { t.C().SkipUnacceptedRecords(1); return std::string(); }},
      {"Bof/Eof", false, [](TCase& t) { return Flag(t.C().Bof()) + Flag(t.C().Eof()); }},
      {"SetEof(true)", false, [](TCase& t) { t.C().SetEof(true); return std::string(); }},
      {"SetBof(true)", false, [](TCase& t) { t.C().SetBof(true); return std::string(); }},
      {"GetRecordNumber", false, [](TCase& t) { return Int(t.C().GetRecordNumber()); }},
      {"GetPhysicalRecordNumber", false, [](TCase& t) { return Int(t.C().GetPhysicalRecordNumber()); }},
      {"KeyListIndex", false, [](TCase& t) { return Int(t.C().KeyListIndex()); }},
      {"CountReadAhead", false, [](TCase& t) { return Int(t.C().CountReadAhead(8, 1)); }},
      {"UnitsAhead", false, [](TCase& t) { return Int(t.C().UnitsAhead(1)); }},
      {"GetCurrentRecordBuffer", false,
       [](TCase& t) { return RowText(t.C(), t.C().GetCurrentRecordBuffer()); }},
      // ---- bookmarks
      {"GetBookmark", false, [](TCase& t) { const auto b = Bookmark(t.C()); return Hex(b.data(), b.size()); }},
      {"CompareBookmarks", false,
       [](TCase& t) {
         const std::vector<uint8_t> sample = t.SampleKey();
         const std::vector<uint8_t> current = Bookmark(t.C());
         return Int(t.C().CompareBookmarks(sample.data(), current.data()));
       }},
      {"SetToBookmark(sample)", false,
       [](TCase& t) {
         // Kept in a local so the key bytes last for the whole call.
         const std::vector<uint8_t> sample = t.SampleKey();
         return Flag(t.C().SetToBookmark(sample.data(), false, false));
       }},
      {"SetToBookmark(sample, keepFlags)", false,
       [](TCase& t) {
         const std::vector<uint8_t> sample = t.SampleKey();
         return Flag(t.C().SetToBookmark(sample.data(), true, true));
       }},
      {"SyncToBookmark(sample)", false,
       [](TCase& t) {
         const std::vector<uint8_t> sample = t.SampleKey();
         t.C().SetInStep(false);
         t.C().SyncToBookmark(sample.data(), false, false);
         return std::string();
       }},
      {"SetToCursor(itself)", false, [](TCase& t) { t.C().SetToCursor(t.C()); return std::string(); }},
      // ---- indexes, keys, search
      {"SetIndexNumber(natural)", false,
       [](TCase& t) { t.C().SetIndexNumber(TDataCursor::kNaturalOrder); return std::string(); }},
      {"SetIndexNumber(0)", false, [](TCase& t) { t.C().SetIndexNumber(0); return std::string(); }},
      {"SetIndexName(\"\")", false, [](TCase& t) { t.C().SetIndexName(""); return std::string(); }},
      {"GetCurrentKey", false,
       [](TCase& t) {
         // The full zeroed buffer goes into the text, found or not, so bytes the call leaves alone
         // read as 00. With a KeyLength of 4 that is 12 bytes, or 24 digits.
         std::vector<uint8_t> key(static_cast<size_t>(t.C().KeyDescriptor().KeyLength) + 8, 0);
         const bool found = t.C().GetCurrentKey(key.data());
         return Flag(found) + Hex(key.data(), key.size());
       }},
      {"SearchKey(sample, nearest)", false,
       [](TCase& t) {
         const std::vector<uint8_t> key = t.SampleKey();
         return Flag(t.C().SearchKey(key.data(), true, false));
       }},
      {"SeekKey(sample)", false,
       [](TCase& t) {
         const std::vector<uint8_t> key = t.SampleKey();
         return Flag(t.C().SeekKey(key.data()));
       }},
      {"KeyExists(sample)", false,
       [](TCase& t) {
         const std::vector<uint8_t> key = t.SampleKey();
         return Flag(t.C().KeyExists(key.data()));
       }},
      {"Find(sample)", false,
       [](TCase& t) {
         TDataCursor::TFindOptions options;
         // A whole record is handed over here, where SearchKey and SeekKey above take a key built
         // by SampleKey.
         options.KeyOrRecord = t.Ref.Sample();
         options.OutRecord = t.R();
         const bool found = t.C().Find(options);
         return Flag(found) + (found ? " " + RowText(t.C(), t.Record.data()) : std::string());
       }},
      {"Find(sample, nearest)", false,
       [](TCase& t) {
         TDataCursor::TFindOptions options;
         options.KeyOrRecord = t.Ref.Sample();
         // No OutRecord is given, so this entry returns the flag alone and Observe has to show
         // which row the cursor landed on.
         options.Nearest = true;
         return Flag(t.C().Find(options));
       }},
      {"Locate(field 1 of sample)", false,
       [](TCase& t) {
         TDataCursor::TLocateOptions options;
         options.FieldCount = 1;
         // The array counts from 0 but the field numbers in it count from 1, so slot 0 holding 1
         // picks the first field.
         options.FieldNumbers[0] = 1;
         options.Record = t.Ref.Sample();
         options.OutRecord = t.R();
         const bool found = t.C().Locate(options);
         return Flag(found) + (found ? " " + RowText(t.C(), t.Record.data()) : std::string());
       }},
      {"FindKeyPartial(sample)", false,
       [](TCase& t) {
         // Where this leaves the cursor is not in the text returned; it shows in the position that
         // Observe reads.
         t.C().FindKeyPartial(t.Ref.Sample(), 1);
         return std::string();
       }},
      {"FindKeyRecord(sample)", false,
       [](TCase& t) {
         const bool found = t.C().FindKeyRecord(t.Ref.Sample(), t.R());
         return Flag(found) + (found ? " " + RowText(t.C(), t.Record.data()) : std::string());
       }},
      {"ActiveIndex/KeyLength/BookmarkSize/IndexCount", true,
       [](TCase& t) {
         return Int(t.C().ActiveIndex()) + " " + Int(t.C().KeyDescriptor().KeyLength) + " " +
                Int(t.C().GetBookmarkSize()) + " " + Int(t.C().GetIndexCount());
       }},
      {"FieldCount/RecordSize/fields", true,
       [](TCase& t) {
         std::string text = Int(t.C().FieldCount()) + " " + Int(t.C().RecordSize());
         for (int n = 1; n <= t.C().FieldCount(); ++n) text += " " + t.C().GetFieldDef(n).Name;
         return text;
       }},
      {"ClearBookmark", true,
       [](TCase& t) {
         // Filled with 7 and not 0, so that bytes the call leaves untouched show as 07 and cannot
         // be taken for cleared ones.
         std::vector<uint8_t> bookmark(static_cast<size_t>(t.C().GetBookmarkSize()), 7);
         t.C().ClearBookmark(bookmark.data());
         return Hex(bookmark.data(), bookmark.size());
       }},
      // ---- ranges and filters
      {"SetRange(sample)", false,
       [](TCase& t) {
         TDataCursor::TRangeBounds bounds;
         // Start and End name the same record with a field count of 1, so both ends of the range
         // carry the sample's first value.
         bounds.Start = t.Ref.Sample();
         bounds.StartFieldCount = 1;
         bounds.End = t.Ref.Sample();
         bounds.EndFieldCount = 1;
         t.C().SetRange(bounds);
         return Flag(t.C().RangeActive()) + " " + Int(t.C().RangeStartOrdinal()) + " " +
                Int(t.C().RangeEndOrdinal());
       }},
      {"SetRange+ResetRange", false,
       [](TCase& t) {
         TDataCursor::TRangeBounds bounds;
         bounds.Start = t.Ref.Sample();
         bounds.StartFieldCount = 1;
         // The range is set and lifted again, so the flag returned tells whether anything of it
         // stayed active.
         t.C().SetRange(bounds);
         t.C().ResetRange();
         return Flag(t.C().RangeActive());
       }},
      {"AddFilter+ActivateFilter", false,
       [](TCase& t) {
         TFilter* filter = t.C().AddFilter({.Text = "Id > 9", .Callback = nullptr});
         t.C().ActivateFilter(filter);
         return Flag(t.C().FilterActive()) + " " + Int(t.C().VisibleCount());
       }},
      {"AddFilter (inactive)", false,
       [](TCase& t) {
         // The filter is added but not switched on; the number returned counts the cursor's
         // filters, not its rows.
         t.C().AddFilter({.Text = "Id > 9", .Callback = nullptr});
         return Int(static_cast<int64_t>(t.C().Filters().Count()));
       }},
      {"filter activated, refreshed, deactivated, dropped", false,
       [](TCase& t) {
         TFilter* filter = t.C().AddFilter({.Text = "Id < 12", .Callback = nullptr});
         t.C().ActivateFilter(filter);
         t.C().RefreshFilter(filter);
         t.C().DeactivateFilter(filter);
         // Dropped last, because the three calls before it still use the pointer that AddFilter
         // gave.
         t.C().DropFilter(filter);
         return Flag(t.C().FilterActive());
       }},
      {"FilterActive/VisibleCount", false,
       [](TCase& t) { return Flag(t.C().FilterActive()) + " " + Int(t.C().VisibleCount()); }},
      {"RebuildFilterState", false, [](TCase& t) { t.C().RebuildFilterState(); return std::string(); }},
      // ---- record blocks
      {"ReadFirstRecordBlock", false,
       [](TCase& t) {
         // Capturing by reference is sound because Block runs the lambda before it returns.
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) { return t.C().ReadFirstRecordBlock(n, r, b); });
       }},
      {"ReadNextRecordBlock", false,
       [](TCase& t) {
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) { return t.C().ReadNextRecordBlock(n, r, b); });
       }},
      {"ReadPriorRecordBlock", false,
       [](TCase& t) {
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) { return t.C().ReadPriorRecordBlock(n, r, b); });
       }},
      {"ReadLastRecordBlock", false,
       [](TCase& t) {
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) { return t.C().ReadLastRecordBlock(n, r, b); });
       }},
      {"ReadAbsoluteRecordBlock(2)", false,
       [](TCase& t) {
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) {
           return t.C().ReadAbsoluteRecordBlock(2, n, r, b);
         });
       }},
      {"ReadBookmarkRecordBlock(sample, 1, restore)", false,
       [](TCase& t) {
         // Built outside the lambda so that the key outlives the read that points into it.
         const std::vector<uint8_t> sample = t.SampleKey();
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) {
           return t.C().ReadBookmarkRecordBlock(1, sample.data(), true, n, r, b);
         });
       }},
      {"RefreshRecordBlock", false,
       [](TCase& t) {
         return Block(t, [&](int32_t& n, uint8_t* r, uint8_t* b) {
           // The first read fills the slots and sets n, which the refresh then works from. The
           // code returned is that of the read, while the rows in the text are as the refresh left
           // them.
           const uint16_t code = t.C().ReadFirstRecordBlock(n, r, b);
           t.C().RefreshRecordBlock(n, r, b);
           return code;
         });
       }},
      {"AddRecordBlock", false,
       [](TCase& t) {
         std::vector<uint8_t> values(t.C().BlockValuesSize(), 0);
         std::vector<uint8_t> bookmark(static_cast<size_t>(t.C().GetBookmarkSize()), 0);
         int32_t count = 0;
         t.C().AddRecordBlock(count, values.data(), {}, t.R(), bookmark.data());
         return Int(count) + " " + Hex(bookmark.data(), bookmark.size());
       }},
      {"UpdateRecordBlock(sample)", false,
       [](TCase& t) {
         std::vector<uint8_t> values(t.C().BlockValuesSize(), 0);
         std::vector<uint8_t> bookmark = t.SampleKey();
         // A copy, because the call takes a record it may write to and the reference is shared and
         // constant. Taking RecordSize bytes works for an empty result as well, since Sample then
         // gives the zeroed record.
         std::vector<uint8_t> record(t.Ref.Sample(), t.Ref.Sample() + t.C().RecordSize());
         int32_t count = 0;
         t.C().UpdateRecordBlock(count, values.data(), {}, record.data(), bookmark.data());
         return Int(count);
       }},
      {"DeleteRecordBlock(sample)", false,
       [](TCase& t) {
         std::vector<uint8_t> bookmark = t.SampleKey();
         std::vector<uint8_t> record(t.Ref.Sample(), t.Ref.Sample() + t.C().RecordSize());
         int32_t deleted = 0;
         t.C().DeleteRecordBlock(1, deleted, record.data(), bookmark.data());
         // The status is read from the copy after the call, so it shows what the deletion wrote
         // into the record.
         return Int(deleted) + " " + Int(TDataCursor::GetRecordStatus(record.data()));
       }},
      // ---- editing
      {"AppendRecord(copy of sample)", false,
       [](TCase& t) {
         std::vector<uint8_t> record(t.Ref.Sample(), t.Ref.Sample() + t.C().RecordSize());
         t.C().AppendRecord(record.data());
         // Shows the copy as the call left it, with whatever RecordID it then holds, and not the
         // sample it was made from.
         return RowText(t.C(), record.data());
       }},
      {"GetCurRecord(lock)+ModifyRecord", false,
       [](TCase& t) {
         const uint16_t code = t.C().GetCurRecord(t.R(), true);
         // Leaves when there is no current row, so ModifyRecord is not handed a buffer that no
         // read has filled.
         if (code != 0) return Code(code);
         const int32_t id = 999;
         // Passes the address of a 32-bit integer, so the first field of the query has to be an
         // integer.
         t.C().SetFieldData(1, t.Record.data(), false, false, &id);
         t.C().ModifyRecord(t.Record.data());
         return RowText(t.C(), t.Record.data());
       }},
      {"DeleteRecord(current)", false,
       [](TCase& t) {
         const uint16_t code = t.C().GetCurRecord(t.R(), false);
         if (code != 0) return Code(code);
         t.C().DeleteRecord(t.Record.data(), true);
         return std::string("deleted");
       }},
      {"LockRecordNumber+UnlockRecord", false,
       [](TCase& t) {
         // The number is taken once, so that the lock and the unlock name the same record even if
         // the cursor moves between them.
         const int32_t n = t.C().GetPhysicalRecordNumber();
         t.C().LockRecordNumber(n);
         t.C().UnlockRecord(n);
         return Int(n);
       }},
      // ---- BLOBs
      {"OpenBlob/GetBlobSize/GetBlob/FreeBlob(current)", false,
       [](TCase& t) {
         // The read comes before the check for the field, so the cursor is used in the same way
         // whether or not the result has one.
         const uint16_t code = t.C().GetCurRecord(t.R(), false);
         const int field = t.NotesField();
         if (field == 0) return std::string("no memo");
         if (code != 0) return Code(code);
         t.C().OpenBlob(field, t.Record.data(), kBlobRead);
         const int32_t size = t.C().GetBlobSize(field, t.Record.data());
         // The extra byte keeps the buffer from being empty for a BLOB of size 0.
         std::vector<char> bytes(static_cast<size_t>(size) + 1, 0);
         t.C().GetBlob(field, t.Record.data(), 0, bytes.data(), size);
         t.C().FreeBlob(field, t.Record.data());
         // The text is built with an explicit size, so zero bytes inside the BLOB are kept. The
         // open count is taken after FreeBlob and would show a BLOB left open: a 5-byte "hello"
         // with none open reads "5 hello 0".
         return Int(size) + " " + std::string(bytes.data(), static_cast<size_t>(size)) + " " +
                Int(t.C().OpenBlobCount());
       }},
      // ---- locks, change detection, flushing
      {"LockTable+UnlockTable", false,
       [](TCase& t) {
         t.C().LockTable();
         t.C().UnlockTable();
         return std::string();
       }},
      {"ReadLockAndSync+ReadUnlockTable", false,
       [](TCase& t) {
         t.C().ReadLockAndSync();
         t.C().ReadUnlockTable();
         return std::string();
       }},
      {"WriteLockTable+WriteUnlockTable", false,
       [](TCase& t) {
         t.C().WriteLockTable();
         t.C().WriteUnlockTable();
         return std::string();
       }},
      {"Resync", false, [](TCase& t) { t.C().Resync(); return std::string(); }},
      {"ResyncIfChanged", false, [](TCase& t) { t.C().ResyncIfChanged(); return std::string(); }},
      {"SyncBeforeRead", false, [](TCase& t) { t.C().SyncBeforeRead(); return std::string(); }},
      {"CheckForChanges/FilesChanged", false,
       [](TCase& t) { return Flag(t.C().CheckForChanges()) + Flag(t.C().FilesChanged()); }},
      {"LockSemaphore+UnlockSemaphore", true,
       [](TCase& t) { return Flag(t.C().LockSemaphore(3)) + Flag(t.C().UnlockSemaphore(3)); }},
      {"FlushBuffers", false,
       [](TCase& t) { t.C().FlushBuffers(TFlushFlags(TFlush::Force)); return std::string(); }},
      {"FlushOSBuffers", false, [](TCase& t) { t.C().FlushOSBuffers(); return std::string(); }},
      {"DiscardBuffers", false, [](TCase& t) { t.C().DiscardBuffers({}); return std::string(); }},
      {"Locks()", false, [](TCase& t) { return Flag(t.C().Locks().FilesChanged()); }},
      // ---- header counts and the table
      {"GetTotalRecordCount", false, [](TCase& t) { return Int(t.C().GetTotalRecordCount()); }},
      {"GetPhysicalRecordCount", false, [](TCase& t) { return Int(t.C().GetPhysicalRecordCount()); }},
      {"TableSize", false, [](TCase& t) { return Int(t.C().TableSize()); }},
      {"GetDataHeader", false,
       [](TCase& t) {
         TDataHeader header;
         std::string password;
         t.C().GetDataHeader(header, password);
         // The password that came back with the header is left out of the text.
         return Int(header.RecordCount()) + " " + Int(header.NextRecord()) + " " + Int(header.LastRecordID()) + " " +
                Int(header.FirstFreeRecord());
       }},
      {"GetIndexHeader/LastPage/LastBlock", false,
       [](TCase& t) {
         TIndexHeader header;
         t.C().GetIndexHeader(header);
         return Int(header.NextPage()) + " " + Int(header.FirstFreePage()) + " " + Int(t.C().GetLastPageNumber()) +
                " " + Int(t.C().GetLastBlockNumber());
       }},
      {"GetFreeRecord/ReadRecord(1)", false,
       [](TCase& t) {
         // Done in its own statement, because the text below reads t.Record and must find it
         // filled.
         const bool read = t.C().ReadRecord(1, false, false, t.R(), 0);
         return Int(t.C().GetFreeRecord()) + " " + Flag(read) + " " + RowText(t.C(), t.Record.data());
       }},
      {"Table()", false,
       [](TCase& t) { return Int(t.C().Table()->GetRecordCount()) + " " + Int(t.C().Table()->OpenCount()); }},
      {"Navigator()", false, [](TCase& t) { return Int(t.C().Navigator().GetRecordCount()); }},
      {"Filters()", false, [](TCase& t) { return Int(static_cast<int64_t>(t.C().Filters().Count())); }},
      // ---- table-level operations on the result
      {"EmptyTable", false, [](TCase& t) { t.C().EmptyTable(); return std::string(); }},
      {"AddSecondaryIndex+SetIndexName", false,
       [](TCase& t) {
         TIndexDefinition index;
         index.Name = "ByFirst";
         index.FieldNumbers[0] = 1;
         t.C().AddSecondaryIndex(index);
         // The index has to exist before it can be chosen by name, so this follows the call that
         // adds it.
         t.C().SetIndexName("ByFirst");
         return Int(t.C().GetIndexCount());
       }},
      {"SaveResult", false,
       [](TCase& t) {
         t.Statement->SaveResult(t.SaveDatabase, "Saved");
         // The saved table is read back through a second cursor, opened by name through the
         // directory, so the rows returned are those that were written out and not those of the
         // answer.
         TDataCursor saved(t.Directory);
         saved.SetTableName("Saved");
         saved.OpenCursor();
         // Sized only after OpenCursor, when the table's record size is known.
         std::vector<uint8_t> record(static_cast<size_t>(saved.RecordSize()));
         std::string rows;
         saved.SetToBegin();
         while (saved.GetNextRecord(record.data()) == 0) rows += RowText(saved, record.data()) + ";";
         return rows;
       }},
      {"SaveToStream", false,
       [](TCase& t) {
         // The stream is reduced to its length and a hash. std::hash promises equal values only
         // within one run of the program, so the number serves to compare two answers in the same
         // run and not as a stored expectation.
         const std::vector<uint8_t> stream = SaveToStream(t.C(), smValues);
         return Int(static_cast<int64_t>(stream.size())) + " " +
                Int(static_cast<int64_t>(std::hash<std::string>()(std::string(stream.begin(), stream.end()))));
       }},
      // A forward reader: SetToBegin, then GetNextRecord to the end.
      {"ExportTable", true,
       [](TCase& t) {
         // The pointers refer to the cursor's own field definitions, so the cursor must stay open
         // until the export is done. Hidden and BLOB fields are left out, as in RowText.
         std::vector<const TFieldDefinition*> fields;
         for (int n = 1; n <= t.C().FieldCount(); ++n)
           if (!t.C().CursorField(n).Hidden && t.C().GetFieldDef(n).DataType != dtBlob)
             fields.push_back(&t.C().GetFieldDef(n));
         // The name is fixed, so cases that share a folder write over each other's file and must
         // not export at the same time.
         const std::string file = t.Folder + "/export.txt";
         const int32_t written = ExportTable(t.C(), file, TTransferFormat{}, fields, true);
         return Int(written) + " " + FileText(file);
       }},
      {"the server's first rows", false,
       [](TCase& t) {
         // As the server's reply to an execution reads them.
         TDataCursor& c = t.C();
         // The order of the calls is part of what is tested: back to the start, marked out of
         // step, then position and counts, then the bookmark, and only then the rows.
         c.SetToBegin();
         c.SetInStep(false);
         std::string text = Int(c.GetRecordNumber()) + " " + Int(c.GetPhysicalRecordNumber()) + " " +
                            Int(c.GetRecordCount()) + " " + Int(c.Table()->GetRecordCount()) + " " +
                            Int(c.Table()->DataHeader().NextRecord());
         const std::vector<uint8_t> bookmark = Bookmark(c);
         text += " " + Hex(bookmark.data(), bookmark.size()) + Flag(c.Bof()) + Flag(c.Eof());
         // Four reads are made whatever the size of the answer, so one with 2 rows also shows what
         // the reads past its end return.
         for (int i = 0; i < 4; ++i) text += " " + ReadResult(t, c.GetNextRecord(t.R()));
         return text;
       }},
      {"CloseCursor", false,
       [](TCase& t) {
         t.C().CloseCursor();
         return Flag(t.C().IsOpen());
       }},
      {"Execute again", true,
       [](TCase& t) {
         // Writes the new cursor into the case, so later calls of C() reach it. A reference taken
         // from C() before this must not be used afterwards.
         t.Statement->Execute(t.Cursor);
         return Flag(t.Cursor != nullptr);
       }},
  };
  return kOperations;
}

// The state an operation left, read through the operations themselves:
// position, flags, count, current record, bookmark and its round trip,
// then the rest of a forward walk and a whole backward walk.
inline std::string Observe(TCase& t) {
  // Taken here, after the operation, so that it is the new cursor when the statement was executed
  // again.
  TDataCursor& c = t.C();
  if (!c.IsOpen()) return "closed";
  std::string text;
  // The position and flags are read first, because the reads further down move the cursor and
  // would hide where the operation had left it. Each item has its own Guarded, so an error in one
  // still lets the others be read.
  text += "rn=" + Guarded([&] { return Int(c.GetRecordNumber()); });
  text += " phys=" + Guarded([&] { return Int(c.GetPhysicalRecordNumber()); });
  text += " flags=" + Guarded([&] { return Flag(c.Bof()) + Flag(c.Eof()); });
  text += " count=" + Guarded([&] { return Int(c.GetRecordCount()); });
  text += " cur=" + Guarded([&] { return CurrentRow(t); });
  // Declared outside the lambdas because the next item goes back to the bookmark taken in this
  // one.
  std::vector<uint8_t> bookmark;
  text += " bm=" + Guarded([&] {
    bookmark = Bookmark(c);
    return Hex(bookmark.data(), bookmark.size());
  });
  text += " back-to-bm=" + Guarded([&] {
    // Besides testing the round trip, this sets the row from which the forward walk starts.
    const bool on = c.SetToBookmark(bookmark.data(), false, false);
    return Flag(on) + " " + CurrentRow(t);
  });
  text += "\n  forward:";
  text += Guarded([&] {
    // Local to the lambda, so if a read raises, the rows gathered so far are dropped and the text
    // holds the error alone.
    std::string rows;
    // The bound ends the walk even if the cursor never reports an end. An answer with more than
    // 200 rows left is therefore seen only in part.
    for (int i = 0; i < 200; ++i) {
      const uint16_t code = c.GetNextRecord(t.R());
      // The code that ends the walk is written as well, so two answers must agree on how they end
      // and not only on their rows.
      rows += " " + (code == 0 ? RowText(c, t.Record.data()) : Code(code));
      if (code != 0) break;
    }
    return rows;
  });
  text += "\n  backward:";
  text += Guarded([&] {
    std::string rows;
    // Starts from where the forward walk stopped. When that was past the last row, this covers the
    // whole answer from last to first.
    for (int i = 0; i < 200; ++i) {
      const uint16_t code = c.GetPriorRecord(t.R());
      rows += " " + (code == 0 ? RowText(c, t.Record.data()) : Code(code));
      if (code != 0) break;
    }
    return rows;
  });
  return text;
}

inline std::string WalkName(const TWalk& walk) {
  // A K of 2 taken straight gives "2 straight", and a K of -2 gives "all+1".
  std::string name = walk.K == -1 ? "all" : walk.K == -2 ? "all+1" : std::to_string(walk.K);
  return name + (walk.Straight ? " straight" : "");
}

// The reader's walk; what it read, as text.
inline std::string Walk(TCase& t, const TWalk& walk) {
  TDataCursor& c = t.C();
  std::string text;
  // Counting comes before going to the start, so the walk also covers a reader who asks for the
  // count first. With K 0 both calls are still made, and only a straight walk of 0 leaves the
  // cursor untouched.
  if (!walk.Straight) {
    text += "count=" + Int(c.GetRecordCount());
    c.SetToBegin();
  }
  // The length comes from the separate stored execution, so working it out asks nothing of the
  // cursor under test.
  const int k = walk.K == -1 ? t.Ref.Count() : walk.K == -2 ? t.Ref.Count() + 1 : walk.K;
  // Each read is its own pass and adds its code or row, so a step past the end appears in the text
  // and does not stop the walk.
  for (int i = 0; i < k; ++i) text += " " + ReadResult(t, c.GetNextRecord(t.R()));
  return text;
}

inline const TOperation& Operation(const std::string& name) {
  for (const TOperation& operation : Operations())
    if (operation.Name == name) return operation;
  // Marks the test as failed without stopping it. The first entry is then returned because the
  // function has to give a reference to something that exists.
  ADD_FAILURE() << "no operation " << name;
  return Operations().front();
}


}  // namespace korvex::answer_test
