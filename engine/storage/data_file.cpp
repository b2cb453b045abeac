#include "engine/storage/data_file.h"

#include <algorithm>
#include <memory>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/values/bit_count.h"
#include "engine/values/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"
#include "engine/values/index_definition.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/text_primitives.h"
#include "engine/storage/lock_file.h"
#include "platform/os/buffers.h"
#include "platform/os/invariant.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

int32_t SizeLimit(const TFieldDefinition& field) { return field.SubType == stWideChar ? 256 : 512; }

}  // namespace

// ---- TRecord -------------------------------------------------------------------

static_assert(sizeof(TRecord) == 4, "the state of a cached record grew");
static_assert(sizeof(TRecordGroup) == 64, "the head of a record group grew");

void TRecord::SetData(const void* source) {
  std::memcpy(Bytes(), source, static_cast<size_t>(ByteCount()));
  MarkDirty();
}

void TRecord::GetData(void* dest) const { std::memcpy(dest, Bytes(), static_cast<size_t>(ByteCount())); }

bool TRecord::EqualToData(const void* p) const {
  return std::memcmp(Bytes(), p, static_cast<size_t>(ByteCount())) == 0;
}

void TRecord::MarkDirty() {
  TDataFile& file = *Group().File;
  file.NoteChange();
  if (!dirty_) file.RecordDirtied(*this);
}

void TRecord::SetStatus(uint8_t state) {
  Bytes()[kRecordStateOffset] = state;
  MarkDirty();
}

uint32_t TRecord::GetNextFree() const {
  return GetStatus() == rsDeleted ? LoadU32(Bytes() + kRecordLinkOffset) : 0;
}

void TRecord::SetNextFreeChanged(uint32_t next) {
  StoreU32(Bytes() + kRecordLinkOffset, next);
  MarkDirty();
}

void TRecord::SetNextFree(uint32_t next) { StoreU32(Bytes() + kRecordLinkOffset, next); }

uint32_t TRecord::GetRecordID() const { return LoadU32(Bytes() + kRecordIdOffset); }

void TRecord::SetRecordID(uint32_t id) {
  StoreU32(Bytes() + kRecordIdOffset, id);
  MarkDirty();
}

MD5Digest TRecord::GetRecordHash() const {
  MD5Digest hash;
  std::memcpy(hash.data(), Bytes() + kRecordHashOffset, hash.size());
  return hash;
}

void TRecord::SetRecordHash(const MD5Digest& hash) {
  std::memcpy(Bytes() + kRecordHashOffset, hash.data(), hash.size());
  MarkDirty();
}

// ---- TDataFile: open, create, close ------------------------------------------

TDataFile::TDataFile(TTableFileOwner& table, TEngineCore* engine)
    : TTableHeaderFile(table, engine),
      recordId_(MakeRecordIdDefinition()),
      recordHash_(MakeRecordHashDefinition()) {}

void TDataFile::RaiseError(uint16_t code) {
  Engine().RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetTableName()});
}

void TDataFile::Open() {
  OpenHeaderOnly();
  ReadFieldDefinitions();
}

void TDataFile::OpenHeaderOnly() {
  TBufferedFile::Open();
  header_.Zero();
  fields_.clear();
  ReadHeader();
  CheckReadHeader();
  if (header_.Encrypted()) owner_.FindPassword(header_.PasswordCheck());
  ResetCache();
}

void TDataFile::Close() {
  TBufferedFile::Close();
  headerChanged_ = false;
  definitionsChanged_ = false;
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_.Reset(Engine().SignatureDigest());
  fields_.clear();
  header_.SetNextRecord(1);
  headerChanged_ = true;
}

// ---- cache slots -------------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { RaiseError(KORVEX_FILECORRUPT); }

void TDataFile::KeepRecordsInRuns() {
  shelveRecordBlocks_ = true;
  CheckShape();
  if (TRecordRuns::Fits(groupBytes_)) recordRuns_.Start(groupBytes_, true);
}

void TDataFile::RaiseBuffersCorrupt() { RaiseError(KORVEX_FILECORRUPT); }

void TDataFile::CheckCanGrow() {
  // The file's end once the new slot is added.
  const uint32_t slots = GetUnitCount();
  const int64_t end = GetDataOffset() + (int64_t{slots} + 1) * header_.RecordSize();
  if (slots >= Engine().MaxRecordCount() || end > Engine().MaxFileSize()) RaiseError(KORVEX_TABLEFULL);
}

void TDataFile::AddUnit() {
  header_.SetNextRecord(header_.NextRecord() + 1);
  ChangeHeader();
}

int32_t TDataFile::GetMaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings();
  // A record's share of its group's bookkeeping is about a word.
  return BudgetFromSettings(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount,
                            static_cast<int32_t>(sizeof(TRecord) + 8));
}

int32_t TDataFile::GetReadAheadLimit() {
  // Half the records the cache keeps (a small cache keeps kMinGroups groups,
  // more than its budget: half the budget read twice the calls), and no
  // more bytes than the read buffer a file keeps: a larger window is a
  // fresh buffer at each read (its pages first touched, then given back),
  // which cost more than the calls it saved.
  const int32_t size = std::max<int32_t>(header_.RecordSize(), 1);
  const int32_t kept = std::max(Capacity(), kMinGroups * static_cast<int32_t>(GroupRecordsFor(size)));
  return std::clamp(kept / 2, 1, std::max(static_cast<int32_t>(kReadAheadBytes) / size, 1));
}

int32_t TDataFile::GetReadAheadCount(TBufferCursor* cursor, int direction) {
  if (cursor == nullptr) return 1;
  return std::clamp(cursor->UnitsAhead(direction), 1, ReadAheadLimit());
}

// ---- header ----------------------------------------------------------------

void TDataFile::StampHeader() {
  if (!keepLastUpdated_) header_.SetLastUpdatedStored(LocalNowDateTime() - kLastUpdatedDelta);
}

bool TDataFile::HeaderChanged() {
  const bool changed = TTableHeaderFile::HeaderChanged();
  CheckReadHeader();
  return changed;
}

void TDataFile::CheckReadHeader() {
  if (uint16_t code = CheckTableSignature(Engine(), header_.FormatVersion(), header_.Signature())) RaiseError(code);
  if (header_.FieldCount() > kMaxFieldCount) RaiseError(KORVEX_HEADERCORRUPT);
  // Every unit must hold the record's system part.
  if (header_.RecordSize() < kRecordSystemSize) RaiseError(KORVEX_HEADERCORRUPT);
}

void TDataFile::Truncate() {
  TBufferedFile::Truncate();
  header_.SetChangeCount(0);
  header_.SetFirstFreeRecord(0);
  header_.SetNextRecord(1);
  header_.SetLastRecordID(0);
  header_.SetLastAutoIncValue(0);
  header_.SetRecordCount(0);
  ChangeHeader();
}

void TDataFile::SetReportedCounters(uint32_t lastRecord, uint32_t lastRecordId, double lastUpdated,
                                    uint32_t recordCount) {
  header_.SetNextRecord(static_cast<int32_t>(std::min<uint32_t>(lastRecord, INT32_MAX - 1) + 1));
  header_.SetLastRecordID(lastRecordId);
  header_.SetLastUpdatedStored(lastUpdated - kLastUpdatedDelta);
  header_.SetRecordCount(recordCount);
}


void TDataFile::SetTableOptions(uint32_t locale, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                                const MD5Digest& passwordCheck, const std::string& description,
                                uint32_t indexPageSize, uint32_t blobBlockSize, uint32_t lastAutoInc) {
  header_.SetLocaleId(locale);
  header_.SetUserMajorVersion(userMajor);
  header_.SetUserMinorVersion(userMinor);
  header_.SetEncrypted(encrypted);
  header_.SetPasswordCheck(encrypted ? passwordCheck : MD5Digest{});
  header_.SetDescription(description);
  header_.SetIndexPageSize(indexPageSize);
  header_.SetBlobBlockSize(blobBlockSize);
  header_.SetLastAutoIncValue(lastAutoInc);
  ChangeHeader();
}

void TDataFile::SetRecordCount(uint32_t value) {
  if (value == header_.RecordCount()) return;
  header_.SetRecordCount(value);
  ChangeHeader();
}
void TDataFile::IncRecordCount() {
  header_.SetRecordCount(header_.RecordCount() + 1);
  ChangeHeader();
}
void TDataFile::DecRecordCount() {
  if (header_.RecordCount() > 0) header_.SetRecordCount(header_.RecordCount() - 1);
  ChangeHeader();
}
void TDataFile::SetLastRecordID(uint32_t value) {
  if (value == header_.LastRecordID()) return;
  header_.SetLastRecordID(value);
  ChangeHeader();
}
uint32_t TDataFile::IncLastRecordID() {
  header_.SetLastRecordID(NextCounterValue(header_.LastRecordID()));
  ChangeHeader();
  return header_.LastRecordID();
}
void TDataFile::SetLastAutoIncValue(uint32_t value) {
  if (value == header_.LastAutoIncValue()) return;
  header_.SetLastAutoIncValue(value);
  ChangeHeader();
}
uint32_t TDataFile::IncLastBlobStamp() {
  header_.SetLastBlobStamp(NextCounterValue(header_.LastBlobStamp()));
  ChangeHeader();
  return header_.LastBlobStamp();
}
void TDataFile::SetFreeRecord(uint32_t value) {
  if (value == header_.FirstFreeRecord()) return;
  header_.SetFirstFreeRecord(value);
  ChangeHeader();
}
void TDataFile::SetLocaleId(uint32_t value) {
  if (value == header_.LocaleId()) return;
  header_.SetLocaleId(value);
  ChangeHeader();
}

// ---- definitions -----------------------------------------------------------------

void TDataFile::SetFieldDefinitions(const std::vector<TFieldDefinition>& definitions) {
  if (definitions.empty() || definitions.size() > kMaxFieldCount) RaiseError(KORVEX_HEADERCORRUPT);
  int32_t blobs = 0;
  int64_t size = kRecordSystemSize;
  for (const TFieldDefinition& field : definitions) {
    if (field.DataType == dtBlob && ++blobs > kMaxBlobFieldCount) RaiseError(KORVEX_BLOBLIMIT);
    if (!field.Calculated) size += field.PhysicalSize + 1;
  }
  size = (size + 7) / 8 * 8;
  if (size >= kRecordSizeLimit) RaiseError(KORVEX_RECTOOBIG);
  fields_ = definitions;
  header_.TouchStructure();
  header_.SetFieldCount(static_cast<uint16_t>(definitions.size()));
  header_.SetBlobFieldCount(static_cast<uint16_t>(blobs));
  header_.SetRecordSize(static_cast<uint16_t>(size));
  ChangeHeader();
  definitionsChanged_ = true;
}

void TDataFile::ReadFieldDefinitions() {
  const int32_t count = header_.FieldCount();
  if (count > kMaxFieldCount) RaiseError(KORVEX_HEADERCORRUPT);
  // Not zeroed first: the read fills it whole or raises.
  const auto size = static_cast<int32_t>(std::max(count, 0) * kFieldDefinitionSize);
  const auto image = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  if (size > 0) {
    ReadImage(kTableHeaderSize, image.get(), size);
    if (TCipherContext* key = CipherKey()) Engine().DecryptBuffer(*key, image.get(), size);
  }
  fields_.assign(count, TFieldDefinition{});
  for (int32_t i = 0; i < count; ++i) ReadFieldDefinition(&image[static_cast<size_t>(i) * kFieldDefinitionSize], fields_[i]);
  header_.TouchStructure();
  definitionsChanged_ = false;
}

bool TDataFile::WriteFieldDefinitions() {
  if (!definitionsChanged_) return false;
  std::vector<uint8_t> image(fields_.size() * kFieldDefinitionSize, 0);
  for (size_t i = 0; i < fields_.size(); ++i) WriteFieldDefinition(fields_[i], &image[i * kFieldDefinitionSize]);
  if (TCipherContext* key = CipherKey()) Engine().EncryptBuffer(*key, image.data(), static_cast<int32_t>(image.size()));
  WriteImage(kTableHeaderSize, image.data(), static_cast<int32_t>(image.size()));
  if (owner_.ForceBufferFlush()) FlushOSBuffers();
  definitionsChanged_ = false;
  return true;
}

