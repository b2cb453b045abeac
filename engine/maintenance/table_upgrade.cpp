/*
 * Converts a closed table of an older format by writing new data, index and BLOB files under a
 * work name, swapping them in and repairing the result. UpgradeTable checks the cursor, passes a
 * remote table on to its server and otherwise runs TTableUpgrade::Run, which drives the steps in a
 * fixed order. ConvertFields comes first because the record, index and BLOB steps rely on the
 * fields_ and blobFields_ it fills. ConvertRecords may already write repacked BLOB chains, so
 * OpenOldBlobs runs before it and ConvertBlobs, which writes the final BLOB header, after it. A
 * failure during conversion deletes the work files and rethrows.
 */
#include "engine/maintenance/table_upgrade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/cursor/table_swap.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_password.h"
#include "engine/session/data_session.h"
#include "engine/storage/blob_block.h"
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
constexpr int kOldBlobOffsetWidth = 4;  // versions 0 to 3: the first block's byte offset only

// Up to version 2 byte 87 serves as both Decimals and ConvertDecimals, and there is no CharCase
// byte (-1). Texts take a length byte plus their characters, so Name at 2 with up to 30 characters
// ends where Description begins: 2 + 31 = 33.
const TOldFieldLayout kOldFields2{0, 2, 33, 84, 85, 86, 87, 87, 88, 90, -1, 92, 143, 194};
const TOldFieldLayout kOldFields5{0, 2, 33, 84, 85, 86, 87, 89, 90, 92, 93, 94, 145, 196};
// A slot ends with 16 field numbers of 2 bytes, 37 + 32 = 69 here and 68 + 32 = 100 in the later
// layout. The 31 slots from byte 14 put the NoPrimary flag at 14 + 31 * 69 = 2153.
const TOldIndexLayout kOldIndexes2{2560, 69, 31, 31, 33, 34, 35, -1, 36, 37, 14 + 31 * 69, -1, -1};
// The count byte of the text fields is at 14 + 3100 + 1 = 3115; with its 16 numbers it takes 33
// bytes, which puts WordPage at 3148.
const TOldIndexLayout kOldIndexes5{4096, 100, 61, 61, 63, 64, 65, 66, 67, 68, 14 + 31 * 100, 14 + 31 * 100 + 1,
                                   14 + 31 * 100 + 1 + 33};

std::string Now() { return FormatDateTime("c", LocalNowDateTime(), GetDataEngine()->GetLocaleSettings(0)); }

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 become where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Constraint texts of versions 0 to 4 in the current literal forms, read
// with the formats of the table's locale. A date or time that does not
// parse stays as it is; a number that does not parse raises the conversion
// error.
std::string ConvertConstraintText(const std::string& text, uint8_t type, const TFormatSettings& formats) {
  if (text.empty()) return text;
  // The upper-case copy serves the keyword tests only, so "now" and "NOW" both match; parsing and
  // the fallback use the text as it was stored.
  const std::string word = Upper(text);
  TDateTime value = 0;
  switch (type) {
    case dtDate:
      if (word == "DATE") return "CURRENT_DATE";
      return TryStrToDate(text, formats, value) ? DateToEngineText(value) : text;
    case dtTime:
      if (word == "TIME") return "CURRENT_TIME";
      return TryStrToTime(text, formats, value) ? TimeToEngineText(true, value) : text;
    case dtTimeStamp:
      if (word == "NOW") return "CURRENT_TIMESTAMP";
      if (word == "DATE") return "CURRENT_DATE";
      if (word == "TIME") return "CURRENT_TIME";
      // The combined form is tried before the single ones. A text that holds just a date becomes a
      // date literal, and one that holds just a time a time literal, although the field is a
      // timestamp.
      if (TryStrToDateTime(text, formats, value)) return DateTimeToEngineText(true, value);
      if (TryStrToDate(text, formats, value)) return DateToEngineText(value);
      if (TryStrToTime(text, formats, value)) return TimeToEngineText(true, value);
      return text;
    case dtFloat: {
      double number = 0;
      if (!TryTextToFloat(text, formats.DecimalSeparator, number))
        RaiseConvertError("'%s' is not a valid floating point value", text);
      return FloatToEngineText(number);
    }
    case dtDecimal: {
      Currency number = 0;
      if (!TryTextToCurrency(text, formats.DecimalSeparator, number))
        RaiseConvertError("'%s' is not a valid floating point value", text);
      return CurrencyToEngineText(number);
    }
    default:
      return text;
  }
}

