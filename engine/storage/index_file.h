// TIndexFile: the index file of a table.
//
// Layout: the 512-byte index header and the 32 index definitions (24576
// bytes at 512), then the pages: page n at 25088 + (n - 1) x P, P the index
// page size of the data header. When the table is encrypted the header, the
// definitions and every page are each enciphered as one buffer. Freed pages
// form a last-in first-out chain from the header through each page's next
// link. The data file is opened first: it gives P, the key and the fields.
//
// Counts and pointers read from the file are checked before use: a page size
// outside 1024 to 16384 or more than 30 secondary indexes refuse the open
// with KORVEX_HEADERCORRUPT; a page that cannot be expanded is refused by
// GetPage with KORVEX_INDEXCORRUPT.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/values/index_definition.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_header_file.h"
#include "engine/storage/table_headers.h"

namespace korvex {

inline constexpr uint32_t kMinIndexPageSize = 1024;
inline constexpr uint32_t kMaxIndexPageSize = 16384;

class TIndexFile final : public TTableHeaderFile<TIndexHeader>, public TPageHost, public TCacheBorrower {
 public:
  TIndexFile(TTableFileOwner& table, TDataFile& dataFile, TEngineCore* engine = nullptr);
  ~TIndexFile() override;

  std::string GetName() const override { return GetTableName(); }
  void Open() override;
  // Open without the index definitions (ReadDefinitions reads them).
  void OpenHeaderOnly();
  // Open without reading anything: the caller reads the header and checks
  // it with CheckOpenedHeader (a table's open does both under its lock).
  void OpenUnread();
  // What an open refuses in the header read: another signature or format,
  // more indexes than a table can have.
  void CheckOpenedHeader();
  // Also zeroes the definitions.
  void Close() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckCanGrow() override;
  void AddUnit() override;
  // The index budget and the pages borrowed from the record cache.
  int32_t GetMaxBufferCount() override;
  bool BorrowUnit() override;
  // While held, a miss takes no room from the record cache: a bulk load
  // writes each page once and reads none back.
  void HoldBorrowing(bool held) { borrowingHeld_ = held; }
  bool GiveBackUnit(bool evenUsed) override;
  bool PassBorrowedUnit() override;
  void NextTurn() override { ++turn_; }
  int32_t CachedUnits() const override { return BufferCount(); }
  // In a transaction, a page's room instead of a spill while the changed
  // pages use their room at least kBorrowFactor times as much as the
  // changed records (TDataFile::ChangedUse).
  bool BorrowChangedRoom() override;
  bool ChangesHotterThanRecords() override { return ChangesHotter(1); }
  // Pages of capacity borrowed from the record cache.
  int32_t BorrowedPages() const { return borrowedPages_; }
  int32_t GetReadAheadLimit() override { return 1; }
  int32_t GetUnitSize() override { return static_cast<int32_t>(PageSize()); }
  int32_t GetBufferSize() override { return static_cast<int32_t>(PageSize()) - kPageHeaderSize; }
  int64_t GetDataOffset() override { return kIndexPagesOffset; }
  uint32_t GetUnitCount() override {
    const int32_t next = header_.NextPage();
    return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
  }
  int32_t GetCapacityStep() override { return 4; }
  // A transaction's dirty pages take up to TransactionPageBytes (the
  // budget at least) before they spill; a memory table's never do.
  int32_t GetSpillThreshold() override;
  void Truncate() override;
  void CheckHeader() override;
  using TTableHeaderFile::VerifyHeader;
  bool VerifyHeader(TVerifyLog& log, bool reportOnly) override;

  // The pinned page n prepared for index `slot`; false when another user
  // changed the table. A damaged page raises KORVEX_INDEXCORRUPT.
  bool GetPage(TBufferCursor* cursor, int32_t slot, uint32_t n, TPage*& page);
  // What a page of the slot takes from its definition (nothing for 128, 255).
  TPageSetup PageSetupForSlot(int32_t slot) const override;
  uint32_t PageSize() const override { return dataFile_.GetIndexPageSize(); }

  // ---- Definitions -----------------------------------------------------------

