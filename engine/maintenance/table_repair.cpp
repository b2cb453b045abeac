/*
 * Checks a table record by record and, unless asked only to verify, mends what it finds.
 * RepairTable opens the cursor, and one TTableRepair then runs its stages in a fixed order:
 * headers, records, index data, an index rebuild where needed, and counters. The record pass
 * gathers what later stages compare against, such as the live record count and the highest
 * RecordID. Two verdicts are shared between the stages: valid_ becomes the result, while
 * indexesUsable_ decides whether the indexes have to be rebuilt.
 */
#include "engine/maintenance/table_repair.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/table_headers.h"
#include "engine/values/date_format.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/session/data_engine.h"
#include "engine/values/record_layout.h"

namespace korvex {

namespace {

constexpr size_t kMaxLogLine = 255;
constexpr int32_t kMaxCounter = 2147483647;

std::string Now() { return FormatDateTime("c", LocalNowDateTime(), GetDataEngine()->GetLocaleSettings(0)); }

// Holds the state of a single run. The private TVerifyLog base lets RepairHeaders write into the
// same log through LogMessage, without offering that to the code that creates the object.
class TTableRepair : private TVerifyLog {
 public:
  // Recovery is off when only verifying. It forces an index rebuild, because CheckRecord returns a
  // recovered record before its keys are looked at. The step is held to at least 1; with 0,
  // SteppedBy would report even when the percentage had not moved.
  TTableRepair(TDataCursor& cursor, const TRepairOptions& options)
      : cursor_(cursor),
        verify_(options.VerifyOnly),
        fixStamps_(options.FixBlobOwnerStamps),
        recover_(options.RecoverDeleted && !options.VerifyOnly),
        force_(options.ForceIndexRebuild || recover_),
        log_(cursor.LogEvent()),
        stepped_(cursor.SteppedProgressEvent()),
        step_(std::max(1, cursor.GetProgressStepPercent())) {}

  // CheckHeaders assigns indexesUsable_ outright, so it has to come before the checks that clear
  // it. CheckCounters comes last because DropRecord, called during the rebuild, still lowers
  // live_.
  bool Run() {
    const std::string name = cursor_.GetDisplayTableName();
    Log(std::string(verify_ ? "Verification" : "Repair") + " of table " + name + " started at " + Now());
    // The table is fetched here and not in the constructor, since RepairTable creates this object
    // before it opens the cursor.
    table_ = cursor_.Table();
    CheckHeaders();
    CheckRecords();
    CheckIndexData();
    if (force_ || !indexesUsable_) RebuildIndexes();
    CheckCounters();
    Log(std::string(verify_ ? "Verification" : "Repair") + " of table " + name + " completed at " + Now());
    return valid_;
  }

 private:
  // ---- Log and progress
  void LogMessage(const std::string& text) override { Log(text); }
  void Log(std::string line) {
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
    if (log_) log_(line);
  }
  std::string Fixed() const { return verify_ ? "" : ", error fixed"; }
  // A record reference ending a line, with the repair's ending.
  std::string Reference(uint32_t p, int32_t recordId) const {
    return std::to_string(p) + " (logical record ID of " + std::to_string(recordId) + (verify_ ? ")" : "), error fixed");
  }
  void Stepped(const std::string& caption, int percent) {
    last_ = percent;
    if (stepped_) stepped_(caption, percent);
  }
  // Reports once the percentage has grown by step_ since the last report. With a step of 10 and a
  // last report at 20, 290 of 1000 records gives 29 and stays quiet, while 300 gives 30 and is
  // reported.
  void SteppedBy(const std::string& caption, int64_t done, int64_t total) {
    if (total <= 0) return;
    const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total));
    if (percent - last_ >= step_) Stepped(caption, percent);
  }
  void SteppedEnd(const std::string& caption) {
    if (last_ != 100) Stepped(caption, 100);
  }