// One field in both formats: Field is the new definition with its new Offset, while OldOffset
// points to the flag byte of the field in the old record, with OldWidth bytes of value behind it.
// ConvertRecords copies from the one place to the other.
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

  // The version is read and tested before anything is created, so a table that is already current
  // or newer only gets a log line and is left as it is.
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
    version_byte_ = version;
    Log("Upgrade of table " + name_ + " to version " + version_ + " started at " + Now());
    // NextRecord is the number the next new record would get, so 1 means an empty table and 11
    // means 10 record slots. A value of 0 must not turn into -1 records.
    const int64_t records = old_.NextRecord() > 0 ? int64_t{old_.NextRecord()} - 1 : 0;
    const int64_t definitionsEnd = kOldDataHeaderSize + int64_t{old_.FieldCount()} * old_.FieldDefinitionSize();
    // The file must hold every definition and record slot its header claims, computed in 64 bits
    // so that large tables do not overflow. The later loops rely on this and do not test the file
    // size again.
    if (old_.FieldCount() == 0 || old_.RecordSize() < kOldRecordPrefix ||
        definitionsEnd + records * old_.RecordSize() > size)
      Raise(KORVEX_HEADERCORRUPT);
    if (old_.Encrypted()) TakePassword();

    // The name is chosen before the try block because DiscardWork builds the names of the files to
    // delete from it.
    workName_ = directory_.GetUniqueTableName();
    try {
      ConvertFields();
      if (blobFields_ > 0) OpenOldBlobs();
      ConvertRecords(definitionsEnd, records);
      // The old data file must be closed before SwapInTable replaces it; the index and BLOB steps
      // no longer read it.
      data_.Close();
      ConvertIndexes();
      if (blobFields_ > 0) ConvertBlobs();
    } catch (...) {
      DiscardWork();
      throw;
    }
    SwapInTable(directory_, cursor_.TableName(), workName_, true, true);
    TRepairOptions repair;
    // When BLOB blocks are copied without repacking, a table up to version 3 has new stamps in its
    // records but not in its blocks, so the repair is asked to bring them together.
    repair.FixBlobOwnerStamps = true;
    // ConvertIndexes writes definitions but no key pages, so the indexes hold nothing until this
    // rebuild.
    repair.ForceIndexRebuild = true;
    RepairTable(cursor_, repair);
    Log("Upgrade of table " + name_ + " to version " + version_ + " completed at " + Now());
    // The calls above use the copies in log_ and stepped_; clearing the cursor's events comes
    // last, after the repair, which works on the cursor itself.
    cursor_.SetSteppedProgressEvent({});
    cursor_.SetLogEvent({});
  }

 private:
  [[noreturn]] void Raise(uint16_t code) {
    cursor_.RaiseError(code, "");
    engine_.RaiseError(code);
  }

  void Log(std::string line) {
    // The limit counts bytes, not characters, and a longer line loses its end.
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
    if (log_) log_(line);
  }
  void Stepped(const std::string& caption, int64_t done, int64_t total) {
    if (!stepped_) return;
    const int percent = total <= 0 ? 100 : static_cast<int>(std::min<int64_t>(100, done * 100 / total));
    // Reports when at least step_ percent have passed since the last report, and 100 once. With a
    // step of 10 and last_ at -1 the first report comes at 9, then at 19 and so on up to 99, and
    // 100 still follows because of the second test.
    if (percent - last_ >= step_ || (percent == 100 && last_ != 100)) {
      last_ = percent;
      stepped_(caption + name_, percent);
    }
  }

  // The session must hold the password the old header keeps; its entry
  // gives the digest of the new header and the key of every converted block.
  void TakePassword() {
    TDataSession& session = cursor_.GetSession();
    const std::string password = old_.Password();
    // Each answered request is followed by a new test, so a wrong password leads to another
    // request; the loop ends with the right one or with the error when RequestPassword returns
    // false.
    while (!session.HasPassword(password))
      if (!session.RequestPassword()) Raise(KORVEX_NOTSUFFTABLERIGHTS);
    key_ = session.FindPassword(password)->Key();
    if (key_ == nullptr) Raise(KORVEX_NOTSUFFTABLERIGHTS);
  }
  // Must be called on the same units the old format scrambled: one definition, one record, one
  // page, or a block's header and data apart. For a table without encryption the buffer stays as
  // read.
  void Unscramble(void* buffer, size_t length) const {
    if (old_.Encrypted()) ScrambleOldBlock(buffer, length);
  }
  // key_ is set only by TakePassword, so the new files of an unencrypted table are written plain.
  // The buffer is changed in place; callers must be done with its plain content.
  void Encipher(void* buffer, int32_t length) {
    if (key_ != nullptr) engine_.EncryptBuffer(*key_, buffer, length);
  }

  void OpenRead(TEngineFile& file, const std::string& extension) {
    file.FileName = directory_.TableFileName(cursor_.TableName(), extension);
    file.InMemory = directory_.IsMemory();
    // The old files are opened through this method alone, so the conversion cannot write to them
    // before the swap.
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
    // The failure can come at any step, so a file may be unopened, open or already closed; open
    // ones are closed before the files are deleted.
    for (TEngineFile* file : {&newData_, &newIndex_, &newBlob_, &oldBlob_})
      if (file->IsOpen()) file->Close();
    const TEngineSettings& settings = engine_.Settings();
    for (const std::string& extension :
         {settings.TableDataExtension, settings.TableIndexExtension, settings.TableBlobExtension}) {
      const std::string work = directory_.TableFileName(workName_, extension);
      // The existence test covers work files that were not created yet, or not at all for a table
      // without BLOB fields.
      if (engine_.FileExists(work, directory_.IsMemory())) engine_.DeleteFile(work, directory_.IsMemory());
    }
  }

  void ConvertFields() {
    const uint8_t version = version_byte_;
    const TOldFieldLayout& at = OldFieldLayout(version);
    const TFormatSettings formats = engine_.GetLocaleSettings(old_.LocaleId());
    const int definitionSize = old_.FieldDefinitionSize();
    std::vector<uint8_t> bytes(definitionSize);
    // New offsets start behind the system part of the record, which is larger than the old 9-byte
    // prefix because it also holds the record checksum.
    int offset = kRecordSystemSize;
    for (int i = 0; i < old_.FieldCount(); ++i) {
      Read(data_, kOldDataHeaderSize + int64_t{i} * definitionSize, bytes.data(), definitionSize);
      Unscramble(bytes.data(), bytes.size());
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
      // The version test must come first: up to version 2 the CharCase offset is -1. Version 3 is
      // read as no change too, and so is a value above fcUpperCase.
      field.CharCase = version >= 4 && b[at.CharCase] <= fcUpperCase ? static_cast<TFieldCharCase>(b[at.CharCase])
                                                                     : fcNoChange;
      field.MinValue = LoadShortText(b + at.MinValue, 50);
      field.MaxValue = LoadShortText(b + at.MaxValue, 50);
      field.DefaultValue = LoadShortText(b + at.DefaultValue, 50);
      entry.ConvertDecimals = b[at.ConvertDecimals];
      entry.OldOffset = LoadU16(b + at.Offset);
      if (field.DataType == dtBlob && field.SubType != stMemo && field.SubType != stGraphic) field.SubType = stNone;
      // Must run before the definition is written; an unreadable FLOAT or DECIMAL constraint ends
      // the upgrade here, before any work file exists.
      if (version <= 4) {
        field.DefaultValue = ConvertConstraintText(field.DefaultValue, field.DataType, formats);
        field.MinValue = ConvertConstraintText(field.MinValue, field.DataType, formats);
        field.MaxValue = ConvertConstraintText(field.MaxValue, field.DataType, formats);
      }
      const std::string upper = Upper(field.Name);
      if (upper == "RECORDID" || upper == "RECORDHASH") {
        const std::string old = field.Name;
        // The underscore is put in front and the result cut to the maximum length, so RecordID
        // becomes _RecordID. Indexes refer to fields by number and are not affected.
        field.Name = ("_" + old).substr(0, kMaxFieldNameLength);
        Log("Field name '" + old + "' is a reserved field name and has been changed to '_" + old + "'");
      }
      // Only strings and bytes keep a declared size now.
      if (!IsSizedType(field.DataType)) field.Size = 0;
      SetFieldPhysicalSize(field);
      SetFieldPhysicalDecimals(field);
      // A physical size of 0 means the type has no known storage, so the old definition cannot be
      // right.
      if (field.PhysicalSize == 0) Raise(KORVEX_HEADERCORRUPT);
      // Only two types changed their width: decimals were 8 bytes up to version 4, and BLOB fields
      // up to version 3 held 4 bytes without an owner stamp. Other fields can be copied as they
      // are.
      entry.OldWidth = field.DataType == dtDecimal && version <= 4                  ? kOldDecimalWidth
                       : field.DataType == dtBlob && version <= 3 ? kOldBlobOffsetWidth
                                                                  : field.PhysicalSize;
      // The flag byte and the value must lie behind the prefix and inside the old record.
      // ConvertRecords reads at these offsets without further tests.
      if (entry.OldOffset < kOldRecordPrefix || entry.OldOffset + 1 + entry.OldWidth > old_.RecordSize())
        Raise(KORVEX_HEADERCORRUPT);
      if (field.DataType == dtBlob) ++blobFields_;
      field.Offset = static_cast<uint16_t>(offset);
      // Each field takes its value plus one flag byte, so a field of physical size 8 at offset 25
      // puts the next one at 34.
      offset += field.PhysicalSize + 1;
      if (offset > 65535) Raise(KORVEX_HEADERCORRUPT);
      fields_.push_back(entry);
      Stepped("Upgrading field definitions for ", i + 1, old_.FieldCount());
    }
    // The count found must match the header, since the owner stamps are numbered with blobFields_.
    if (blobFields_ != old_.BlobFieldCount()) Raise(KORVEX_HEADERCORRUPT);
    // Rounded up to a multiple of 8: an offset of 61 gives (61 + 7) / 8 * 8 = 68 / 8 * 8 = 64.
    recordSize_ = (offset + 7) / 8 * 8;
    header_ = cursor_.ConvertOldDataHeader(old_);
    header_.SetRecordSize(static_cast<uint16_t>(recordSize_));
    // Must be the same rounding as newBlockSize_ in OpenOldBlobs, or the header would not match
    // the blocks in the BLOB file.
    header_.SetBlobBlockSize((old_.BlobBlockSize() + 7) / 8 * 8);
    // The count starts at 0 although records follow; the repair at the end of Run sets the
    // counters.
    header_.SetRecordCount(0);
    CreateWork(newData_, engine_.Settings().TableDataExtension);
    Write(newData_, 0, header_.Bytes.data(), kTableHeaderSize);
    std::vector<uint8_t> definitions(fields_.size() * kFieldDefinitionSize, 0);
    for (size_t i = 0; i < fields_.size(); ++i) WriteFieldDefinition(fields_[i].Field, &definitions[i * kFieldDefinitionSize]);
    // All definitions are enciphered as one buffer, unlike the old format, which scrambled each by
    // itself. The table header before them is written without enciphering.
    Encipher(definitions.data(), static_cast<int32_t>(definitions.size()));
    Write(newData_, kTableHeaderSize, definitions.data(), static_cast<int32_t>(definitions.size()));
    // Each phase reports from the start again; without the reset the 100 of this one would hold
    // back the reports of the next.
    last_ = -1;
    Log("Field definitions of " + name_ + " upgraded to latest table version " + version_);
  }

  void ConvertRecords(int64_t definitionsEnd, int64_t records) {
    const uint8_t version = version_byte_;
    const int32_t oldSize = old_.RecordSize();
    std::vector<uint8_t> oldRecord(oldSize);
    std::vector<uint8_t> record(recordSize_);
    std::vector<uint8_t> checksum(recordSize_);
    const int64_t recordsAt = kTableHeaderSize + int64_t(fields_.size()) * kFieldDefinitionSize;
    // Every slot is converted whatever its status byte says, and it keeps its position, so the
    // free-chain links copied with the prefix still lead to the right slots.
    for (int64_t p = 1; p <= records; ++p) {
      Read(data_, definitionsEnd + (p - 1) * oldSize, oldRecord.data(), oldSize);
      Unscramble(oldRecord.data(), oldRecord.size());
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), oldRecord.data(), kOldRecordPrefix);
      uint32_t k = 0;
      for (const TOldField& entry : fields_) {
        const TFieldDefinition& field = entry.Field;
        const uint8_t* from = &oldRecord[entry.OldOffset];
        uint8_t* to = &record[field.Offset];
        if (field.DataType == dtInteger && field.SubType == stAutoInc) {
          // The flag is set to 1 whatever the old one was, so an auto-increment field always
          // counts as filled.
          to[0] = 1;
          std::memcpy(to + 1, from + 1, field.PhysicalSize);
        } else if (field.DataType == dtDecimal && version <= 4) {
          // Without a value only the flag is copied; the value bytes stay 0 from the fill above. A
          // number that does not fit the new decimal form counts as a damaged table.
          to[0] = from[0];
          if (from[0] != 0 &&
              !CurrencyToBcdValue(static_cast<Currency>(LoadU64(from + 1)), kDecimalPrecision, entry.ConvertDecimals,
                                  to + 1))
            Raise(KORVEX_HEADERCORRUPT);
        } else if (field.DataType == dtBlob) {
          // k numbers the BLOB fields of a record from 1 and also counts empty ones, so a field
          // gets the same k in every record.
          ++k;
          to[0] = from[0];
          uint32_t first = LoadU32(from + 1);
          // Up to version 3 the owner stamps are given here.
          const uint32_t stamp =
              version <= 3 ? static_cast<uint32_t>((p - 1) * blobFields_ + k) : LoadU32(from + 5);
          first = BlockNumber(first);
          // Repacking moves the value to new blocks, so the reference must be the one RepackChain
          // returns. Without repacking the blocks keep their numbers.
          if (repack_ && first != 0) first = RepackChain(first, stamp);
          StoreU32(to + 1, first);
          StoreU32(to + 5, stamp);
        } else {
          std::memcpy(to, from, field.PhysicalSize + 1u);
        }
      }
      // The checksum covers the BLOB stamps but not the rest of a BLOB field.
      checksum = record;
      // Clears the flag byte and the 4-byte block number but leaves the stamp behind them, so the
      // checksum does not depend on where a BLOB is stored.
      for (const TOldField& entry : fields_)
        if (entry.Field.DataType == dtBlob) std::memset(&checksum[entry.Field.Offset], 0, 5);
      MD5Digest hash;
      // Taken over the plain fields before enciphering and stored right behind the 9-byte prefix;
      // the system part itself is not covered.
      MD5OfBuffer(checksum.data() + kRecordSystemSize, recordSize_ - kRecordSystemSize, hash);
      std::memcpy(record.data() + 9, hash.data(), hash.size());
      Encipher(record.data(), recordSize_);
      Write(newData_, recordsAt + (p - 1) * recordSize_, record.data(), recordSize_);
      Stepped("Upgrading records for ", p, records);
    }
    newData_.FlushOSBuffers();
    newData_.Close();
    last_ = -1;
    Log(std::to_string(records) + " records of " + name_ + " upgraded to latest table version " + version_);
  }

  void ConvertIndexes() {
    const uint8_t version = version_byte_;
    const TEngineSettings& settings = engine_.Settings();
    const TOldIndexLayout& at = OldIndexLayout(version);
    std::vector<uint8_t> old(at.HeaderSize);
    TEngineFile file(&engine_);
    OpenRead(file, settings.TableIndexExtension);
    const int64_t size = file.GetSize();
    if (size < at.HeaderSize) Raise(KORVEX_INDEXCORRUPT);
    Read(file, 0, old.data(), at.HeaderSize);
    Unscramble(old.data(), old.size());
    // Slot 0 is the primary index, so a value of 2 here means three slots to read, 0 to 2.
    const int last = old[13];
    if (last > kMaxSecondaryIndexes) Raise(KORVEX_INDEXCORRUPT);
    TIndexDefinitions indexes{};
    // Table fields are searched first, then the RecordID, which has no entry in fields_. A null
    // result makes keyFields raise the index error.
    auto lookup = [this](int32_t number) -> const TFieldDefinition* {
      for (const TOldField& entry : fields_)
        if (entry.Field.FieldNumber == number) return &entry.Field;
      if (number == kRecordIdFieldNumber || number == 65535) return &recordId_;
      return nullptr;
    };
    auto keyFields = [&](const uint8_t* b, int count, TIndexDefinition& index) {
      // A slot has room for 16 field numbers; a larger count would read into the next slot.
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
      // The old format has one direction for the whole index, the new one a direction for each
      // field, so the flag is spread over all of them.
      if (index.Descending) index.FieldDescending.fill(1);
      // The key size is computed from the converted fields and not taken from the old slot,
      // because the field widths may have changed.
      index.KeySize = KeySizeFromSum(ComputeKeySum(index, lookup), index.Unique);
      Stepped("Upgrading index definitions for ", slot + 1, last + 1);
    }
    last_ = -1;
    // A table without a primary index gets the default one in slot 0, in place of whatever the old
    // slot held.
    if (old[at.NoPrimary] != 0) indexes[0] = MakeDefaultPrimaryIndex();
    indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    // Versions 3 and 4 share this header layout but their text fields are not read, so their
    // full-text index stays empty.
    if (version == 5) keyFields(&old[at.TextFields + 1], old[at.TextFields], indexes[kFullTextSlot]);
    TIndexHeader header;
    header.Reset(engine_.SignatureDigest());
    std::memcpy(header.Bytes.data(), old.data(), 4);
    header.SetNextPage(1);
    header.SetIndexCount(static_cast<uint8_t>(last));
    CreateWork(newIndex_, settings.TableIndexExtension);
    std::vector<uint8_t> definitions(kIndexSlotCount * kIndexDefinitionSize, 0);
    for (int slot = 0; slot < kIndexSlotCount; ++slot)
      if (slot <= last || slot == kFullTextSlot)
        WriteIndexDefinition(indexes[slot], &definitions[size_t(slot) * kIndexDefinitionSize]);
    Encipher(definitions.data(), static_cast<int32_t>(definitions.size()));
    Write(newIndex_, kIndexDefinitionsOffset, definitions.data(), static_cast<int32_t>(definitions.size()));
    Log("Index definitions of " + name_ + " upgraded to latest table version " + version_);
    // The header is written last because only now the next free page is known: three copied pages
    // take numbers 1 to 3 and the next is 4. It must also be set before the header is enciphered.
    if (version == 5) header.SetNextPage(CopyWordPages(file, LoadU32(&old[at.WordPage]), size) + 1);
    file.Close();
    Encipher(header.Bytes.data(), kTableHeaderSize);
    Write(newIndex_, 0, header.Bytes.data(), kTableHeaderSize);
    newIndex_.FlushOSBuffers();
    newIndex_.Close();
  }

  // The chain of the old text index's word pages as new pages 1, 2, ...;
  // returns the number of pages copied. The final repair builds the text
  // index again, so a link that leads nowhere or back only ends the chain.
  int32_t CopyWordPages(TEngineFile& file, uint32_t first, int64_t size) {
    const int headerSize = OldIndexLayout(version_byte_).HeaderSize;
    const int64_t pages = (size - headerSize) / kOldIndexPageSize;
    std::vector<uint8_t> page(kOldIndexPageSize);
    // One entry more than there are pages, since pages are numbered from 1.
    std::vector<bool> seen(static_cast<size_t>(std::max<int64_t>(pages, 0)) + 1, false);
    int32_t copied = 0;
    for (uint32_t n = first; n >= 1 && n <= pages && !seen[n];) {
      seen[n] = true;
      Read(file, headerSize + int64_t{n - 1} * kOldIndexPageSize, page.data(), kOldIndexPageSize);
      Unscramble(page.data(), page.size());
      n = LoadU32(&page[kOldWordPageLink]);
      // The same test as in the loop condition, made ahead so that the last page copied gets link
      // 0. A chain 5, 2, 9 becomes pages 1, 2, 3 with links 2, 3, 0.
      const bool more = n >= 1 && n <= pages && !seen[n];
      ++copied;
      StoreU32(&page[kOldWordPageLink], more ? static_cast<uint32_t>(copied + 1) : 0);
      Encipher(page.data(), kOldIndexPageSize);
      Write(newIndex_, kIndexPagesOffset + int64_t{copied - 1} * kOldIndexPageSize, page.data(), kOldIndexPageSize);
    }
    return copied;
  }

  // ---- BLOB file ------------------------------------------------------------------------

  void OpenOldBlobs() {
    OpenRead(oldBlob_, engine_.Settings().TableBlobExtension);
    oldBlockSize_ = old_.BlobBlockSize();
    newBlockSize_ = (oldBlockSize_ + 7) / 8 * 8;
    const int64_t size = oldBlob_.GetSize();
    if (oldBlockSize_ <= kBlobBlockHeaderSize || size < kBlobBlocksOffset) Raise(KORVEX_MEMOCORRUPT);
    Read(oldBlob_, 0, oldBlobHeader_.data(), kTableHeaderSize);
    Unscramble(oldBlobHeader_.data(), oldBlobHeader_.size());
    const uint32_t next = LoadU32(&oldBlobHeader_[13]);
    // Up to version 4 the field is the byte offset of the next new block, later its number; one
    // less is the number of blocks in use. An offset before the first block means there are none.
    oldBlocks_ = version_byte_ <= 4 ? (next < kBlobBlocksOffset ? 0 : BlockNumber(next) - 1) : (next > 0 ? next - 1 : 0);
    if (kBlobBlocksOffset + int64_t{oldBlocks_} * oldBlockSize_ > size) Raise(KORVEX_MEMOCORRUPT);
    // Blocks that grow to a multiple of 8 would no longer be full: their
    // values are laid out again in new chains.
    repack_ = newBlockSize_ != oldBlockSize_;
    CreateWork(newBlob_, engine_.Settings().TableBlobExtension);
  }

  // A block reference of the old file as a block number.
  uint32_t BlockNumber(uint32_t reference) {
    // Zero stays zero because it ends a chain. In an offset-based file with 512-byte blocks, a
    // reference 1024 bytes behind the first block gives 1024 / 512 + 1 = 3. The upper bound is
    // tested in ReadOldBlock.
    if (version_byte_ > 4 || reference == 0) return reference;
    if (reference < kBlobBlocksOffset || (reference - kBlobBlocksOffset) % oldBlockSize_ != 0)
      Raise(KORVEX_MEMOCORRUPT);
    return static_cast<uint32_t>((reference - kBlobBlocksOffset) / oldBlockSize_ + 1);
  }

  std::vector<uint8_t> ReadOldBlock(uint32_t n) {
    if (n < 1 || n > oldBlocks_) Raise(KORVEX_MEMOCORRUPT);
    std::vector<uint8_t> block(oldBlockSize_);
    Read(oldBlob_, kBlobBlocksOffset + int64_t{n - 1} * oldBlockSize_, block.data(), static_cast<int32_t>(oldBlockSize_));
    // The block header and the data behind it were scrambled as two separate units, so they must
    // be undone in two calls.
    Unscramble(block.data(), kBlobBlockHeaderSize);
    Unscramble(block.data() + kBlobBlockHeaderSize, oldBlockSize_ - kBlobBlockHeaderSize);
    return block;
  }

  void WriteNewBlock(uint32_t n, std::vector<uint8_t>& block) {
    block.resize(newBlockSize_, 0);
    // The new format enciphers the block as one unit, and this happens in the caller's buffer.
    Encipher(block.data(), static_cast<int32_t>(newBlockSize_));
    Write(newBlob_, kBlobBlocksOffset + int64_t{n - 1} * newBlockSize_, block.data(), static_cast<int32_t>(newBlockSize_));
  }

  // The value of an old chain written as a new chain of full blocks owned by
  // the stamp; returns its first block (0 for an empty value).
  uint32_t RepackChain(uint32_t first, uint32_t stamp) {
    const uint32_t oldCapacity = oldBlockSize_ - kBlobBlockHeaderSize;
    std::vector<uint8_t> value;
    uint32_t total = 0;
    uint32_t visited = 0;
    // The first pass runs although total is still 0, because the length is only known from the
    // first block's header.
    for (uint32_t n = first; n != 0 && (visited == 0 || value.size() < total);) {
      // A chain longer than the number of blocks must run in a circle, so this test ends it.
      if (++visited > oldBlocks_) Raise(KORVEX_MEMOCORRUPT);
      const std::vector<uint8_t> block = ReadOldBlock(n);
      const TBlockHeader header = LoadBlockHeader(block.data());
      if (n == first) total = header.TotalLength;
      // The used length comes from the file and is capped at the block's data size, so the insert
      // below cannot read past the block.
      const uint32_t used = std::min<uint32_t>(header.BytesUsed, oldCapacity);
      value.insert(value.end(), block.begin() + kBlobBlockHeaderSize, block.begin() + kBlobBlockHeaderSize + used);
      n = BlockNumber(header.NextBlock);
    }
    if (value.size() < total) Raise(KORVEX_MEMOCORRUPT);
    value.resize(total);
    if (total == 0) return 0;
    const uint32_t capacity = newBlockSize_ - kBlobBlockHeaderSize;
    // Rounds up: 1200 bytes at a capacity of 500 give (1200 + 499) / 500 = 3 blocks holding 500,
    // 500 and 200.
    const uint32_t count = (total + capacity - 1) / capacity;
    const uint32_t start = nextNewBlock_;
    for (uint32_t i = 0; i < count; ++i) {
      TBlockHeader header;
      // The blocks of a value are numbered in one run from start, so each neighbour is one number
      // away, and 0 marks either end. Only the first block carries the total length.
      header.PriorBlock = i > 0 ? start + i - 1 : 0;
      header.NextBlock = i + 1 < count ? start + i + 1 : 0;
      header.BytesUsed = static_cast<uint16_t>(std::min(capacity, total - i * capacity));
      header.Stamp = stamp;
      header.TotalLength = i == 0 ? total : 0;
      std::vector<uint8_t> block(newBlockSize_, 0);
      StoreBlockHeader(header, block.data());
      std::memcpy(block.data() + kBlobBlockHeaderSize, value.data() + size_t{i} * capacity, header.BytesUsed);
      WriteNewBlock(start + i, block);
    }
    nextNewBlock_ += count;
    return start;
  }

  void ConvertBlobs() {
    TBlobHeader header;
    header.Reset(engine_.SignatureDigest());
    std::memcpy(header.Bytes.data(), oldBlobHeader_.data(), 4);
    uint32_t blocks = 0;
    if (repack_) {
      blocks = nextNewBlock_ - 1;
      // Repacking writes just the chains that records refer to, so there are no free blocks to
      // chain. nextNewBlock_ is final only after ConvertRecords.
      header.SetFirstFreeBlock(0);
      header.SetNextBlock(static_cast<int32_t>(nextNewBlock_));
    } else {
      blocks = oldBlocks_;
      // Copied blocks keep their numbers, so the old free chain stays valid once its first
      // reference is a block number.
      header.SetFirstFreeBlock(BlockNumber(LoadU32(&oldBlobHeader_[9])));
      header.SetNextBlock(static_cast<int32_t>(oldBlocks_ + 1));
    }
    Encipher(header.Bytes.data(), kTableHeaderSize);
    Write(newBlob_, 0, header.Bytes.data(), kTableHeaderSize);
    Log("BLOB header of " + name_ + " upgraded to latest table version " + version_);
    if (!repack_) {
      for (uint32_t n = 1; n <= oldBlocks_; ++n) {
        std::vector<uint8_t> block = ReadOldBlock(n);
        if (version_byte_ <= 4) {
          // The first two values of a block header are its links to other blocks; up to version 4
          // they are byte offsets and must become numbers like the references in the records.
          StoreU32(block.data(), BlockNumber(LoadU32(block.data())));
          StoreU32(block.data() + 4, BlockNumber(LoadU32(block.data() + 4)));
        }
        WriteNewBlock(n, block);
        Stepped("Upgrading BLOB blocks for ", n, oldBlocks_);
      }
    }
    // Brings the progress to 100 where the loop did not run, after repacking or with no blocks;
    // Stepped drops it if 100 was reported already.
    Stepped("Upgrading BLOB blocks for ", 1, 1);
    oldBlob_.Close();
    newBlob_.FlushOSBuffers();
    newBlob_.Close();
    Log(std::to_string(blocks) + " BLOB blocks of " + name_ + " upgraded to latest table version " + version_);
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
  uint8_t version_byte_ = 0;
  std::string workName_;
  TOldDataHeader old_;
  TDataHeader header_;
  // Null for an unencrypted table; Encipher tests this.
  TCipherContext* key_ = nullptr;
  TEngineFile data_{GetDataEngine()};
  TEngineFile newData_{GetDataEngine()};
  TEngineFile newIndex_{GetDataEngine()};
  TEngineFile oldBlob_{GetDataEngine()};
  TEngineFile newBlob_{GetDataEngine()};
  std::vector<TOldField> fields_;
  TFieldDefinition recordId_ = MakeRecordIdDefinition();
  int32_t recordSize_ = 0;
  uint32_t blobFields_ = 0;
  uint32_t oldBlockSize_ = 0;
  uint32_t newBlockSize_ = 0;
  uint32_t oldBlocks_ = 0;
  // Block numbers start at 1 because 0 means no block.
  uint32_t nextNewBlock_ = 1;
  bool repack_ = false;
  // Kept unscrambled from OpenOldBlobs to ConvertBlobs, which takes the first 4 bytes and the
  // free-chain start from it.
  std::array<uint8_t, kTableHeaderSize> oldBlobHeader_{};
};

}  // namespace

const TOldIndexLayout& OldIndexLayout(uint8_t version) { return version <= 2 ? kOldIndexes2 : kOldIndexes5; }
const TOldFieldLayout& OldFieldLayout(uint8_t version) { return version <= 2 ? kOldFields2 : kOldFields5; }

void UpgradeTable(TDataCursor& cursor, bool wantProgress, bool wantLog) {
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  if (TRemoteCursor* remote = cursor.Remote()) {
    // The server is told to send progress or log lines if either the caller asks for them or the
    // cursor has the event set.
    RemoteUpgradeTable(*remote, cursor.TableName(), wantProgress || static_cast<bool>(cursor.SteppedProgressEvent()),
                       wantLog || static_cast<bool>(cursor.LogEvent()));
    return;
  }
  // Must come before Run opens the files, so that a swap left half done is dealt with first and
  // the upgrade reads the right ones.
  RecoverTableSwap(cursor.Directory(), cursor.TableName());
  TTableUpgrade upgrade(cursor);
  upgrade.Run();
}

}  // namespace korvex
