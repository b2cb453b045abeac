#include "engine/maintenance/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/table_swap.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/old_table_header.h"
#include "engine/storage/table_headers.h"
#include "engine/values/byte_order.h"
#include "engine/values/date_format.h"
#include "engine/values/engine_errors.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/literal_texts.h"
#include "engine/values/md5.h"
#include "engine/values/record_layout.h"

namespace korvex {

namespace {

constexpr size_t kMaxLogLine = 255;
constexpr int kOldRecordPrefix = 9;  // status, free-chain link, RecordID
constexpr int kOldDecimalWidth = 8;

const TOldFieldLayout kOldFields2{0, 2, 33, 84, 85, 86, 87, 87, 88, 90, -1, 92, 143, 194};
const TOldFieldLayout kOldFields5{0, 2, 33, 84, 85, 86, 87, 89, 90, 92, 93, 94, 145, 196};
const TOldIndexLayout kOldIndexes2{2560, 69, 31, 31, 33, 34, 35, -1, 36, 37, 14 + 31 * 69, -1};
const TOldIndexLayout kOldIndexes5{4096, 100, 61, 61, 63, 64, 65, 66, 67, 68, 14 + 31 * 100, 14 + 31 * 100 + 1};

std::string Now() { return FormatDateTime("c", LocalNowDateTime(), GetDataEngine()->GetLocaleSettings(0)); }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Constraint texts of versions 0 to 4 in the current literal forms.
std::string ConvertConstraintText(const std::string& text, uint8_t type) {
  if (text.empty()) return text;
  const std::string word = Upper(text);
  switch (type) {
    case dtDate:
      return word == "DATE" ? "CURRENT_DATE" : text;
    case dtTime:
      return word == "TIME" ? "CURRENT_TIME" : text;
    case dtTimeStamp:
      if (word == "NOW") return "CURRENT_TIMESTAMP";
      if (word == "DATE") return "CURRENT_DATE";
      if (word == "TIME") return "CURRENT_TIME";
      return text;
    case dtFloat: {
      double value = 0;
      return TryTextToFloat(text, '.', value) ? FloatToEngineText(value) : text;
    }
    case dtDecimal: {
      Currency value = 0;
      return TryTextToCurrency(text, '.', value) ? CurrencyToEngineText(value) : text;
    }
    default:
      return text;
  }
}

struct TOldField {
  TFieldDefinition Field;
  uint16_t OldOffset = 0;
  uint16_t OldWidth = 0;
  uint8_t ConvertDecimals = 0;
};

class TTableUpgrade {
 public:
  // The wanted flags only tell a server which callbacks its client has;
  // here every event the cursor has is reported.
  explicit TTableUpgrade(TDataCursor& cursor)
      : cursor_(cursor),
        engine_(*GetDataEngine()),
        directory_(cursor.Directory()),
        log_(cursor.LogEvent()),
        stepped_(cursor.SteppedProgressEvent()),
        step_(std::max(1, cursor.GetProgressStepPercent())),
        name_(cursor.GetDisplayTableName()),
        version_(TDataEngine::GetVersionText(kTableFormatVersion)) {}

  void Run() {
    const TEngineSettings& settings = engine_.Settings();
    OpenRead(data_, settings.TableDataExtension);
    const int64_t size = data_.GetSize();
    if (size < kOldDataHeaderSize) Raise(KORVEX_HEADERCORRUPT);
    Read(data_, 0, old_.Bytes, kOldDataHeaderSize);
    const uint8_t version = old_.FormatVersion();
    if (version == kTableFormatVersion) {
      Log(name_ + " is already at the highest table version of " + version_ + ", upgrade aborted");
      return;
    }
    if (version > kTableFormatVersion) {
      Log(name_ + " is already at a higher table version then the current engine version, upgrade aborted");
      return;
    }
    // Not converted yet: refused before anything changes.
    if (old_.Encrypted() || old_.BlobFieldCount() > 0) Raise(KORVEX_OLDVERSION);
    Log("Upgrade of table " + name_ + " to version " + version_ + " started at " + Now());
    const int64_t records = old_.NextRecord() > 0 ? int64_t{old_.NextRecord()} - 1 : 0;
    const int64_t definitionsEnd = kOldDataHeaderSize + int64_t{old_.FieldCount()} * old_.FieldDefinitionSize();
    if (old_.FieldCount() == 0 || old_.RecordSize() < kOldRecordPrefix ||
        definitionsEnd + records * old_.RecordSize() > size)
      Raise(KORVEX_HEADERCORRUPT);

    workName_ = directory_.GetUniqueTableName();
    try {
      ConvertFields(version);
      ConvertRecords(version, definitionsEnd, records);
      data_.Close();
      ConvertIndexes(version);
    } catch (...) {
      DiscardWork();
      throw;
    }
    SwapInTable(directory_, cursor_.TableName(), workName_, true, true);
    TRepairOptions repair;
    repair.FixBlobOwnerStamps = true;
    repair.ForceIndexRebuild = true;
    TLogEvent savedLog = cursor_.LogEvent();
    TSteppedProgressEvent savedStepped = cursor_.SteppedProgressEvent();
    if (!log_) cursor_.SetLogEvent({});
    if (!stepped_) cursor_.SetSteppedProgressEvent({});
    try {
      RepairTable(cursor_, repair);
    } catch (...) {
      cursor_.SetLogEvent(savedLog);
      cursor_.SetSteppedProgressEvent(savedStepped);
      throw;
    }
    cursor_.SetLogEvent(savedLog);
    cursor_.SetSteppedProgressEvent(savedStepped);
    Log("Upgrade of table " + name_ + " to version " + version_ + " completed at " + Now());
  }

