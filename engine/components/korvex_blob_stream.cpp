/*
 * Streams a BLOB field's bytes through the cursor, addressed by field number and the record buffer
 * captured at construction. The constructor opens the cursor's handle or reuses the one an earlier
 * stream left open, and the field's Modified flag tells which. The destructor sets that flag after
 * a change and frees the handle only if no change is pending. Without a buffer or cursor the
 * stream stays closed, and its reads and writes do nothing.
 */
#include "engine/components/korvex_blob_stream.h"

#include <limits>

#include "engine/values/data_types.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {
using namespace platform::dataset;

// In these states the Modified flag is passed over, so a stream opens and frees its own handle
// whatever the flag says.
bool ReadsOtherRecords(TDataSetState state) { return state == dsFilter || state == dsOldValue; }
}  // namespace

std::unique_ptr<TKORVEXBlobStream> TKORVEXBaseDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(&field);
  if (!blob) throw EComponentError("Invalid class typecast");
  return std::make_unique<TKORVEXBlobStream>(*blob, mode);
}

// Only memo text is converted to the engine's code page; other text is written byte for byte. A
// null or a number leaves `bytes` empty, and since bmWrite has already truncated the value, the
// field ends up empty.
void WriteBlobValue(TBlobField& field, const TFieldDefinition& definition, const TFieldValue& value) {
  TBytes bytes;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::string native = definition.SubType == stMemo ? platform::os::Utf8ToCp1252(*text) : *text;
    bytes.assign(native.begin(), native.end());
  } else if (const auto* raw = std::get_if<TBytes>(&value)) {
    bytes = *raw;
  }
  TKORVEXBlobStream stream(field, bmWrite);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TKORVEXBlobStream::TKORVEXBlobStream(TBlobField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TKORVEXBaseDataSet*>(&field.DataSet())), fieldNo_(field.FieldNo()) {
  if (!dataSet_) throw EComponentError("Invalid class typecast");
  buffer_ = dataSet_->GetActiveRecordBuffer();
  if (!buffer_ || !Cursor()) return;
  const TDataSetState state = dataSet_->State();
  if (ReadsOtherRecords(state) || !field.Modified()) {
    bool write = false;
    if (mode != bmRead) {
      if (field.ReadOnly()) {
        throw EComponentError(FormatMessage("Field '%s' cannot be modified", field.DisplayName()));
      }
      write = dataSet_->CanWriteBlobs();
      // Falling back to bmRead also skips the truncation at the end of the constructor.
      if (!write) mode = bmRead;
    }
    Cursor()->OpenBlob(fieldNo_, buffer_, write);
  }
  open_ = true;
  // The position is still 0, so this removes the whole value.
  if (mode == bmWrite) Truncate();
}

TKORVEXBlobStream::~TKORVEXBlobStream() {
  if (!open_) return;
  try {
    // Must come before the test below: a changed field then counts as modified and keeps its
    // handle for later streams, while an untouched one has its handle freed.
    if (modified_) field_.SetModified(true);
    if (Cursor() && (ReadsOtherRecords(dataSet_->State()) || !field_.Modified())) Cursor()->FreeBlob(fieldNo_, buffer_);
    if (modified_) dataSet_->DataEvent(deFieldChange, &field_);
  } catch (...) {
    // A failure here must not escape a destructor; the value stays changed
    // in the open handle until the record is posted or cancelled.
  }
}

TDataSetCursor* TKORVEXBlobStream::Cursor() const { return dataSet_->Cursor(); }

int32_t TKORVEXBlobStream::Read(void* buffer, int32_t count) {
  // The cursor takes 32-bit offsets, so a larger position reads nothing instead of wrapping in the
  // cast.
  if (!open_ || !Cursor() || count <= 0 || position_ > std::numeric_limits<int32_t>::max()) return 0;
  const int32_t read = Cursor()->GetBlob(fieldNo_, buffer_, static_cast<int32_t>(position_), buffer, count);
  position_ += read;
  return read;
}

int32_t TKORVEXBlobStream::Write(const void* buffer, int32_t count) {
  if (!open_ || !Cursor() || count < 0) return 0;
  Cursor()->PutBlob(fieldNo_, buffer_, static_cast<int32_t>(position_), buffer, count);
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TKORVEXBlobStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case 0: position_ = offset; break;
    case 1: position_ += offset; break;
    case 2: position_ = GetBlobSize() + offset; break;
    default: break;
  }
  return position_;
}

void TKORVEXBlobStream::SetSize(int64_t size) {
  if (!open_ || !Cursor() || size < 0 || size > std::numeric_limits<int32_t>::max()) return;
  const int32_t current = GetBlobSize();
  if (size == current) return;
  // Growth is requested as an empty write at the new end. The stream position does not move in
  // either case.
  if (size > current) Cursor()->PutBlob(fieldNo_, buffer_, static_cast<int32_t>(size), nullptr, 0);
  else Cursor()->TruncateBlob(fieldNo_, buffer_, static_cast<int32_t>(size));
  modified_ = true;
}

void TKORVEXBlobStream::Truncate() {
  if (!open_ || !Cursor()) return;
  Cursor()->TruncateBlob(fieldNo_, buffer_, static_cast<int32_t>(std::min<int64_t>(position_, INT32_MAX)));
  modified_ = true;
}

int32_t TKORVEXBlobStream::GetBlobSize() {
  if (!open_ || !Cursor()) return 0;
  return Cursor()->GetBlobSize(fieldNo_, buffer_);
}

}  // namespace korvex::components