void TDataFile::SetFieldDescription(int32_t position, const TFieldDefinition& definition) {
  if (position < 1 || position > static_cast<int32_t>(fields_.size())) return;
  TFieldDefinition& field = fields_[position - 1];
  field.FieldNumber = definition.FieldNumber;
  field.Name = definition.Name;
  field.SubType = definition.SubType;
  field.Description = definition.Description;
  field.Required = definition.Required;
  field.MinValue = definition.MinValue;
  field.MaxValue = definition.MaxValue;
  field.DefaultValue = definition.DefaultValue;
  header_.TouchStructure();
  definitionsChanged_ = true;
}

const TFieldDefinition* TDataFile::GetField(int32_t position) const {
  if (position == kRecordIdFieldNumber) return &recordId_;
  if (position == kRecordHashFieldNumber) return &recordHash_;
  if (position < 1 || position > static_cast<int32_t>(fields_.size())) return nullptr;
  return &fields_[position - 1];
}

const TFieldDefinition* TDataFile::FindFieldByNumber(int32_t number) {
  if (number == kRecordIdFieldNumber) return &recordId_;
  if (number == kRecordHashFieldNumber) return &recordHash_;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].FieldNumber == number) {
      fields_[i].Position = static_cast<int32_t>(i + 1);
      return &fields_[i];
    }
  return nullptr;
}

const TFieldDefinition* TDataFile::FindField(const std::string& name) const {
  int32_t position = GetFieldPosition(name);
  return position == 0 ? nullptr : GetField(position);
}

int32_t TDataFile::GetFieldPosition(const std::string& name) const {
  if (CompareShortText(name, recordId_.Name) == 0) return kRecordIdFieldNumber;
  if (CompareShortText(name, recordHash_.Name) == 0) return kRecordHashFieldNumber;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (CompareShortText(fields_[i].Name, name) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

bool TDataFile::FieldFitsRecord(const TFieldDefinition& field) const {
  if (field.FieldNumber < 0) return true;
  return field.Offset >= kRecordSystemSize && int32_t{field.Offset} + 1 + field.PhysicalSize <= header_.RecordSize();
}

// ---- checks ------------------------------------------------------------------

void TDataFile::CheckHeader() {
  if (header_.LocaleId() != 0 && !platform::os::IsLocaleInstalled(header_.LocaleId()))
    RaiseError(KORVEX_CANNOTLOADLDDRV);
  // The physical sizes are set again below.
  header_.TouchStructure();
  int64_t offset = kRecordSystemSize;
  for (size_t i = 0; i < fields_.size(); ++i) {
    TFieldDefinition& field = fields_[i];
    SetFieldPhysicalSize(field);
    SetFieldPhysicalDecimals(field);
    bool sound = !field.Name.empty() && IsNameStartCharacter(field.Name[0]) &&
                 field.Name.size() <= static_cast<size_t>(kMaxFieldNameLength);
    // Each pair once: the later field of a clash refuses the header.
    for (size_t j = 0; sound && j < i; ++j)
      if (fields_[j].FieldNumber == field.FieldNumber || SameShortName(fields_[j].Name, field.Name)) sound = false;
    sound = sound && field.DataType != dtUnknown;
    if (IsSizedType(field.DataType)) sound = sound && field.Size <= SizeLimit(field);
    else sound = sound && field.Size == 0;
    sound = sound && IsValidDefaultValue(field.MinValue, field.DataType) &&
            IsValidDefaultValue(field.MaxValue, field.DataType) &&
            IsValidDefaultValue(field.DefaultValue, field.DataType);
    sound = sound && (field.Scale == 0 || field.DataType == dtDecimal);
    sound = sound && field.Offset == offset && field.FieldNumber == static_cast<int32_t>(i + 1);
    if (!sound) RaiseError(KORVEX_HEADERCORRUPT);
    offset += field.PhysicalSize + 1;
  }
  if ((offset + 7) / 8 * 8 != header_.RecordSize()) RaiseError(KORVEX_HEADERCORRUPT);
  const int64_t records = GetSize() - GetDataOffset();
  const int32_t size = header_.RecordSize();
  if (records > 0 && records % size != 0) RaiseError(KORVEX_HEADERCORRUPT);
  const int64_t slots = records > 0 ? records / size : 0;
  if (header_.NextRecord() != slots + 1) RaiseError(KORVEX_HEADERCORRUPT);
  if (header_.FirstFreeRecord() > slots) RaiseError(KORVEX_HEADERCORRUPT);
}

bool TDataFile::VerifyHeader(TVerifyLog& log, bool reportOnly) {
  bool ok = true;
  const std::string ending = reportOnly ? " in table header" : " in table header, error fixed";
  auto report = [&](const std::string& text) {
    ok = false;
    log.LogMessage(text);
  };
  int64_t offset = kRecordSystemSize;
  int32_t blobs = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    TFieldDefinition& field = fields_[i];
    const int32_t position = static_cast<int32_t>(i + 1);
    SetFieldPhysicalSize(field);
    SetFieldPhysicalDecimals(field);
    if (field.Name.empty()) {
      report("Invalid field name (blank) for field # " + std::to_string(field.FieldNumber) + ending);
      if (!reportOnly) field.Name = "Repaired_Fld" + std::to_string(field.FieldNumber);
    } else {
      if (!IsNameStartCharacter(field.Name[0])) {
        report("Invalid field name (first character) for field " + field.Name + ending);
        if (!reportOnly) field.Name = ("_" + field.Name).substr(0, kMaxFieldNameLength);
      }
      if (field.Name.size() > static_cast<size_t>(kMaxFieldNameLength)) {
        report("Invalid field name (too long) for field " + field.Name + ending);
        if (!reportOnly) field.Name.resize(kMaxFieldNameLength);
      }
      for (size_t j = 0; j < i; ++j)
        if (SameShortName(fields_[j].Name, field.Name)) {
          report("Invalid field name (duplicate) for field " + field.Name + ending);
          if (!reportOnly) field.Name = (std::to_string(field.FieldNumber) + field.Name).substr(0, kMaxFieldNameLength);
          break;
        }
    }
    if (field.DataType == dtUnknown)
      report("Invalid field data type (Unknown) for field " + field.Name +
             (reportOnly ? " in table header" : " in table header, error cannot be fixed"));
    if (IsSizedType(field.DataType)) {
      if (field.Size > SizeLimit(field)) {
        report("Invalid field length for field " + field.Name + " in table header (" + std::to_string(field.Size) +
               ")" + FixedEnding(reportOnly));
        if (!reportOnly) {
          field.Size = static_cast<uint16_t>(SizeLimit(field));
          SetFieldPhysicalSize(field);
        }
      } else if (field.Size == 0) {
        report("Invalid field length for field " + field.Name + " in table header (0)" +
               (reportOnly ? "" : ", error cannot be fixed"));
      }
    } else if (field.Size != 0) {
      report("Invalid field length for field " + field.Name + ending);
      if (!reportOnly) {
        field.Size = 0;
        SetFieldPhysicalSize(field);
      }
    }
    struct {
      std::string* text;
      const char* message;
    } values[] = {{&field.DefaultValue, "Invalid default value for field "},
                  {&field.MinValue, "Invalid minimum value for field "},
                  {&field.MaxValue, "Invalid maximum value for field "}};
    for (auto& value : values)
      if (!IsValidDefaultValue(*value.text, field.DataType)) {
        report(value.message + field.Name + ending);
        if (!reportOnly) value.text->clear();
      }
    if (field.Scale != 0 && field.DataType != dtDecimal) {
      report("Invalid field decimals for field " + field.Name + ending);
      if (!reportOnly) {
        field.Scale = 0;
        SetFieldPhysicalDecimals(field);
      }
    }
    if (field.Offset != offset) {
      report("Invalid field offset for field " + field.Name + ending);
      if (!reportOnly) field.Offset = static_cast<uint16_t>(offset);
    }
    if (field.FieldNumber != position) {
      report("Invalid field number for field " + field.Name + ending);
      if (!reportOnly) field.FieldNumber = position;
    }
    if (field.DataType == dtBlob) ++blobs;
    offset += field.PhysicalSize + 1;
  }

  const int64_t computed = (offset + 7) / 8 * 8;
  if (computed != header_.RecordSize()) {
    report(std::string("Invalid physical record length in table header") + FixedEnding(reportOnly));
    if (!reportOnly && computed < kRecordSizeLimit) header_.SetRecordSize(static_cast<uint16_t>(computed));
  }
  const int32_t size = std::max<int32_t>(header_.RecordSize(), 1);
  int64_t records = GetSize() - GetDataOffset();
  if (records > 0 && records % size != 0) {
    report(std::string("Physical records not aligned on even record size boundaries") + FixedEnding(reportOnly));
    if (!reportOnly) {
      records -= records % size;
      FreeAllBuffers();
      WriteImage(GetDataOffset() + records, nullptr, 0);
      if (owner_.ForceBufferFlush()) FlushOSBuffers();
    }
  }
  const int64_t slots = records > 0 ? records / size : 0;
  if (header_.NextRecord() != slots + 1) {
    report(std::string("Physical record count not correct") + FixedEnding(reportOnly));
    if (!reportOnly) header_.SetNextRecord(static_cast<int32_t>(slots + 1));
  }
  if (header_.FirstFreeRecord() > static_cast<uint64_t>(slots)) {
    report(std::string("Invalid next free record pointer") + FixedEnding(reportOnly));
    if (!reportOnly) header_.SetFirstFreeRecord(0);
  }
  if (header_.BlobFieldCount() != blobs) {
    report(std::string("Invalid BLOB field count in table header") + FixedEnding(reportOnly));
    if (!reportOnly) header_.SetBlobFieldCount(static_cast<uint16_t>(blobs));
  }
  if (!reportOnly) {
    header_.SetFormatVersion(kTableFormatVersion);
    header_.SetFirstFreeRecord(0);
    ChangeHeader();
    definitionsChanged_ = true;
  }
  return ok;
}

// ---- lock regions ----------------------------------------------------------------

bool TDataFile::LockRecordRegion(uint32_t record) {
  return LockRegion(true, static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), record)), 1);
}
bool TDataFile::UnlockRecordRegion(uint32_t record) {
  return LockRegion(false, static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), record)), 1);
}
bool TDataFile::LockRecordBlock(uint32_t first, uint32_t count) {
  return LockRegion(true, static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), first + count - 1)), count);
}
bool TDataFile::UnlockRecordBlock(uint32_t first, uint32_t count) {
  return LockRegion(false, static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), first + count - 1)), count);
}
bool TDataFile::SplitRecordBlock(uint32_t first, uint32_t count, const std::vector<uint32_t>& keep) {
  // Lock bytes descend with the record number: the highest record comes first.
  std::vector<int64_t> bytes;
  for (auto record = keep.rbegin(); record != keep.rend(); ++record)
    bytes.push_back(static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), *record)));
  return SplitRegion(static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), first + count - 1)), count, bytes);
}
bool TDataFile::LockTableRegion() {
  return LockRegion(true, static_cast<int64_t>(WholeTableLockStart(Engine().LockLayout())), Engine().MaxRecordCount());
}
bool TDataFile::UnlockTableRegion() {
  return LockRegion(false, static_cast<int64_t>(WholeTableLockStart(Engine().LockLayout())), Engine().MaxRecordCount());
}
bool TDataFile::CoverTableRegion(size_t heldInside) {
  return CoverRegion(static_cast<int64_t>(WholeTableLockStart(Engine().LockLayout())), Engine().MaxRecordCount(),
                     heldInside);
}
bool TDataFile::SplitTableRegion(std::vector<uint32_t> keep) {
  // Lock bytes descend with the record number: the highest record comes first.
  std::sort(keep.begin(), keep.end(), std::greater<>());
  std::vector<int64_t> bytes;
  bytes.reserve(keep.size());
  for (uint32_t record : keep) bytes.push_back(static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), record)));
  return SplitRegion(static_cast<int64_t>(WholeTableLockStart(Engine().LockLayout())), Engine().MaxRecordCount(), bytes);
}
bool TDataFile::LockWaiterRegion(bool lock) {
  return LockRegion(lock, static_cast<int64_t>(LockWaiterOffset(Engine().LockLayout(), Engine().MaxRecordCount())), 1);
}
bool TDataFile::LockBlockedHolderRegion(uint32_t record, bool lock) {
  return LockRegion(lock, static_cast<int64_t>(BlockedHolderOffset(Engine().LockLayout(), Engine().MaxRecordCount(), record)), 1);
}
bool TDataFile::LockSemaphoreRegion(int32_t semaphore) {
  return LockRegion(true, static_cast<int64_t>(SemaphoreLockOffset(Engine().LockLayout(), Engine().MaxRecordCount(), semaphore)), 1);
}
bool TDataFile::UnlockSemaphoreRegion(int32_t semaphore) {
  return LockRegion(false, static_cast<int64_t>(SemaphoreLockOffset(Engine().LockLayout(), Engine().MaxRecordCount(), semaphore)), 1);
}

