// The 127-byte data header of the older table formats (version bytes 0 to 5)
// and its mapping onto the current 512-byte data header.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table_headers.h"

namespace korvex {

inline constexpr int kOldDataHeaderSize = 127;

struct TOldDataHeader {
  uint8_t Bytes[kOldDataHeaderSize] = {};

  uint8_t FormatVersion() const { return Bytes[8]; }
  uint32_t BlobBlockSize() const;
  uint32_t NextRecord() const;  // physical records are 1 to this value - 1
  uint16_t RecordSize() const;
  uint16_t FieldCount() const;
  uint16_t BlobFieldCount() const;
  bool Encrypted() const { return Bytes[86] != 0; }
  // Language and sort words as one locale identifier.
  uint32_t LocaleId() const;
  // The table password of an encrypted table, unscrambled.
  std::string Password() const;
  // Size of one old field definition: 265 bytes up to version 2, else 768.
  int FieldDefinitionSize() const { return FormatVersion() <= 2 ? 265 : 768; }
};

// Blocks of an older encrypted table (field definitions, records, the index
// header and its pages, the BLOB header, each block's header and data) are
// scrambled each on its own with this seed; the texts of the data header
// with the scramble's own seed.
inline constexpr uint8_t kOldBlockSeedLow = 0x6E;
inline constexpr uint8_t kOldBlockSeedHigh = 0x93;
void ScrambleOldBlock(void* buffer, size_t length);

// The current header of an older table, with the engine's signature: the
// record size is the old one and nothing is rounded.
TDataHeader MapOldDataHeader(const TOldDataHeader& old, const MD5Digest& signature);

}  // namespace korvex