  // ---- Headers and text-index parameters
  void CheckHeaders() {
    const std::string caption = verify_ ? "Verifying headers" : "Repairing headers";
    Stepped(caption, 0);
    const TDataTable::THeadersSound sound = table_->RepairHeaders(*this, verify_);
    if (!sound.Data || !sound.Index || !sound.Blob) valid_ = false;
    indexesUsable_ = sound.Index;
    // Text-index parameters that cannot be loaded are replaced with empty ones in a repair. The
    // indexes are then marked unusable, so that Run goes on to RebuildIndexes, which truncates the
    // index file and sets the parameters again.
    try {
      cursor_.LoadTextIndexParams();
    } catch (const EKORVEXEngineError&) {
      Log("Invalid or corrupt text indexing parameters in index" + Fixed());
      valid_ = false;
      if (!verify_) {
        cursor_.SetNewTableTextIndexParams(nullptr, TCharSet{}, TCharSet{});
        cursor_.SetTextIndexParams(nullptr, cursor_.GetTextIndexSpaceChars(), cursor_.GetTextIndexIncludeChars());
        indexesUsable_ = false;
      }
    }
    Stepped(caption, 100);
  }

  // ---- Records
  void ReadStored(uint32_t p, uint8_t* record) {
    if (!cursor_.ReadRecord(p, false, false, record, 0)) cursor_.ReadRecord(p, false, false, record, 0);
  }

  // Copies the working record into the table's own buffer for slot p. The length is capped by the
  // buffer's size, so the copy cannot run past it, and the pin lasts until the buffer is marked
  // dirty.
  void WriteStored(uint32_t p, const uint8_t* record) {
    TRecord* stored = nullptr;
    table_->GetRecord(&cursor_, p, stored);
    const TPinnedBuffer<TRecord> pinned(table_->DataFile(), stored);
    std::memcpy(stored->Bytes(), record, std::min<size_t>(stored->ByteCount(), table_->GetRecordSize()));
    stored->MarkDirty();
  }

  void ReturnToFreeChain(uint32_t p) {
    TRecord* stored = nullptr;
    table_->GetRecord(&cursor_, p, stored);
    const TPinnedBuffer<TRecord> pinned(table_->DataFile(), stored);
    cursor_.ReturnRecord(*stored);
  }

  // Walks the physical slots from 1 up, so deleted records are visited too. CheckRecord works on a
  // copy, which is written back when it returns true. While verifying it returns false on each
  // path, so no record is written.
  void CheckRecords() {
    const std::string caption =
        verify_ ? "Verifying record, index, and BLOB data" : "Repairing record, index, and BLOB data";
    last_ = 0;
    cursor_.SelectIndex(TDataCursor::kNaturalOrder);
    nextRecordId_ = table_->GetNextRecordID();
    // A repair moves the table's counter whenever it gives out a new RecordID, and CheckCounters
    // needs the value from before that.
    startRecordId_ = nextRecordId_;
    const uint32_t count = cursor_.GetPhysicalRecordCount();
    recordIds_.reserve(count);
    // The deleted records are chained again from an empty chain: chaining
    // them onto the old one could close it into a circle.
    if (!verify_) cursor_.SetFreeRecord(0);
    std::vector<uint8_t> record = cursor_.NewRecord();
    for (uint32_t p = 1; p <= cursor_.GetPhysicalRecordCount(); ++p) {
      int32_t recordId = 0;
      try {
        ReadStored(p, record.data());
        recordId = TDataCursor::GetRecordID(record.data());
        // The write comes before the slot is chained; the other way round, earlier bytes would be
        // copied over a slot already on the free chain. A record just recovered has status rsInUse
        // by now and is not chained.
        if (CheckRecord(p, record.data(), recordId)) WriteStored(p, record.data());
        if (!verify_ && TDataCursor::GetRecordStatus(record.data()) == rsDeleted) ReturnToFreeChain(p);
      } catch (const std::exception& error) {
        Log("Unexpected error '" + std::string(error.what()) + "' during " + (verify_ ? "verification" : "repair") +
            " for physical record # " + std::to_string(p) + " (logical record ID of " + std::to_string(recordId) +
            "), continuing with " + (verify_ ? "verification" : "repair"));
        valid_ = false;
      }
      SteppedBy(caption, p, cursor_.GetPhysicalRecordCount());
    }
    SteppedEnd(caption);
  }

