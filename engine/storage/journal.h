// TTableJournal: the rollback journal that makes every flush of a table, and
// every commit, atomic with respect to a killed process.
//
// The journal is a file beside the table's files (the data file's name with
// the extension ".jnl"). Before any byte of a table file is overwritten in
// place, its old content (and, once per file, the file's old size) is
// appended to the journal; only then is the table file written. A page whose
// old and new images are both known gives only its 64-byte blocks that
// change (the write carries the others as they are; see Region). A session
// runs from the first in-place write of a flush to its end, when the
// journal's header is wiped (the commit point of a one-table flush). A
// session whose writer died leaves a valid header behind: the next user
// writes the old bytes back, cuts each file to its old size and wipes the
// header, so the table is exactly as before the interrupted flush. The table
// file formats are untouched.
//
// A commit over several tables adds a transaction journal in the folder
// (TTransactionJournal): every table's journal names it, and deleting it is
// the commit point of the whole transaction. A table journal that names a
// transaction journal which no longer exists belongs to a commit that
// completed: it is wiped, not rolled back. The two name each other by file
// name only, resolved in the folder of the journal that names them: the
// folder may be opened by another path, moved or copied after a crash. A
// transaction journal that exists but cannot be read stops the settling
// with an error; it is never taken for a completed commit.
//
// A journal that cannot be trusted (a header with a magic and a wrong sum,
// a session with no record of its own behind the header, a header all
// zeros) is never taken for a clean one: the table's open, and any write,
// raise KORVEX_HEADERCORRUPT naming it. A user that may not write the
// journal (a read-only folder or file) reads it all the same: a session
// that must be rolled back raises KORVEX_OSEACCES naming the journal.
//
// Liveness: every handle that has written a session holds a byte of its own
// among the journal's liveness bytes (an OS lock, taken at its first session
// and kept until it closes the journal), and the session header names it.
// The operating system drops the lock with the process, so a session whose
// byte nobody holds belongs to a dead writer; a session whose byte is held
// is never touched (its users wait for it). A handle that takes a free byte
// first settles any dead session naming it, so a held byte never speaks for
// a dead writer's session. A flush takes no lock of its own. Journals of
// the oldest builds (versions 1 and 2) name no byte: their writer held the
// one old live byte. The file is kept between sessions and after the
// table's close (its wiped header says it holds no session; records of
// older sessions past it carry other nonces and are never applied), and
// goes with the table's files when they are deleted or renamed.
//
// Writers, and users that settle a dead writer's session, are kept apart by
// the table's write lock (or its table lock, or an exclusive open); a
// settler also holds the dead writer's byte meanwhile.
//
// Ordering: with `durable` set (the session's ForceBufferFlush) the journal
// is flushed to the disk before the table files are written and the wiped
// header after them, so the order also survives a power loss. Without it
// nothing is flushed: a killed process loses nothing the system accepted,
// and the wipe is a store into the mapped header (the file's cache keeps
// it as it keeps a write). The journal is never cut below its header.
//
// The owner (the open table) calls Prepare with every region a flush will
// write, then writes, then Finish. Each table file calls BeforeWrite before
// every write of its own, which journals whatever Prepare did not foresee
// (eviction writes of the buffer cache, truncations). One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os/buffers.h"
#include "platform/os/files.h"

namespace korvex {

class TEngineFile;
class TPhysicalFile;

// The version of the journals this build writes (older ones are still read).
inline constexpr int kJournalVersion = 4;

class TTableJournal {
 public:
  static constexpr int kSlots = 3;  // data, index, BLOB file
  static constexpr int64_t kHeaderSize = 512;
  // A journal longer than this when its table closes is cut back to its
  // header, unless another user has it open.
  static constexpr int64_t kRestSize = int64_t{1} << 20;

