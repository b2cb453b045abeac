/*
 * Works out how many bytes a record takes and the MD5 that stands for its field contents, both
 * from the same field definitions. The BLOB reference pair reads and writes the 8 value bytes that
 * the hash leaves out.
 */
#include "engine/values/record_layout.h"

#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"

namespace korvex {

int32_t ComputeRecordSize(const std::vector<TFieldDefinition>& fields) {
  // The sum is 64-bit and capped at the end, so an oversized layout comes out above
  // kRecordSizeLimit instead of wrapping. One field of size 4 gives 25 + 5 = 30, rounded up to 32.
  int64_t size = kRecordSystemSize;
  for (const TFieldDefinition& field : fields)
    if (!field.Calculated) size += field.PhysicalSize + 1;
  size = (size + 7) / 8 * 8;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

MD5Digest ComputeRecordHash(const uint8_t* record, int32_t recordSize, const std::vector<TFieldDefinition>& fields) {
  MD5Digest digest{};
  if (recordSize <= kRecordSystemSize) {
    MD5OfBuffer(nullptr, 0, digest);
    return digest;
  }
  bool hasBlobs = false;
  for (const TFieldDefinition& field : fields)
    if (field.DataType == dtBlob && !field.Calculated) hasBlobs = true;
  if (!hasBlobs) {
    MD5OfBuffer(record + kRecordSystemSize, recordSize - kRecordSystemSize, digest);
    return digest;
  }
  // Starting from zeros makes skipped slots and padding hash alike, whatever bytes the record
  // holds there.
  std::vector<uint8_t> image(recordSize, 0);
  for (const TFieldDefinition& field : fields) {
    if (field.DataType == dtBlob || field.Calculated) continue;
    int64_t end = int64_t{field.Offset} + 1 + field.PhysicalSize;
    if (field.Offset < kRecordSystemSize || end > recordSize) continue;
    std::memcpy(&image[field.Offset], record + field.Offset, static_cast<size_t>(end - field.Offset));
  }
  MD5OfBuffer(image.data() + kRecordSystemSize, image.size() - kRecordSystemSize, digest);
  return digest;
}

TBlobReference LoadBlobReference(const uint8_t* value) { return {LoadU32(value), LoadU32(value + 4)}; }

void StoreBlobReference(uint8_t* value, const TBlobReference& reference) {
  StoreU32(value, reference.FirstBlock);
  StoreU32(value + 4, reference.Stamp);
}

}  // namespace korvex