  // Checks one record; true when the repair changed it.
  bool CheckRecord(uint32_t p, uint8_t* record, int32_t& recordId) {
    // Once the RecordID is settled, the record takes one of three paths: deleted and recovered,
    // deleted and left so, or live. The first two return early, so checksums and keys are checked
    // for live records only. A newly assigned recordId reaches the caller's messages through the
    // reference.
    bool changed = false;
    // RecordID: non-zero and not seen before.
    const auto at = std::lower_bound(recordIds_.begin(), recordIds_.end(), recordId);
    // recordIds_ is kept sorted, so this lookup is a binary search. With 3, 5 and 9 stored, a
    // second 5 is refused, while 7 goes in between 5 and 9.
    if (recordId == 0 || (at != recordIds_.end() && *at == recordId)) {
      Log("Record ID " + std::to_string(recordId) + " for physical record # " + std::to_string(p) + " is invalid" +
          Fixed());
      valid_ = false;
      if (verify_) {
        // While verifying, the replacement number comes from this local counter and the table's
        // own stays untouched. After 2147483647 it starts again at 1.
        nextRecordId_ = nextRecordId_ >= static_cast<uint32_t>(kMaxCounter) ? 1 : nextRecordId_ + 1;
        recordId = static_cast<int32_t>(nextRecordId_);
      } else {
        recordId = static_cast<int32_t>(table_->IncNextRecordID());
        changed = true;
      }
      TDataCursor::SetRecordID(record, recordId);
    }
    recordIds_.insert(std::lower_bound(recordIds_.begin(), recordIds_.end(), recordId), recordId);
    highestRecordId_ = std::max(highestRecordId_, static_cast<uint32_t>(recordId));

    const bool deleted = TDataCursor::GetRecordStatus(record) != rsInUse &&
                         TDataCursor::GetRecordStatus(record) != rsCopyMode;
    if (deleted && recover_) {
      TDataCursor::SetRecordStatus(record, rsInUse);
      ++live_;
      changed = true;
      recovered_ = true;
      for (int n = 1; n <= cursor_.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor_.GetFieldDef(n);
        if (field.DataType != dtBlob) continue;
        // The byte at field.Offset tells a null field (0) from a set one (1); the BLOB reference
        // starts one byte after it.
        TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
        if (reference.Stamp == 0) continue;
        const uint32_t first = RecoverBlob(reference.Stamp);
        if (first == 0) {
          std::string line = "Could not recover BLOB data for field " + field.Name;
          // Of these 98 characters 38 are fixed text. The cut keeps a long field name from pushing
          // the record number and RecordID past the 255 that Log allows.
          if (line.size() > 98) line.resize(98);
          Log(line + " in physical record # " + std::to_string(p) + " (logical record ID of " +
              std::to_string(recordId) + ")");
          // The blocks may serve another value by now: the field is cleared
          // rather than left pointing into the free chain.
          reference.FirstBlock = 0;
          record[field.Offset] = 0;
        } else {
          reference.FirstBlock = first;
          record[field.Offset] = 1;
        }
        StoreBlobReference(record + field.Offset + 1, reference);
      }
      return changed;
    }
    if (deleted) {
      for (int n = 1; n <= cursor_.FieldCount(); ++n) changed |= ClearStrayBlob(n, p, recordId, record);
      return changed;
    }

    // A live record.
    const MD5Digest hash = cursor_.ComputeRecordHash(record);
    if (hash != TDataCursor::GetRecordHash(record)) {
      Log("Checksum for physical record # " + std::to_string(p) + " (logical record ID of " +
          std::to_string(recordId) + ") is invalid and the data is most likely corrupted" + Fixed());
      valid_ = false;
      if (!verify_) {
        // The new checksum accepts the bytes as they now stand; what the record held before the
        // damage is not brought back.
        TDataCursor::SetRecordHash(record, hash);
        changed = true;
      }
    }
    ++live_;
    if (!force_ && indexesUsable_) CheckKeys(p, record);
    for (int n = 1; n <= cursor_.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor_.GetFieldDef(n);
      if (field.DataType == dtInteger && field.SubType == stAutoInc && record[field.Offset] != 0) {
        int32_t value = 0;
        std::memcpy(&value, record + field.Offset + 1, 4);
        if (value > 0) highestAutoInc_ = std::max(highestAutoInc_, static_cast<uint32_t>(value));
      }
      if (field.DataType != dtBlob) continue;
      if (record[field.Offset] == 0) {
        changed |= ClearStrayBlob(n, p, recordId, record);
        continue;
      }
      TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
      const uint32_t before = reference.FirstBlock;
      // The cast turns block numbers above 2147483647 negative, so they are refused whatever the
      // last block number is. A first block of 0 passes on to CheckBlobChain, which accepts it as
      // an empty value.
      if (static_cast<int32_t>(reference.FirstBlock) < 0 || reference.FirstBlock > table_->GetLastBlockNumber()) {
        Log("Invalid BLOB offset into BLOB file for physical record # " + Reference(p, recordId));
        valid_ = false;
        if (!verify_) reference.FirstBlock = 0;
      } else if (!CheckBlobChain(reference.FirstBlock, reference.Stamp, p, recordId)) {
        valid_ = false;
      }
      // The first block differs only when the range test or CheckBlobChain has set it to 0. The
      // field then becomes null, so that it no longer leads to blocks it does not own.
      if (!verify_ && reference.FirstBlock != before) {
        StoreBlobReference(record + field.Offset + 1, reference);
        if (reference.FirstBlock == 0) record[field.Offset] = 0;
        changed = true;
      }
    }
    // Memo words are read from the chains checked above.
    if (!force_ && indexesUsable_) CheckTextKeys(record);
    return changed;
  }

