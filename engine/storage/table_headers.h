// The 512-byte headers of a table's three files (data, index, BLOB).
//
// Each header is kept as its 512-byte image; the accessors read and write the
// fields at their offsets, little-endian. The first 25 bytes are the same in
// the three files: change counter, 4 reserved bytes, format version (6 =
// "4.00") and the 16-byte digest of the engine signature. Nothing read here
// is trusted: the file classes check counts and pointers before using them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/values/byte_order.h"
#include "engine/values/md5.h"

namespace korvex {

class TEngineCore;

inline constexpr int kTableHeaderSize = 512;
inline constexpr uint8_t kTableFormatVersion = 6;

// Wrapping counters (last RecordID, last auto-increment value, last BLOB
// stamp) continue at 1 after this value.
inline constexpr uint32_t kMaxCounterValue = 2147483647u;
inline uint32_t NextCounterValue(uint32_t last) { return last >= kMaxCounterValue ? 1u : last + 1u; }

// The last-updated field holds days since 30 December 1899 minus this value.
inline constexpr double kLastUpdatedDelta = 693594.0;
// The local date and time now, as days since 30 December 1899.
double LocalNowDateTime();

// Whether a version byte and signature digest open with this engine: 0, or
// KORVEX_OLDVERSION for versions 0 to 5, KORVEX_BADSIGNATURE for any other
// version or for a digest that is neither the current signature's nor the
// default signature's.
uint16_t CheckTableSignature(const TEngineCore& engine, uint8_t version, const MD5Digest& digest);

// The common part of the three headers.
//
// The structure serial tells whether what the header says about the table
// may have changed: it moves, to a value no header in the process has had,
// with Zero, Reset and every setter that changes a field other than the
// counters, free-list heads, root pages and changed mark. Writes straight
// into Bytes (reading the file) and changes to what goes with the header
// (field definitions) call TouchStructure themselves. A copy keeps the
// serial of the state it copies.
class TTableHeader {
 public:
  std::array<uint8_t, kTableHeaderSize> Bytes{};

  void Zero() {
    Bytes.fill(0);
    TouchStructure();
  }
  // A fresh header: all zero, version 6, the engine's current digest.
  void Reset(const MD5Digest& signature);

  int32_t ChangeCount() const { return LoadI32(&Bytes[0]); }
  void SetChangeCount(int32_t value);
  uint8_t FormatVersion() const { return Bytes[8]; }
  void SetFormatVersion(uint8_t value) {
    if (Bytes[8] == value) return;
    Bytes[8] = value;
    TouchStructure();
  }
  MD5Digest Signature() const;
  void SetSignature(const MD5Digest& digest);

  uint64_t StructureSerial() const { return structureSerial_; }
  void TouchStructure() { structureSerial_ = NextStructureSerial(); }

 private:
  static uint64_t NextStructureSerial();

  uint64_t structureSerial_ = NextStructureSerial();
};

// Data header.
class TDataHeader : public TTableHeader {
 public:
  static constexpr int kDescriptionOffset = 71;
  static constexpr int kPasswordCheckOffset = 173;

  uint32_t FirstFreeRecord() const { return LoadU32(&Bytes[25]); }
  void SetFirstFreeRecord(uint32_t value);
  int32_t NextRecord() const { return LoadI32(&Bytes[29]); }
  void SetNextRecord(int32_t value);
  uint32_t LastRecordID() const { return LoadU32(&Bytes[33]); }
  void SetLastRecordID(uint32_t value);
  uint32_t LastAutoIncValue() const;
  void SetLastAutoIncValue(uint32_t value);
  uint32_t RecordCount() const { return LoadU32(&Bytes[41]); }
  void SetRecordCount(uint32_t value);
  uint16_t RecordSize() const { return LoadU16(&Bytes[45]); }
  void SetRecordSize(uint16_t value);
  uint16_t FieldCount() const { return LoadU16(&Bytes[47]); }
  void SetFieldCount(uint16_t value);
  uint16_t BlobFieldCount() const { return LoadU16(&Bytes[49]); }
  void SetBlobFieldCount(uint16_t value);
  uint32_t BlobBlockSize() const;
  void SetBlobBlockSize(uint32_t value);
  uint32_t LastBlobStamp() const;
  void SetLastBlobStamp(uint32_t value);
  uint32_t IndexPageSize() const;
  void SetIndexPageSize(uint32_t value);
  // As stored: days since 30 December 1899 minus 693594.
  double LastUpdatedStored() const;
  void SetLastUpdatedStored(double value);
  std::string Description() const;
  void SetDescription(const std::string& text);  // cut to 100 characters
  bool Encrypted() const { return Bytes[172] != 0; }
  void SetEncrypted(bool value) {
    if (Bytes[172] == (value ? 1 : 0)) return;
    Bytes[172] = value ? 1 : 0;
    TouchStructure();
  }
  MD5Digest PasswordCheck() const;
  void SetPasswordCheck(const MD5Digest& value);
  uint32_t LocaleId() const;
  void SetLocaleId(uint32_t value);
  uint16_t UserMajorVersion() const;
  void SetUserMajorVersion(uint16_t value);
  uint16_t UserMinorVersion() const;
  void SetUserMinorVersion(uint16_t value);
  void SetChangedMark(bool value) { Bytes[197] = value ? 1 : 0; }
};

// Index header.
class TIndexHeader : public TTableHeader {
 public:
  static constexpr int kSlotCount = 32;

  uint32_t FirstFreePage() const { return LoadU32(&Bytes[25]); }
  void SetFirstFreePage(uint32_t value);
  int32_t NextPage() const { return LoadI32(&Bytes[29]); }
  void SetNextPage(int32_t value);
  uint8_t IndexCount() const { return Bytes[33]; }
  void SetIndexCount(uint8_t value) {
    if (Bytes[33] == value) return;
    Bytes[33] = value;
    TouchStructure();
  }
  uint32_t RootPage(int slot) const { return LoadU32(&Bytes[34 + 4 * slot]); }
  void SetRootPage(int slot, uint32_t page);
  uint32_t SecondRoot(int slot) const;
  void SetSecondRoot(int slot, uint32_t page);
  void SetChangedMark(bool value) { Bytes[290] = value ? 1 : 0; }
};

// BLOB header.
class TBlobHeader : public TTableHeader {
 public:
  uint32_t FirstFreeBlock() const;
  void SetFirstFreeBlock(uint32_t value);
  int32_t NextBlock() const;
  void SetNextBlock(int32_t value);
  void SetChangedMark(bool value) { Bytes[33] = value ? 1 : 0; }
};

}  // namespace korvex
