// TRecordReader: a cursor's reads of its table's stored records through the
// data file's cache. It counts what it reads and notes the last record read
// (stored_record_note.h) for the writer's checks. The cursor and its
// navigator read through it.
#pragma once

#include <cstdint>

namespace korvex {

class TBufferCursor;
class TOpenTable;
class TRecordCodec;
struct TCursorModes;
struct TStoredRecordNote;

class TRecordReader {
 public:
  // cache is what the data file's cache asks on a miss; records are the
  // codec's record size; the note is the cursor's.
  TRecordReader(const TOpenTable& table, TBufferCursor& cache, const TRecordCodec& codec, const TCursorModes& modes,
                TStoredRecordNote& note)
      : table_(table), cache_(cache), codec_(codec), modes_(modes), note_(note) {}
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  // Physical record n into buffer (record size); n = physical count + 1
  // makes a new record. With readAhead and a direction the following
  // records come in the same read. For writing (unless bulk-load) a record
  // that is not deleted carries its own number in its link slot. False when
  // another user changed the table meanwhile: the caller reads again.
  // KORVEX_OSENOENT while the table is closed (open_table.h).
  bool Read(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction);
  // Record slots of the data file, deleted ones included.
  uint32_t PhysicalCount() const;

  // Records read since the cursor was made.
  int64_t ReadCount() const { return reads_; }
  // Records read past Read (a scan straight from the data file, held rows).
  void CountReads(int64_t count) { reads_ += count; }

 private:
  const TOpenTable& table_;
  TBufferCursor& cache_;
  const TRecordCodec& codec_;
  const TCursorModes& modes_;
  TStoredRecordNote& note_;
  int64_t reads_ = 0;
};

}  // namespace korvex