  void ReadDefinitions();
  bool WriteDefinitions(bool force);
  void ClearDefinitions();
  const TIndexDefinition& GetDefinition(int32_t slot) const { return definitions_.at(slot); }
  void SetDefinition(int32_t slot, const TIndexDefinition& definition);
  // Takes every slot at once, as a server sent them; nothing is left to write.
  void LoadDefinitions(const std::array<TIndexDefinition, kIndexSlotCount>& definitions);
  void SetDescription(int32_t slot, const TIndexDefinition& definition);
  // Raises KORVEX_PRIMARYKEYREDEFINE, KORVEX_INDEXLIMIT, KORVEX_SEARCHCOLREQD.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // Raises KORVEX_INDEXLIMIT, KORVEX_INDEXNAMEREQUIRED, KORVEX_INVALIDINDEXNAME,
  // KORVEX_INDEXEXISTS, KORVEX_SEARCHCOLREQD.
  void AddSecondaryIndex(const TIndexDefinition& definition);
  void DeleteIndex(int32_t slot, bool remove);
  bool IndexExists(const std::string& name) const;
  bool HasDefaultPrimaryIndex() const { return IsDefaultPrimaryIndex(definitions_[0]); }

  // ---- Header ------------------------------------------------------------------

  uint32_t GetRootPage(int32_t slot) const { return header_.RootPage(slot); }
  void SetRootPage(int32_t slot, uint32_t page);
  uint32_t GetSecondRoot(int32_t slot) const { return header_.SecondRoot(slot); }
  void SetSecondRoot(int32_t slot, uint32_t page);
  // The chain's head, or the next page number when the chain is empty.
  uint32_t GetFreePage() const;
  void SetFreePage(uint32_t page);
  uint8_t GetIndexCount() const { return header_.IndexCount(); }
  void SetIndexCount(uint8_t count);
  // 0, or 1 to the number of pages.
  bool IsValidPage(uint32_t n) const;
  bool DefinitionsChanged() const { return definitionsChanged_; }
  // Moves whenever a definition may have changed; unique in the process, so
  // an equal stamp means this file's definitions as they were.
  uint64_t DefinitionsStamp() const { return definitionsStamp_; }


  TCipherContext* CipherKey() override { return dataFile_.CipherKey(); }
  // A temporary file's pages past the heap's share take mapped blocks.
  TPageRuns& PageRuns() override {
    TPageRuns& runs = *pageRuns_.Get();
    runs.MapBlocks(Temporary);
    return runs;
  }

 protected:
  TCipherContext* HeaderKey() override { return CipherKey(); }

 public:
  // Raises the code naming this file's database and table (and index, field).
  [[noreturn]] void RaiseError(uint16_t code, const std::string& index = {}, const std::string& field = {});

 private:
  void ChangeBoth();
  const TFieldDefinition* FieldByNumber(int32_t number) const;
  void CheckKeyFields(const TIndexDefinition& definition, const std::string& indexName);
  void CopyDefinition(int32_t slot, const TIndexDefinition& definition);

  TDataFile& dataFile_;
  // Rooms of the cached pages' entries; they outlive this object until the
  // last page (freed by the buffered file) gives its room back.
  TPageRunsHold pageRuns_;
  // Room borrowed from the record cache: pages of capacity and the groups
  // the data file gave up for them.
  int32_t borrowedPages_ = 0;
  // Turns of the record cache (NextTurn); a page got is stamped with it.
  uint32_t turn_ = 0;
  static constexpr uint32_t kColdTurns = 4;
  int32_t borrowedGroups_ = 0;
  bool borrowingHeld_ = false;
  // Gives every borrowed page's room back (the pages stay until trimmed).
  void ReturnBorrowed();
  // Spilled pages read back per byte of changed pages exceed `factor`
  // times the changed records' groups read back per byte of theirs.
  bool ChangesHotter(uint64_t factor);
  static constexpr uint64_t kBorrowFactor = 2;
  // Restores counted on both sides before both are halved.
  static constexpr uint64_t kRestoreWindow = uint64_t{1} << 15;
  std::array<TIndexDefinition, kIndexSlotCount> definitions_{};
  bool definitionsChanged_ = false;
  uint64_t definitionsStamp_ = 0;
  void TouchDefinitions();
};

}  // namespace korvex