  struct Region {
    int64_t Start;
    int64_t End;  // exclusive
    // The region's bytes as its owner knows them in the file, or nullptr.
    const uint8_t* Image = nullptr;
    // With Image: the bytes the flush will write there. Unless durable, only
    // the blocks where they differ from Image are journaled; the rest is
    // left to the write, which must carry exactly these bytes (see
    // BeforeWrite). The owner keeps them until the write or ForgetNewImages.
    const uint8_t* NewImage = nullptr;
    // With no NewImage: the new image comes with the write (BeforeUnitWrite),
    // where the blocks that change are journaled; so does the old one when
    // Image is null (the owner reads it just before). Unless the images may
    // be used for blocks, the region is journaled here.
    bool AtWrite = false;
  };
  // The unit of comparison of an old and a new image.
  static constexpr int64_t kBlockSize = 64;

  TTableJournal() = default;
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // The journal's file name and the table files of each slot (nullptr: no
  // such file). `enabled` false (memory or temporary tables) makes every call
  // a no-op. `beforeSession` runs when a session starts from BeforeWrite: the
  // owner writes its data header first, so other users see a change.
  void Attach(const std::string& journalName, std::array<TEngineFile*, kSlots> files, bool enabled,
              std::function<void()> beforeSession);
  // Closes the journal; the file stays for the table's next session.
  void Detach();
  bool Enabled() const { return enabled_; }
  bool Active() const { return active_; }
  void SetDurable(bool durable) { durable_ = durable; }
  // Retries and wait (ms) while another process holds the journal's lock.
  void SetLockRetries(int32_t count, int32_t waitMs) {
    retryCount_ = count;
    retryWait_ = waitMs;
  }

  // Journals the regions a flush is about to write in the slot's file; what
  // all Prepare calls gathered is written before the first table write.
  // `headerImage`, when given, is the file's first `headerSize` bytes as its
  // owner knows them: journaled as they are instead of read again (unless a
  // dead writer's session was settled meanwhile), as are regions that come
  // with an image.
  // The regions are sorted and rewritten in place; the vector stays the
  // caller's to reuse.
  void Prepare(int slot, std::vector<Region>& regions, const uint8_t* headerImage = nullptr, int64_t headerSize = 0);
  void Prepare(int slot, std::vector<Region>&& regions, const uint8_t* headerImage = nullptr,
               int64_t headerSize = 0) {
    Prepare(slot, regions, headerImage, headerSize);
  }
  // Room for the ranges of `count` more regions of the slot's file in the
  // session begun (a flush that prepares its regions in batches: the list
  // of what is journaled grows once).
  void ReserveCovered(int slot, size_t count) {
    if (active_) covered_[static_cast<size_t>(slot)].Reserve(count);
  }
  // The file is about to write `count` bytes from `data` at `position`, its
  // position (0: cut there). A region prepared with a new image whose write carries
  // exactly those bytes needs nothing more: its unjournaled blocks are the
  // file's as they were. Any other write over it journals them from the
  // file first (they are still the old bytes: only an identical write
  // passed over them).
  void BeforeWrite(int slot, TEngineFile& file, int64_t position, const void* data, int32_t count);
  // A unit prepared AtWrite is about to be written from `newImage` (its old
  // image `oldImage`, both `size` bytes at `start`): the blocks that differ
  // are journaled, and the write must carry exactly `newImage`. Nothing
  // when its blocks may not be taken from the images (BeforeWrite then
  // journals the unit from the file).
  void BeforeUnitWrite(int slot, int64_t start, int64_t size, const uint8_t* oldImage, const uint8_t* newImage);
  // Whether the slot's units that keep their old image may be prepared
  // AtWrite (their blocks then go to the journal with each write).
  bool BlocksAtWrite() const { return enabled_ && !durable_; }
  // The new image promised for the region at `start` (`from`) was copied
  // to `to`, which the write carries.
  void MovePromise(int slot, int64_t start, const uint8_t* from, const uint8_t* to) {
    promised_[static_cast<size_t>(slot)].Move(start, from, to);
  }
  // The new images the slot's owner handed to Prepare are about to go.
  void ForgetNewImages(int slot) {
    promised_[static_cast<size_t>(slot)].clear();
    atWrite_[static_cast<size_t>(slot)].clear();
  }
  // The flush is complete. Without a transaction journal the header is
  // wiped; with one the session stays until Release. `dataHeader` is the
  // data file's header as this flush wrote it: while the file still holds
  // exactly that at the next flush, no other writer touched the table
  // (every writer moves the change counter before anything else reaches
  // the table), so the next session skips the look for a dead writer's
  // session and takes the files' sizes as this session left them.
  void Finish(const uint8_t* dataHeader = nullptr);
  // After the transaction journal is gone: wipes the held session. Never
  // raises: the commit is complete whatever happens here. A wipe that fails
  // twice leaves the session to the table's next user, who wipes it (its
  // transaction journal is gone); this handle's liveness byte goes with it.
  void Release();
  // Writes the session's old bytes back (the flush failed). True when the
  // files are as before it; false leaves the journal for the next user.
  bool RollBack();
  // The next session belongs to the transaction journal `name`.
  void JoinTransaction(const std::string& name, uint32_t nonce);

