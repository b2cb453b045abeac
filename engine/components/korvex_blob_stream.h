// TKORVEXBlobStream: the stream through which a BLOB field (memo, picture,
// document) of an engine data set is read and written. It never holds the
// value: every read, write, size change and truncation goes to the cursor's
// BLOB handle for the field in the record buffer the data set showed when
// the stream was made.
//
// A stream opens the handle itself unless the field was already changed by
// an earlier stream during this edit (its handle stays open until the
// record is posted or cancelled). Writing needs a table or query in edit,
// insert or set-key state ("Table is not in edit or insert mode") and a
// writable field ("Field '%s' cannot be modified"); a one-record data set
// that is not editing gives a read stream instead. bmWrite empties the
// value first. Freeing a stream that changed the value marks the field
// modified and announces the change. One stream serves one pass; main
// thread only.
#pragma once

#include <cstdint>

#include "engine/components/korvex_base_dataset.h"

namespace korvex::components {

class TKORVEXBlobStream {
 public:
  // The field's data set must be an engine data set ("Invalid class typecast").
  TKORVEXBlobStream(platform::dataset::TBlobField& field, TBlobStreamMode mode);
  ~TKORVEXBlobStream();
  TKORVEXBlobStream(const TKORVEXBlobStream&) = delete;
  TKORVEXBlobStream& operator=(const TKORVEXBlobStream&) = delete;

  // Bytes read from the position on (0 at or past the end).
  int32_t Read(void* buffer, int32_t count);
  // Writes at the position (the value grows); gives count.
  int32_t Write(const void* buffer, int32_t count);
  // Origin 0 the start, 1 the position, 2 the end; the position may pass
  // the end. Gives the new position.
  int64_t Seek(int64_t offset, int origin);
  void SetSize(int64_t size);
  // Cuts the value at the position.
  void Truncate();
  int32_t GetBlobSize();
  int64_t Position() const { return position_; }
  bool IsOpen() const { return open_; }

 private:
  TDataSetCursor* Cursor() const;

  platform::dataset::TBlobField& field_;
  TKORVEXBaseDataSet* dataSet_;
  uint8_t* buffer_ = nullptr;
  int fieldNo_ = 0;
  bool open_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
};

// A field's whole value written through a bmWrite stream (a memo's text in
// the engine's code page).
void WriteBlobValue(platform::dataset::TBlobField& field, const TFieldDefinition& definition,
                    const TFieldValue& value);

}  // namespace korvex::components