  // A null or deleted BLOB field that still names a first block.
  bool ClearStrayBlob(int n, uint32_t p, int32_t recordId, uint8_t* record) {
    const TFieldDefinition& field = cursor_.GetFieldDef(n);
    if (field.DataType != dtBlob) return false;
    TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
    if (reference.FirstBlock == 0) return false;
    Log("Invalid BLOB offset into BLOB file for physical record # " + Reference(p, recordId));
    valid_ = false;
    if (verify_) return false;
    reference.FirstBlock = 0;
    StoreBlobReference(record + field.Offset + 1, reference);
    record[field.Offset] = 0;
    return true;
  }

  // Looks up the record's key in each index. Slot 0 comes on top of the GetIndexCount slots, so a
  // count of 2 means slots 0, 1 and 2. SelectIndex has to precede BuildKey, which is given no slot
  // of its own. A missing key and an error have the same effect: both mark the indexes for a
  // rebuild.
  void CheckKeys(uint32_t p, const uint8_t* record) {
    try {
      TKeyBuffer key{};
      const int count = cursor_.GetIndexCount();
      for (int slot = 0; slot <= count; ++slot) {
        cursor_.SelectIndex(static_cast<uint8_t>(slot));
        cursor_.BuildKey(record, key.data());
        if (!cursor_.ActiveTree(false).VerifyKeyPath(key.data(), static_cast<int32_t>(p))) {
          indexesUsable_ = false;
          break;
        }
      }
    } catch (const std::exception&) {
      indexesUsable_ = false;
    }
    cursor_.SelectIndex(TDataCursor::kNaturalOrder);
  }

  void CheckTextKeys(const uint8_t* record) {
    try {
      if (!cursor_.CheckTextIndexKeys(record, &textKeys_)) indexesUsable_ = false;
    } catch (const std::exception&) {
      indexesUsable_ = false;
    }
  }

  // ---- BLOB chains
  using TBlockPin = TPinnedBuffer<TBlock>;