 private:
  [[noreturn]] void Raise(uint16_t code) {
    cursor_.RaiseError(code, "");
    engine_.RaiseError(code);
  }

  void Log(std::string line) {
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
    if (log_) log_(line);
  }
  void Stepped(const std::string& caption, int64_t done, int64_t total) {
    if (!stepped_) return;
    const int percent = total <= 0 ? 100 : static_cast<int>(std::min<int64_t>(100, done * 100 / total));
    if (percent - last_ >= step_ || (percent == 100 && last_ != 100)) {
      last_ = percent;
      stepped_(caption + name_, percent);
    }
  }

  void OpenRead(TEngineFile& file, const std::string& extension) {
    file.FileName = directory_.TableFileName(cursor_.TableName(), extension);
    file.InMemory = directory_.IsMemory();
    file.ReadOnly = true;
    file.Open();
  }
  void Read(TEngineFile& file, int64_t offset, void* buffer, int32_t count) {
    TFileAccess access(file);
    file.Seek(0, offset);
    file.ReadBuffer(buffer, count);
  }
  void CreateWork(TEngineFile& file, const std::string& extension) {
    file.FileName = directory_.TableFileName(workName_, extension);
    file.InMemory = directory_.IsMemory();
    file.CreateFile();
  }
  void Write(TEngineFile& file, int64_t offset, const void* buffer, int32_t count) {
    TFileAccess access(file);
    file.Seek(0, offset);
    file.WriteBuffer(buffer, count);
  }
  void DiscardWork() {
    for (TEngineFile* file : {&newData_, &newIndex_})
      if (file->IsOpen()) file->Close();
    const TEngineSettings& settings = engine_.Settings();
    for (const std::string& extension : {settings.TableDataExtension, settings.TableIndexExtension}) {
      const std::string work = directory_.TableFileName(workName_, extension);
      if (engine_.FileExists(work, directory_.IsMemory())) engine_.DeleteFile(work, directory_.IsMemory());
    }
  }