TRegionWait TDataFile::RecordRegionWait(uint32_t record) {
  return TRegionWait(*this, static_cast<int64_t>(RecordLockOffset(Engine().LockLayout(), record)), 1);
}
TRegionWait TDataFile::TableRegionWait() {
  return TRegionWait(*this, static_cast<int64_t>(WholeTableLockStart(Engine().LockLayout())), Engine().MaxRecordCount());
}
TRegionWait TDataFile::SemaphoreRegionWait(int32_t semaphore) {
  return TRegionWait(*this, static_cast<int64_t>(SemaphoreLockOffset(Engine().LockLayout(), Engine().MaxRecordCount(), semaphore)), 1);
}

// ---- record cache ---------------------------------------------------------------

TDataFile::~TDataFile() { DropGroups(); }

uint32_t TDataFile::GroupRecordsFor(int32_t recordSize) {
  uint32_t per = 1;
  while (per * 2 <= static_cast<uint32_t>(TRecordGroup::kMaxRecords) &&
         static_cast<int64_t>(per) * 2 * recordSize <= TRecordGroup::kTargetBytes)
    per *= 2;
  return per;
}

void TDataFile::ShapeGroups() {
  const int32_t size = std::max<int32_t>(header_.RecordSize(), 1);
  const uint32_t per = GroupRecordsFor(size);
  perGroup_ = per;
  groupShift_ = static_cast<uint32_t>(std::countr_zero(per));
  // Spilled groups keep the shape they were spilled with.
  if (spilled_.Empty()) spilled_.SetWhole(WholeGroupBits());
  groupBytes_ = sizeof(TRecordGroup) + TRecordGroup::StateBytes(per) + per * static_cast<size_t>(size);
  shapeSize_ = header_.RecordSize();
  // Groups are one size: in runs they leave no holes between the index
  // pages that grow around them (a heap block each, a large transaction
  // left about 2.5 MiB of them free but resident).
  if (TRecordRuns::Fits(groupBytes_)) recordRuns_.Start(groupBytes_, shelveRecordBlocks_);
  else recordRuns_.Reset();
  NoteLent();
  groupCapacity_ = GroupBudget(Capacity());
}

int32_t TDataFile::GroupBudget(int32_t records) const {
  const auto per = static_cast<int32_t>(std::max<uint32_t>(perGroup_, 1));
  // A small cache still keeps a few dozen groups: scattered records (an
  // index order) fill one group each.
  const int32_t budget = (std::max(records, 1) + per - 1) / per - lentGroups_;
  return std::max(groupCap_ > 0 ? std::min(budget, groupCap_) : budget, kMinGroups);
}

int32_t TDataFile::LendGroups(size_t bytes) {
  if (InMemory || CacheRefused() || groupBytes_ == 0 || aheadLent_ > 0 || !aheadWalk_.empty()) return 0;
  const auto groups = static_cast<int32_t>((bytes + groupBytes_ - 1) / groupBytes_);
  const auto most = static_cast<size_t>(std::max(Engine().Settings().MaxTableDataBufferSize, 0)) / 2;
  if (static_cast<size_t>(lentGroups_ + groups) * groupBytes_ > most || groupCapacity_ - groups < kMinGroups) return 0;
  // The groups that must leave are the coldest clean ones, each unused
  // since eviction passed it.
  const int32_t leave = static_cast<int32_t>(groups_.Size()) - (groupCapacity_ - groups);
  const TRecordGroup* group = clean_.Tail;
  for (int32_t k = 0; k < leave; ++k, group = group->Prior)
    if (group == nullptr || group->Pins > 0 || group->Referenced) return 0;
  for (int32_t k = 0; k < leave; ++k) {
    TRecordGroup* victim = clean_.Tail;
    NoteChange();
    if (groups_.Remove(GroupKey(victim->First)) != victim) RaiseBuffersCorrupt();
    Unlink(clean_, victim);
    FreeGroup(victim);
  }
  groupCapacity_ -= groups;
  lentGroups_ += groups;
  NoteLent();
  return groups;
}

int32_t TDataFile::LendChangedGroups(size_t bytes) {
  if (InMemory || CacheRefused() || groupBytes_ == 0 || aheadLent_ > 0 || !aheadWalk_.empty() ||
      !Table().InTransaction())
    return 0;
  const auto groups = static_cast<int32_t>((bytes + groupBytes_ - 1) / groupBytes_);
  const auto settingsBytes = static_cast<size_t>(std::max(Engine().Settings().MaxTableDataBufferSize, 0));
  const size_t most = settingsBytes - settingsBytes / kMostLentInTransaction;
  if (static_cast<size_t>(lentGroups_ + groups) * groupBytes_ > most || groupCapacity_ - groups < kMinGroups) return 0;
  const int32_t budget = groupCapacity_ - groups;
  // In a transaction a trim frees clean groups only: changed ones spill first.
  while (static_cast<int32_t>(groups_.Size()) > budget)
    if (!FreeOneGroup() && !SpillGroups()) return 0;
  groupCapacity_ = budget;
  lentGroups_ += groups;
  NoteLent();
  return groups;
}

void TDataFile::TakeBackGroups(int32_t groups) {
  groups = std::clamp(groups, 0, lentGroups_);
  lentGroups_ -= groups;
  groupCapacity_ += groups;
  NoteLent();
}

void TDataFile::NoteLent() {
  if (TRecordRuns* runs = recordRuns_.Get()) runs->SetLent(static_cast<size_t>(lentGroups_));
}

void TDataFile::ReclaimLent(bool all, bool evenUsed) {
  while (lentGroups_ > 0 && borrower_ != nullptr && borrower_->GiveBackUnit(evenUsed))
    if (!all) break;
}

void TDataFile::AgeLent() {
  if (borrower_ == nullptr) return;
  if (++turnMisses_ >= groupCapacity_) {
    turnMisses_ = 0;
    borrower_->NextTurn();
  }
  lentAging_ += borrower_->CachedUnits();
  for (int32_t steps = 0; lentAging_ >= groupCapacity_ && lentGroups_ > 0 && steps < kMostAgingSteps; ++steps) {
    lentAging_ -= groupCapacity_;
    borrower_->PassBorrowedUnit();
  }
  lentAging_ = std::min<int64_t>(lentAging_, groupCapacity_);
}

void TDataFile::Reshape() {
  if (!spilled_.Empty()) RaiseBuffersCorrupt();
  groups_.ForEach([this](TRecordGroup* group) {
    if (group->Pins > 0 || group->Dirty != 0) RaiseBuffersCorrupt();
  });
  NoteChange();
  DropGroups();
  ShapeGroups();
}

void TDataFile::ResetCache() {
  TBufferedFile::ResetCache();
  if (groups_.Size() == 0) ShapeGroups();
  else CheckShape();
  groupCapacity_ = GroupBudget(Capacity());
}

void TDataFile::DropGroups() {
  DropAhead();
  groups_.ForEach([this](TRecordGroup* group) { FreeGroup(group); });
  groups_.Clear();
  clean_ = {};
  dirty_ = {};
  dirtyGroups_.clear();
  dirtyRecords_ = 0;
  DropSpilled(false);
}

void TDataFile::LinkAtHead(TGroupList& list, TRecordGroup* group) {
  group->Prior = nullptr;
  group->Next = list.Head;
  if (list.Head != nullptr) list.Head->Prior = group;
  list.Head = group;
  if (list.Tail == nullptr) list.Tail = group;
}

void TDataFile::Unlink(TGroupList& list, TRecordGroup* group) {
  if (group->Prior != nullptr) group->Prior->Next = group->Next;
  else list.Head = group->Next;
  if (group->Next != nullptr) group->Next->Prior = group->Prior;
  else list.Tail = group->Prior;
  group->Next = group->Prior = nullptr;
}

TRecordGroup* TDataFile::MakeGroup(uint32_t first, TRecordGroup* reuse) {
  NoteChange();
  void* block = reuse;
  if (block == nullptr) {
    TRecordRuns* runs = recordRuns_.Get();
    block = runs != nullptr && runs->RoomBytes() == groupBytes_ ? runs->Take() : TRecordRuns::TakeAlone(groupBytes_);
  }
  auto* group = new (block) TRecordGroup;
  group->File = this;
  group->First = first;
  group->RecordSize = shapeSize_;
  group->Count = perGroup_;
  // A record's state is made when it becomes valid.
  groups_.Insert(GroupKey(first), group);
  LinkAtHead(clean_, group);
  return group;
}

void TDataFile::FreeGroup(TRecordGroup* group) { TRecordRuns::Give(group); }

TRecordGroup* TDataFile::FindVictim() {
  // Only clean groups are listed; second chance as in the buffered file.
  size_t left = 2 * (groups_.Size() - dirtyGroups_.size());
  for (TRecordGroup* group = clean_.Tail; group != nullptr && left > 0; --left) {
    TRecordGroup* next = group->Prior;
    if (group->Pins == 0) {
      if (!group->Referenced) return group;
      group->Referenced = false;
      if (group != clean_.Head) {
        Unlink(clean_, group);
        LinkAtHead(clean_, group);
      }
    }
    group = next;
  }
  return nullptr;
}

TRecordGroup* TDataFile::TakeGroup(uint32_t n) {
  const uint32_t key = GroupKey(n);
  const uint32_t first = FirstOfKey(key);
  // A spilled group's bytes are read before the cache changes: a failed
  // read leaves it as it was.
  bool restoring = false;
  if (uint32_t slot = 0; spilled_.Find(key, slot)) {
    restoreScratch_.grow(spill_.SlotSize());
    if (!spill_.Read(slot, 1, restoreScratch_.data())) {
      TEngineCore::MapLastOSError();
      RaiseError(KORVEX_READERR);
    }
    restoring = true;
  }
  TRecordGroup* group = nullptr;
  // Room lent to the index cache comes back from pages unused over the
  // last four turns of the groups: the index's own clock turns only on its
  // misses, so pages nobody reads any more (another index's, after a
  // load) kept the room for good when it stopped missing.
  // In a transaction whose changed index pages use their room more than
  // the changed records would, the room stays lent.
  const bool lendingChanges = lentGroups_ > 0 && Table().InTransaction() && borrower_ != nullptr &&
                              borrower_->ChangesHotterThanRecords();
  if (lentGroups_ > 0 && !lendingChanges && static_cast<int32_t>(groups_.Size()) >= groupCapacity_) AgeLent();
  if (static_cast<int32_t>(groups_.Size()) < groupCapacity_) {
    group = MakeGroup(first, nullptr);
  } else {
    TRecordGroup* victim = FindVictim();
    if (victim == nullptr && !Table().InTransaction()) {
      FlushDirty(true);
      victim = FindVictim();
    }
    if (victim != nullptr) {
      KORVEX_INVARIANT(victim->Dirty == 0 && victim->Pins == 0);
      if (groups_.Remove(GroupKey(victim->First)) != victim) RaiseBuffersCorrupt();
      Unlink(clean_, victim);
      group = MakeGroup(first, victim);
    } else if (Table().InTransaction() && lentGroups_ > 0 && !lendingChanges &&
               (ReclaimLent(false, true), static_cast<int32_t>(groups_.Size()) < groupCapacity_)) {
      // A transaction's changed records take back lent room before they
      // spill: a spilled group is written and read back.
      group = MakeGroup(first, nullptr);
    } else if (Table().InTransaction() && SpillGroups()) {
      group = MakeGroup(first, nullptr);
    } else {
      // Nothing can leave (every group pinned, or a memory table's
      // transaction): the cache grows.
      groupCapacity_ += std::max<int32_t>(GetCapacityStep() / static_cast<int32_t>(perGroup_), 1);
      group = MakeGroup(first, nullptr);
    }
  }
  if (restoring) {
    RestoreGroup(*group);
    ++restoredGroups_;
  }
  return group;
}