  TBlockPin Block(uint32_t n) {
    TBlobFile& file = table_->BlobFile();
    TBlock* block = nullptr;
    if (!file.GetBlock(&cursor_, n, block)) file.GetBlock(&cursor_, n, block);
    return TBlockPin(file, block);
  }

  // Follows a value's blocks and checks stamps, sizes and links. In a repair, first becomes 0 when
  // the head itself cannot be used; damage further along keeps the part before it, with the chain
  // cut and the head's length adjusted. With fixStamps_ on, a differing stamp does not count as a
  // finding.
  bool CheckBlobChain(uint32_t& first, uint32_t stamp, uint32_t p, int32_t recordId) {
    if (first == 0) return true;
    const std::string reference = Reference(p, recordId);
    TBlockPin head = Block(first);
    if (head->GetStamp() != stamp) {
      if (fixStamps_) {
        if (!verify_) head->SetStamp(stamp);
      } else {
        Log("Invalid BLOB offset in BLOB file for physical record # " + reference);
        if (!verify_) first = 0;
        return false;
      }
    }
    if (!verify_) head->SetPriorBlock(0);
    // Read as a signed number, a length above 2147483647 comes out negative and is refused
    // together with 0.
    const int64_t total = static_cast<int32_t>(head->GetTotalLength());
    if (total <= 0) {
      Log("BLOB size mismatch in BLOB file for physical record # " + reference);
      if (!verify_) first = 0;
      return false;
    }
    const int64_t capacity = static_cast<int64_t>(table_->BlobFile().BlockSize()) - kBlobBlockHeaderSize;
    const uint32_t lastBlock = table_->GetLastBlockNumber();
    // Catches chains that loop. With 3 leading to 5 and 5 back to 3, the walk stands on 5 when it
    // meets 3 again, and cuts there.
    std::set<uint32_t> visited{first};
    uint32_t currentNumber = first;
    TBlockPin current;  // empty while the current block is the head
    auto currentBlock = [&]() -> TBlock& { return current ? *current : *head; };
    bool valid = true;
    int64_t sum = 0;
    auto cut = [&](const char* what) {
      Log(std::string(what) + " in BLOB file for physical record # " + reference);
      if (!verify_) currentBlock().SetNextBlock(0);
      valid = false;
    };
    while (currentBlock().GetNextBlock() != 0) {
      TBlock& block = currentBlock();
      // Blocks are filled to capacity until the rest fits: with a capacity of 500 and a total of
      // 1200, the sizes are 500, 500 and 200. The last block has no successor and is checked
      // through the sum after the loop.
      if (block.GetBytesUsed() != std::min(capacity, total - sum)) {
        cut("Invalid block size");
        break;
      }
      const uint32_t next = block.GetNextBlock();
      if (next < 1 || next > lastBlock) {
        cut("Invalid intra-block pointer");
        break;
      }
      if (visited.count(next) != 0) {
        cut("Recursive intra-block pointer");
        break;
      }
      TBlockPin following = Block(next);
      if (following->GetStamp() != stamp) {
        if (!fixStamps_) {
          cut("Invalid intra-block pointer");
          break;
        }
        if (!verify_) following->SetStamp(stamp);
      }
      // The sum is taken before current is replaced below, because block refers to the buffer held
      // by the old pin.
      sum += block.GetBytesUsed();
      if (!verify_) following->SetPriorBlock(currentNumber);
      visited.insert(next);
      currentNumber = next;
      current = std::move(following);
    }
    // With a capacity of 500 and a total of 1200, a bad link in the second block leaves 500 + 500
    // reachable bytes, so a repair sets the head's length to 1000.
    const int64_t reachable = sum + currentBlock().GetBytesUsed();
    if (reachable != total) {
      Log("BLOB size mismatch in BLOB file for physical record # " + reference);
      if (!verify_) head->SetTotalLength(static_cast<uint32_t>(reachable));
      valid = false;
    }
    return valid;
  }