  void ConvertFields(uint8_t version) {
    const TOldFieldLayout& at = OldFieldLayout(version);
    const int definitionSize = old_.FieldDefinitionSize();
    std::vector<uint8_t> bytes(definitionSize);
    int offset = kRecordSystemSize;
    for (int i = 0; i < old_.FieldCount(); ++i) {
      Read(data_, kOldDataHeaderSize + int64_t{i} * definitionSize, bytes.data(), definitionSize);
      const uint8_t* b = bytes.data();
      TOldField entry;
      TFieldDefinition& field = entry.Field;
      field.FieldNumber = LoadU16(b + at.Number);
      field.Name = LoadShortText(b + at.Name, 30);
      field.Description = LoadShortText(b + at.Description, 50);
      field.DataType = b[at.Type];
      field.SubType = b[at.SubType];
      field.Size = b[at.Size];
      field.Scale = b[at.Decimals];
      field.Required = b[at.Required] != 0;
      field.CharCase = version >= 4 && b[at.CharCase] <= fcUpperCase ? static_cast<TFieldCharCase>(b[at.CharCase])
                                                                     : fcNoChange;
      field.MinValue = LoadShortText(b + at.MinValue, 50);
      field.MaxValue = LoadShortText(b + at.MaxValue, 50);
      field.DefaultValue = LoadShortText(b + at.DefaultValue, 50);
      entry.ConvertDecimals = b[at.ConvertDecimals];
      entry.OldOffset = LoadU16(b + at.Offset);
      if (field.DataType == dtBlob && field.SubType != stMemo && field.SubType != stGraphic) field.SubType = stNone;
      if (version <= 4) {
        field.DefaultValue = ConvertConstraintText(field.DefaultValue, field.DataType);
        field.MinValue = ConvertConstraintText(field.MinValue, field.DataType);
        field.MaxValue = ConvertConstraintText(field.MaxValue, field.DataType);
      }
      const std::string upper = Upper(field.Name);
      if (upper == "RECORDID" || upper == "RECORDHASH") {
        const std::string old = field.Name;
        field.Name = ("_" + old).substr(0, kMaxFieldNameLength);
        Log("Field name '" + old + "' is a reserved field name and has been changed to '_" + old + "'");
      }
      // Only strings and bytes keep a declared size now.
      if (!IsSizedType(field.DataType)) field.Size = 0;
      SetFieldPhysicalSize(field);
      SetFieldPhysicalDecimals(field);
      if (field.PhysicalSize == 0 && field.DataType != dtBlob) Raise(KORVEX_HEADERCORRUPT);
      entry.OldWidth = field.DataType == dtDecimal && version <= 4 ? kOldDecimalWidth : field.PhysicalSize;
      if (entry.OldOffset < kOldRecordPrefix || entry.OldOffset + 1 + entry.OldWidth > old_.RecordSize())
        Raise(KORVEX_HEADERCORRUPT);
      field.Offset = static_cast<uint16_t>(offset);
      offset += field.PhysicalSize + 1;
      if (offset > 65535) Raise(KORVEX_HEADERCORRUPT);
      fields_.push_back(entry);
      Stepped("Upgrading field definitions for ", i + 1, old_.FieldCount());
    }
    recordSize_ = (offset + 7) / 8 * 8;
    header_ = cursor_.ConvertOldDataHeader(old_);
    header_.SetRecordSize(static_cast<uint16_t>(recordSize_));
    header_.SetBlobBlockSize((old_.BlobBlockSize() + 7) / 8 * 8);
    header_.SetRecordCount(0);
    CreateWork(newData_, engine_.Settings().TableDataExtension);
    Write(newData_, 0, header_.Bytes.data(), kTableHeaderSize);
    std::vector<uint8_t> definition(kFieldDefinitionSize);
    for (size_t i = 0; i < fields_.size(); ++i) {
      std::fill(definition.begin(), definition.end(), 0);
      WriteFieldDefinition(fields_[i].Field, definition.data());
      Write(newData_, kTableHeaderSize + int64_t(i) * kFieldDefinitionSize, definition.data(), kFieldDefinitionSize);
    }
    last_ = -1;
    Log("Field definitions of " + name_ + " upgraded to latest table version " + version_);
  }

  void ConvertRecords(uint8_t version, int64_t definitionsEnd, int64_t records) {
    const int32_t oldSize = old_.RecordSize();
    std::vector<uint8_t> oldRecord(oldSize);
    std::vector<uint8_t> record(recordSize_);
    const int64_t recordsAt = kTableHeaderSize + int64_t(fields_.size()) * kFieldDefinitionSize;
    for (int64_t p = 1; p <= records; ++p) {
      Read(data_, definitionsEnd + (p - 1) * oldSize, oldRecord.data(), oldSize);
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), oldRecord.data(), kOldRecordPrefix);
      for (const TOldField& entry : fields_) {
        const TFieldDefinition& field = entry.Field;
        const uint8_t* from = &oldRecord[entry.OldOffset];
        uint8_t* to = &record[field.Offset];
        if (field.DataType == dtInteger && field.SubType == stAutoInc) {
          to[0] = 1;
          std::memcpy(to + 1, from + 1, field.PhysicalSize);
        } else if (field.DataType == dtDecimal && version <= 4) {
          to[0] = from[0];
          if (from[0] != 0 &&
              !CurrencyToBcdValue(static_cast<Currency>(LoadU64(from + 1)), kDecimalPrecision, entry.ConvertDecimals,
                                  to + 1))
            Raise(KORVEX_HEADERCORRUPT);
        } else {
          std::memcpy(to, from, field.PhysicalSize + 1u);
        }
      }
      MD5Digest hash;
      MD5OfBuffer(record.data() + kRecordSystemSize, recordSize_ - kRecordSystemSize, hash);
      std::memcpy(record.data() + 9, hash.data(), hash.size());
      Write(newData_, recordsAt + (p - 1) * recordSize_, record.data(), recordSize_);
      Stepped("Upgrading records for ", p, records);
    }
    newData_.FlushOSBuffers();
    newData_.Close();
    last_ = -1;
    Log(std::to_string(records) + " records of " + name_ + " upgraded to latest table version " + version_);
  }