bool TDataFile::SpillGroups() {
  // A memory table's transaction stays in memory; records whose size moved
  // are not spilled (their images would not be the file's).
  if (InMemory || CacheRefused() || shapeSize_ != GetRecordSize() || dirtyGroups_.empty()) return false;
  const size_t area = static_cast<size_t>(perGroup_) * static_cast<size_t>(shapeSize_);
  // Half the cache's groups a batch: each write call costs about as much as
  // the bytes of a small batch, so fewer, larger writes.
  const size_t want = std::clamp<size_t>(groups_.Size() / 2, 1, std::max<size_t>(kSpillBatchBytes / area, 1));
  spillBatch_.clear();
  // The least recently dirtied first; a group used since it was passed
  // gets a second chance.
  size_t left = 2 * dirtyGroups_.size();
  for (TRecordGroup* group = dirty_.Tail; group != nullptr && left > 0 && spillBatch_.size() < want; --left) {
    TRecordGroup* next = group->Prior;
    if (group->Pins == 0) {
      if (!group->Referenced) {
        spillBatch_.emplace_back(0, group);
      } else {
        group->Referenced = false;
        if (group != dirty_.Head) {
          Unlink(dirty_, group);
          LinkAtHead(dirty_, group);
        }
      }
    }
    group = next;
  }
  if (spillBatch_.empty()) return false;
  if (!spill_.IsOpen() && !spill_.Open(Table().PrivateFolder(), area))
    RaiseError(static_cast<uint16_t>(TEngineCore::MapLastOSError()));
  for (auto& [slot, group] : spillBatch_) slot = spill_.TakeSlot();
  std::sort(spillBatch_.begin(), spillBatch_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  TCipherContext* key = CipherKey();
  const auto size = static_cast<size_t>(shapeSize_);
  // Each run of consecutive slots with one write; the groups stay cached
  // until every write is done. A group goes with its unchanged records too
  // (a valid one holds the file's bytes: the table is this transaction's),
  // so taking it back reads nothing from the table file. A group whose
  // records are all valid goes from its own bytes (unenciphered); the
  // others through an image.
  const uint64_t all = WholeGroupBits();
  auto direct = [&](const TRecordGroup& group) { return key == nullptr && group.Valid == all; };
  for (size_t start = 0; start < spillBatch_.size();) {
    size_t end = start + 1;
    while (end < spillBatch_.size() && spillBatch_[end].first == spillBatch_[end - 1].first + 1) ++end;
    size_t images = 0;
    for (size_t i = start; i < end; ++i) images += !direct(*spillBatch_[i].second);
    if (images > 0) spillScratch_.grow(images * area);
    spillPieces_.clear();
    uint8_t* image = spillScratch_.data();
    for (size_t i = start; i < end; ++i) {
      TRecordGroup& group = *spillBatch_[i].second;
      if (direct(group)) {
        spillPieces_.push_back({group.Bytes(), area});
        continue;
      }
      spillPieces_.push_back({image, area});
      if (group.Valid == all) {
        std::memcpy(image, group.Bytes(), area);
      } else {
        std::memset(image, 0, area);
        for (uint64_t bits = group.Valid; bits != 0; bits &= bits - 1) {
          const auto index = static_cast<size_t>(std::countr_zero(bits));
          std::memcpy(image + index * size, group.Bytes() + index * size, size);
        }
      }
      for (uint64_t bits = key != nullptr ? group.Valid : 0; bits != 0; bits &= bits - 1) {
        const auto index = static_cast<size_t>(std::countr_zero(bits));
        Engine().EncryptBuffer(*key, image + index * size, shapeSize_);
      }
      image += area;
    }
    if (!spill_.WritePieces(spillBatch_[start].first, spillPieces_)) {
      TEngineCore::MapLastOSError();
      for (const auto& taken : spillBatch_) spill_.GiveSlot(taken.first);
      spillBatch_.clear();
      RaiseError(KORVEX_WRITEERR);
    }
    start = end;
  }
  NoteChange();
  if (spilled_.Empty() && KeepsOldImages()) ForgetImagesOfRuns();
  for (const auto& [slot, group] : spillBatch_) {
    const uint32_t groupKey = GroupKey(group->First);
    const int32_t records = CountOnes(group->Dirty);
    spilled_.Set(groupKey, slot, group->Dirty, group->Valid & ~group->Dirty);
    spilledRecords_ += records;
    dirtyRecords_ -= records;
    const auto place = static_cast<size_t>(group->DirtySlot);
    KORVEX_INVARIANT(place < dirtyGroups_.size() && dirtyGroups_[place] == group);
    TRecordGroup* last = dirtyGroups_.back();
    dirtyGroups_[place] = last;
    last->DirtySlot = static_cast<int32_t>(place);
    dirtyGroups_.pop_back();
    Unlink(dirty_, group);
    if (groups_.Remove(groupKey) != group) RaiseBuffersCorrupt();
    FreeGroup(group);
  }
  spillBatch_.clear();
  return true;
}

void TDataFile::RestoreGroup(TRecordGroup& group) {
  const uint32_t groupKey = GroupKey(group.First);
  uint32_t slot = 0;
  if (!spilled_.Find(groupKey, slot)) RaiseBuffersCorrupt();
  const uint64_t dirty = spilled_.DirtyOf(groupKey);
  TCipherContext* key = CipherKey();
  const auto size = static_cast<size_t>(shapeSize_);
  for (uint64_t bits = dirty; bits != 0; bits &= bits - 1) {
    const auto index = static_cast<uint32_t>(std::countr_zero(bits));
    uint8_t* bytes = group.Bytes() + index * size;
    std::memcpy(bytes, restoreScratch_.data() + index * size, size);
    if (key != nullptr) Engine().DecryptBuffer(*key, bytes, shapeSize_);
    TRecord& record = Validate(group, index);
    RecordDirtied(record);
  }
  for (uint64_t bits = spilled_.CleanOf(groupKey); bits != 0; bits &= bits - 1) {
    const auto index = static_cast<uint32_t>(std::countr_zero(bits));
    if (group.IsValid(index)) continue;
    LoadRecord(group, index, restoreScratch_.data() + index * size, key);
  }
  spilledRecords_ -= CountOnes(dirty);
  spill_.GiveSlot(slot);
  spilled_.Erase(groupKey);
}

void TDataFile::DropSpilled(bool keepFile) {
  spilled_.Clear();
  restoredGroups_ = 0;
  spilledRecords_ = 0;
  if (keepFile) spill_.Clear(kSpillKeptBytes);
  else spill_.Close();
  spillScratch_.clear();
  spillScratch_.shrink_to_fit();
  restoreScratch_.clear();
  restoreScratch_.shrink_to_fit();
}

bool TDataFile::FreeOneGroup() {
  TRecordGroup* victim = FindVictim();
  // Inside a transaction a trim frees clean groups only.
  if (victim == nullptr && !Table().InTransaction()) {
    FlushDirty(true);
    victim = FindVictim();
  }
  if (victim == nullptr) return false;
  NoteChange();
  if (groups_.Remove(GroupKey(victim->First)) != victim) RaiseBuffersCorrupt();
  Unlink(clean_, victim);
  FreeGroup(victim);
  return true;
}

[[gnu::always_inline]] inline void TDataFile::RecordDirtied(TRecord& record) {
  TRecordGroup& group = record.Group();
  record.dirty_ = true;
  ++dirtyRecords_;
  // The batch's image of this record is the file's, no longer its state.
  if (!aheadWalk_.empty()) ForgetAhead(group.First + record.index_);
  if (group.Dirty == 0) {
    Unlink(clean_, &group);
    LinkAtHead(dirty_, &group);
    group.DirtySlot = static_cast<int32_t>(dirtyGroups_.size());
    dirtyGroups_.push_back(&group);
  }
  group.Dirty |= uint64_t{1} << record.index_;
}

void TDataFile::RecordCleaned(TRecord& record) {
  TRecordGroup& group = record.Group();
  record.dirty_ = false;
  --dirtyRecords_;
  group.Dirty &= ~(uint64_t{1} << record.index_);
  if (group.Dirty != 0) return;
  const auto slot = static_cast<size_t>(group.DirtySlot);
  KORVEX_INVARIANT(slot < dirtyGroups_.size() && dirtyGroups_[slot] == &group);
  TRecordGroup* last = dirtyGroups_.back();
  dirtyGroups_[slot] = last;
  last->DirtySlot = static_cast<int32_t>(slot);
  dirtyGroups_.pop_back();
  group.DirtySlot = -1;
  Unlink(dirty_, &group);
  LinkAtHead(clean_, &group);
}

TRecord* TDataFile::FindRecord(uint32_t n) const {
  if (n == 0) return nullptr;
  TRecordGroup* group = FindGroup(n);
  if (group == nullptr) return nullptr;
  const uint32_t index = (n - 1) & (perGroup_ - 1);
  return group->IsValid(index) ? &group->At(index) : nullptr;
}

[[gnu::always_inline]] inline TRecord& TDataFile::Validate(TRecordGroup& group, uint32_t index) {
  TRecord& record = group.At(index);
  if (!group.IsValid(index)) {
    new (&record) TRecord;
    record.index_ = static_cast<uint8_t>(index);
    group.Valid |= uint64_t{1} << index;
  }
  return record;
}

void TDataFile::LoadRecord(TRecordGroup& group, uint32_t index, const uint8_t* image, TCipherContext* key) {
  uint8_t* bytes = group.Bytes() + static_cast<size_t>(index) * static_cast<size_t>(group.RecordSize);
  std::memcpy(bytes, image, static_cast<size_t>(group.RecordSize));
  if (key != nullptr) Engine().DecryptBuffer(*key, bytes, group.RecordSize);
  Validate(group, index);
}

uint32_t TDataFile::AppendRecordImage(const uint8_t* image) {
  if (CacheRefused()) Raise(KORVEX_REMOTEINVREQUEST);
  if (header_.FirstFreeRecord() != 0) RaiseBuffersCorrupt();
  CheckShape();
  const uint32_t n = GetUnitCount() + 1;
  const uint32_t index = (n - 1) & (perGroup_ - 1);
  CheckCanGrow();
  // An unchanged stamp: no group was made or dropped since the last append.
  TRecordGroup* group = appendGroup_ != nullptr && appendStamp_ == ChangeStamp() && appendGroup_->First + index == n
                            ? appendGroup_
                            : FindGroup(n);
  if (group != nullptr && group->IsValid(index)) RaiseBuffersCorrupt();
  if (group == nullptr) group = TakeGroup(n);
  NoteChange();
  std::memcpy(group->Bytes() + static_cast<size_t>(index) * static_cast<size_t>(group->RecordSize), image,
              static_cast<size_t>(group->RecordSize));
  Validate(*group, index).MarkDirty();
  AddUnit();
  appendGroup_ = group;
  appendStamp_ = ChangeStamp();
  return n;
}

void TDataFile::PinCached(TRecord& record) {
  TRecordGroup& group = record.Group();
  KORVEX_INVARIANT(group.File == this && group.IsValid(record.index_));
  group.Referenced = true;
  ++record.pins_;
  ++group.Pins;
}

bool TDataFile::GetRecord(TBufferCursor* cursor, uint32_t n, TRecord*& record, bool readAhead, int direction) {
  return GetRecordImage(cursor, n, record, nullptr, 0, readAhead, direction);
}

bool TDataFile::GetRecordImage(TBufferCursor* cursor, uint32_t n, TRecord*& record, uint8_t* image, size_t room,
                               bool readAhead, int direction) {
  record = nullptr;
  if (CacheRefused()) Raise(KORVEX_REMOTEINVREQUEST);
  if (n == 0) RaiseBuffersCorrupt();
  CheckShape();
  const uint32_t units = GetUnitCount();
  const uint32_t index = (n - 1) & (perGroup_ - 1);

  if (n == units + 1) {
    CheckCanGrow();
    TRecordGroup* group = FindGroup(n);
    if (group == nullptr) group = TakeGroup(n);
    // A stale record of that number cannot stay beside the new one.
    if (group->IsValid(index)) RaiseBuffersCorrupt();
    NoteChange();
    std::memset(group->Bytes() + static_cast<size_t>(index) * static_cast<size_t>(group->RecordSize), 0,
                static_cast<size_t>(group->RecordSize));
    TRecord& taken = Validate(*group, index);
    // The new record exists from now on: it must reach the disk even when
    // the caller leaves it zeroed.
    taken.MarkDirty();
    ++taken.pins_;
    ++group->Pins;
    AddUnit();
    record = &taken;
    return true;
  }

  TRecordGroup* group = FindGroup(n);
  // A spilled group comes back first: the file lacks its changes.
  if (group == nullptr && IsSpilled(n)) group = TakeGroup(n);
  // The record found is pinned (and its group with it) for the caller.
  auto pin = [&record](TRecord& found) {
    ++found.pins_;
    ++found.Group().Pins;
    record = &found;
    return true;
  };
  if (group != nullptr && group->IsValid(index)) {
    // A hit only marks the group used: no list moves.
    group->Referenced = true;
    return pin(group->At(index));
  }
  // Records read ahead are served as the cache's: read under the lock of
  // the miss that read them, gone with the cache or any change.
  if (!aheadWalk_.empty()) {
    // A read that keeps nothing takes the bytes from the batch: a group made
    // for each record shown would cost a cold room and a second copy.
    if (image != nullptr && room >= static_cast<size_t>(shapeSize_)) {
      if (const size_t at = AheadPlace(n); at != kNotAhead) {
        std::memcpy(image, AheadImage(at), static_cast<size_t>(shapeSize_));
        aheadNext_ = at + 1;
        return true;
      }
    } else if (TRecordGroup* filled = TakeAheadRecord(n)) {
      filled->Referenced = true;
      return pin(filled->At(index));
    }
    DropAhead();
  }

  if (cursor != nullptr && !cursor->StrictChangeDetection() && cursor->TableChangedByOtherUser()) return false;
  CheckShape();
  int32_t count = 1;
  if (readAhead && direction != kNoDirection) {
    int64_t ahead = GetReadAheadCount(cursor, direction);
    if (direction == kBackward) ahead = std::min<int64_t>(ahead, n);
    else ahead = std::min<int64_t>(ahead, static_cast<int64_t>(GetUnitCount()) + 1 - n);
    count = static_cast<int32_t>(std::max<int64_t>(ahead, 1));
  }
  // A walk that shows nothing past n (the row of one key) reads n's group
  // alone: no batch, and the index keeps the room it borrowed. So does the
  // first record after a walk took its place (a table opened for its first
  // row): the records of its leaf lie all over the file, a read each.
  uint32_t next = 0;
  const bool walk = count == 1 && cursor != nullptr && direction != kNoDirection && cursor->SteppedSincePlace() &&
                    cursor->UnitsScatteredAhead(direction, 1, &next) > 0;
  if (!walk || !(ReadAheadRecords(cursor, direction, n) || ReadScattered(cursor, direction, n)))
    ReadRecords(cursor, direction, n, count);
  TRecord* found = FindRecord(n);
  if (found == nullptr) RaiseBuffersCorrupt();
  return pin(*found);
}

void TDataFile::ReleaseBuffer(TRecord* record) {
  if (record == nullptr) return;
  // One release per successful GetRecord.
  KORVEX_INVARIANT(record->pins_ > 0);
  if (record->pins_ == 0) return;
  --record->pins_;
  --record->Group().Pins;
}

[[gnu::always_inline]] inline bool TDataFile::NeighbourChanged(const TRecord& record) const {
  const TRecordGroup& group = record.Group();
  const uint32_t index = record.index_;
  uint64_t near = 0;
  if (index > 0) near |= uint64_t{1} << (index - 1);
  if (index + 1 < perGroup_) near |= uint64_t{1} << (index + 1);
  if ((group.Dirty & near) != 0) return true;
  // A neighbour in the group before or after: cached, or spilled (0: none).
  const uint32_t n = group.First + index;
  for (const uint32_t other : {index == 0 ? n - 1 : 0u, index + 1 == perGroup_ ? n + 1 : 0u}) {
    if (other == 0) continue;
    const uint64_t bit = uint64_t{1} << ((other - 1) & (perGroup_ - 1));
    if (const TRecordGroup* cached = FindGroup(other)) {
      if ((cached->Dirty & bit) != 0) return true;
    } else if ((spilled_.DirtyIfHeld(GroupKey(other)) & bit) != 0) {
      return true;
    }
  }
  return false;
}

void TDataFile::KeepOldImage(TRecord& record) {
  // Once a transaction spills, a record next to one it changed has its old
  // bytes read at the flush with theirs, in one long read: kept, they would
  // only be fresh memory held through the transaction (and its commit's
  // peak). Scattered records keep theirs (each would be a read of its own).
  if (record.dirty_ || (!spilled_.Empty() && NeighbourChanged(record))) return;
  const uint32_t n = record.Number();
  if (!KeepsOldImages()) {
    keptLow_ = UINT32_MAX;
    keptHigh_ = 0;
  }
  uint8_t* place = OldImagePlace(n);
  if (place == nullptr) return;
  keptLow_ = std::min(keptLow_, n);
  keptHigh_ = std::max(keptHigh_, n);
  const auto size = static_cast<size_t>(GetRecordSize());
  const size_t kept = std::min(size, static_cast<size_t>(record.ByteCount()));
  std::memcpy(place, record.Bytes(), kept);
  std::memset(place + kept, 0, size - kept);
  if (TCipherContext* key = CipherKey()) Engine().EncryptBuffer(*key, place, static_cast<int32_t>(size));
}

void TDataFile::ForgetImagesOfRuns() {
  // Images are kept of records about to change: the dirty ones, all cached
  // before the first spill (an image of any other is never journaled).
  const auto size = static_cast<size_t>(GetRecordSize());
  std::vector<uint32_t> numbers;
  std::vector<uint8_t> images;
  for (TRecordGroup* group : dirtyGroups_) {
    if (group->First > keptHigh_ || group->First + perGroup_ <= keptLow_) continue;
    for (uint64_t bits = group->Dirty; bits != 0; bits &= bits - 1) {
      TRecord& record = group->At(static_cast<uint32_t>(std::countr_zero(bits)));
      const uint32_t number = record.Number();
      const uint8_t* image = number - keptLow_ <= keptHigh_ - keptLow_ ? OldImageOf(number) : nullptr;
      if (image == nullptr || NeighbourChanged(record)) continue;
      numbers.push_back(number);
      images.insert(images.end(), image, image + size);
    }
  }
  ForgetOldImages();
  keptLow_ = UINT32_MAX;
  keptHigh_ = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    uint8_t* place = OldImagePlace(numbers[i]);
    if (place == nullptr) break;
    std::memcpy(place, images.data() + i * size, size);
    keptLow_ = std::min(keptLow_, numbers[i]);
    keptHigh_ = std::max(keptHigh_, numbers[i]);
  }
}

