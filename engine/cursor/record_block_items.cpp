// The items of the record-block requests (see record_block_items.h).
#include "engine/cursor/record_block_items.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_engine.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"

namespace korvex {

namespace {

// Shared exit for all failed checks below; it never returns, so the code after a check may rely on
// the value being in range.
[[noreturn]] void RaiseInvalid(const TDataCursor& cursor) {
  TErrorNames names;
  names.TableName = cursor.GetDisplayTableName();
  names.DatabaseName = cursor.DatabaseDisplayName();
  GetDataEngine()->RaiseError(KORVEX_REMOTEINVREQUEST, names);
}

}  // namespace

int32_t MaxBlockSlots(const TDataCursor& cursor) { return MaxBlockSlots(cursor.RecordSize(), cursor.GetBookmarkSize()); }

int32_t MaxBlockSlots(int32_t recordSize, int32_t bookmarkSize) {
  // Widened before adding, so two large 32-bit sizes cannot overflow.
  const int64_t perSlot = int64_t{recordSize} + bookmarkSize;
  if (perSlot <= 0) return 0;
  // One slot's worth is held back for the rest of the frame: a limit of 1,000,000 with 200 bytes a
  // slot would give 4999. A slot too large for the frame gives 0, not -1.
  return static_cast<int32_t>(std::max<int64_t>(kDefaultMaxFrameLength / perSlot - 1, 0));
}

// Items are taken from the frame in the order sent, so the order of the reads within each case is
// part of the protocol.
TRecordBlockRequest ReadRecordBlockRequest(TFrameReader& in, uint16_t code, const TDataCursor& cursor) {
  TRecordBlockRequest request;
  const int32_t recordSize = cursor.RecordSize();
  const int32_t bookmarkSize = cursor.GetBookmarkSize();
  auto count = [&] {
    const int32_t value = in.ReadInt32();
    if (value < 0 || value > MaxBlockSlots(cursor)) RaiseInvalid(cursor);
    return value;
  };
  // An item that must be exactly `length` bytes long.
  auto exact = [&](int64_t length) {
    // Tested while still 64 bits wide, before the cast below could cut the length down to a
    // plausible small number.
    if (length > kDefaultMaxFrameLength) RaiseInvalid(cursor);
    std::vector<uint8_t> bytes = in.ReadBytes(static_cast<int32_t>(length));
    if (static_cast<int64_t>(bytes.size()) != length) RaiseInvalid(cursor);
    return bytes;
  };
  switch (code) {
    case RQ_READNEXTRECORDBLOCK:
    case RQ_READPRIORRECORDBLOCK:
    case RQ_READFIRSTRECORDBLOCK:
    case RQ_READLASTRECORDBLOCK:
      request.Count = count();
      break;
    case RQ_READABSOLUTERECORDBLOCK:
      request.RecordNumber = in.ReadInt32();
      request.Count = count();
      break;
    case RQ_READBOOKMARKRECORDBLOCK:
      request.Offset = in.ReadInt32();
      request.Bookmark = exact(bookmarkSize);
      request.Restore = in.ReadFlag();
      request.Count = count();
      break;
    case RQ_REFRESHRECORDBLOCK:
    case RQ_DELETERECORDBLOCK:
      request.Count = count();
      // Count has been checked by now, and the product is formed in 64 bits. A count of 0 demands
      // two empty items.
      request.Records = exact(int64_t{request.Count} * recordSize);
      request.Bookmarks = exact(int64_t{request.Count} * bookmarkSize);
      break;
    case RQ_ADDRECORDBLOCK:
    case RQ_UPDATERECORDBLOCK: {
      request.Record = exact(recordSize);
      request.Bookmark = exact(bookmarkSize);
      request.Values.reserve(cursor.BlockValuesSize());
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor.GetFieldDef(n);
        if (field.DataType != dtBlob) {
          // One leading byte tells whether the field has a value; the value follows at its full
          // physical size, even when absent.
          const std::vector<uint8_t> value = exact(int64_t{field.PhysicalSize} + 1);
          request.Values.insert(request.Values.end(), value.begin(), value.end());
          continue;
        }
        const std::vector<uint8_t> entry = exact(TDataCursor::kBlockBlobEntrySize);
        // The announced length sits right after the leading byte.
        const int32_t length = LoadI32(entry.data() + 1);
        if (length < 0) RaiseInvalid(cursor);
        // The bytes follow as their own item, at most the length announced.
        std::vector<uint8_t> bytes = in.ReadBytes(length);
        if (static_cast<int32_t>(bytes.size()) != length) RaiseInvalid(cursor);
        // The entry stays in Values although the bytes travel apart, because the fields after it
        // are found by fixed offsets.
        request.Values.insert(request.Values.end(), entry.begin(), entry.end());
        // Added for empty BLOBs too, so the nth item belongs to the nth BLOB field.
        request.Blobs.push_back(std::move(bytes));
      }
      break;
    }
    default:
      RaiseInvalid(cursor);
  }
  return request;
}

}  // namespace korvex