  void ConvertIndexes(uint8_t version) {
    const TEngineSettings& settings = engine_.Settings();
    const TOldIndexLayout& at = OldIndexLayout(version);
    std::vector<uint8_t> old(at.HeaderSize);
    TEngineFile file(&engine_);
    OpenRead(file, settings.TableIndexExtension);
    if (file.GetSize() < at.HeaderSize) Raise(KORVEX_INDEXCORRUPT);
    Read(file, 0, old.data(), at.HeaderSize);
    file.Close();
    const int last = old[13];
    if (last > kMaxSecondaryIndexes) Raise(KORVEX_INDEXCORRUPT);
    TIndexDefinitions indexes{};
    auto lookup = [this](int32_t number) -> const TFieldDefinition* {
      for (const TOldField& entry : fields_)
        if (entry.Field.FieldNumber == number) return &entry.Field;
      if (number == kRecordIdFieldNumber || number == 65535) return &recordId_;
      return nullptr;
    };
    auto keyFields = [&](const uint8_t* b, int count, TIndexDefinition& index) {
      if (count > 16) Raise(KORVEX_INDEXCORRUPT);
      index.KeyFieldCount = static_cast<uint8_t>(count);
      for (int k = 0; k < count; ++k) {
        index.FieldNumbers[k] = LoadI16(b + 2 * k);
        if (lookup(index.FieldNumbers[k]) == nullptr) Raise(KORVEX_INDEXCORRUPT);
      }
    };
    for (int slot = 0; slot <= last; ++slot) {
      const uint8_t* b = &old[14 + slot * at.SlotSize];
      TIndexDefinition& index = indexes[slot];
      index.Name = LoadShortText(b, at.NameWidth - 1).substr(0, kMaxIndexNameLength);
      index.Descending = b[at.Descending] != 0;
      index.CaseInsensitive = b[at.SecondOption] != 0;
      index.Unique = b[at.Unique] != 0;
      index.Compression = at.Compression >= 0 ? std::min<uint8_t>(b[at.Compression], kcBoth) : kcNone;
      keyFields(b + at.Fields, b[at.FieldCount], index);
      if (index.Descending) index.FieldDescending.fill(1);
      index.KeySize = KeySizeFromSum(ComputeKeySum(index, lookup), index.Unique);
    }
    if (old[at.NoPrimary] != 0) indexes[0] = MakeDefaultPrimaryIndex();
    indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    if (version == 5) keyFields(&old[at.TextFields + 1], old[at.TextFields], indexes[kFullTextSlot]);
    TIndexHeader header;
    header.Reset(engine_.SignatureDigest());
    std::memcpy(header.Bytes.data(), old.data(), 4);
    header.SetNextPage(1);
    header.SetIndexCount(static_cast<uint8_t>(last));
    CreateWork(newIndex_, settings.TableIndexExtension);
    Write(newIndex_, 0, header.Bytes.data(), kTableHeaderSize);
    std::vector<uint8_t> definition(kIndexDefinitionSize);
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
      std::fill(definition.begin(), definition.end(), 0);
      if (slot <= last || slot == kFullTextSlot) WriteIndexDefinition(indexes[slot], definition.data());
      Write(newIndex_, kIndexDefinitionsOffset + int64_t{slot} * kIndexDefinitionSize, definition.data(),
            kIndexDefinitionSize);
    }
    newIndex_.FlushOSBuffers();
    newIndex_.Close();
    Log("Index definitions of " + name_ + " upgraded to latest table version " + version_);
  }

  TDataCursor& cursor_;
  TDataEngine& engine_;
  TDataDirectory& directory_;
  TLogEvent log_;
  TSteppedProgressEvent stepped_;
  int step_;
  int last_ = -1;
  std::string name_;
  std::string version_;
  std::string workName_;
  TOldDataHeader old_;
  TDataHeader header_;
  TEngineFile data_{GetDataEngine()};
  TEngineFile newData_{GetDataEngine()};
  TEngineFile newIndex_{GetDataEngine()};
  std::vector<TOldField> fields_;
  TFieldDefinition recordId_ = MakeRecordIdDefinition();
  int32_t recordSize_ = 0;
};

}  // namespace

const TOldIndexLayout& OldIndexLayout(uint8_t version) { return version <= 2 ? kOldIndexes2 : kOldIndexes5; }
const TOldFieldLayout& OldFieldLayout(uint8_t version) { return version <= 2 ? kOldFields2 : kOldFields5; }

void UpgradeTable(TDataCursor& cursor, bool /*wantProgress*/, bool /*wantLog*/) {
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  RecoverTableSwap(cursor.Directory(), cursor.TableName());
  TTableUpgrade upgrade(cursor);
  upgrade.Run();
}

}  // namespace korvex