// A digit of 11 bits a pass over the bits the highest number has: a batch
// of a hundred thousand records sorts in two passes, where a comparison
// sort took a tenth of a walk's time.
void SortByRecordNumber(std::vector<uint64_t>& pairs, uint32_t highest) {
  if (pairs.size() < 64) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  std::vector<uint64_t> other(pairs.size());
  std::vector<size_t> starts(kDigits);
  const int top = 32 + static_cast<int>(std::bit_width(highest));
  for (int shift = 32; shift < top; shift += kDigitBits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const uint64_t pair : pairs) ++starts[(pair >> shift) & (kDigits - 1)];
    size_t at = 0;
    for (size_t& start : starts) at += std::exchange(start, at);
    for (const uint64_t pair : pairs) other[starts[(pair >> shift) & (kDigits - 1)]++] = pair;
    pairs.swap(other);
  }
}

namespace {
// Groups pinned for one read, unpinned when it ends however it ends.
struct TGroupPins {
  std::vector<TRecordGroup*>& groups;
  ~TGroupPins() {
    for (TRecordGroup* group : groups) --group->Pins;
    groups.clear();
  }
};
}  // namespace

void TDataFile::ReadRecords(TBufferCursor*, int direction, uint32_t n, int32_t count) {
  const int32_t size = shapeSize_;
  const uint32_t first = direction == kBackward ? n + 1 - static_cast<uint32_t>(count) : n;
  const uint32_t last = first + static_cast<uint32_t>(count) - 1;
  if (count == 1 && refillStretches_ && groupCap_ == 0) {
    const uint32_t units = GetUnitCount();
    const auto whole = static_cast<int32_t>((units + perGroup_ - 1) / perGroup_);
    if (perGroup_ > 1 && CipherKey() == nullptr && spilled_.Empty() && BufferCount() < whole &&
        HoldsWholeFile()) {
      const uint32_t stretch =
          std::max<uint32_t>(static_cast<uint32_t>(kReadAheadBytes / (static_cast<size_t>(size) * perGroup_)), 1) *
          perGroup_;
      const uint32_t from = (n - 1) / stretch * stretch + 1;
      ReadRecords(nullptr, kForward, from, static_cast<int32_t>(std::min(stretch, units + 1 - from)));
      return;
    }
    refillStretches_ = false;
  }
  if (count == 1) {
    // A miss of one record: read into its place.
    TRecordGroup* group = FindGroup(n);
    if (group == nullptr) group = TakeGroup(n);
    const uint32_t index = (n - 1) & (perGroup_ - 1);
    // Unsaved changes (a group just back from the spill file) stay.
    if (group->IsValid(index) && group->At(index).dirty_) return;
    if (perGroup_ > 1 && CipherKey() == nullptr) {
      // The records of its group in the file, in one read (a group is about
      // a page): every slot that holds no change and is not in use is
      // filled, so scattered misses (an index order, key lookups) keep whole
      // groups.
      const uint32_t first = group->First;
      const uint32_t read = ReadStretch(first, std::min(first + perGroup_ - 1, GetUnitCount()), n);
      NoteChange();
      FillGroup(*group, readScratch_.data(), read);
      return;
    }
    uint8_t* bytes = group->Bytes() + static_cast<size_t>(index) * static_cast<size_t>(size);
    NoteChange();
    if (ReadBufferAt(GetDataOffset() + static_cast<int64_t>(n - 1) * size, bytes, size, ShortReadAllowed()) != size)
      return;
    if (TCipherContext* key = CipherKey()) Engine().DecryptBuffer(*key, bytes, size);
    Validate(*group, index);
    return;
  }
  // The window's groups first (making one may flush before the read, never
  // after it), held until the records are placed.
  TGroupPins hold{heldGroups_};
  for (uint32_t r = first; r <= last; r = FirstOfKey(GroupKey(r) + 1)) {
    TRecordGroup* group = FindGroup(r);
    if (group == nullptr) group = TakeGroup(r);
    ++group->Pins;
    hold.groups.push_back(group);
    if (((r - 1) >> groupShift_) == ((last - 1) >> groupShift_)) break;
  }

  struct Scratch {
    TScratchBytes& bytes;
    ~Scratch() {
      if (bytes.capacity() > kReadAheadBytes) {
        bytes.clear();
        bytes.shrink_to_fit();
      }
    }
  } scratch{readScratch_};
  // Every record of the window must come whole (unless the file may be short).
  const uint32_t read = ReadStretch(first, last, last);
  NoteChange();
  TCipherContext* key = CipherKey();
  TRecordGroup* group = nullptr;
  for (uint32_t r = first; r < first + read; ++r) {
    const uint32_t index = (r - 1) & (perGroup_ - 1);
    if (group == nullptr || index == 0) group = FindGroup(r);
    TRecord& record = group->At(index);
    // Unsaved changes and records in use stay as they are.
    if (group->IsValid(index) && (record.dirty_ || record.pins_ > 0)) continue;
    LoadRecord(*group, index, readScratch_.data() + static_cast<size_t>(r - first) * size, key);
  }
}

