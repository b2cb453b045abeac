/*
 * Reads fields at fixed byte offsets of the older data header and builds the current header from
 * them. MapOldDataHeader resets the new header with the signature first, then carries the old
 * values over, computing the last BLOB stamp for versions below 4. Password and ScrambleOldBlock
 * share ScrambleBytes but use different seeds.
 */
#include "engine/storage/old_table_header.h"

#include <cstring>

#include "engine/storage/scramble.h"
#include "engine/values/byte_order.h"

namespace korvex {

uint32_t TOldDataHeader::BlobBlockSize() const { return LoadU32(&Bytes[4]); }
uint32_t TOldDataHeader::NextRecord() const { return LoadU32(&Bytes[13]); }
uint16_t TOldDataHeader::RecordSize() const { return LoadU16(&Bytes[21]); }
uint16_t TOldDataHeader::FieldCount() const { return LoadU16(&Bytes[23]); }
uint16_t TOldDataHeader::BlobFieldCount() const { return LoadU16(&Bytes[25]); }
uint32_t TOldDataHeader::LocaleId() const {
  // The word at 103 is the low half and the word at 105 the high half: 0x0409 and 0x0001 give
  // 0x00010409.
  return static_cast<uint32_t>(LoadU16(&Bytes[103])) | (static_cast<uint32_t>(LoadU16(&Bytes[105])) << 16);
}

std::string TOldDataHeader::Password() const {
  // Unscrambled in a copy, so the header keeps its bytes as read.
  uint8_t secret[16];
  std::memcpy(secret, &Bytes[87], sizeof secret);
  ScrambleBytes(secret, sizeof secret);
  return LoadShortText(secret, 15);
}

void ScrambleOldBlock(void* buffer, size_t length) {
  ScrambleBytes(buffer, length, kOldBlockSeedLow, kOldBlockSeedHigh);
}

TDataHeader MapOldDataHeader(const TOldDataHeader& old, const MD5Digest& signature) {
  TDataHeader header;
  header.Reset(signature);
  const uint8_t* b = old.Bytes;
  std::memcpy(&header.Bytes[0], b, 4);
  header.SetBlobBlockSize(old.BlobBlockSize());
  header.SetFirstFreeRecord(LoadU32(b + 9));
  header.SetNextRecord(static_cast<int32_t>(old.NextRecord()));
  header.SetLastRecordID(LoadU32(b + 17));
  header.SetLastAutoIncValue(LoadU32(b + 17));
  header.SetRecordSize(old.RecordSize());
  header.SetFieldCount(old.FieldCount());
  header.SetBlobFieldCount(old.BlobFieldCount());
  std::memcpy(&header.Bytes[63], b + 27, 4);
  std::memcpy(&header.Bytes[67], b + 31, 4);
  header.SetDescription(LoadShortText(b + 35, 50));
  header.SetEncrypted(old.Encrypted());
  header.SetLocaleId(old.LocaleId());
  header.SetUserMajorVersion(LoadU16(b + 107));
  header.SetUserMinorVersion(LoadU16(b + 109));
  // Below version 4 the stamp is BLOB fields times physical records: 2 fields and a next record of
  // 101 give 200. The test for 0 keeps the unsigned subtraction from wrapping.
  if (old.FormatVersion() >= 4)
    header.SetLastBlobStamp(LoadU32(b + 112));
  else
    header.SetLastBlobStamp(static_cast<uint32_t>(old.BlobFieldCount()) *
                            (old.NextRecord() > 0 ? old.NextRecord() - 1 : 0));
  header.SetIndexPageSize(4096);
  return header;
}

}  // namespace korvex