  // The chain of a deleted record's BLOB found again in the free-block
  // chain (its blocks lie there last block first), cut out of it; 0 when it
  // is gone.
  uint32_t RecoverBlob(uint32_t stamp) {
    // Nothing is changed until the whole run has been found and its sizes add up to the head's
    // total length, so a result of 0 leaves the free chain as it was.
    TBlobFile& file = table_->BlobFile();
    const uint32_t last = table_->GetLastBlockNumber();
    uint32_t previous = 0;
    uint32_t number = file.GetFreeBlock();
    std::set<uint32_t> seen;
    // Refuses numbers outside the file and blocks already passed. That ends the search at 0, the
    // end of the chain, and also on a chain that loops.
    auto inFile = [&](uint32_t n) { return n >= 1 && n <= last && seen.count(n) == 0; };
    bool found = false;
    while (!found && inFile(number)) {
      TBlockPin block = Block(number);
      found = block->GetStamp() == stamp;
      if (found) break;
      seen.insert(number);
      previous = number;
      number = block->GetNextBlock();
    }
    if (!found) return 0;
    std::vector<uint32_t> run;
    int64_t sum = 0;
    uint32_t first = number;
    for (;;) {
      TBlockPin block = Block(first);
      if (block->GetStamp() != stamp) return 0;
      // A non-zero total length marks the value's head, which is the last of its blocks to turn up
      // here.
      if (block->GetTotalLength() != 0) break;
      run.push_back(first);
      sum += block->GetBytesUsed();
      const uint32_t next = block->GetNextBlock();
      seen.insert(first);
      if (!inFile(next)) return 0;
      first = next;
    }
    TBlockPin head = Block(first);
    sum += head->GetBytesUsed();
    if (sum != head->GetTotalLength()) return 0;
    // Out of the free chain, then relinked first block first.
    const uint32_t after = head->GetNextBlock();
    if (previous == 0) {
      file.SetFreeBlock(after);
    } else {
      Block(previous)->SetNextBlock(after);
    }
    uint32_t link = 0;
    // For a value in blocks 4, 7 and 9 the free chain reads 9, 7, 4, so run holds 9 and 7. The
    // loop gives 9 no successor and 7 the successor 9; head 4 then gets 7, and 4 is returned.
    for (uint32_t n : run) {
      TBlockPin block = Block(n);
      block->SetNextBlock(link);
      link = n;
    }
    head->SetNextBlock(link);
    head->SetPriorBlock(0);
    return first;
  }

  // ---- Indexes
  void CheckIndexData() {
    // CheckKeys has looked for each live record's key in the trees. This stage looks from the
    // other side: a key count that differs from live_ points to keys without a record.
    if (force_ || !indexesUsable_) return;
    const std::string caption = verify_ ? "Verifying index data" : "Repairing index data";
    last_ = 0;
    const int count = cursor_.GetIndexCount();
    try {
      for (int slot = 0; slot <= count && indexesUsable_; ++slot) {
        if (live_ > 0) {
          cursor_.SelectIndex(static_cast<uint8_t>(slot));
          TIndexTree& tree = cursor_.ActiveTree(false);
          int32_t keys = 0;
          if (!tree.VerifyTree(static_cast<int32_t>(cursor_.GetPhysicalRecordCount())) || !tree.CountKeys(keys) ||
              keys != static_cast<int32_t>(live_)) {
            indexesUsable_ = false;
          }
        }
        if (count > 0) SteppedBy(caption, slot, count);
      }
      // The text index holds the words of the live records and nothing
      // else, in a sound tree.
      if (indexesUsable_ && !cursor_.VerifyTextIndex(textKeys_)) indexesUsable_ = false;
    } catch (const std::exception&) {
      indexesUsable_ = false;
    }
    cursor_.SelectIndex(TDataCursor::kNaturalOrder);
    SteppedEnd(caption);
  }