bool TDataFile::ShortReadAllowed() {
  // A table changed by this user alone may hold records its file lacks yet.
  return (Exclusive || Table().InTransaction()) && Table().Modified();
}

uint32_t TDataFile::ReadStretch(uint32_t first, uint32_t last, uint32_t wanted) {
  const auto size = static_cast<size_t>(shapeSize_);
  readScratch_.resize(static_cast<size_t>(last - first + 1) * size);
  const int32_t bytesRead = ReadBufferAt(GetDataOffset() + static_cast<int64_t>(first - 1) * shapeSize_,
                                         readScratch_.data(), static_cast<int32_t>(readScratch_.size()), true);
  const auto read = static_cast<uint32_t>(static_cast<size_t>(std::max(bytesRead, 0)) / size);
  // Short is fine past the wanted record (records appended but not yet
  // written, another user's shorter file); it must come whole.
  if (wanted != 0 && wanted >= first && wanted - first >= read && !ShortReadAllowed()) RaiseError(KORVEX_READERR);
  return read;
}

void TDataFile::FillGroup(TRecordGroup& group, const uint8_t* images, uint32_t read) {
  const auto size = static_cast<size_t>(shapeSize_);
  for (uint32_t slot = 0; slot < std::min(read, group.Count); ++slot) {
    if (group.IsValid(slot) && (group.At(slot).dirty_ || group.At(slot).pins_ > 0)) continue;
    LoadRecord(group, slot, images + slot * size, nullptr);
  }
}

bool TDataFile::ReadScattered(TBufferCursor* cursor, int direction, uint32_t n) {
  if (cursor == nullptr || direction == kNoDirection || perGroup_ <= 1 || CipherKey() != nullptr) return false;
  // Half of what the cache keeps, so that the groups read stay until used.
  const int32_t most = std::min(kScatteredGroups, groupCapacity_ / 2);
  if (most < 2) return false;
  scattered_.resize(static_cast<size_t>(most) * 4);
  const int32_t told = cursor->UnitsScatteredAhead(direction, static_cast<int32_t>(scattered_.size()), scattered_.data());
  if (told <= 0) return false;
  // The group keys to read: n's and those of the records ahead that no
  // cached or spilled group holds.
  const uint32_t units = GetUnitCount();
  const uint32_t own = GroupKey(n);
  size_t keys = 0;
  scattered_[keys++] = own;
  for (int32_t i = 0; i < told && keys < static_cast<size_t>(most); ++i) {
    const uint32_t r = scattered_[static_cast<size_t>(i)];
    if (r == 0 || r > units || GroupKey(r) == own || IsSpilled(r)) continue;
    if (const TRecordGroup* group = FindGroup(r); group != nullptr && group->IsValid((r - 1) & (perGroup_ - 1)))
      continue;
    scattered_[keys++] = GroupKey(r);
  }
  std::sort(scattered_.begin(), scattered_.begin() + static_cast<std::ptrdiff_t>(keys));
  keys = static_cast<size_t>(std::unique(scattered_.begin(), scattered_.begin() + static_cast<std::ptrdiff_t>(keys)) -
                             scattered_.begin());
  if (keys < 2) return false;
  // The groups first (making one may flush before the reads, never after),
  // held until their records are placed.
  TGroupPins hold{heldGroups_};
  for (size_t k = 0; k < keys; ++k) {
    const uint32_t first = FirstOfKey(scattered_[k]);
    TRecordGroup* group = FindGroup(first);
    if (group == nullptr) group = TakeGroup(first);
    ++group->Pins;
    hold.groups.push_back(group);
  }
  const auto size = static_cast<size_t>(shapeSize_);
  // Runs of adjacent groups, one read each.
  for (size_t k = 0; k < keys;) {
    size_t end = k + 1;
    while (end < keys && scattered_[end] == scattered_[end - 1] + 1 &&
           (end - k + 1) * perGroup_ * size <= kReadAheadBytes)
      ++end;
    const uint32_t first = FirstOfKey(scattered_[k]);
    const uint32_t last = std::min(FirstOfKey(scattered_[end - 1]) + perGroup_ - 1, units);
    const uint32_t read = ReadStretch(first, last, n >= first && n <= last ? n : 0);
    NoteChange();
    for (size_t g = k; g < end; ++g) {
      const uint32_t at = FirstOfKey(scattered_[g]) - first;
      if (at >= read) break;
      FillGroup(*hold.groups[g], readScratch_.data() + at * size, read - at);
    }
    k = end;
  }
  return true;
}

bool TDataFile::ReadAheadRecords(TBufferCursor* cursor, int direction, uint32_t n) {
  if (cursor == nullptr || direction == kNoDirection || CipherKey() != nullptr || shapeSize_ <= 0) return false;
  const uint32_t units = GetUnitCount();
  // A table the cache holds keeps whole groups (ReadScattered), and the
  // room the index cache borrowed comes back (a walk uses a leaf at a time).
  if (n > units || static_cast<int64_t>(units) <= static_cast<int64_t>(groupCapacity_ + lentGroups_) * perGroup_) {
    if (lentGroups_ > 0) ReclaimLent(true, true);
    return false;
  }
  DropAhead();
  const auto size = static_cast<size_t>(shapeSize_);
  const size_t perRoom = std::max<size_t>(groupBytes_ / size, 1);
  // Most of the cache's rooms, the borrowed ones counted: over a table
  // larger than the cache a walk's groups hold little more than the records
  // it is showing, and every batch costs a read through the file.
  const int32_t budget = groupCapacity_ + lentGroups_;
  const int32_t groupsKept = std::max(budget / kAheadGroupsKept, 1);
  const int32_t roomsMost = budget - groupsKept;
  if (roomsMost < 2) {
    if (lentGroups_ > 0) ReclaimLent(true, true);
    return false;
  }
  // The cursor is asked into a block that is not filled first: a walk's
  // first leaf tells at most 32 numbers, and zeroing room for a whole batch
  // (600 KB at 23 MiB of records) cost a new statement a page fault per
  // 4 KiB.
  const size_t most = static_cast<size_t>(roomsMost) * perRoom - 1;
  const auto told = std::make_unique_for_overwrite<uint32_t[]>(most);
  const int32_t count = cursor->UnitsScatteredAhead(direction, static_cast<int32_t>(most), told.get());
  std::vector<uint32_t>& walk = aheadWalk_;
  walk.clear();
  walk.reserve(static_cast<size_t>(std::max(count, 0)) + 1);
  walk.push_back(n);
  // Changed records (cached dirty, or dirty in a spilled group) stay out:
  // the file lacks their changes. The others are kept, cached clean ones
  // too, as their groups may leave the cache before the walk reaches them
  // (a spilled group's clean records are the file's images as well).
  const bool anySpilled = !spilled_.Empty();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t r = told[static_cast<size_t>(i)];
    if (r == 0 || r > units || r == n) continue;
    const uint32_t slot = (r - 1) & (perGroup_ - 1);
    if (anySpilled && ((spilled_.DirtyIfHeld(GroupKey(r)) >> slot) & 1u)) continue;
    if (TRecordGroup* group = FindGroup(r); group != nullptr && ((group->Dirty >> slot) & 1u)) continue;
    walk.push_back(r);
  }
  // The rooms come from the group budget: what the index cache borrowed
  // comes back as far as they need it (a walk's first leaf takes a room or
  // two, a long walk's batch most of the budget), then groups leave. Room
  // the index cache cannot give back (its pages in use) makes the batch
  // shorter, not absent.
  const auto roomsFor = [perRoom](size_t records) { return static_cast<int32_t>((records + perRoom - 1) / perRoom); };
  while (lentGroups_ > 0 && groupCapacity_ - roomsFor(walk.size()) < groupsKept) {
    const int32_t lent = lentGroups_;
    ReclaimLent(false, true);
    if (lentGroups_ == lent) break;
  }
  const int32_t roomsCan = groupCapacity_ - groupsKept;
  if (roomsCan >= 1 && roomsFor(walk.size()) > roomsCan) walk.resize(static_cast<size_t>(roomsCan) * perRoom);
  const size_t kept = walk.size();
  if (kept < 2 || roomsCan < 1) {
    std::vector<uint32_t>().swap(walk);
    return false;
  }
  // The images lie in the walk's order; the reads go in file order, each
  // record's number beside its place in the walk.
  std::vector<uint64_t>& sorted = aheadSorted_;
  sorted.resize(kept);
  uint32_t highest = 0;
  for (size_t k = 0; k < kept; ++k) {
    sorted[k] = uint64_t{walk[k]} << 32 | k;
    highest = std::max(highest, walk[k]);
  }
  SortByRecordNumber(sorted, highest);
  const int32_t rooms = roomsFor(kept);
  const int32_t groupsLeft = groupCapacity_ - rooms;
  // In a transaction changed groups cannot leave: they spill (as the walk's
  // own edits make them do), or a walk that edits would find no room for a
  // batch at every miss after its first.
  while (static_cast<int32_t>(groups_.Size()) > groupsLeft)
    if (!FreeOneGroup() && !(Table().InTransaction() && SpillGroups())) break;
  if (static_cast<int32_t>(groups_.Size()) > groupsLeft) {
    DropAhead();
    return false;
  }
  // Dropped again unless every record is in place.
  struct Undo {
    TDataFile& file;
    bool done = false;
    ~Undo() {
      if (!done) file.DropAhead();
    }
  } undo{*this};
  groupCapacity_ -= rooms;
  aheadLent_ = rooms;
  aheadPerRoom_ = perRoom;
  aheadRooms_.reserve(static_cast<size_t>(rooms));
  for (int32_t k = 0; k < rooms; ++k) {
    TRecordRuns* runs = recordRuns_.Get();
    aheadRooms_.push_back(static_cast<uint8_t*>(runs != nullptr && runs->RoomBytes() == groupBytes_
                                                    ? runs->Take()
                                                    : TRecordRuns::TakeAlone(groupBytes_)));
  }
  const auto numberAt = [&sorted](size_t k) { return static_cast<uint32_t>(sorted[k] >> 32); };
  size_t stored = 0;
  for (size_t i = 0; i < kept;) {
    // A stretch: records with small gaps between them, one read's worth.
    const uint32_t first = numberAt(i);
    size_t end = i + 1;
    while (end < kept && (numberAt(end) - numberAt(end - 1) - 1) * size <= kAheadGapBytes &&
           (numberAt(end) - first + 1) * size <= kAheadStretchBytes)
      ++end;
    const uint32_t last = numberAt(end - 1);
    const uint32_t read = ReadStretch(first, last, n >= first && n <= last ? n : 0);
    for (size_t k = i; k < end; ++k) {
      // The places lie all over the rooms: each is asked for a few
      // records before its copy, not waited for at it.
      if (k + kAheadPrefetchDistance < kept)
        PrefetchImage(AheadImage(static_cast<size_t>(sorted[k + kAheadPrefetchDistance] & 0xFFFFFFFFu)), size);
      const uint32_t at = numberAt(k) - first;
      const auto place = static_cast<size_t>(sorted[k] & 0xFFFFFFFFu);
      if (at >= read) {
        walk[place] = 0;
        continue;
      }
      std::memcpy(AheadImage(place), readScratch_.data() + static_cast<size_t>(at) * size, size);
      sorted[stored++] = sorted[k];
    }
    i = end;
  }
  sorted.resize(stored);
  ++aheadBatches_;
  aheadNext_ = 0;
  aheadAsked_ = SIZE_MAX;
  NoteChange();
  if (TakeAheadRecord(n) == nullptr) return false;
  undo.done = true;
  return true;
}

