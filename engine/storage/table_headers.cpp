/*
 * Stores and loads the fields of the data, index and BLOB headers at fixed byte offsets of their
 * 512-byte images, checks a file's version and signature, and gives the local time as a day
 * number. Bytes 0 to 24 are common to the three kinds; from byte 25 on, the same offset means
 * something different in each. Setters of structural fields also draw a new structure serial,
 * while those of counters, free-list heads, root pages and the last-updated time leave it alone,
 * so routine row changes don't look like a new table layout. Nothing here does file I/O or marks a
 * header as changed.
 */
#include "engine/storage/table_headers.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "engine/values/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/engine_settings.h"
#include "platform/os/system_info.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {
// The digest takes bytes 9 to 24, between the version byte at 8 and the first field of each
// header's own at 25.
constexpr int kSignatureAt = 9;
constexpr double kUnixEpochDateTime = 25569.0;  // 1 January 1970
}  // namespace

// The wall clock serves only to look up the zone offset in force now, daylight saving included;
// the time itself comes from NowUtc. tm_gmtoff is in seconds east of UTC, so an offset of 7200
// adds 7200 / 86400, about 0.083 day.
double LocalNowDateTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::os::ActiveClockCalls().wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  double utc = platform::os::NowUtc();
  // The local offset of this moment, applied to the precise universal time.
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

// The version decides first: 5 gives KORVEX_OLDVERSION and 7 KORVEX_BADSIGNATURE, whatever the
// digest. The default digest is computed once, at the first call that gets past the version test.
uint16_t CheckTableSignature(const TEngineCore& engine, uint8_t version, const MD5Digest& digest) {
  if (version != kTableFormatVersion) return version < kTableFormatVersion ? KORVEX_OLDVERSION : KORVEX_BADSIGNATURE;
  static const MD5Digest defaultDigest = MD5OfString(kDefaultEngineSignature);
  if (DigestsEqual(digest, engine.SignatureDigest()) || DigestsEqual(digest, defaultDigest)) return 0;
  return KORVEX_BADSIGNATURE;
}

// fetch_add returns the value before the addition, so the first serial is 1. Relaxed order is
// enough, since callers need distinct numbers and no other data is published through the counter.
uint64_t TTableHeader::NextStructureSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Zero must come first, as it also wipes the version and signature bytes.
void TTableHeader::Reset(const MD5Digest& signature) {
  Zero();
  SetFormatVersion(kTableFormatVersion);
  SetSignature(signature);
}

void TTableHeader::SetChangeCount(int32_t value) { StoreI32(&Bytes[0], value); }
MD5Digest TTableHeader::Signature() const {
  MD5Digest digest;
  std::memcpy(digest.data(), &Bytes[kSignatureAt], digest.size());
  return digest;
}
// Moves the serial even when the digest is the same, unlike the setters that compare first.
void TTableHeader::SetSignature(const MD5Digest& digest) {
  std::memcpy(&Bytes[kSignatureAt], digest.data(), digest.size());
  TouchStructure();
}