  void RebuildIndexes() {
    // Tells a rebuild that is needed from one that was merely requested. The requested one leaves
    // valid_ alone unless a record is dropped or an error comes up.
    const bool found = !indexesUsable_;
    if (verify_) {
      if (found) {
        Log("Indexes do not match record data and are invalid");
        valid_ = false;
      }
      return;
    }
    if (found) Log("Indexes do not match record data and are invalid, starting to fix indexes");
    const std::string caption = force_ ? "Rebuilding indexes" : "Repairing indexes";
    last_ = 0;
    // The stop words and character sets are copied out before the index file is truncated and set
    // again afterwards, so the text index is rebuilt under the same rules.
    std::vector<std::string> words;
    const TLocaleStringList& stopWords = cursor_.GetTextIndexStopWords();
    for (int i = 0; i < stopWords.Count(); ++i) words.push_back(stopWords[i]);
    const TCharSet space = cursor_.GetTextIndexSpaceChars();
    const TCharSet include = cursor_.GetTextIndexIncludeChars();
    cursor_.TruncateIndexFile();
    cursor_.SetTextIndexParams(&words, space, include);
    const int count = cursor_.GetIndexCount();
    std::vector<uint8_t> record = cursor_.NewRecord();
    TKeyBuffer key{};
    const uint32_t total = cursor_.GetPhysicalRecordCount();
    for (uint32_t p = 1; p <= total; ++p) {
      int32_t recordId = 0;
      try {
        ReadStored(p, record.data());
        recordId = TDataCursor::GetRecordID(record.data());
        if (TDataCursor::GetRecordStatus(record.data()) == rsDeleted) continue;
        try {
          // The unique indexes are all tested before a key is added. Testing at each insertion
          // would let a duplicate in slot 2 leave keys in slots 0 and 1 for a record about to be
          // dropped.
          for (int slot = 0; slot <= count; ++slot) {
            if (!cursor_.IsUniqueIndex(slot)) continue;
            cursor_.SelectIndex(static_cast<uint8_t>(slot));
            cursor_.BuildKey(record.data(), key.data());
            if (cursor_.KeyExists(key.data())) cursor_.RaiseDuplicateKey();
          }
          for (int slot = 0; slot <= count; ++slot) {
            cursor_.SelectIndex(static_cast<uint8_t>(slot));
            cursor_.BuildKey(record.data(), key.data());
            cursor_.AddKey(key.data(), static_cast<int32_t>(p));
          }
          cursor_.ReAddTextIndexKeys(record.data(), static_cast<int32_t>(p));
        } catch (const EKORVEXEngineError& error) {
          // On a key violation the record earlier in physical order keeps the key and this one is
          // dropped. Other errors go to the outer handler, which logs them and moves on to the
          // next record.
          if (error.ErrorCode() != KORVEX_KEYVIOL) throw;
          Log("Error rebuilding index keys for physical record # " + std::to_string(p) + " (logical record ID of " +
              std::to_string(recordId) + "), error fixed but physical record deleted");
          DropRecord(p, record.data());
          valid_ = false;
        }
      } catch (const std::exception& error) {
        Log("Unexpected error '" + std::string(error.what()) +
            "' during rebuild of index keys for physical record # " + std::to_string(p) + " (logical record ID of " +
            std::to_string(recordId) + "), continuing with repair");
        valid_ = false;
      }
      cursor_.SelectIndex(TDataCursor::kNaturalOrder);
      SteppedBy(caption, p, total);
    }
    SteppedEnd(caption);
    if (found) {
      Log("Invalid indexes fixed");
      valid_ = false;
    }
  }

  // A record whose keys could not go back: its words and BLOBs gone, its slot
  // back on the free chain.
  void DropRecord(uint32_t p, uint8_t* record) {
    // The words are removed first, because they are read from the BLOB chains that the loop below
    // frees.
    cursor_.SelectIndex(TDataCursor::kNaturalOrder);
    cursor_.RemoveTextIndexKeys(record);
    for (int n = 1; n <= cursor_.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor_.GetFieldDef(n);
      if (field.DataType != dtBlob || record[field.Offset] == 0) continue;
      TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
      if (reference.FirstBlock != 0) FreeBlobValue(table_->BlobFile(), &cursor_, reference);
      StoreBlobReference(record + field.Offset + 1, TBlobReference{});
      record[field.Offset] = 0;
    }
    WriteStored(p, record);
    ReturnToFreeChain(p);
    --live_;
  }

