#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/values/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"
#include "engine/values/index_definition.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/text_primitives.h"
#include "engine/storage/lock_file.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

int32_t SizeLimit(const TFieldDefinition& field) { return field.SubType == stWideChar ? 256 : 512; }

}  // namespace

// ---- TRecord -------------------------------------------------------------------

std::unique_ptr<TRecord> TRecord::Make(TDataFile& file) {
  const int32_t room = std::max<int32_t>(file.GetBufferSize(), 0);
  const size_t bytes = sizeof(TRecord) + static_cast<size_t>(room);
  TRecordRuns* runs = file.RecordRuns();
  void* block = runs != nullptr && runs->RoomBytes() == bytes ? runs->Take() : TRecordRuns::TakeAlone(bytes);
  try {
    return std::unique_ptr<TRecord>(new (block) TRecord(file, room));
  } catch (...) {
    TRecordRuns::Give(block);
    throw;
  }
}

TRecord::TRecord(TDataFile& file, int32_t room) : TBuffer(file), size_(room), room_(room) {
  std::memset(Bytes(), 0, static_cast<size_t>(room));
}

TDataFile& TRecord::File() const { return static_cast<TDataFile&>(Owner()); }

void TRecord::Resize(int32_t size) {
  size = std::max(size, 0);
  if (size == size_) return;
  if (size <= room_) {
    grown_.reset();
  } else {
    grown_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  }
  size_ = size;
}

void TRecord::Assign(const TBuffer& other) {
  Dirty = other.Dirty;
  Number = other.Number;
  if (const auto* record = dynamic_cast<const TRecord*>(&other)) {
    std::memcpy(Bytes(), record->Bytes(), static_cast<size_t>(std::min(size_, record->size_)));
  }
}

void TRecord::SetData(const void* source) {
  std::memcpy(Bytes(), source, static_cast<size_t>(size_));
  Dirty = true;
}

void TRecord::GetData(void* dest) const { std::memcpy(dest, Bytes(), static_cast<size_t>(size_)); }

void TRecord::Clear(int32_t) {
  std::memset(Bytes(), 0, static_cast<size_t>(size_));
  Dirty = false;
}

void TRecord::LoadFromImage(const uint8_t* image) {
  // The record size may have moved with a re-read header.
  Resize(File().GetRecordSize());
  std::memcpy(Bytes(), image, static_cast<size_t>(size_));
  if (TCipherContext* key = File().CipherKey()) File().Engine().DecryptBuffer(*key, Bytes(), size_);
  Dirty = false;
}

void TRecord::SaveToImage(uint8_t* image) {
  const size_t size = File().GetRecordSize();
  const size_t n = std::min(size, static_cast<size_t>(size_));
  std::memcpy(image, Bytes(), n);
  std::memset(image + n, 0, size - n);
  if (TCipherContext* key = File().CipherKey()) File().Engine().EncryptBuffer(*key, image, static_cast<int32_t>(size));
  Dirty = false;
}

bool TRecord::EqualTo(const TBuffer& other) const {
  const auto* record = dynamic_cast<const TRecord*>(&other);
  return record != nullptr && size_ <= record->size_ &&
         std::memcmp(Bytes(), record->Bytes(), static_cast<size_t>(size_)) == 0;
}

bool TRecord::EqualToData(const void* p) const { return std::memcmp(Bytes(), p, static_cast<size_t>(size_)) == 0; }

void TRecord::SetStatus(uint8_t state) {
  Bytes()[kRecordStateOffset] = state;
  Dirty = true;
}

uint32_t TRecord::GetNextFree() const {
  return GetStatus() == rsDeleted ? LoadU32(Bytes() + kRecordLinkOffset) : 0;
}

void TRecord::SetNextFreeChanged(uint32_t next) {
  StoreU32(Bytes() + kRecordLinkOffset, next);
  Dirty = true;
}