  // A session of a dead writer is rolled back (or wiped when its transaction
  // completed). True when the table files may have changed. Raises
  // KORVEX_READERR when a live writer keeps the journal longer than the
  // retries allow.
  bool RecoverIfHot();
  // A session of another writer (live or dead) is in the journal. A journal
  // not open yet is opened only when its header may name one.
  bool HasSession();

  // At the table's open, with no writer at work (its read lock held, or the
  // table open exclusively): `dataHeader` is the data header as read there.
  // True when it is the one this process's last clean session of the
  // journal left at its end: every writer moves the change counter before
  // anything else reaches the table (a rollback moves it on too), so no
  // session since reached it and the journal needs no look. The next
  // session then trusts it as after OpenedClean.
  bool LeftCleanAs(const uint8_t* dataHeader);
  // At the open, as above, after HasSession proved the journal held no
  // session (it read the header, or found no journal). While the data
  // header stays `dataHeader`, a session the next Begin finds is a dead
  // writer's that never reached the table, overwritten without a look.
  void OpenedClean(const uint8_t* dataHeader);

 private:
  // What a journal's header says.
  enum class HeaderState { kNone, kSession, kUntrusted };
  // A session as its header names it.
  struct Session {
    uint32_t Nonce = 0;
    uint32_t SuperNonce = 0;
    std::string SuperName;
    int32_t LiveByte = -1;  // -1: an older build's, alive while the old live byte is held
  };
  bool OpenFile(bool create);
  void CloseFile();
  // The header mapped shared for the wipe's store (nullptr when it cannot be).
  uint8_t* MappedHeader();
  // Cuts a closed journal back to its header when nobody has it open and it
  // holds no session.
  void CutBackIfUnused();
  // Takes a free liveness byte for this handle.
  bool ClaimLiveByte();
  // Gives it back (a session left in the journal then counts as dead).
  void DropLiveByte();
  // Reads the header once; a session's first record is checked too.
  HeaderState ReadHeaderOnce(Session& session);
  // An untrusted header is read again a few times (a writer may be writing
  // it) before it counts as one.
  HeaderState ReadHeader(Session& session);
  // Raises the code naming `file` (the journal when empty).
  [[noreturn]] void Raise(uint16_t code, const std::string& file = {});
  // The journal's header, read without opening the journal for this handle,
  // has a magic and a nonce (ReadHeader then looks whether it names a session).
  // Notes that the file was there (its first open skips the create).
  bool MayHoldSession();
  // Settles a session whose writer is gone, waiting (as the retries allow,
  // then raising `busyError`) while a live writer holds one. True when the
  // journal held a session, settled here or meanwhile by someone else.
  bool SettleSession(uint16_t busyError, uint16_t applyError);
  // `dataHeader`: the data file's header as the owner knows it, or nullptr.
  void Begin(bool fromWrite, const uint8_t* dataHeader);
  // Forgets what the last session left (the next one checks everything).
  void Distrust();
  void AddRegion(int slot, int64_t start, int64_t end);
  // Sorted regions that do not touch.
  void AddRegions(int slot, std::span<const Region> runs);
  // The parts of [start, end) below the file's old size that are not
  // journaled yet, in order.
  void Uncovered(int slot, int64_t start, int64_t end, std::vector<Region>& pieces);
  void Cover(int slot, int64_t start, int64_t end);
  // Journals what is not yet of a region from its image (the slot's file
  // is open, as for AddChangedBlocks).
  void AddImage(int slot, const Region& region);
  // Journals the blocks of a region whose new image differs from its old
  // one, and expects the write of the new image (the slot's file is open:
  // TableHandle is valid).
  void AddChangedBlocks(int slot, const Region& region);
  // The file's size when the session began (journaled the first time).
  int64_t OldSize(int slot) {
    const int64_t size = oldSize_[static_cast<size_t>(slot)];
    return size >= 0 ? size : FirstOldSize(slot);
  }
  int64_t FirstOldSize(int slot);
  void AppendRecord(uint8_t kind, int slot, int64_t offset, const uint8_t* data, uint32_t length);
  // The head and sum of a record whose `length` bytes are in place behind it.
  void SealRecord(uint8_t* record, uint8_t kind, int slot, int64_t offset, uint32_t length);
  // Records of the old bytes of pieces of the slot's file, read straight
  // into the pending bytes (one read for several pieces: all lie within
  // kGatherMost; one piece may be longer).
  void AppendOldBytes(int slot, platform::os::FileHandle table, std::span<const Region> pieces);
  // `sync` false: written, to be synchronised by the next FlushPending(true);
  // only whole pages of the file then, the bytes past the last page
  // boundary kept for the next write when `room` more bytes fit beside them.
  void FlushPending(bool sync = true, size_t room = 0);
  void Wipe();
  void ResetSession();
  // Writes a journal's old bytes back; false when it cannot. The sums are
  // those of the header ReadHeader last saw (or this build's).
  bool Apply(uint32_t nonce);
  platform::os::FileHandle TableHandle(int slot);