  // ---- Counters
  void CheckCounters() {
    const uint32_t counter = verify_ ? nextRecordId_ : table_->GetNextRecordID();
    // A counter equal to the highest RecordID is accepted: with 120 as the highest, 120 passes,
    // while 119 is reported and set to 120. A repair tests the starting value against the maximum,
    // since new RecordIDs may have moved the counter.
    if (counter < highestRecordId_ || (verify_ ? counter : startRecordId_) == static_cast<uint32_t>(kMaxCounter)) {
      Log("Invalid next available record ID of " + std::to_string(counter) + Fixed());
      valid_ = false;
      if (!verify_) table_->SetNextRecordID(highestRecordId_);
    }
    if (cursor_.HasAutoInc()) {
      const uint32_t autoInc = table_->GetLastAutoIncValue();
      if (autoInc < highestAutoInc_ || autoInc == static_cast<uint32_t>(kMaxCounter)) {
        Log("Invalid next available auto-increment value of " + std::to_string(autoInc) + Fixed());
        valid_ = false;
        if (!verify_) table_->SetLastAutoIncValue(highestAutoInc_);
      }
    }
    const uint32_t recordCount = table_->GetRecordCount();
    if (recordCount != live_) {
      if (recovered_) {
        Log("Record count adjusted to reflect undeleted records");
      } else {
        Log("Invalid total record count of " + std::to_string(recordCount) + Fixed());
      }
      valid_ = false;
      if (!verify_) table_->SetRecordCount(live_);
    }
    if (!verify_) table_->MarkHeadersChanged(TFlush::DataChanged | TFlush::IndexChanged);
  }

  TDataCursor& cursor_;
  TDataTable* table_ = nullptr;
  const bool verify_;
  const bool fixStamps_;
  // Members are initialised in the order declared here. force_ reads recover_, so recover_ has to
  // stay above it.
  const bool recover_;
  const bool force_;
  TLogEvent log_;
  TSteppedProgressEvent stepped_;
  int step_;
  int last_ = 0;
  bool valid_ = true;
  bool indexesUsable_ = true;
  bool recovered_ = false;
  std::vector<int32_t> recordIds_;
  uint32_t live_ = 0;
  int64_t textKeys_ = 0;  // the keys the live records give the text index
  uint32_t highestRecordId_ = 0;
  uint32_t highestAutoInc_ = 0;
  uint32_t nextRecordId_ = 0;
  uint32_t startRecordId_ = 0;
};

}  // namespace

bool RepairTable(TDataCursor& cursor, const TRepairOptions& options) {
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  if (!options.VerifyOnly) cursor.CheckNotReadOnly();
  if (TRemoteCursor* remote = cursor.Remote()) {
    // The request carries no recover-deleted option.
    if (options.RecoverDeleted) cursor.RefuseRemote();
    return RemoteRepairTable(*remote, cursor.TableName(), options.VerifyOnly, options.FixBlobOwnerStamps,
                             static_cast<bool>(cursor.SteppedProgressEvent()), static_cast<bool>(cursor.LogEvent()),
                             options.ForceIndexRebuild);
  }
  TTableRepair repair(cursor, options);
  // VerifyOpen is set for this open, run and close, and is taken back on both ways out, so that it
  // does not carry over to a later open.
  cursor.Modes().VerifyOpen = true;
  bool valid = false;
  try {
    cursor.OpenCursor();
    valid = repair.Run();
    cursor.CloseCursor();
  } catch (...) {
    try {
      // An error from this close is swallowed, so that the rethrow below passes on the one that
      // stopped the repair.
      cursor.CloseCursor(true);
    } catch (...) {
    }
    cursor.Modes().VerifyOpen = false;
    throw;
  }
  cursor.Modes().VerifyOpen = false;
  return valid;
}

}  // namespace korvex