void TRecord::SetNextFree(uint32_t next) { StoreU32(Bytes() + kRecordLinkOffset, next); }

uint32_t TRecord::GetRecordID() const { return LoadU32(Bytes() + kRecordIdOffset); }

void TRecord::SetRecordID(uint32_t id) {
  StoreU32(Bytes() + kRecordIdOffset, id);
  Dirty = true;
}

MD5Digest TRecord::GetRecordHash() const {
  MD5Digest hash;
  std::memcpy(hash.data(), Bytes() + kRecordHashOffset, hash.size());
  return hash;
}

void TRecord::SetRecordHash(const MD5Digest& hash) {
  std::memcpy(Bytes() + kRecordHashOffset, hash.data(), hash.size());
  Dirty = true;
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
  TBufferedFile::Open();
  header_.Zero();
  fields_.clear();
  ReadHeader();
  CheckReadHeader();
  if (header_.Encrypted()) owner_.FindPassword(header_.PasswordCheck());
  ReadFieldDefinitions();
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

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return TRecord::Make(*this); }

void TDataFile::KeepRecordsInRuns() {
  const size_t bytes = sizeof(TRecord) + static_cast<size_t>(std::max<int32_t>(GetBufferSize(), 0));
  if (TRecordRuns::Fits(bytes)) recordRuns_.Start(bytes);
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
  return BudgetFromSettings(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount,
                            static_cast<int32_t>(sizeof(TRecord)));
}

int32_t TDataFile::GetReadAheadLimit() { return std::max(1, Capacity() / 2); }

uint32_t TDataFile::GetUnitCount() {
  const int32_t next = header_.NextRecord();
  return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
}

int32_t TDataFile::GetReadAheadCount(TBufferCursor* cursor, int direction) {
  if (cursor == nullptr) return 1;
  return std::clamp(cursor->UnitsAhead(direction), 1, ReadAheadLimit());
}

// ---- header ----------------------------------------------------------------

void TDataFile::StampHeader() { header_.SetLastUpdatedStored(LocalNowDateTime() - kLastUpdatedDelta); }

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
uint32_t TDataFile::GetFreeRecord() const {
  const uint32_t head = header_.FirstFreeRecord();
  return head != 0 ? head : static_cast<uint32_t>(std::max(header_.NextRecord(), 1));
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

TCipherContext* TDataFile::CipherKey() { return header_.Encrypted() ? owner_.TableKey() : nullptr; }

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
  std::vector<uint8_t> image(static_cast<size_t>(count) * kFieldDefinitionSize);
  if (!image.empty()) {
    ReadImage(kTableHeaderSize, image.data(), static_cast<int32_t>(image.size()));
    if (TCipherContext* key = CipherKey()) Engine().DecryptBuffer(*key, image.data(), static_cast<int32_t>(image.size()));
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
    for (size_t j = 0; sound && j < fields_.size(); ++j)
      if (j != i && (fields_[j].FieldNumber == field.FieldNumber || SameShortName(fields_[j].Name, field.Name))) sound = false;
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

// ---- free-record chain ------------------------------------------------------------

TRecord* TakeRecordSlot(TDataFile& file, TBufferCursor* cursor) {
  const uint32_t n = file.GetFreeRecord();
  TBuffer* buffer = nullptr;
  if (!file.GetBuffer(cursor, 0, buffer, kNoDirection, false, n) || buffer == nullptr) return nullptr;
  TPinnedBuffer<TRecord> record(file, static_cast<TRecord*>(buffer));
  file.SetFreeRecord(record->GetNextFree());
  record->SetNextFree(n);
  return record.Release();
}

void ReleaseRecordSlot(TDataFile& file, TRecord& record, bool copyMode) {
  record.SetStatus(rsDeleted);
  if (copyMode) return;
  const uint32_t head = file.Header().FirstFreeRecord();
  record.SetNextFreeChanged(head);
  file.SetFreeRecord(record.Number);
}

}  // namespace korvex