  std::string name_;
  std::array<TEngineFile*, kSlots> files_{};
  std::array<std::string, kSlots> fileNames_{};
  std::function<void()> beforeSession_;
  // Each slot's file on disk, with the file object it was found behind.
  std::array<const void*, kSlots> physicalOf_{};
  std::array<TPhysicalFile*, kSlots> physical_{};
  bool enabled_ = false;
  bool durable_ = false;
  int32_t retryCount_ = 32768;
  int32_t retryWait_ = 3;
  platform::os::FileHandle handle_ = platform::os::kInvalidFileHandle;
  bool readOnlyHandle_ = false;  // the journal could be opened for reading only
  bool applyDenied_ = false;  // the last Apply could not open a table file for writing
  std::string applyDeniedFile_;
  int32_t liveByte_ = -1;  // this handle's liveness byte, or -1
  uint8_t* header_ = nullptr;  // the journal's header, mapped shared (nullptr: not mapped yet)
  bool wipedOnce_ = false;  // a wipe was written since the open (the next maps the header)
  bool seenOnDisk_ = false;  // the file was found since the last open
  int sumVersion_ = kJournalVersion;  // the version of the journal read (its sums)
  bool settledAtBegin_ = false;

  bool active_ = false;
  bool beginning_ = false;
  uint32_t nonce_ = 0;
  std::string superName_;
  uint32_t superNonce_ = 0;
  // The journal bytes not written yet: appended in place, never zero-filled
  // first (a commit appends thousands of small records).
  class PendingBytes {
   public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t* data() { return bytes_.get(); }
    void clear() { size_ = 0; }
    // Forgets the last `count` bytes appended.
    void Drop(size_t count) { size_ -= count; }
    // Keeps only the last `count` bytes, moved to the start.
    void KeepLast(size_t count) {
      if (count > 0) std::memmove(bytes_.get(), bytes_.get() + size_ - count, count);
      size_ = count;
    }
    // Empties it and gives its room back when more than `kept` bytes.
    void Release(size_t kept);
    // Room for `count` more bytes at the end (valid until the next call).
    uint8_t* Append(size_t count) {
      if (size_ + count > capacity_) Grow(size_ + count);
      uint8_t* at = bytes_.get() + size_;
      size_ += count;
      return at;
    }

