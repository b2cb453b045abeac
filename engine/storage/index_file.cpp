/*
 * Keeps the header and the index definitions of a table's index file in memory, reads and writes
 * them, and checks or repairs them. Slot 0 is the primary index, the slots from 1 up to the
 * header's index count are secondary ones, and the full-text index has a slot of its own. The
 * index count decides which slots are read or written, so the header has to be in place before the
 * definitions. Changes only mark the header or the definitions for a later write, and a changed
 * definition also gets a new stamp. The page cache can grow past its budget with room lent by the
 * data file, which has to be returned in the groups it was lent in.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/text_primitives.h"

namespace korvex {

namespace {

// Slots have a fixed size, so slot n starts at n * kIndexDefinitionSize, and the unused ones take
// up room in the image as well.
constexpr int32_t kDefinitionsSize = kIndexSlotCount * kIndexDefinitionSize;

}  // namespace

// The data file must outlive this object: it is kept by reference, and the destructor still calls
// it to return borrowed room.
TIndexFile::TIndexFile(TTableFileOwner& table, TDataFile& dataFile, TEngineCore* engine)
    : TTableHeaderFile(table, engine), dataFile_(dataFile) {
  TouchDefinitions();
  dataFile_.SetBorrower(this);
}

TIndexFile::~TIndexFile() {
  ReturnBorrowed();
  // A later index file of the same data file may have taken its place.
  if (dataFile_.Borrower() == this) dataFile_.SetBorrower(nullptr);
}

// Returns all the lent groups at once and frees no page itself. With borrowedPages_ at 0,
// GetMaxBufferCount falls back to the plain budget, and a second call has nothing left to return.
void TIndexFile::ReturnBorrowed() {
  dataFile_.TakeBackGroups(borrowedGroups_);
  borrowedGroups_ = 0;
  borrowedPages_ = 0;
}

void TIndexFile::RaiseError(uint16_t code, const std::string& index, const std::string& field) {
  Engine().RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetTableName(), .FieldName = field,
                             .IndexName = index});
}

// ---- open, create, close ------------------------------------------------------------

void TIndexFile::Open() {
  OpenHeaderOnly();
  // Needs the header just read: its index count tells which slots hold definitions.
  ReadDefinitions();
}

// Leaves every definition at its default, as OpenUnread cleared them. A caller that needs them has
// to load or read them afterwards.
void TIndexFile::OpenHeaderOnly() {
  OpenUnread();
  ReadHeader();
  CheckOpenedHeader();
}

void TIndexFile::OpenUnread() {
  TBufferedFile::Open();
  // Nothing of an earlier open may show through if a later step raises before the header is read.
  header_.Zero();
  ClearDefinitions();
  // Pages are sized by the data header: refuse sizes no page can have.
  if (PageSize() < kMinIndexPageSize || PageSize() > kMaxIndexPageSize) RaiseError(KORVEX_HEADERCORRUPT);
  // Comes after the size check, so the cache is never reset for a page size that was refused.
  ResetCache();
}

// Checks just enough of the header to go on reading: the signature, then an index count that keeps
// slots 0 to count within their range. CheckHeader makes the thorough checks and needs the
// definitions.
void TIndexFile::CheckOpenedHeader() {
  if (uint16_t code = CheckTableSignature(Engine(), header_.FormatVersion(), header_.Signature())) RaiseError(code);
  if (header_.IndexCount() > kMaxSecondaryIndexes) RaiseError(KORVEX_HEADERCORRUPT);
}

void TIndexFile::Close() {
  TBufferedFile::Close();
  ReturnBorrowed();
  ClearDefinitions();
  // A mark left from this open must not cause a write in the next one.
  headerChanged_ = false;
  definitionsChanged_ = false;
}

void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_.Reset(Engine().SignatureDigest());
  // Page 0 stands for "no page" in the root and free page fields, so numbering starts at 1.
  header_.SetNextPage(1);
  ClearDefinitions();
  headerChanged_ = true;
}

// ---- cache slots -------------------------------------------------------------------

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() { return std::make_unique<TPage>(*this, *this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseError(KORVEX_INDEXCORRUPT); }

// Asks for room for one more page. A file that would end exactly at the limit is still allowed to
// grow.
void TIndexFile::CheckCanGrow() {
  if (GetFileEnd() + PageSize() > Engine().MaxFileSize()) RaiseError(KORVEX_TABLEFULL);
}

// NextPage is one past the last page in use, so raising it from 5 to 6 is what makes page 5 valid
// for IsValidPage.
void TIndexFile::AddUnit() {
  header_.SetNextPage(header_.NextPage() + 1);
  ChangeHeader();
}

// The budget of the settings plus the pages on loan: borrowing raises the limit and giving back
// lowers it, with the settings untouched.
int32_t TIndexFile::GetMaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings();
  return BudgetFromSettings(settings.MaxTableIndexBufferSize, settings.MaxTableIndexBufferCount,
                            static_cast<int32_t>(sizeof(TPage))) +
         borrowedPages_;
}

// Asks the data file for the room of one page, counted as its buffer plus the TPage object. No
// groups means it was refused, and then nothing is counted.
bool TIndexFile::BorrowUnit() {
  if (InMemory || borrowingHeld_) return false;
  const int32_t groups = dataFile_.LendGroups(static_cast<size_t>(GetBufferSize()) + sizeof(TPage));
  if (groups == 0) return false;
  ++borrowedPages_;
  borrowedGroups_ += groups;
  return true;
}

// Tells whether changed index pages are restored more than `factor` times as often per byte as
// changed records. Both sides are cross-multiplied instead of divided: 10 restores in 4000 bytes
// against 2 in 4000 with factor 4 gives 40000 > 32000, so true. With restores but no dirty page
// the right side is 0, which also gives true.
bool TIndexFile::ChangesHotter(uint64_t factor) {
  const uint64_t restores = RestoredUnits();
  if (restores == 0) return false;
  const TDataFile::TChangedUse records = dataFile_.ChangedUse();
  if (records.Bytes == 0) return false;
  // In 128 bits, as the products of counts and byte sizes could pass 64.
  const auto bytes = static_cast<unsigned __int128>(DirtyCount()) * (static_cast<size_t>(GetBufferSize()) + sizeof(TPage));
  return static_cast<unsigned __int128>(restores) * records.Bytes >
         static_cast<unsigned __int128>(factor) * records.Restores * bytes;
}

// Like BorrowUnit, but takes room from changed records, and only while the index pages are the
// hotter ones. borrowingHeld_ does not stop it.
bool TIndexFile::BorrowChangedRoom() {
  if (InMemory) return false;
  // Both counts are halved together, so old restores fade while the ratio that ChangesHotter
  // compares stays about the same.
  if (RestoredUnits() + dataFile_.ChangedUse().Restores > kRestoreWindow) {
    HalveRestoredUnits();
    dataFile_.HalveRestoredGroups();
  }
  if (!ChangesHotter(kBorrowFactor)) return false;
  const int32_t groups = dataFile_.LendChangedGroups(static_cast<size_t>(GetBufferSize()) + sizeof(TPage));
  if (groups == 0) return false;
  ++borrowedPages_;
  borrowedGroups_ += groups;
  return true;
}

// Capacity has to be released before the groups go back, or both caches would count the same room.
// The last page returns whatever is left, so rounding loses no group: 3 pages with 7 groups give
// back 2, then 2, then 3.
bool TIndexFile::GiveBackUnit(bool evenUsed) {
  if (borrowedPages_ == 0 || !ReleaseCapacity(evenUsed)) return false;
  // Every page was lent the same room while the shapes stayed.
  const int32_t groups = borrowedPages_ == 1 ? borrowedGroups_ : borrowedGroups_ / borrowedPages_;
  --borrowedPages_;
  borrowedGroups_ -= groups;
  dataFile_.TakeBackGroups(groups);
  return true;
}

bool TIndexFile::PassBorrowedUnit() {
  if (borrowedPages_ == 0) return false;
  // Not the use bit: clearing it would keep the index from borrowing at
  // its next miss (it borrows only when its coldest page was used).
  const auto* coldest = static_cast<const TPage*>(Coldest());
  // Only a page nobody holds, unused for at least kColdTurns turns, is given up. GetPage sets the
  // UsedTurn this is measured from.
  if (coldest != nullptr && coldest->PinCount == 0 && turn_ - coldest->UsedTurn >= kColdTurns)
    return GiveBackUnit(true);
  PassColdest();
  return false;
}

// The number of pages that fit in the transaction's page bytes, but never below the cache limit: 1
// MiB with 4096-byte pages gives 256, or 300 if the cache may hold 300. An in-memory table gets 0.
int32_t TIndexFile::GetSpillThreshold() {
  if (InMemory) return 0;
  // A page size of 0 counts as 1, so the division cannot fail.
  const size_t pages = TransactionPageBytes() / std::max<size_t>(PageSize(), 1);
  return std::max(GetMaxBufferCount(), static_cast<int32_t>(std::min<size_t>(pages, INT32_MAX)));
}

// On true the page comes back pinned and the caller has to unpin it. On false `page` is null.
bool TIndexFile::GetPage(TBufferCursor* cursor, int32_t slot, uint32_t n, TPage*& page) {
  page = nullptr;
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, slot, buffer, kNoDirection, false, n)) return false;
  // Holds the pin during the damage check, so a raise there does not leave the page pinned.
  // Release then hands the pin to the caller.
  TPinnedBuffer<TPage> found(*this, static_cast<TPage*>(buffer));
  if (found->Damaged()) RaiseBuffersCorrupt();
  found->UsedTurn = turn_;
  page = found.Release();
  return true;
}

TPageSetup TIndexFile::PageSetupForSlot(int32_t slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) return {};
  return PageSetupOf(definitions_[slot]);
}

// ---- header ----------------------------------------------------------------------

void TIndexFile::ChangeBoth() {
  ChangeHeader();
  definitionsChanged_ = true;
}

// Every root and the free page list point to pages that are now gone, so all are cleared, in
// unused slots too. The definitions stay: the indexes still exist but are empty.
void TIndexFile::Truncate() {
  TBufferedFile::Truncate();
  header_.SetFormatVersion(kTableFormatVersion);
  header_.SetChangeCount(0);
  header_.SetNextPage(1);
  header_.SetFirstFreePage(0);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    header_.SetRootPage(slot, 0);
    header_.SetSecondRoot(slot, 0);
  }
  ChangeHeader();
}

// Setting the value already there does not mark the header, which spares a needless write. The
// setters below follow the same rule.
void TIndexFile::SetRootPage(int32_t slot, uint32_t page) {
  if (header_.RootPage(slot) == page) return;
  header_.SetRootPage(slot, page);
  ChangeHeader();
}

void TIndexFile::SetSecondRoot(int32_t slot, uint32_t page) {
  if (header_.SecondRoot(slot) == page) return;
  header_.SetSecondRoot(slot, page);
  ChangeHeader();
}

// The head of the free list, or else the number the next added page will get. Nothing is taken
// here: the same number comes back until the free list or NextPage moves. The lower bound of 1
// keeps a zeroed header from giving out page 0.
uint32_t TIndexFile::GetFreePage() const {
  const uint32_t head = header_.FirstFreePage();
  return head != 0 ? head : static_cast<uint32_t>(std::max(header_.NextPage(), 1));
}

void TIndexFile::SetFreePage(uint32_t page) {
  if (header_.FirstFreePage() == page) return;
  header_.SetFirstFreePage(page);
  ChangeHeader();
}

void TIndexFile::SetIndexCount(uint8_t count) {
  if (header_.IndexCount() == count) return;
  header_.SetIndexCount(count);
  ChangeHeader();
}

// Page 0 is valid and means none. With NextPage at 5, pages 1 to 4 are valid. Testing next > 1
// first matters: with NextPage at 0, next - 1 would turn into the largest unsigned number and let
// every page pass.
bool TIndexFile::IsValidPage(uint32_t n) const {
  const int32_t next = header_.NextPage();
  return n == 0 || (next > 1 && n <= static_cast<uint32_t>(next - 1));
}

// ---- definitions --------------------------------------------------------------------

void TIndexFile::TouchDefinitions() {
  // One counter for all index files, so two files never share a stamp. Relaxed order is enough, as
  // only uniqueness counts. The first stamp is 1, which leaves 0 unused.
  static std::atomic<uint64_t> next{0};
  definitionsStamp_ = next.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TIndexFile::ReadDefinitions() {
  // Not zeroed first: the read fills it whole or raises.
  const auto image = std::make_unique_for_overwrite<uint8_t[]>(kDefinitionsSize);
  ReadImage(kIndexDefinitionsOffset, image.get(), kDefinitionsSize);
  if (TCipherContext* key = CipherKey()) Engine().DecryptBuffer(*key, image.get(), kDefinitionsSize);
  // Cleared only after the read succeeded, so a read that raises leaves the former definitions.
  // Slots past the count then stay at their defaults.
  ClearDefinitions();
  // Capped, because the count may come from a header that has not been checked yet.
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot < kIndexSlotCount; ++slot)
    if (slot <= count || slot == kFullTextSlot)
      ReadIndexDefinition(&image[static_cast<size_t>(slot) * kIndexDefinitionSize], definitions_[slot]);
  TouchDefinitions();
  definitionsChanged_ = false;
}

// Returns whether anything was written. Encryption works on the image alone, so definitions_ stays
// readable.
bool TIndexFile::WriteDefinitions(bool force) {
  if (!force && !definitionsChanged_) return false;
  // Zero filled, so slots past the index count reach the file as zeros and not as leftovers of
  // removed indexes.
  std::vector<uint8_t> image(kDefinitionsSize, 0);
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot < kIndexSlotCount; ++slot)
    if (slot <= count || slot == kFullTextSlot)
      WriteIndexDefinition(definitions_[slot], &image[static_cast<size_t>(slot) * kIndexDefinitionSize]);
  if (TCipherContext* key = CipherKey()) Engine().EncryptBuffer(*key, image.data(), kDefinitionsSize);
  WriteImage(kIndexDefinitionsOffset, image.data(), kDefinitionsSize);
  if (owner_.ForceBufferFlush()) FlushOSBuffers();
  // Cleared last: if a step above raises, the definitions still count as changed.
  definitionsChanged_ = false;
  return true;
}


// Takes over definitions that are already at hand, without reading the file. They count as
// unchanged, so they have to match what the file holds.
void TIndexFile::LoadDefinitions(const std::array<TIndexDefinition, kIndexSlotCount>& definitions) {
  definitions_ = definitions;
  TouchDefinitions();
  definitionsChanged_ = false;
}

void TIndexFile::ClearDefinitions() {
  definitions_.fill(TIndexDefinition{});
  TouchDefinitions();
}

// Resets the slot first, so whatever is not copied, such as RemovalMark, falls back to its
// default. For that reason `definition` must not refer to the slot itself. The slot is not range
// checked, and marking the change for writing is left to the caller.
void TIndexFile::CopyDefinition(int32_t slot, const TIndexDefinition& definition) {
  TIndexDefinition& target = definitions_[slot];
  target = TIndexDefinition{};
  target.Name = definition.Name.substr(0, kMaxIndexNameLength);
  target.KeySize = definition.KeySize;
  target.Descending = definition.Descending;
  target.CaseInsensitive = definition.CaseInsensitive;
  target.Unique = definition.Unique;
  target.FullText = definition.FullText;
  target.Compression = definition.Compression;
  target.KeyFieldCount = definition.KeyFieldCount;
  target.FieldNumbers = definition.FieldNumbers;
  target.FieldDescending = definition.FieldDescending;
  TouchDefinitions();
}

void TIndexFile::SetDefinition(int32_t slot, const TIndexDefinition& definition) {
  if (slot < 0 || slot >= kIndexSlotCount) return;
  CopyDefinition(slot, definition);
  // The old pages were built for the old key, so the index starts without a root.
  header_.SetRootPage(slot, 0);
  ChangeBoth();
}

// Replaces only the name and the field lists. Key size, options and roots stay, so the existing
// pages remain in use, and the header is not marked.
void TIndexFile::SetDescription(int32_t slot, const TIndexDefinition& definition) {
  if (slot < 0 || slot >= kIndexSlotCount) return;
  TIndexDefinition& target = definitions_[slot];
  target.Name = definition.Name.substr(0, kMaxIndexNameLength);
  target.FieldNumbers = definition.FieldNumbers;
  target.FieldDescending = definition.FieldDescending;
  TouchDefinitions();
  definitionsChanged_ = true;
}

const TFieldDefinition* TIndexFile::FieldByNumber(int32_t number) const {
  return const_cast<TDataFile&>(dataFile_).FindFieldByNumber(number);
}

void TIndexFile::CheckKeyFields(const TIndexDefinition& definition, const std::string& indexName) {
  const int count = std::min<int>(definition.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < count; ++i) {
    const TFieldDefinition* field = FieldByNumber(definition.FieldNumbers[i]);
    if (field != nullptr && field->DataType == dtBlob) RaiseError(KORVEX_SEARCHCOLREQD, indexName, field->Name);
  }
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  // A key size of 0 means the slot is empty. The default primary index may also be replaced, but
  // one that was defined may not.
  if (definitions_[0].KeySize != 0 && !HasDefaultPrimaryIndex()) RaiseError(KORVEX_PRIMARYKEYREDEFINE);
  if (definition.KeyFieldCount > kMaxKeyFields) RaiseError(KORVEX_INDEXLIMIT);
  CheckKeyFields(definition, "Primary");
  CopyDefinition(0, definition);
  // CheckHeader accepts a primary index only if it is unnamed and unique, whatever the caller
  // passed.
  definitions_[0].Name.clear();
  definitions_[0].Unique = true;
  TouchDefinitions();
  header_.SetRootPage(0, 0);
  header_.SetSecondRoot(0, 0);
  ChangeBoth();
}

// The new index goes right after the last one, so the slots stay without gaps. All checks come
// before the first change, so a refused index leaves the header and definitions as they were.
void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  const int count = header_.IndexCount();
  if (count >= kMaxSecondaryIndexes || definition.KeyFieldCount > kMaxKeyFields) RaiseError(KORVEX_INDEXLIMIT);
  const std::string name(TrimSpaces(definition.Name));
  if (name.empty()) RaiseError(KORVEX_INDEXNAMEREQUIRED);
  if (!IsNameStartCharacter(name[0])) RaiseError(KORVEX_INVALIDINDEXNAME, definition.Name);
  for (int slot = 1; slot <= count; ++slot)
    if (SameShortName(definitions_[slot].Name, definition.Name)) RaiseError(KORVEX_INDEXEXISTS, definition.Name);
  CheckKeyFields(definition, definition.Name);
  const int slot = count + 1;
  header_.SetIndexCount(static_cast<uint8_t>(slot));
  CopyDefinition(slot, definition);
  header_.SetRootPage(slot, 0);
  header_.SetSecondRoot(slot, 0);
  ChangeBoth();
}

// With `remove`, a secondary index disappears and the later ones move down: of three, deleting
// slot 2 puts index 3 in slot 2 and leaves a count of 2. Slot numbers kept by callers are then out
// of date. Otherwise the slot only loses its root, except that slot 0 goes back to the default
// primary index, and one that is already the default keeps its root.
void TIndexFile::DeleteIndex(int32_t slot, bool remove) {
  if (slot < 0 || slot >= kIndexSlotCount) return;
  if (remove && slot >= 1 && slot <= kMaxSecondaryIndexes) {
    for (int s = slot; s < kMaxSecondaryIndexes; ++s) {
      // The definition and both roots move together, or a slot would lead to the pages of another
      // index.
      definitions_[s] = definitions_[s + 1];
      header_.SetRootPage(s, header_.RootPage(s + 1));
      header_.SetSecondRoot(s, header_.SecondRoot(s + 1));
    }
    definitions_[kMaxSecondaryIndexes] = TIndexDefinition{};
    header_.SetRootPage(kMaxSecondaryIndexes, 0);
    header_.SetSecondRoot(kMaxSecondaryIndexes, 0);
    if (header_.IndexCount() > 0) header_.SetIndexCount(header_.IndexCount() - 1);
  } else if (slot != 0 || !HasDefaultPrimaryIndex()) {
    header_.SetRootPage(slot, 0);
    if (slot == 0) definitions_[0] = MakeDefaultPrimaryIndex();
  }
  TouchDefinitions();
  ChangeBoth();
}

// Slot 0 is searched too, and a primary index has an empty name, so asking for an empty name finds
// it.
bool TIndexFile::IndexExists(const std::string& name) const {
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= count; ++slot)
    if (CompareShortText(definitions_[slot].Name, name) == 0) return true;
  return false;
}

// ---- checks -------------------------------------------------------------------------

void TIndexFile::CheckHeader() {
  if (!IsValidPage(header_.FirstFreePage())) RaiseError(KORVEX_HEADERCORRUPT);
  const int count = header_.IndexCount();
  if (count > kMaxSecondaryIndexes) RaiseError(KORVEX_HEADERCORRUPT);
  const int32_t maxSum = MaxKeySum(PageSize());
  // Returns the sum of the field widths plus 1 for each field, so widths 4 and 20 give 26, or -1
  // for an unknown field, a wrong type or a gap such as 3, 0, 5. Full-text fields add nothing:
  // their caller tests for < 0, and the others test for < 1, which also refuses an index without
  // fields.
  auto checkFields = [&](const TIndexDefinition& index, bool fullText) {
    bool ended = false;
    int32_t sum = 0;
    for (int i = 0; i < kMaxKeyFields; ++i) {
      const int32_t number = index.FieldNumbers[i];
      if (number == 0) {
        ended = true;
        continue;
      }
      if (ended) return -1;
      const TFieldDefinition* field = FieldByNumber(number);
      if (field == nullptr) return -1;
      if (fullText) {
        if (!(field->DataType == dtString || (field->DataType == dtBlob && field->SubType == stMemo))) return -1;
      } else {
        if (field->DataType == dtBlob) return -1;
        sum += KeyFieldWidth(*field) + 1;
      }
    }
    return sum;
  };
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDefinition& index = definitions_[slot];
    if (slot == 0) {
      if (!index.Name.empty() || !index.Unique || index.FieldNumbers[0] == 0) RaiseError(KORVEX_HEADERCORRUPT);
    } else {
      if (index.Name.empty() || !IsNameStartCharacter(index.Name[0]) || index.Name.size() > kMaxIndexNameLength)
        RaiseError(KORVEX_HEADERCORRUPT, index.Name);
      for (int other = 1; other <= count; ++other)
        if (other != slot && SameShortName(definitions_[other].Name, index.Name)) RaiseError(KORVEX_HEADERCORRUPT, index.Name);
    }
    if (index.KeyFieldCount < 1 || index.KeyFieldCount > kMaxKeyFields) RaiseError(KORVEX_HEADERCORRUPT, index.Name);
    const int32_t sum = checkFields(index, false);
    if (sum < 1 || sum > kMaxKeySum || sum > maxSum) RaiseError(KORVEX_HEADERCORRUPT, index.Name);
    if (!IsValidPage(header_.RootPage(slot)) || !IsValidPage(header_.SecondRoot(slot)))
      RaiseError(KORVEX_HEADERCORRUPT, index.Name);
  }
  // The full-text index always has its slot, with fixed name, key size and compression, but may
  // have no fields at all.
  const TIndexDefinition& text = definitions_[kFullTextSlot];
  if (text.KeyFieldCount > kMaxKeyFields || text.Name != kFullTextIndexName || text.KeySize != kFullTextKeySize ||
      text.Compression != kcBoth || !text.FullText || checkFields(text, true) < 0 ||
      !IsValidPage(header_.RootPage(kFullTextSlot)) || !IsValidPage(header_.SecondRoot(kFullTextSlot)))
    RaiseError(KORVEX_HEADERCORRUPT, text.Name);
}

// Returns false if anything was reported, even when it was repaired. Invalid page pointers are
// reported only; the pointer itself is not corrected.
bool TIndexFile::VerifyHeader(TVerifyLog& log, bool reportOnly) {
  // A repair edits the definitions in place, also on a path that raises.
  if (!reportOnly) TouchDefinitions();
  bool ok = true;
  const std::string fixed = FixedEnding(reportOnly);
  auto report = [&](const std::string& text) {
    ok = false;
    log.LogMessage(text);
  };
  if (!IsValidPage(header_.FirstFreePage())) report("Invalid free index page pointer");
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  const int32_t maxSum = MaxKeySum(PageSize());

  // Field numbers and the key field count; the summed key size, or -1 when
  // nothing is left.
  auto checkFields = [&](TIndexDefinition& index, bool sizes) {
    int32_t sum = 0;
    int found = 0;
    // `i` moves on past a good field, or past a bad one when only reporting. After a removal the
    // same position is looked at again, as the next field has moved into it: 3, 0, 5 becomes 3, 5,
    // 0 and counts two fields.
    for (int i = 0; i < kMaxKeyFields;) {
      const int32_t number = index.FieldNumbers[i];
      bool bad = false;
      if (number == 0) {
        bool later = false;
        // A zero ends the list unless a field number follows it; only then is it a gap to close.
        for (int j = i + 1; j < kMaxKeyFields; ++j) later = later || index.FieldNumbers[j] != 0;
        if (!later) break;
        bad = true;
      } else if (FieldByNumber(number) == nullptr) {
        bad = true;
      }
      if (bad) {
        report("Invalid field number " + std::to_string(number) + " in index " + index.Name +
               (reportOnly ? "" : ", error fixed and field removed from index"));
        if (reportOnly) {
          ++i;
          continue;
        }
        for (int j = i; j + 1 < kMaxKeyFields; ++j) {
          index.FieldNumbers[j] = index.FieldNumbers[j + 1];
          index.FieldDescending[j] = index.FieldDescending[j + 1];
        }
        index.FieldNumbers[kMaxKeyFields - 1] = 0;
        index.FieldDescending[kMaxKeyFields - 1] = 0;
        continue;
      }
      const TFieldDefinition* field = FieldByNumber(number);
      if (sizes) sum += KeyFieldWidth(*field) + 1;
      ++found;
      ++i;
    }
    if (index.KeyFieldCount != found) {
      report("Invalid key field count of " + std::to_string(index.KeyFieldCount) + " for index " + index.Name + fixed);
      if (!reportOnly) index.KeyFieldCount = static_cast<uint8_t>(found);
    }
    return sum;
  };

  for (int slot = 0; slot <= count; ++slot) {
    TIndexDefinition& index = definitions_[slot];
    index.RemovalMark = false;
    if (slot == 0) {
      if (!index.Name.empty() || !index.Unique || index.FieldNumbers[0] == 0) {
        report("Invalid primary index definition" + fixed);
        if (!reportOnly) {
          // Without a first field there is no key to keep, so the default takes its place.
          // Otherwise the fields are kept and only the name and the unique flag are put right.
          if (index.FieldNumbers[0] == 0) {
            index = MakeDefaultPrimaryIndex();
          } else {
            index.Name.clear();
            index.Unique = true;
          }
        }
      }
    } else {
      if (index.Name.empty() || !IsNameStartCharacter(index.Name[0])) {
        report("Invalid index name for index " + index.Name + fixed);
        if (!reportOnly) index.Name = ("_" + index.Name).substr(0, kMaxIndexNameLength);
      }
      if (index.Name.size() > kMaxIndexNameLength) {
        report("Invalid index name (too long) for index " + index.Name + fixed);
        if (!reportOnly) index.Name.resize(kMaxIndexNameLength);
      }
      // Looks only at lower slots, so the first of two equal names is kept and the later one gets
      // the underscore.
      for (int other = 1; other < slot; ++other)
        if (SameShortName(definitions_[other].Name, index.Name)) {
          report("Duplicate index name for index " + index.Name + fixed);
          if (!reportOnly) index.Name = ("_" + index.Name).substr(0, kMaxIndexNameLength);
          break;
        }
    }
    const int32_t sum = checkFields(index, true);
    if (sum < 1 || sum > kMaxKeySum || sum > maxSum) {
      report("Invalid key size of " + std::to_string(sum) + " for index " + index.Name +
             (reportOnly ? "" : ", error fixed and index removed"));
      // Only marked here: DeleteIndex moves the later slots down, which would upset this loop.
      if (!reportOnly) index.RemovalMark = true;
    } else {
      // The key size follows from the fields, so a wrong one can be computed again without giving
      // up the index.
      const uint16_t computed = KeySizeFromSum(sum, index.Unique);
      if (index.KeySize != computed) {
        report("Invalid key size of " + std::to_string(index.KeySize) + " for index " + index.Name + fixed);
        if (!reportOnly) index.KeySize = computed;
      }
    }
    if (!IsValidPage(header_.RootPage(slot))) report("Invalid root page pointer for index " + index.Name);
    if (!IsValidPage(header_.SecondRoot(slot))) report("Invalid data root page pointer for index " + index.Name);
  }

  TIndexDefinition& text = definitions_[kFullTextSlot];
  text.RemovalMark = false;
  if (text.Name != kFullTextIndexName || text.KeySize != kFullTextKeySize || text.Compression != kcBoth ||
      !text.FullText) {
    report("Invalid index definition for index " + text.Name + fixed);
    if (!reportOnly) {
      text.Name = kFullTextIndexName;
      text.KeySize = kFullTextKeySize;
      text.Compression = kcBoth;
      text.FullText = true;
    }
  }
  // No sizes are summed, since the key size of the full-text index is fixed. The call is for its
  // reports and repairs.
  checkFields(text, false);
  if (!IsValidPage(header_.RootPage(kFullTextSlot))) report("Invalid root page pointer for index " + text.Name);
  if (!IsValidPage(header_.SecondRoot(kFullTextSlot)))
    report("Invalid data root page pointer for index " + text.Name);

  if (!reportOnly) {
    // From the top down, so that a removal moves only slots already visited. With 1 and 2 marked,
    // going up would move index 2 into slot 1 after slot 1 was done, and it would be missed.
    for (int slot = count; slot >= 0; --slot)
      if (definitions_[slot].RemovalMark) {
        definitions_[slot].RemovalMark = false;
        if (slot == 0) {
          definitions_[0] = MakeDefaultPrimaryIndex();
          header_.SetRootPage(0, 0);
        } else {
          DeleteIndex(slot, true);
        }
      }
    header_.SetFormatVersion(kTableFormatVersion);
    // A repair run marks the header and definitions for writing even if it found nothing wrong.
    ChangeHeader();
    definitionsChanged_ = true;
    // Stamped again, so a stamp taken during the repair does not pass for the final definitions.
    TouchDefinitions();
  }
  return ok;
}

}  // namespace korvex