void TDataHeader::SetFirstFreeRecord(uint32_t value) { StoreU32(&Bytes[25], value); }
void TDataHeader::SetNextRecord(int32_t value) { StoreI32(&Bytes[29], value); }
void TDataHeader::SetLastRecordID(uint32_t value) { StoreU32(&Bytes[33], value); }
uint32_t TDataHeader::LastAutoIncValue() const { return LoadU32(&Bytes[37]); }
void TDataHeader::SetLastAutoIncValue(uint32_t value) { StoreU32(&Bytes[37], value); }
void TDataHeader::SetRecordCount(uint32_t value) { StoreU32(&Bytes[41], value); }
void TDataHeader::SetRecordSize(uint16_t value) {
  // Storing the value already held must not move the serial, or whatever compares serials would
  // see a change where there is none.
  if (RecordSize() == value) return;
  StoreU16(&Bytes[45], value);
  TouchStructure();
}
void TDataHeader::SetFieldCount(uint16_t value) {
  if (FieldCount() == value) return;
  StoreU16(&Bytes[47], value);
  TouchStructure();
}
void TDataHeader::SetBlobFieldCount(uint16_t value) {
  if (BlobFieldCount() == value) return;
  StoreU16(&Bytes[49], value);
  TouchStructure();
}
uint32_t TDataHeader::BlobBlockSize() const { return LoadU32(&Bytes[51]); }
void TDataHeader::SetBlobBlockSize(uint32_t value) {
  if (BlobBlockSize() == value) return;
  StoreU32(&Bytes[51], value);
  TouchStructure();
}
uint32_t TDataHeader::LastBlobStamp() const { return LoadU32(&Bytes[55]); }
void TDataHeader::SetLastBlobStamp(uint32_t value) { StoreU32(&Bytes[55], value); }
uint32_t TDataHeader::IndexPageSize() const { return LoadU32(&Bytes[59]); }
void TDataHeader::SetIndexPageSize(uint32_t value) {
  if (IndexPageSize() == value) return;
  StoreU32(&Bytes[59], value);
  TouchStructure();
}
double TDataHeader::LastUpdatedStored() const { return LoadF64(&Bytes[63]); }
// The value is stored as given, so the caller subtracts kLastUpdatedDelta first: day 45000 is
// passed as -648594.
void TDataHeader::SetLastUpdatedStored(double value) { StoreF64(&Bytes[63], value); }
std::string TDataHeader::Description() const {
  return LoadShortText(&Bytes[kDescriptionOffset], 100);
}
void TDataHeader::SetDescription(const std::string& text) {
  // The text field has bytes 71 to 171; the encrypted flag follows at 172, so a limit above 100
  // would run into it.
  StoreShortText(&Bytes[kDescriptionOffset], text, 100);
  TouchStructure();
}
MD5Digest TDataHeader::PasswordCheck() const {
  MD5Digest value;
  std::memcpy(value.data(), &Bytes[kPasswordCheckOffset], value.size());
  return value;
}
void TDataHeader::SetPasswordCheck(const MD5Digest& value) {
  std::memcpy(&Bytes[kPasswordCheckOffset], value.data(), value.size());
  TouchStructure();
}
uint32_t TDataHeader::LocaleId() const { return LoadU32(&Bytes[189]); }
void TDataHeader::SetLocaleId(uint32_t value) {
  if (LocaleId() == value) return;
  StoreU32(&Bytes[189], value);
  TouchStructure();
}
uint16_t TDataHeader::UserMajorVersion() const { return LoadU16(&Bytes[193]); }
void TDataHeader::SetUserMajorVersion(uint16_t value) {
  if (UserMajorVersion() == value) return;
  StoreU16(&Bytes[193], value);
  TouchStructure();
}
uint16_t TDataHeader::UserMinorVersion() const { return LoadU16(&Bytes[195]); }
void TDataHeader::SetUserMinorVersion(uint16_t value) {
  if (UserMinorVersion() == value) return;
  StoreU16(&Bytes[195], value);
  TouchStructure();
}

void TIndexHeader::SetFirstFreePage(uint32_t value) { StoreU32(&Bytes[25], value); }
void TIndexHeader::SetNextPage(int32_t value) { StoreI32(&Bytes[29], value); }
// slot runs from 0 to 31 and is not checked here. Slot 31 ends at byte 161; 32 would overwrite the
// second root of slot 0.
void TIndexHeader::SetRootPage(int slot, uint32_t page) { StoreU32(&Bytes[34 + 4 * slot], page); }
uint32_t TIndexHeader::SecondRoot(int slot) const { return LoadU32(&Bytes[162 + 4 * slot]); }
// The second roots fill bytes 162 to 289, right up to the changed mark at 290.
void TIndexHeader::SetSecondRoot(int slot, uint32_t page) { StoreU32(&Bytes[162 + 4 * slot], page); }

uint32_t TBlobHeader::FirstFreeBlock() const { return LoadU32(&Bytes[25]); }
void TBlobHeader::SetFirstFreeBlock(uint32_t value) { StoreU32(&Bytes[25], value); }
int32_t TBlobHeader::NextBlock() const { return LoadI32(&Bytes[29]); }
void TBlobHeader::SetNextBlock(int32_t value) { StoreI32(&Bytes[29], value); }

}  // namespace korvex