   private:
    void Grow(size_t least);
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };
  PendingBytes pending_;
  bool roomGiven_ = false;  // the session's first table write gave Prepare's room back
  bool unsynced_ = false;  // journal bytes written but not flushed to the disk
  int64_t end_ = 0;  // where the next write of pending_ goes
  std::array<int64_t, kSlots> oldSize_{-1, -1, -1};
  std::array<int64_t, kSlots> size_{-1, -1, -1};  // as the session's writes left it
  // What the last session that ended cleanly left: the data header it wrote
  // and each file's size (with the file's open count it belongs to).
  bool trusted_ = false;
  bool trustedSession_ = false;  // the current session began from it
  // The data header the table's open found with no session to look at
  // (LeftCleanAs, OpenedClean); kept apart from trusted_, which a claimed
  // liveness byte clears.
  bool openTrusted_ = false;
  bool lookedClean_ = false;  // the last HasSession read no session, or found no journal
  std::array<uint8_t, kHeaderSize> openHeader_{};
  std::array<uint8_t, kHeaderSize> lastHeader_{};
  std::array<int64_t, kSlots> lastSize_{-1, -1, -1};
  std::array<uint32_t, kSlots> lastOpenCount_{};
  // Disjoint ranges in order, none touching the next, in one array. The
  // place of the last look-up is kept: a flush writes in the file's order,
  // so most look-ups find their range there or just after it.
  class Ranges {
   public:
    // Empties it; a large commit's room is given back.
    void Clear() {
      ranges_.clear();
      platform::os::ReleaseIfLarge(ranges_);
      if (merged_.capacity() > 256) std::vector<Range>().swap(merged_);
      hint_ = 0;
    }
    // Appends to `pieces` the parts of [start, end) no range covers.
    void Gaps(int64_t start, int64_t end, std::vector<Region>& pieces);
    // Whether one range holds all of [start, end) (start < end).
    bool Covers(int64_t start, int64_t end);
    // Whether no range reaches past `start`.
    bool Past(int64_t start) const { return ranges_.empty() || ranges_.back().End <= start; }
    // Room for `count` more ranges.
    void Reserve(size_t count) { ranges_.reserve(ranges_.size() + count); }
    void Cover(int64_t start, int64_t end);
    // Covers every run (sorted by start), cut at `limit`, with one merge: a
    // commit's thousands of runs between ranges covered before would each
    // move the rest of the array.
    void CoverAll(std::span<const Region> runs, int64_t limit);

   private:
    struct Range {
      int64_t Start;
      int64_t End;
    };
    // The place of the first range that ends at `at` or after it.
    size_t Find(int64_t at);
    std::vector<Range> ranges_;
    std::vector<Range> merged_;  // CoverAll's, kept for the next
    size_t hint_ = 0;
  };
  std::array<Ranges, kSlots> covered_{};
  // Regions whose unchanged blocks are not journaled, with the bytes their
  // write must carry; taken off at that write. Made in the file's order
  // (a flush's regions are sorted), so a sorted array: a place taken off
  // stays until the list is cleared.
  class Promises {
   public:
    struct Promise {
      int64_t Start;
      int64_t End;
      const uint8_t* Bytes;  // nullptr: taken off
    };
    bool empty() const { return live_ == 0; }
    void clear() {
      list_.clear();
      live_ = 0;
    }
    // Empties it; a large commit's room is given back.
    void Release() {
      clear();
      platform::os::ReleaseIfLarge(list_);
    }
    void Set(int64_t start, int64_t end, const uint8_t* bytes);
    void Move(int64_t start, const uint8_t* from, const uint8_t* to) {
      if (live_ == 0) return;
      const size_t at = Find(start);
      if (at < list_.size() && list_[at].Start == start && list_[at].Bytes == from) list_[at].Bytes = to;
    }
    // The place of the first promise that ends after `at` (or the end).
    size_t FirstEndingAfter(int64_t at) const;
    Promise& operator[](size_t at) { return list_[at]; }
    size_t size() const { return list_.size(); }
    void TakeOff(size_t at) {
      list_[at].Bytes = nullptr;
      if (--live_ == 0) list_.clear();
    }