size_t TDataFile::AheadPlace(uint32_t n) const {
  // The walk's next record, or one found by number (a step back, a jump).
  if (aheadNext_ < aheadWalk_.size() && aheadWalk_[aheadNext_] == n) return aheadNext_;
  auto found = std::lower_bound(aheadSorted_.begin(), aheadSorted_.end(), uint64_t{n} << 32);
  if (found == aheadSorted_.end() || static_cast<uint32_t>(*found >> 32) != n) return kNotAhead;
  const auto place = static_cast<size_t>(*found & 0xFFFFFFFFu);
  return place == kAheadGone ? kNotAhead : place;
}

void TDataFile::ForgetAhead(uint32_t n) {
  auto found = std::lower_bound(aheadSorted_.begin(), aheadSorted_.end(), uint64_t{n} << 32);
  if (found == aheadSorted_.end() || static_cast<uint32_t>(*found >> 32) != n) return;
  const auto place = static_cast<size_t>(*found & 0xFFFFFFFFu);
  if (place == kAheadGone) return;
  // The pair keeps its number (the pairs stay in order); its place is gone.
  aheadWalk_[place] = 0;
  *found = uint64_t{n} << 32 | kAheadGone;
}

TRecordGroup* TDataFile::TakeAheadRecord(uint32_t n) {
  const size_t at = AheadPlace(n);
  if (at == kNotAhead) return nullptr;
  TRecordGroup* group = FindGroup(n);
  // Making it may flush or spill other groups; no record changes.
  if (group == nullptr) group = TakeGroup(n);
  if (at >= aheadWalk_.size() || aheadWalk_[at] != n) return nullptr;
  aheadNext_ = at + 1;
  // What the group holds stays.
  const uint32_t slot = n - group->First;
  if (!group->IsValid(slot)) LoadRecord(*group, slot, AheadImage(at), nullptr);
  return group;
}

void TDataFile::DropAhead() {
  for (uint8_t* room : aheadRooms_) TRecordRuns::Give(room);
  std::vector<uint8_t*>().swap(aheadRooms_);
  std::vector<uint32_t>().swap(aheadWalk_);
  std::vector<uint64_t>().swap(aheadSorted_);
  aheadNext_ = 0;
  aheadAsked_ = SIZE_MAX;
  groupCapacity_ += aheadLent_;
  aheadLent_ = 0;
}

void TDataFile::SortDirtyGroups() {
  auto byFirst = [](const TRecordGroup* a, const TRecordGroup* b) { return a->First < b->First; };
  if (std::is_sorted(dirtyGroups_.begin(), dirtyGroups_.end(), byFirst)) return;
  std::sort(dirtyGroups_.begin(), dirtyGroups_.end(), byFirst);
  for (size_t slot = 0; slot < dirtyGroups_.size(); ++slot) dirtyGroups_[slot]->DirtySlot = static_cast<int32_t>(slot);
}

void TDataFile::AddDirtyRegions(std::vector<TTableJournal::Region>& regions, size_t batch,
                                const TRegionBatch& prepare) {
  batch = std::max<size_t>(batch, 1);
  // The generic cache holds nothing: this only ends the journal's last images.
  TBufferedFile::AddDirtyRegions(regions, SIZE_MAX, {});
  SortDirtyGroups();
  const int64_t offset = GetDataOffset();
  const int64_t size = shapeSize_;
  const bool kept = KeepsOldImages();
  // Cached and spilled groups, by first record.
  auto forEachGroup = [&](auto&& visit) {
    size_t cached = 0;
    uint32_t spilled = spilled_.NextKey(1);
    while (cached < dirtyGroups_.size() || spilled != 0) {
      if (spilled == 0 || (cached < dirtyGroups_.size() && dirtyGroups_[cached]->First < FirstOfKey(spilled))) {
        const TRecordGroup* group = dirtyGroups_[cached++];
        visit(group->First, group->Dirty);
      } else {
        visit(FirstOfKey(spilled), spilled_.DirtyOf(spilled));
        spilled = spilled_.NextKey(spilled + 1);
      }
    }
  };
  // The list takes its room once (a commit of scattered records makes
  // thousands of regions, and growing by doubling held both copies): a
  // region per run of dirty records, counted a group at a time, and per
  // kept record (only one kept inside a run makes more).
  size_t regionCount = OldImageCount();
  uint32_t follows = 0;  // the record after the last group, when its last record is dirty
  const uint32_t lastBit = perGroup_ - 1;
  forEachGroup([&](uint32_t first, uint64_t dirty) {
    uint64_t starts = dirty & ~(dirty << 1);
    if (first == follows) starts &= ~uint64_t{1};
    regionCount += static_cast<size_t>(CountOnes(starts));
    follows = (dirty >> lastBit) & 1 ? first + perGroup_ : 0;
  });
  regions.reserve(std::min(regions.size() + regionCount, batch));
  // A region that merges with the last one never starts a batch: the
  // batches are the whole list cut where a new region begins.
  auto add = [&](const TTableJournal::Region& region) {
    if (regions.size() >= batch) {
      prepare(regions, regionCount);
      regions.clear();
    }
    regions.push_back(region);
  };
  int64_t runStart = -1;
  uint32_t runLast = 0;
  auto endRun = [&] {
    if (runStart >= 0) add({offset + (runStart - 1) * size, offset + int64_t{runLast} * size});
    runStart = -1;
  };
  forEachGroup([&](uint32_t first, uint64_t dirty) {
    for (uint64_t bits = dirty; bits != 0; bits &= bits - 1) {
      const uint32_t number = first + static_cast<uint32_t>(std::countr_zero(bits));
      // The bytes kept before its change are journaled (they stay until
      // the flush).
      if (const uint8_t* image = kept && number - keptLow_ <= keptHigh_ - keptLow_ ? OldImageOf(number) : nullptr) {
        endRun();
        const int64_t start = offset + int64_t{number - 1} * size;
        // Kept images of consecutive records that lie one after the other
        // go to the journal as one region.
        if (!regions.empty()) {
          TTableJournal::Region& last = regions.back();
          if (last.Image != nullptr && last.NewImage == nullptr && !last.AtWrite && last.End == start &&
              last.Image + (last.End - last.Start) == image) {
            last.End = start + size;
            continue;
          }
        }
        add({start, start + size, image});
        continue;
      }
      if (runStart >= 0 && number == runLast + 1) {
        runLast = number;
        continue;
      }
      endRun();
      runStart = number;
      runLast = number;
    }
  });
  endRun();
  if (prepare) {
    prepare(regions, regionCount);
    regions.clear();
  }
}