   private:
    // The place of the first promise starting at `start` or after it.
    size_t Find(int64_t start) const;
    std::vector<Promise> list_;
    size_t live_ = 0;
  };
  std::array<Promises, kSlots> promised_{};
  // Starts of the units prepared AtWrite, in order.
  std::array<std::vector<int64_t>, kSlots> atWrite_{};
  // Working lists kept from flush to flush (a commit's run to thousands).
  std::vector<Region> runs_;
  std::vector<Region> pieces_;
};

// The journal of a commit over several tables: a small file in the folder
// whose existence marks the commit as not yet complete.
class TTransactionJournal {
 public:
  // Creates "<folder>/korvex-<pid>-<random>.tjn" holding the nonce and the
  // names of the table journals.
  TTransactionJournal(const std::string& folder, const std::vector<std::string>& tableJournals, bool durable);
  ~TTransactionJournal();
  TTransactionJournal(const TTransactionJournal&) = delete;
  TTransactionJournal& operator=(const TTransactionJournal&) = delete;

  const std::string& Name() const { return name_; }
  uint32_t Nonce() const { return nonce_; }
  // Deletes the file: the commit point. True when it is gone.
  bool Complete();
  // A failed commit whose tables could not all be put back: the file stays
  // (its lock goes), so their next users roll them back.
  void Abandon();

  // Whether the transaction journal `name` holds the commit of that nonce:
  // kComplete when it is gone, kUnreadable when it is there but cannot be
  // read or names another.
  enum class State { kComplete, kPending, kUnreadable };
  static State StateOf(const std::string& name, uint32_t nonce);
  // Deletes it when none of the table journals it lists still names it.
  static void DeleteIfUnreferenced(const std::string& name, uint32_t nonce);
  // Deletes the transaction journals of the folder that no live committer
  // holds and no table journal names (a committer died before its tables
  // wrote anything). One that cannot be read is left alone.
  static void SweepFolder(const std::string& folder);

 private:
  int fd_ = -1;  // holds the committer's lock until Complete
  std::string name_;
  std::string folder_;
  uint32_t nonce_ = 0;
  bool durable_ = false;
  bool exists_ = false;
};

// The journal file of a table's data file name.
std::string TableJournalName(const std::string& dataFileName);

// A journal's name as another journal of its folder keeps it (its file name
// only), and such a name resolved beside `journal` (a path in that folder).
std::string JournalFileName(const std::string& path);
std::string JournalBeside(const std::string& journal, const std::string& name);

// False in the engine: every table that can have a journal gets one. Only a
// benchmark links a definition of its own (bench/journal_switch.cpp), which
// may switch the journals off to measure what they cost; no program does.
bool JournalSwitchedOffForMeasuring();

// The sums a journal of that version puts over its header's first bytes,
// and over a record (its head and the `length` bytes after it; the sum's
// own place in the head counts as zero). Tests rewrite journals into an
// older build's form with them.
uint32_t JournalSum(int version, const uint8_t* data, size_t length);
uint32_t JournalRecordSum(int version, uint8_t* record, uint32_t length);

// Of the whole blocks of TTableJournal::kBlockSize bytes at `a` and `b`: the
// first of [first, last) that differs (last when none), and the last of
// (first, last] (first when none). `portable`: as on a processor without
// 32-byte words, whatever this one has (tests check both ways agree).
int64_t JournalFirstDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last,
                                   bool portable = false);
int64_t JournalLastDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last,
                                  bool portable = false);

}  // namespace korvex