bool TDataFile::FlushDirty(bool evicting) {
  // The journal took the kept old images at Prepare (an eviction's records
  // are read from the file instead).
  if (KeepsOldImages()) ForgetOldImages();
  if (dirtyGroups_.empty() && spilled_.Empty()) return false;
  SortDirtyGroups();
  flushGroups_.assign(dirtyGroups_.begin(), dirtyGroups_.end());
  if (!evicting) {
    // Outside eviction a dirty pinned record is a corrupt cache.
    for (TRecordGroup* group : flushGroups_) {
      if (group->Pins == 0) continue;
      for (uint64_t bits = group->Dirty; bits != 0; bits &= bits - 1)
        if (group->At(static_cast<uint32_t>(std::countr_zero(bits))).pins_ > 0) RaiseBuffersCorrupt();
    }
  }
  struct Release {
    TDataFile& file;
    ~Release() {
      file.flushGroups_.clear();
      file.writeRun_.clear();
      // A large flush's lists are not kept for the file's life.
      platform::os::ReleaseIfLarge(file.flushGroups_);
      platform::os::ReleaseIfLarge(file.writeRun_);
      platform::os::ReleaseIfLarge(file.dirtyGroups_);
      file.writeScratch_.clear();
      file.writeScratch_.shrink_to_fit();
      file.spillScratch_.clear();
      file.spillScratch_.shrink_to_fit();
      // Every spilled group written: the file stays for the next spill.
      if (file.spilled_.Empty()) file.DropSpilled(true);
    }
  } release{*this};

  const int64_t offset = GetDataOffset();
  const auto size = static_cast<size_t>(shapeSize_);
  const size_t perWrite = std::max<size_t>(kMaxWriteBytes / size, 1);
  TCipherContext* key = CipherKey();
  const size_t recordSize = GetRecordSize();
  // Spilled images are the file's only at the size they were made for.
  if (!spilled_.Empty() && recordSize != size) RaiseBuffersCorrupt();
  bool wrote = false;
  std::vector<TRunRecord>& run = writeRun_;
  // Each run of consecutive dirty records goes out with one write (a slice
  // at a time); a record is clean again only once it is written.
  size_t spilledInRun = 0;
  auto writeRun = [&] {
    if (run.empty()) return;
    // Spilled records whose images lie together where they were read
    // (consecutive slots) are written from there.
    const uint8_t* images = spilledInRun == run.size() ? run.front().Image : nullptr;
    for (size_t i = 1; images != nullptr && i < run.size(); ++i)
      if (run[i].Image != run[i - 1].Image + recordSize) images = nullptr;
    if (images == nullptr && writeScratch_.size() < run.size() * recordSize)
      writeScratch_.resize(run.size() * recordSize);
    for (size_t i = 0; images == nullptr && i < run.size(); ++i) {
      uint8_t* image = writeScratch_.data() + i * recordSize;
      if (run[i].Record == nullptr) {
        std::memcpy(image, run[i].Image, recordSize);
        continue;
      }
      const size_t kept = std::min(size, recordSize);
      std::memcpy(image, run[i].Record->Bytes(), kept);
      std::memset(image + kept, 0, recordSize - kept);
      if (key != nullptr) Engine().EncryptBuffer(*key, image, static_cast<int32_t>(recordSize));
    }
    {
      TFileAccess access(*this);
      Seek(kSeekFromStart, offset + static_cast<int64_t>(run.front().Number - 1) * static_cast<int64_t>(size));
      WriteBuffer(images != nullptr ? images : writeScratch_.data(), static_cast<int32_t>(run.size() * recordSize));
    }
    // A spilled group goes with its last record (one written in part
    // stays whole in the spill file: a failed flush is rolled back).
    for (const TRunRecord& written : run) {
      if (written.Record != nullptr) {
        RecordCleaned(*written.Record);
      } else if (written.Last) {
        const uint32_t groupKey = GroupKey(written.Number);
        spilledRecords_ -= CountOnes(spilled_.DirtyOf(groupKey));
        spill_.GiveSlot(spilled_.SlotOf(groupKey));
        spilled_.Erase(groupKey);
      }
    }
    Table().SetModified();
    wrote = true;
    run.clear();
    spilledInRun = 0;
  };
  auto add = [&](const TRunRecord& record) {
    if (!run.empty() && (run.back().Number + 1 != record.Number || run.size() >= perWrite)) writeRun();
    run.push_back(record);
    spilledInRun += record.Record == nullptr;
  };
  // Spilled groups are read a window of consecutive slots at a time; the
  // window changes only between runs. A small spill (its slots in record
  // order are scattered) is read whole with one call instead.
  const size_t area = static_cast<size_t>(perGroup_) * size;
  const size_t windowSlots = std::max<size_t>(kMaxWriteBytes / area, 1);
  uint32_t windowFirst = 0;  // the slots read: [windowFirst, windowEnd)
  uint32_t windowEnd = 0;
  uint32_t wholeFirst = UINT32_MAX;
  // A spilled group whose records are all dirty holds in its slot what the
  // table gets, as on disk. When every spilled group is such and they lie
  // mostly in runs, consecutive in the spill file and in the table, the
  // runs are copied file to file by the system, through no buffer of this
  // process (scattered slots are read as below: a copy a group costs more).
  const uint64_t allDirty = WholeGroupBits();
  bool copying = !InMemory && !CopyRefused() && spill_.Handle() >= 0 && !spilled_.Empty();
  size_t copyRuns = 0;
  size_t windows = 0;  // reads of the windows below
  uint32_t low = UINT32_MAX;
  uint32_t high = 0;
  for (uint32_t key = spilled_.NextKey(1), prior = 0, priorSlot = 0; key != 0; key = spilled_.NextKey(key + 1)) {
    const uint32_t slot = spilled_.SlotOf(key);
    copying = copying && spilled_.DirtyOf(key) == allDirty;
    copyRuns += prior == 0 || slot != priorSlot + 1 || key != prior + 1;
    windows += prior == 0 || slot != priorSlot + 1;
    low = std::min(low, slot);
    high = std::max(high, slot);
    prior = key;
    priorSlot = slot;
  }
  copying = copying && copyRuns * kCopyRunGroupsLeast <= spilled_.Size();
  if (spilled_.Size() > 1 && !copying) {
    const size_t slots = size_t{high} - low + 1;
    if (slots * area <= spillReadWholeBytes_) {
      spillScratch_.grow(slots * area);
      if (!spill_.Read(low, static_cast<uint32_t>(slots), spillScratch_.data())) {
        TEngineCore::MapLastOSError();
        RaiseError(KORVEX_READERR);
      }
      wholeFirst = low;
    }
  }
  auto addCached = [&](TRecordGroup& group) {
    for (uint64_t bits = group.Dirty; bits != 0; bits &= bits - 1) {
      TRecord& record = group.At(static_cast<uint32_t>(std::countr_zero(bits)));
      if (record.pins_ > 0) {
        writeRun();
        continue;
      }
      add({record.Number(), &record, nullptr, false});
    }
  };
  auto addSpilled = [&](uint32_t key, const uint8_t* images) {
    const uint32_t first = FirstOfKey(key);
    const uint64_t dirty = spilled_.DirtyOf(key);
    for (uint64_t bits = dirty; bits != 0; bits &= bits - 1) {
      const auto index = static_cast<uint32_t>(std::countr_zero(bits));
      add({first + index, nullptr, images + index * size, (bits & (bits - 1)) == 0});
    }
  };
  // A large spill of groups changed in no order of the file (rows changed
  // by key at random) would take a read per group in record order. It is
  // read in slot order instead, a stretch of slots at a time (free slots
  // between them read too while few), and each stretch's records written
  // after the cached groups: the journal holds every region before the
  // first write, so the order of the writes does not matter.
  if (!copying && wholeFirst == UINT32_MAX && windows * kSpillStretchGroupsLeast > spilled_.Size()) {
    for (TRecordGroup* group : flushGroups_) addCached(*group);
    writeRun();
    std::vector<uint32_t> keyAt(size_t{high} - low + 1, 0);  // the key spilled in each slot, 0 for none
    for (uint32_t key = spilled_.NextKey(1); key != 0; key = spilled_.NextKey(key + 1))
      keyAt[spilled_.SlotOf(key) - low] = key;
    const size_t stretchSlots = std::max<size_t>(spillStretchBytes_ / area, 1);
    for (size_t at = 0; at < keyAt.size();) {
      if (keyAt[at] == 0) {
        ++at;
        continue;
      }
      size_t last = at;
      for (size_t next = at + 1; next < keyAt.size() && next - at < stretchSlots && next - last <= kSpillStretchGapSlots;
           ++next)
        if (keyAt[next] != 0) last = next;
      const auto slots = static_cast<uint32_t>(last - at + 1);
      spillScratch_.grow(size_t{slots} * area);
      if (!spill_.Read(low + static_cast<uint32_t>(at), slots, spillScratch_.data())) {
        TEngineCore::MapLastOSError();
        RaiseError(KORVEX_READERR);
      }
      for (size_t i = at; i <= last; ++i)
        if (keyAt[i] != 0) addSpilled(keyAt[i], spillScratch_.data() + (i - at) * area);
      // The stretch's images go with the next read.
      writeRun();
      at = last + 1;
    }
    return wrote;
  }
  auto imageOf = [&](uint32_t key, uint32_t slot) -> const uint8_t* {
    if (wholeFirst != UINT32_MAX) return spillScratch_.data() + size_t{slot - wholeFirst} * area;
    if (slot < windowFirst || slot >= windowEnd) {
      writeRun();
      // The window: the slot and those of the next groups in record order
      // that follow it in the spill file.
      uint32_t end = slot + 1;
      for (uint32_t next = spilled_.NextKey(key + 1); next != 0 && end - slot < windowSlots &&
                                                      spilled_.SlotOf(next) == end;
           next = spilled_.NextKey(next + 1))
        ++end;
      spillScratch_.grow(size_t{end - slot} * area);
      if (!spill_.Read(slot, end - slot, spillScratch_.data())) {
        TEngineCore::MapLastOSError();
        RaiseError(KORVEX_READERR);
      }
      windowFirst = slot;
      windowEnd = end;
    }
    return spillScratch_.data() + size_t{slot - windowFirst} * area;
  };
  size_t cached = 0;
  uint32_t spilled = spilled_.NextKey(1);
  while (cached < flushGroups_.size() || spilled != 0) {
    if (spilled == 0 || (cached < flushGroups_.size() && flushGroups_[cached]->First < FirstOfKey(spilled))) {
      addCached(*flushGroups_[cached++]);
      continue;
    }
    const uint32_t key = spilled;
    const uint32_t slot = spilled_.SlotOf(key);
    spilled = spilled_.NextKey(key + 1);
    if (copying && !CopyRefused()) {
      // The run of groups consecutive in the table and in the spill file.
      uint32_t count = 1;
      while (spilled == key + count && size_t{count + 1} * area <= kSpillCopyBytes &&
             spilled_.SlotOf(spilled) == slot + count) {
        ++count;
        spilled = spilled_.NextKey(spilled + 1);
      }
      writeRun();
      bool copied = false;
      {
        TFileAccess access(*this);
        Seek(kSeekFromStart, offset + static_cast<int64_t>(FirstOfKey(key) - 1) * static_cast<int64_t>(size));
        copied = WriteCopied(spill_.Handle(), spill_.SlotOffset(slot), static_cast<int32_t>(count * area));
      }
      if (copied) {
        for (uint32_t i = 0; i < count; ++i) {
          spilledRecords_ -= static_cast<int32_t>(perGroup_);
          spill_.GiveSlot(slot + i);
          spilled_.Erase(key + i);
        }
        Table().SetModified();
        wrote = true;
        continue;
      }
      // Written from its image below (the files cannot copy, or the copy
      // failed: the write raises then); the rest of the run after it.
      spilled = spilled_.NextKey(key + 1);
    }
    addSpilled(key, imageOf(key, slot));
  }
  writeRun();
  return wrote;
}

void TDataFile::FreeAllBuffers() {
  VerifyCache();
  NoteChange();
  TBufferedFile::FreeAllBuffers();
  DropGroups();
}

void TDataFile::GiveBackGroups() {
  if (InMemory || Table().InTransaction() || !spilled_.Empty()) return;
  bool pinned = false;
  groups_.ForEach([&pinned](TRecordGroup* group) { pinned = pinned || group->Pins > 0; });
  if (pinned) return;
  FlushDirty(true);
  if (!dirtyGroups_.empty()) return;
  NoteChange();
  DropGroups();
  // The runs end with their last room, their mapped blocks unmapped.
  recordRuns_.Reset();
  ShapeGroups();
  VerifyCache();
}

bool TDataFile::CapGroups() {
  if (InMemory || CacheRefused() || groupBytes_ == 0 || Table().InTransaction() || DirtyCount() > 0) return false;
  GiveBackGroups();
  if (BufferCount() > 0) return false;
  const auto per = static_cast<int32_t>(std::max<uint32_t>(perGroup_, 1));
  groupCap_ = std::max((Capacity() + per - 1) / per / kCappedShare, kMinGroups);
  groupCapacity_ = GroupBudget(Capacity());
  refillStretches_ = true;
  return true;
}

void TDataFile::LiftGroupCap() {
  if (groupCap_ == 0) return;
  groupCap_ = 0;
  groupCapacity_ = std::max(BufferCount(), GroupBudget(Capacity()));
}

void TDataFile::TrimCache() {
  DropAhead();
  const int32_t budget = GroupBudget(GetMaxBufferCount());
  while (BufferCount() > budget)
    if (!FreeOneGroup()) break;
  groupCapacity_ = std::max(BufferCount(), budget);
  VerifyCache();
}

void TDataFile::VerifyCache() const {
  if constexpr (platform::os::kInvariantsChecked) {
    size_t listed = 0;
    for (const TRecordGroup* group = clean_.Head; group != nullptr; group = group->Next) {
      ++listed;
      KORVEX_INVARIANT(listed <= groups_.Size());
      KORVEX_INVARIANT(group->Dirty == 0 && group->DirtySlot < 0);
      KORVEX_INVARIANT(group->Next != nullptr ? group->Next->Prior == group : clean_.Tail == group);
      KORVEX_INVARIANT(groups_.Find(GroupKey(group->First)) == group);
    }
    size_t dirtyListed = 0;
    for (const TRecordGroup* group = dirty_.Head; group != nullptr; group = group->Next) {
      ++dirtyListed;
      KORVEX_INVARIANT(dirtyListed <= dirtyGroups_.size());
      KORVEX_INVARIANT(group->Dirty != 0);
      KORVEX_INVARIANT(group->Next != nullptr ? group->Next->Prior == group : dirty_.Tail == group);
    }
    KORVEX_INVARIANT(dirtyListed == dirtyGroups_.size());
    int32_t spilled = 0;
    size_t spilledGroups = 0;
    for (uint32_t key = spilled_.NextKey(1); key != 0; key = spilled_.NextKey(key + 1)) {
      ++spilledGroups;
      KORVEX_INVARIANT(spilled_.DirtyOf(key) != 0 && spilled_.SlotOf(key) < UINT32_MAX);
      KORVEX_INVARIANT(groups_.Find(key) == nullptr);
      spilled += CountOnes(spilled_.DirtyOf(key));
    }
    KORVEX_INVARIANT(spilled == spilledRecords_);
    KORVEX_INVARIANT(spilledGroups == spilled_.Size() && spilled_.Size() == spill_.SlotsUsed());
    int32_t dirty = 0;
    for (size_t slot = 0; slot < dirtyGroups_.size(); ++slot) {
      const TRecordGroup* group = dirtyGroups_[slot];
      KORVEX_INVARIANT(group->Dirty != 0 && group->DirtySlot == static_cast<int32_t>(slot));
      KORVEX_INVARIANT(groups_.Find(GroupKey(group->First)) == group);
      KORVEX_INVARIANT((group->Dirty & ~group->Valid) == 0);
      dirty += CountOnes(group->Dirty);
    }
    KORVEX_INVARIANT(dirty == dirtyRecords_);
    KORVEX_INVARIANT(listed + dirtyGroups_.size() == groups_.Size());
  }
}

// ---- free-record chain ------------------------------------------------------------

TRecord* TakeRecordSlot(TDataFile& file, TBufferCursor* cursor) {
  const uint32_t n = file.GetFreeRecord();
  TRecord* taken = nullptr;
  if (!file.GetRecord(cursor, n, taken, false, kNoDirection) || taken == nullptr) return nullptr;
  TPinnedBuffer<TRecord> record(file, taken);
  file.SetFreeRecord(record->GetNextFree());
  record->SetNextFree(n);
  return record.Release();
}

void ReleaseRecordSlot(TDataFile& file, TRecord& record, bool copyMode) {
  record.SetStatus(rsDeleted);
  if (copyMode) return;
  const uint32_t head = file.Header().FirstFreeRecord();
  record.SetNextFreeChanged(head);
  file.SetFreeRecord(record.Number());
}

}  // namespace korvex
