#include "engine/storage/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVEX_AVX2_BLOCKS 1
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/physical_file.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "platform/os/disk_calls.h"
#include "platform/os/os_errors.h"

namespace korvex {

namespace os = platform::os;

namespace {

// Journals written by this build ("4") name their writer's liveness byte and
// sum their bytes with FastSum. Older builds left "3" (the same with Sum),
// "2" (Sum) and "1" (zlib's CRC-32), the last two written while holding the
// old live byte.
constexpr char kMagic[8] = {'K', 'V', 'X', 'J', 'R', 'N', 'L', '4'};
constexpr char kMagic3[8] = {'K', 'V', 'X', 'J', 'R', 'N', 'L', '3'};
constexpr char kMagic2[8] = {'K', 'V', 'X', 'J', 'R', 'N', 'L', '2'};
constexpr char kOldMagic[8] = {'K', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr char kSuperMagic[8] = {'K', 'V', 'X', 'T', 'R', 'N', 'S', '1'};
// The old live byte: held by an older build's writer for its session, and
// by the committer of a transaction journal (below the sharing byte of the
// file layer).
constexpr uint64_t kLiveOffset = os::kSharingLockOffset - 0x10000;
// The liveness bytes of this build's writers, just above it.
constexpr uint64_t kLiveBase = kLiveOffset + 1;
constexpr int32_t kLiveBytes = 0x8000;
// Where a session header names its writer's liveness byte.
constexpr int64_t kLiveByteAt = 276;
constexpr int64_t kRecordHeadSize = 24;
constexpr uint8_t kImageRecord = 1;
constexpr uint8_t kSizeRecord = 2;
// Old bytes this close to each other are read with one call.
constexpr int64_t kReadGap = 4096;
// Old bytes are read straight into the pending journal bytes: pieces read
// together take this much of its room at most (their gaps and record heads
// included), so the writes stay near kPendingLimit; one long piece is read
// in parts that fill the room left.
constexpr int64_t kGatherMost = 64 << 10;
// A long piece's part is not cut smaller than this to fill the room left.
constexpr int64_t kPartLeast = 16 << 10;
// Pieces to read gathered at most before they are journaled.
constexpr size_t kPieceBatch = 512;
// The journal bytes held in memory before they are written (a commit's old
// images can be many megabytes: they go out in pieces of about this size),
// also the room a large session takes at once.
constexpr size_t kPendingLimit = 128u << 10;
// Journal bytes an open table keeps room for between its sessions.
constexpr size_t kPendingKept = 16u << 10;
// The system's page: writes for room end on its boundaries.
constexpr int64_t kJournalPageBytes = 4096;
// A transaction journal is made under its name with this added, and a file
// of that kind older than kLeftOverAge seconds is a dead committer's.
constexpr char kMakingSuffix[] = ".new";
constexpr time_t kLeftOverAge = 60;
// A journal grown beyond this is cut back when its session ends; below it
// the file keeps its blocks, so the next flush overwrites instead of
// allocating anew.
constexpr int64_t kKeepSize = 64 << 20;

void Put16(uint8_t* p, uint16_t v) { StoreU16(p, v); }
void Put32(uint8_t* p, uint32_t v) { StoreU32(p, v); }
void Put64(uint8_t* p, uint64_t v) { StoreU64(p, v); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Crc(const uint8_t* data, size_t length, uint32_t crc = 0) {
  while (length > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    length -= piece;
  }
  return crc;
}

// A 64-bit multiply-rotate sum over four lanes, folded to 32 bits: several
// times faster than the CRC over a flush's page images, and as sure to see a
// torn or stale journal record.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

uint64_t Rotl(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }
uint64_t Lane(uint64_t lane, uint64_t word) { return Rotl(lane + word * kPrime2, 31) * kPrime1; }
// The last step of both sums: every bit of the state reaches the low 32.
uint32_t Mix(uint64_t sum) {
  sum ^= sum >> 33;
  sum *= kPrime2;
  sum ^= sum >> 29;
  sum *= kPrime3;
  sum ^= sum >> 32;
  return static_cast<uint32_t>(sum);
}
uint64_t Fold(uint64_t sum, uint64_t lane) { return (sum ^ Lane(0, lane)) * kPrime1 + kPrime4; }

uint32_t Sum(const uint8_t* data, size_t length, uint32_t seed = 0) {
  const uint8_t* const end = data + length;
  uint64_t sum;
  if (length >= 32) {
    uint64_t a = seed + kPrime1 + kPrime2, b = seed + kPrime2, c = seed, d = seed - kPrime1;
    for (; end - data >= 32; data += 32) {
      a = Lane(a, LoadU64(data));
      b = Lane(b, LoadU64(data + 8));
      c = Lane(c, LoadU64(data + 16));
      d = Lane(d, LoadU64(data + 24));
    }
    sum = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18);
    sum = Fold(Fold(Fold(Fold(sum, a), b), c), d);
  } else {
    sum = seed + kPrime5;
  }
  sum += length;
  for (; end - data >= 8; data += 8) sum = Rotl(sum ^ Lane(0, LoadU64(data)), 27) * kPrime1 + kPrime4;
  if (end - data >= 4) {
    sum = Rotl(sum ^ (LoadU32(data) * kPrime1), 23) * kPrime2 + kPrime3;
    data += 4;
  }
  for (; data < end; ++data) sum = Rotl(sum ^ (*data * kPrime5), 11) * kPrime1;
  return Mix(sum);
}

// Up to 7 bytes as one word, each of them in it (a word's bytes may repeat:
// the length is mixed in separately).
uint64_t LoadTail(const uint8_t* p, size_t n) {
  if (n >= 4) return LoadU32(p) | (uint64_t{LoadU32(p + n - 4)} << 32);
  if (n > 0) return p[0] | (uint64_t{p[n / 2]} << 8) | (uint64_t{p[n - 1]} << 16);
  return 0;
}

// Two sums per 8-byte lane of each 16 bytes: the words added up, and those
// running totals added up again (so a word's place counts too), mixed once
// at the end. A torn record (old bytes where the new ones were to go) or a
// stale one changes them as surely as Sum would, for a fraction of its
// instructions: two additions per 16 bytes (SSE2) where Sum multiplies
// every word.
uint32_t FastSum(const uint8_t* data, size_t length, uint32_t seed = 0) {
  const uint8_t* const end = data + length;
  uint64_t a0 = seed, a1 = kPrime1, b0 = 0, b1 = 0;
#if defined(__SSE2__)
  if (end - data >= 16) {
    __m128i a = _mm_set_epi64x(static_cast<long long>(a1), static_cast<long long>(a0));
    __m128i b = _mm_setzero_si128();
    auto step = [&](const uint8_t* at) {
      a = _mm_add_epi64(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      b = _mm_add_epi64(b, a);
    };
    for (; end - data >= 64; data += 64) {
      step(data);
      step(data + 16);
      step(data + 32);
      step(data + 48);
    }
    for (; end - data >= 16; data += 16) step(data);
    alignas(16) uint64_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2), b);
    a0 = lanes[0];
    a1 = lanes[1];
    b0 = lanes[2];
    b1 = lanes[3];
  }
#endif
  for (; end - data >= 16; data += 16) {
    a0 += LoadU64(data);
    a1 += LoadU64(data + 8);
    b0 += a0;
    b1 += a1;
  }
  if (data < end) {
    // The last bytes as one more step.
    const auto rest = static_cast<size_t>(end - data);
    a0 += rest >= 8 ? LoadU64(data) : LoadTail(data, rest);
    a1 += rest > 8 ? LoadTail(data + 8, rest - 8) : 0;
    b0 += a0;
    b1 += a1;
  }
  uint64_t sum = a0 * kPrime1 + Rotl(a1, 23) * kPrime2 + b0 * kPrime3 + Rotl(b1, 41) * kPrime4 + length * kPrime5;
  return Mix(sum);
}

// The sum of a journal of that version.
uint32_t SumOf(int version, const uint8_t* data, size_t length, uint32_t seed = 0) {
  if (version == 1) return Crc(data, length, seed);
  if (version == 2 || version == 3) return Sum(data, length, seed);
  return FastSum(data, length, seed);
}

constexpr int64_t kRecordSumAt = 20;

// The sum of a record (its head and `length` bytes after it, the sum's own
// place read as zero). Older versions summed the head's first bytes, then
// the bytes with that as the seed; this one sums them in one pass.
uint32_t RecordSumOf(int version, uint8_t* record, uint32_t length) {
  if (version < 4) return SumOf(version, record + kRecordHeadSize, length, SumOf(version, record, kRecordSumAt));
  uint8_t kept[4];
  std::memcpy(kept, record + kRecordSumAt, 4);
  std::memset(record + kRecordSumAt, 0, 4);
  const uint32_t sum = FastSum(record, kRecordHeadSize + size_t{length});
  std::memcpy(record + kRecordSumAt, kept, 4);
  return sum;
}

// The journal header's version: 4 current, 3, 2 and 1 old, 0 none.
int MagicVersion(const uint8_t* bytes) {
  if (std::memcmp(bytes, kMagic, sizeof kMagic) == 0) return 4;
  if (std::memcmp(bytes, kMagic3, sizeof kMagic3) == 0) return 3;
  if (std::memcmp(bytes, kMagic2, sizeof kMagic2) == 0) return 2;
  if (std::memcmp(bytes, kOldMagic, sizeof kOldMagic) == 0) return 1;
  return 0;
}

uint32_t NewNonce() {
  thread_local std::mt19937 generator{std::random_device{}() ^ static_cast<uint32_t>(::getpid())};
  uint32_t value = 0;
  while (value == 0) value = generator();
  return value;
}

// Whether two blocks of TTableJournal::kBlockSize bytes are equal.
inline bool SameBlock(const uint8_t* a, const uint8_t* b) {
  static_assert(TTableJournal::kBlockSize == 64);
#if defined(__SSE2__)
  auto differ = [&](int at) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(differ(0), differ(16)), _mm_or_si128(differ(32), differ(48)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t any = 0;
  for (int at = 0; at < 64; at += 8) any |= LoadU64(a + at) ^ LoadU64(b + at);
  return any == 0;
#endif
}

// Walks over equal whole blocks of TTableJournal::kBlockSize bytes: the
// first block of [first, last) that differs (last when none), and the last
// of (first, last] (first when none).
struct BlockWalk {
  int64_t (*FirstDiffering)(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last);
  int64_t (*LastDiffering)(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last);
};

int64_t FirstDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last) {
  while (first < last && SameBlock(a + first * TTableJournal::kBlockSize, b + first * TTableJournal::kBlockSize))
    ++first;
  return first;
}

int64_t LastDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last) {
  while (last > first && SameBlock(a + last * TTableJournal::kBlockSize, b + last * TTableJournal::kBlockSize))
    --last;
  return last;
}

#if defined(KORVEX_AVX2_BLOCKS)
// The same with 32-byte words (a block in two).
[[gnu::target("avx2"), gnu::always_inline]] inline bool SameBlockAvx2(const uint8_t* a, const uint8_t* b) {
  const auto* x = reinterpret_cast<const __m256i*>(a);
  const auto* y = reinterpret_cast<const __m256i*>(b);
  const __m256i differ = _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(x), _mm256_loadu_si256(y)),
                                         _mm256_xor_si256(_mm256_loadu_si256(x + 1), _mm256_loadu_si256(y + 1)));
  return _mm256_testz_si256(differ, differ) != 0;
}

[[gnu::target("avx2")]] int64_t FirstDifferingBlockAvx2(const uint8_t* a, const uint8_t* b, int64_t first,
                                                        int64_t last) {
  while (first < last && SameBlockAvx2(a + first * 64, b + first * 64)) ++first;
  return first;
}

[[gnu::target("avx2")]] int64_t LastDifferingBlockAvx2(const uint8_t* a, const uint8_t* b, int64_t first,
                                                       int64_t last) {
  while (last > first && SameBlockAvx2(a + last * 64, b + last * 64)) --last;
  return last;
}
#endif

// The walk of this processor (`portable`: the one of every processor).
const BlockWalk& Walk(bool portable = false) {
  static constexpr BlockWalk kPortable{FirstDifferingBlock, LastDifferingBlock};
#if defined(KORVEX_AVX2_BLOCKS)
  static constexpr BlockWalk kWide{FirstDifferingBlockAvx2, LastDifferingBlockAvx2};
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (wide && !portable) return kWide;
#endif
  return kPortable;
}

void Sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 1))); }

// Flushes a folder's entries to the disk (a new file's name must survive a
// power loss before anything relies on it).
void SyncFolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  int fd = calls.open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY, 0);
  if (fd < 0) return;
  calls.fsync(fd);
  calls.close(fd);
}

// The data header each table journal's last clean session in this process
// left at its end, by journal name, kept from the table's close for its
// next open. Never destroyed: tables may close during static destruction.
class CleanEnds {
 public:
  void Remember(const std::string& journal, const uint8_t* header) {
    std::lock_guard lock(mutex_);
    // Bounded: a process that opens many tables forgets the others' ends.
    if (headers_.size() >= kMost && headers_.find(journal) == headers_.end()) headers_.clear();
    std::memcpy(headers_[journal].data(), header, TTableJournal::kHeaderSize);
  }
  bool Holds(const std::string& journal, const uint8_t* header) {
    std::lock_guard lock(mutex_);
    const auto found = headers_.find(journal);
    return found != headers_.end() && std::memcmp(found->second.data(), header, TTableJournal::kHeaderSize) == 0;
  }

 private:
  static constexpr size_t kMost = 1024;
  std::mutex mutex_;
  std::unordered_map<std::string, std::array<uint8_t, TTableJournal::kHeaderSize>> headers_;
};

CleanEnds& LastCleanEnds() {
  static CleanEnds* const ends = new CleanEnds;
  return *ends;
}

// Where this process starts its search for a free liveness byte (a forked
// child starts where its parent does: it only searches a little longer).
int32_t LiveByteSearchStart() {
  static const auto start =
      static_cast<int32_t>((static_cast<uint32_t>(::getpid()) * 2654435761u) % static_cast<uint32_t>(kLiveBytes));
  return start;
}

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// A read-only folder or file: the journal can still be read.
bool WriteDenied(int error) { return error == EACCES || error == EROFS || error == EPERM; }

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

uint32_t JournalSum(int version, const uint8_t* data, size_t length) { return SumOf(version, data, length); }

int64_t JournalFirstDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last, bool portable) {
  return Walk(portable).FirstDiffering(a, b, first, last);
}

int64_t JournalLastDifferingBlock(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last, bool portable) {
  return Walk(portable).LastDiffering(a, b, first, last);
}

uint32_t JournalRecordSum(int version, uint8_t* record, uint32_t length) {
  return RecordSumOf(version, record, length);
}

// Weak: a benchmark's own definition replaces it at link time.
[[gnu::weak]] bool JournalSwitchedOffForMeasuring() { return false; }

std::string TableJournalName(const std::string& dataFileName) {
  std::string native = dataFileName;
  std::replace(native.begin(), native.end(), '\\', '/');
  const size_t slash = native.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : native.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  // One spelling for every process, whatever case the table name was given in.
  return folder + LowerAscii(base) + ".jnl";
}

std::string JournalFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JournalBeside(const std::string& journal, const std::string& name) {
  const std::string file = JournalFileName(name);
  if (file.empty()) return {};
  const size_t slash = journal.find_last_of("/\\");
  return slash == std::string::npos ? file : journal.substr(0, slash + 1) + file;
}

// ---- TTableJournal --------------------------------------------------------------

TTableJournal::~TTableJournal() {
  try {
    Detach();
  } catch (...) {
  }
}

void TTableJournal::Attach(const std::string& journalName, std::array<TEngineFile*, kSlots> files, bool enabled,
                           std::function<void()> beforeSession) {
  Detach();
  name_ = journalName;
  files_ = files;
  for (int slot = 0; slot < kSlots; ++slot) fileNames_[slot] = files[slot] != nullptr ? files[slot]->FileName : "";
  enabled_ = enabled && !JournalSwitchedOffForMeasuring();
  beforeSession_ = std::move(beforeSession);
  seenOnDisk_ = false;
  openTrusted_ = false;
  ResetSession();
  Distrust();
}

void TTableJournal::Detach() {
  openTrusted_ = false;
  if (handle_ == os::kInvalidFileHandle) {
    enabled_ = false;
    return;
  }
  // The table as the last session left it, for its next open here.
  if (trusted_) LastCleanEnds().Remember(name_, lastHeader_.data());
  // A session still open here was not finished (its files are left for the
  // next user to roll back).
  DropLiveByte();
  struct stat status;
  const bool cutBack = os::ActiveDiskCalls().fstat(handle_, &status) == 0 && status.st_size > kRestSize;
  CloseFile();
  enabled_ = false;
  ResetSession();
  Distrust();
  // The file stays, wiped, with the blocks it has: the table's next session
  // (in this process or another) overwrites pages the system has cached
  // instead of allocating new ones. It goes with the table (deleted,
  // renamed or created anew). A long one is cut back to its header when
  // nobody else has it open: a closed table keeps no lasting copy of a
  // large transaction's old bytes beside it.
  if (cutBack) CutBackIfUnused();
}

void TTableJournal::CutBackIfUnused() {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  const int fd = calls.open(name_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return;
  // Every user holds the sharing byte shared while it has the file open.
  if (os::LockFileRegion(fd, os::kSharingLockOffset, 1)) {
    uint8_t magic[sizeof kMagic] = {};
    if (calls.pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) && MagicVersion(magic) == 0)
      calls.ftruncate(fd, kHeaderSize);
    os::UnlockFileRegion(fd, os::kSharingLockOffset, 1);
  }
  calls.close(fd);
}

bool TTableJournal::OpenFile(bool create) {
  if (handle_ != os::kInvalidFileHandle) return true;
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  // The look at the header at the table's open found the file: it is
  // opened at once (created, the next attempt, only if gone meanwhile).
  bool seen = std::exchange(seenOnDisk_, false);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const bool found = std::exchange(seen, false);
    if (!found && create) {
      int fd = calls.open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) {
        calls.close(fd);
        if (durable_) SyncFolderOf(name_);
      } else if (errno != EEXIST) {
        return false;
      }
    } else if (!found) {
      struct stat status;
      if (calls.stat(name_.c_str(), &status) != 0) return false;
    }
    bool readOnly = false;
    os::FileHandle handle = os::OpenFileOnDisk(name_);
    if (handle == os::kInvalidFileHandle && WriteDenied(os::LastOSError())) {
      // Read all the same: a session in it must not pass for none.
      handle = os::OpenFileOnDisk(name_, {.readOnly = true});
      readOnly = true;
    }
    if (handle == os::kInvalidFileHandle) {
      if (os::LastOSError() == ENOENT) continue;
      return false;
    }
    // Deleted between the open and the sharing lock: take the new one.
    struct stat status;
    if (calls.fstat(handle, &status) != 0 || status.st_nlink == 0) {
      os::CloseFileHandle(handle);
      continue;
    }
    handle_ = handle;
    readOnlyHandle_ = readOnly;
    return true;
  }
  return false;
}

uint8_t* TTableJournal::MappedHeader() {
  // Mapped at the second wipe of an open, not before: a table only read,
  // or written once between its open and close, never needs it (the map
  // and unmap are two calls, one write does the first wipe).
  if (header_ == nullptr && !wipedOnce_) {
    wipedOnce_ = true;
    return nullptr;
  }
  if (header_ == nullptr && handle_ != os::kInvalidFileHandle) {
    void* header = ::mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, handle_, 0);
    header_ = header == MAP_FAILED ? nullptr : static_cast<uint8_t*>(header);
  }
  return header_;
}

void TTableJournal::CloseFile() {
  if (handle_ == os::kInvalidFileHandle) return;
  if (header_ != nullptr) ::munmap(header_, kHeaderSize);
  header_ = nullptr;
  wipedOnce_ = false;
  os::CloseFileHandle(handle_);
  handle_ = os::kInvalidFileHandle;
  readOnlyHandle_ = false;
  liveByte_ = -1;
}

bool TTableJournal::ClaimLiveByte() {
  if (liveByte_ >= 0) return true;
  // Each process starts its search at a byte of its own: handles of one
  // process take the bytes after it, other processes rarely meet them.
  const int32_t start = LiveByteSearchStart();
  for (int32_t k = 0; k < kLiveBytes; ++k) {
    const int32_t byte = (start + k) % kLiveBytes;
    if (os::LockFileRegion(handle_, kLiveBase + static_cast<uint64_t>(byte), 1)) {
      liveByte_ = byte;
      // A dead writer's session may name it: the next Begin settles it.
      Distrust();
      return true;
    }
    if (os::LastOSError() != EAGAIN && os::LastOSError() != EACCES) return false;
  }
  return false;
}

void TTableJournal::DropLiveByte() {
  if (liveByte_ < 0) return;
  os::UnlockFileRegion(handle_, kLiveBase + static_cast<uint64_t>(liveByte_), 1);
  liveByte_ = -1;
}

TTableJournal::HeaderState TTableJournal::ReadHeaderOnce(Session& session) {
  uint8_t header[kHeaderSize];
  // Shorter than a header: a first write cut before the header's end, after
  // which nothing reached the table.
  if (os::ReadFileAt(handle_, 0, header, kHeaderSize) != kHeaderSize) return HeaderState::kNone;
  const int version = MagicVersion(header);
  // A wiped header keeps its nonce and the rest; no header is ever all zeros.
  if (version == 0) return AllZero(header, kHeaderSize) ? HeaderState::kUntrusted : HeaderState::kNone;
  sumVersion_ = version;
  if (Get32(header + kHeaderSize - 4) != SumOf(version, header, kHeaderSize - 4)) return HeaderState::kUntrusted;
  session.Nonce = Get32(header + 8);
  session.SuperNonce = Get32(header + 12);
  const uint16_t length = std::min<uint16_t>(Get16(header + 16), 255);
  session.SuperName.assign(reinterpret_cast<const char*>(header + 18), length);
  session.LiveByte = -1;
  if (version >= 3) {
    const uint32_t byte = Get32(header + kLiveByteAt);
    if (byte >= static_cast<uint32_t>(kLiveBytes)) return HeaderState::kUntrusted;
    session.LiveByte = static_cast<int32_t>(byte);
  }
  if (session.Nonce == 0) return HeaderState::kUntrusted;
  // Every session's first journal write holds records behind the header,
  // the first of them its own: without it the session's old bytes are lost.
  uint8_t head[kRecordHeadSize];
  if (os::ReadFileAt(handle_, kHeaderSize, head, kRecordHeadSize) != kRecordHeadSize) return HeaderState::kUntrusted;
  const uint32_t recordLength = Get32(head + 4);
  if (Get32(head + 16) != session.Nonce || head[1] >= kSlots || (head[0] != kImageRecord && head[0] != kSizeRecord) ||
      recordLength > kPendingLimit)
    return HeaderState::kUntrusted;
  std::vector<uint8_t> record(kRecordHeadSize + size_t{recordLength});
  std::memcpy(record.data(), head, kRecordHeadSize);
  if (recordLength > 0 &&
      os::ReadFileAt(handle_, kHeaderSize + kRecordHeadSize, record.data() + kRecordHeadSize, recordLength) !=
          recordLength)
    return HeaderState::kUntrusted;
  if (RecordSumOf(version, record.data(), recordLength) != Get32(head + kRecordSumAt)) return HeaderState::kUntrusted;
  return HeaderState::kSession;
}

TTableJournal::HeaderState TTableJournal::ReadHeader(Session& session) {
  HeaderState state = ReadHeaderOnce(session);
  // A live writer may be writing the header and its records this moment.
  for (int again = 0; state == HeaderState::kUntrusted && again < 3; ++again) {
    Sleep(retryWait_);
    session = Session{};
    state = ReadHeaderOnce(session);
  }
  return state;
}

void TTableJournal::Raise(uint16_t code, const std::string& file) {
  files_[0]->Engine().RaiseError(code, {.TableName = file.empty() ? name_ : file});
}

bool TTableJournal::SettleSession(uint16_t busyError, uint16_t applyError) {
  bool found = false;
  for (int32_t tries = 0;; ++tries) {
    Session session;
    const HeaderState state = ReadHeader(session);
    if (state == HeaderState::kNone) return found;
    if (state == HeaderState::kUntrusted) Raise(KORVEX_HEADERCORRUPT);
    found = true;
    // This handle's own byte speaks for no session of another writer: one
    // naming it is a dead writer's whose byte this handle took since (or
    // its own, given up).
    const bool own = session.LiveByte >= 0 && session.LiveByte == liveByte_;
    const uint64_t byte =
        session.LiveByte < 0 ? kLiveOffset : kLiveBase + static_cast<uint64_t>(session.LiveByte);
    if (own || os::LockFileRegion(handle_, byte, 1)) {
      auto release = [&] {
        if (!own) os::UnlockFileRegion(handle_, byte, 1);
      };
      try {
        // Still the session read before the byte was taken.
        Session now;
        const HeaderState stateNow = ReadHeader(now);
        if (stateNow == HeaderState::kUntrusted) Raise(KORVEX_HEADERCORRUPT);
        if (stateNow == HeaderState::kSession && now.Nonce == session.Nonce && now.LiveByte == session.LiveByte) {
          // The transaction journal lies beside this one, whatever path
          // either was opened by.
          const std::string super = now.SuperNonce != 0 ? JournalBeside(name_, now.SuperName) : std::string();
          const TTransactionJournal::State commit = now.SuperNonce == 0
                                                        ? TTransactionJournal::State::kPending
                                                        : TTransactionJournal::StateOf(super, now.SuperNonce);
          if (commit == TTransactionJournal::State::kUnreadable) Raise(KORVEX_HEADERCORRUPT, super);
          if (commit == TTransactionJournal::State::kPending) {
            // Its old bytes cannot go back without writing.
            if (readOnlyHandle_) Raise(KORVEX_OSEACCES);
            if (!Apply(now.Nonce)) {
              if (applyDenied_) Raise(KORVEX_OSEACCES, applyDeniedFile_);
              Raise(applyError);
            }
          }
          // A completed commit's tables are as after it: a user that may
          // not write leaves the wipe to the next one.
          if (!readOnlyHandle_) {
            Wipe();
            if (now.SuperNonce != 0) TTransactionJournal::DeleteIfUnreferenced(super, now.SuperNonce);
          }
          release();
          return true;
        }
      } catch (...) {
        release();
        throw;
      }
      release();
      continue;
    }
    if (tries >= retryCount_) Raise(busyError);
    Sleep(retryWait_);
  }
}

void TTableJournal::ResetSession() {
  active_ = false;
  nonce_ = 0;
  pending_.Release(kPendingKept);
  unsynced_ = false;
  end_ = 0;
  oldSize_.fill(-1);
  size_.fill(-1);
  trustedSession_ = false;
  for (Ranges& covered : covered_) covered.Clear();
  for (auto& promised : promised_) promised.Release();
  for (auto& starts : atWrite_) {
    starts.clear();
    os::ReleaseIfLarge(starts);
  }
  // A large commit's working lists are not kept for the table's life.
  runs_.clear();
  os::ReleaseIfLarge(runs_);
  pieces_.clear();
  os::ReleaseIfLarge(pieces_);
}

os::FileHandle TTableJournal::TableHandle(int slot) {
  const auto at = static_cast<size_t>(slot);
  TEngineFile* file = files_[at];
  if (file == nullptr || !file->IsOpen()) return os::kInvalidFileHandle;
  if (physicalOf_[at] != file->File()) {
    physicalOf_[at] = file->File();
    physical_[at] = dynamic_cast<TPhysicalFile*>(file->File());
  }
  return physical_[at] != nullptr ? physical_[at]->OSHandle() : os::kInvalidFileHandle;
}

void TTableJournal::JoinTransaction(const std::string& name, uint32_t nonce) {
  // Named by its file name: it lies beside this journal.
  superName_ = JournalFileName(name);
  superNonce_ = nonce;
}

void TTableJournal::Distrust() {
  trusted_ = false;
  lastSize_.fill(-1);
}

void TTableJournal::Begin(bool fromWrite, const uint8_t* dataHeader) {
  if (!OpenFile(true) || readOnlyHandle_) Raise(KORVEX_WRITEERR);
  if (!ClaimLiveByte()) Raise(KORVEX_WRITEERR);
  // The table is as this process's last session left it: a session in the
  // journal now is a dead writer's that never reached the table (it would
  // have moved the counter first), and the new session overwrites it.
  // So is a table whose open found no session to look at.
  const bool trusted =
      dataHeader != nullptr && ((trusted_ && std::memcmp(dataHeader, lastHeader_.data(), kHeaderSize) == 0) ||
                                (openTrusted_ && std::memcmp(dataHeader, openHeader_.data(), kHeaderSize) == 0));
  trusted_ = false;  // again once this session ends cleanly
  openTrusted_ = false;
  // A session of a dead writer is settled before a new one starts.
  const bool settled = !trusted && SettleSession(KORVEX_WRITEERR, KORVEX_WRITEERR);
  ResetSession();
  if (!trusted) lastSize_.fill(-1);
  trustedSession_ = trusted;
  // The files may differ from what their owner last saw of them.
  settledAtBegin_ = settled;
  active_ = true;
  roomGiven_ = false;
  nonce_ = NewNonce();
  pending_.clear();
  uint8_t* const header = pending_.Append(kHeaderSize);
  std::memset(header, 0, kHeaderSize);
  std::memcpy(header, kMagic, sizeof kMagic);
  Put32(header + 8, nonce_);
  Put32(header + 12, superNonce_);
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(superName_.size(), 255));
  Put16(header + 16, length);
  std::memcpy(header + 18, superName_.data(), length);
  Put32(header + kLiveByteAt, static_cast<uint32_t>(liveByte_));
  Put32(header + kHeaderSize - 4, FastSum(header, kHeaderSize - 4));
  if (fromWrite && beforeSession_) {
    beginning_ = true;
    try {
      beforeSession_();
    } catch (...) {
      beginning_ = false;
      throw;
    }
    beginning_ = false;
  }
}

void TTableJournal::AppendRecord(uint8_t kind, int slot, int64_t offset, const uint8_t* data, uint32_t length) {
  const size_t total = kRecordHeadSize + size_t{length};
  if (!pending_.empty() && pending_.size() + total > kPendingLimit) FlushPending(false, total);
  uint8_t* const record = pending_.Append(total);
  if (length > 0) std::memcpy(record + kRecordHeadSize, data, length);
  SealRecord(record, kind, slot, offset, length);
}

void TTableJournal::SealRecord(uint8_t* record, uint8_t kind, int slot, int64_t offset, uint32_t length) {
  record[0] = kind;
  record[1] = static_cast<uint8_t>(slot);
  Put16(record + 2, 0);
  Put32(record + 4, length);
  Put64(record + 8, static_cast<uint64_t>(offset));
  Put32(record + 16, nonce_);
  Put32(record + kRecordSumAt, 0);
  // Head and bytes in one pass, the sum's place still zero.
  Put32(record + kRecordSumAt, FastSum(record, kRecordHeadSize + size_t{length}));
}

void TTableJournal::AppendOldBytes(int slot, os::FileHandle table, std::span<const Region> pieces) {
  const int64_t head = kRecordHeadSize;
  if (pieces.size() == 1) {
    // One piece: parts read behind their heads, each filling the room left
    // (a new room once less than a fair part is left).
    for (int64_t from = pieces[0].Start, to = pieces[0].End; from < to;) {
      int64_t part = std::min<int64_t>(to - from, static_cast<int64_t>(kPendingLimit) - head);
      const int64_t left = static_cast<int64_t>(kPendingLimit) - static_cast<int64_t>(pending_.size()) - head;
      if (!pending_.empty() && part > left) {
        if (left >= std::min(part, kPartLeast)) {
          part = left;
        } else {
          FlushPending(false, static_cast<size_t>(head + kPartLeast));
          part = std::min<int64_t>(part, static_cast<int64_t>(kPendingLimit - pending_.size()) - head);
        }
      }
      uint8_t* const record = pending_.Append(static_cast<size_t>(head + part));
      if (os::ReadFileAt(table, from, record + head, part) != part) {
        pending_.Drop(static_cast<size_t>(head + part));
        Raise(KORVEX_READERR, fileNames_[static_cast<size_t>(slot)]);
      }
      SealRecord(record, kImageRecord, slot, from, static_cast<uint32_t>(part));
      from += part;
    }
    return;
  }
  // Pieces close together: one read at the end of their room, each piece
  // then moved forward behind its head (the room has a head's place for
  // each, so a piece never moves over bytes not yet moved).
  const int64_t span = pieces.back().End - pieces.front().Start;
  const auto need = static_cast<size_t>(span + head * static_cast<int64_t>(pieces.size()));
  if (!pending_.empty() && pending_.size() + need > kPendingLimit) FlushPending(false, need);
  uint8_t* const room = pending_.Append(need);
  uint8_t* const read = room + (need - static_cast<size_t>(span));
  if (os::ReadFileAt(table, pieces.front().Start, read, span) != span) {
    pending_.Drop(need);
    Raise(KORVEX_READERR, fileNames_[static_cast<size_t>(slot)]);
  }
  uint8_t* at = room;
  for (const Region& piece : pieces) {
    const auto length = static_cast<size_t>(piece.End - piece.Start);
    std::memmove(at + head, read + (piece.Start - pieces.front().Start), length);
    SealRecord(at, kImageRecord, slot, piece.Start, static_cast<uint32_t>(length));
    at += head + static_cast<int64_t>(length);
  }
  pending_.Drop(static_cast<size_t>(room + need - at));
}

void TTableJournal::PendingBytes::Release(size_t kept) {
  size_ = 0;
  if (capacity_ <= kept) return;
  bytes_.reset();
  capacity_ = 0;
}

void TTableJournal::PendingBytes::Grow(size_t least) {
  // Room for a small session's records; a larger one takes at once what a
  // session holds at most (records over the limit start a new room), given
  // back at its end: no copies while a commit's records fill it.
  const size_t capacity = least <= kPendingKept ? kPendingKept : std::max(least, kPendingLimit);
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

void TTableJournal::AddRegion(int slot, int64_t start, int64_t end) {
  runs_.assign(1, {start, end});
  AddRegions(slot, runs_);
}

int64_t TTableJournal::FirstOldSize(int slot) {
  const auto at = static_cast<size_t>(slot);
  int64_t& size = oldSize_[at];
  if (trustedSession_ && lastSize_[at] >= 0 && lastOpenCount_[at] == files_[at]->OpenCount()) {
    size = lastSize_[at];
  } else {
    struct stat status;
    if (os::ActiveDiskCalls().fstat(TableHandle(slot), &status) != 0) Raise(KORVEX_READERR, fileNames_[at]);
    size = status.st_size;
  }
  size_[at] = size;
  AppendRecord(kSizeRecord, slot, size, nullptr, 0);
  return size;
}

size_t TTableJournal::Ranges::Find(int64_t at) {
  const size_t count = ranges_.size();
  auto fits = [&](size_t place) {
    return (place == count || ranges_[place].End >= at) && (place == 0 || ranges_[place - 1].End < at);
  };
  const size_t hint = std::min(hint_, count);
  if (fits(hint)) return hint;
  if (hint < count && fits(hint + 1)) return hint_ = hint + 1;
  auto endsBefore = [](const Range& range, int64_t x) { return range.End < x; };
  size_t low = 0;
  size_t high = hint;
  if (hint < count && ranges_[hint].End < at) {
    // Further on (the look-ups of a commit's records go up through the
    // ranges of its pages and kept records): steps that double from the
    // hint, then a search between the last two.
    low = hint + 1;
    high = low;
    for (size_t step = 1; high < count && ranges_[high].End < at; step *= 2) {
      low = high + 1;
      high += step;
    }
    high = std::min(high, count);
  }
  hint_ = static_cast<size_t>(
      std::lower_bound(ranges_.begin() + static_cast<ptrdiff_t>(low), ranges_.begin() + static_cast<ptrdiff_t>(high), at,
                       endsBefore) -
      ranges_.begin());
  return hint_;
}

void TTableJournal::Ranges::Gaps(int64_t start, int64_t end, std::vector<Region>& pieces) {
  if (start >= end) return;
  // Past every range (a flush's regions come in the file's order).
  if (ranges_.empty() || ranges_.back().End <= start) {
    pieces.push_back({start, end});
    return;
  }
  for (size_t place = Find(start + 1); start < end; ++place) {
    if (place == ranges_.size()) {
      pieces.push_back({start, end});
      return;
    }
    const Range range = ranges_[place];
    if (range.Start > start) pieces.push_back({start, std::min(end, range.Start)});
    start = range.End;
  }
}

bool TTableJournal::Ranges::Covers(int64_t start, int64_t end) {
  const size_t place = Find(start + 1);
  return place < ranges_.size() && ranges_[place].Start <= start && ranges_[place].End >= end;
}

void TTableJournal::Ranges::Cover(int64_t start, int64_t end) {
  if (ranges_.empty() || ranges_.back().End < start) {
    ranges_.push_back({start, end});
    return;
  }
  if (ranges_.back().End == start) {
    ranges_.back().End = end;
    return;
  }
  const size_t place = Find(start);
  size_t past = place;
  while (past < ranges_.size() && ranges_[past].Start <= end) {
    // Covered already (a write of a journaled record).
    if (past == place && ranges_[past].Start <= start && ranges_[past].End >= end) return;
    start = std::min(start, ranges_[past].Start);
    end = std::max(end, ranges_[past].End);
    ++past;
  }
  if (past == place) {
    ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(place), {start, end});
  } else {
    ranges_[place] = {start, end};
    ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(place + 1), ranges_.begin() + static_cast<ptrdiff_t>(past));
  }
}

void TTableJournal::Ranges::CoverAll(std::span<const Region> runs, int64_t limit) {
  if (runs.empty()) return;
  // The ranges that end before the first run stay where they are: only the
  // rest merge (a commit's batches of runs each lie past the batch before).
  const size_t kept = Find(runs.front().Start);
  std::vector<Range>& merged = merged_;
  merged.clear();
  merged.reserve(ranges_.size() - kept + runs.size());
  auto add = [&](int64_t start, int64_t end) {
    if (start >= end) return;
    if (!merged.empty() && merged.back().End >= start) {
      merged.back().End = std::max(merged.back().End, end);
      return;
    }
    merged.push_back({start, end});
  };
  size_t held = kept;
  for (const Region& run : runs) {
    for (; held < ranges_.size() && ranges_[held].Start <= run.Start; ++held) add(ranges_[held].Start, ranges_[held].End);
    add(run.Start, std::min(run.End, limit));
  }
  for (; held < ranges_.size(); ++held) add(ranges_[held].Start, ranges_[held].End);
  if (kept == 0) {
    ranges_.swap(merged);
  } else {
    ranges_.resize(kept);
    ranges_.insert(ranges_.end(), merged.begin(), merged.end());
  }
  hint_ = 0;
}

void TTableJournal::Uncovered(int slot, int64_t start, int64_t end, std::vector<Region>& pieces) {
  covered_[static_cast<size_t>(slot)].Gaps(start, std::min(end, OldSize(slot)), pieces);
}

void TTableJournal::Cover(int slot, int64_t first, int64_t last) {
  last = std::min(last, oldSize_[static_cast<size_t>(slot)]);
  if (first < last) covered_[static_cast<size_t>(slot)].Cover(first, last);
}

void TTableJournal::AddRegions(int slot, std::span<const Region> runs) {
  const os::FileHandle table = TableHandle(slot);
  if (table == os::kInvalidFileHandle) return;
  // The parts of the old file no earlier call journaled, gathered a batch
  // at a time (a commit's scattered records are thousands of small pieces:
  // a list of them all is fresh memory to touch).
  std::vector<Region>& pieces = pieces_;
  auto journalPieces = [&] {
    // Pieces close to each other come in with one read.
    for (size_t i = 0; i < pieces.size();) {
      size_t j = i + 1;
      while (j < pieces.size() && pieces[j].Start - pieces[j - 1].End <= kReadGap &&
             pieces[j].End - pieces[i].Start + kRecordHeadSize * static_cast<int64_t>(j + 1 - i) <= kGatherMost)
        ++j;
      AppendOldBytes(slot, table, std::span<const Region>(pieces.data() + i, j - i));
      i = j;
    }
    pieces.clear();
  };
  pieces.clear();
  for (const Region& run : runs) {
    Uncovered(slot, run.Start, run.End, pieces);
    if (pieces.size() >= kPieceBatch) journalPieces();
  }
  journalPieces();
  Ranges& covered = covered_[static_cast<size_t>(slot)];
  auto byStart = [](const Region& a, const Region& b) { return a.Start < b.Start; };
  // Runs past every covered range are appended one by one; others merge.
  if (runs.size() < 8 || covered.Past(runs.front().Start) || !std::is_sorted(runs.begin(), runs.end(), byStart)) {
    for (const Region& run : runs) Cover(slot, run.Start, run.End);
  } else {
    covered.CoverAll(runs, oldSize_[static_cast<size_t>(slot)]);
  }
}

void TTableJournal::AddImage(int slot, const Region& region) {
  Ranges& covered = covered_[static_cast<size_t>(slot)];
  if (covered.Past(region.Start)) {
    // Nothing of it journaled yet: a flush's regions come in the file's
    // order (a commit's thousands of records take this way).
    const int64_t end = std::min(region.End, OldSize(slot));
    if (region.Start < end) {
      AppendRecord(kImageRecord, slot, region.Start, region.Image, static_cast<uint32_t>(end - region.Start));
      covered.Cover(region.Start, end);
    }
    return;
  }
  std::vector<Region>& pieces = pieces_;
  pieces.clear();
  Uncovered(slot, region.Start, region.End, pieces);
  for (const Region& piece : pieces)
    AppendRecord(kImageRecord, slot, piece.Start, region.Image + (piece.Start - region.Start),
                 static_cast<uint32_t>(piece.End - piece.Start));
  Cover(slot, region.Start, region.End);
}

void TTableJournal::AddChangedBlocks(int slot, const Region& region) {
  std::vector<Region>& pieces = pieces_;
  pieces.clear();
  Uncovered(slot, region.Start, region.End, pieces);
  if (pieces.empty()) return;  // journaled earlier in the session, or new
  // Runs of blocks that differ, each journaled where not yet: a block of
  // the page left out is, at the write of the new image, written with the
  // bytes it holds. Equal spans are passed over with one comparison; in a
  // span that differs, the blocks from its first differing one to its last
  // count as changed (a key inserted into a page moves every entry after
  // it, so blocks between two that differ seldom match).
  const int64_t size = region.End - region.Start;
  constexpr int64_t kSpan = 8 * kBlockSize;
  const BlockWalk& walk = Walk();
  // The part of a block at the end, if any (compared alone).
  const int64_t partial = size % kBlockSize != 0 ? size / kBlockSize : -1;
  size_t piece = 0;
  auto journalRun = [&](int64_t block, int64_t to) {
    const int64_t first = region.Start + block * kBlockSize;
    const int64_t last = region.Start + std::min(to * kBlockSize, size);
    while (piece < pieces.size() && pieces[piece].End <= first) ++piece;
    for (size_t k = piece; k < pieces.size() && pieces[k].Start < last; ++k) {
      const int64_t from = std::max(first, pieces[k].Start);
      const int64_t until = std::min(last, pieces[k].End);
      AppendRecord(kImageRecord, slot, from, region.Image + (from - region.Start),
                   static_cast<uint32_t>(until - from));
    }
    Cover(slot, first, last);
  };
  int64_t runFirst = -1;
  int64_t runLast = -1;  // the run's last block that differs
  for (int64_t span = 0; span < size; span += kSpan) {
    const int64_t spanEnd = std::min(span + kSpan, size);
    if (std::memcmp(region.Image + span, region.NewImage + span, static_cast<size_t>(spanEnd - span)) == 0) continue;
    int64_t first = span / kBlockSize;
    int64_t last = (spanEnd - 1) / kBlockSize;
    first = walk.FirstDiffering(region.Image, region.NewImage, first, last);
    bool lastDiffers = false;
    if (last == partial && last > first) {
      const int64_t at = last * kBlockSize;
      lastDiffers = std::memcmp(region.Image + at, region.NewImage + at, static_cast<size_t>(size - at)) != 0;
      if (!lastDiffers) --last;
    }
    if (!lastDiffers) last = walk.LastDiffering(region.Image, region.NewImage, first, last);
    // A single equal block between two that differ is journaled with them.
    if (runLast >= 0 && first <= runLast + 2) {
      runLast = last;
      continue;
    }
    if (runLast >= 0) journalRun(runFirst, runLast + 1);
    runFirst = first;
    runLast = last;
  }
  if (runLast >= 0) journalRun(runFirst, runLast + 1);
  promised_[static_cast<size_t>(slot)].Set(region.Start, region.End, region.NewImage);
}

size_t TTableJournal::Promises::Find(int64_t start) const {
  if (list_.empty() || list_.back().Start < start) return list_.size();
  return static_cast<size_t>(
      std::lower_bound(list_.begin(), list_.end(), start, [](const Promise& p, int64_t x) { return p.Start < x; }) -
      list_.begin());
}

void TTableJournal::Promises::Set(int64_t start, int64_t end, const uint8_t* bytes) {
  const size_t at = Find(start);
  if (at < list_.size() && list_[at].Start == start) {
    if (list_[at].Bytes == nullptr) ++live_;
    list_[at] = {start, end, bytes};
    return;
  }
  list_.insert(list_.begin() + static_cast<ptrdiff_t>(at), {start, end, bytes});
  ++live_;
}

size_t TTableJournal::Promises::FirstEndingAfter(int64_t at) const {
  // Promises never overlap: only the one before the first starting after
  // `at` can reach past it.
  size_t place = Find(at + 1);
  if (place > 0 && list_[place - 1].End > at) --place;
  return place;
}

void TTableJournal::FlushPending(bool sync, size_t room) {
  if (pending_.empty()) {
    if (!sync || !unsynced_) return;
    if (durable_ && !os::FlushFileHandle(handle_)) Raise(KORVEX_WRITEERR);
    unsynced_ = false;
    return;
  }
  const auto size = static_cast<int64_t>(pending_.size());
  // A write for room ends at a page boundary of the journal: one that ends
  // inside a new page has the system zero the rest of it, and the next
  // write takes that page again. The bytes past the boundary go with the
  // next write (always before a table write: those flush with `sync`).
  int64_t kept = 0;
  if (!sync) {
    const int64_t past = (end_ + size) % kJournalPageBytes;
    if (past < size && static_cast<size_t>(past) + room <= kPendingLimit) kept = past;
  }
  const int64_t written = size - kept;
  if (os::WriteFileAt(handle_, end_, pending_.data(), written) != written)
    Raise(KORVEX_WRITEERR);
  // Synchronised once before the table writes that rely on it.
  unsynced_ = !sync;
  if (sync && durable_ && !os::FlushFileHandle(handle_)) Raise(KORVEX_WRITEERR);
  end_ += written;
  pending_.KeepLast(static_cast<size_t>(kept));
}

void TTableJournal::Prepare(int slot, std::vector<Region>& regions, const uint8_t* headerImage, int64_t headerSize) {
  if (!enabled_ || regions.empty()) return;
  if (!active_) Begin(false, slot == 0 ? headerImage : nullptr);
  if (TableHandle(slot) == os::kInvalidFileHandle) return;
  // The owner's images are the file's unless a dead writer's session was
  // put back meanwhile.
  const bool imagesHold = !settledAtBegin_;
  if (headerImage != nullptr && imagesHold) AddImage(slot, {0, headerSize, headerImage});
  auto byStart = [](const Region& a, const Region& b) { return a.Start < b.Start; };
  if (!std::is_sorted(regions.begin(), regions.end(), byStart)) std::sort(regions.begin(), regions.end(), byStart);
  // The regions to read from the file, merged at the front of `regions`
  // (a commit's records: no second list of them).
  size_t runs = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region region = regions[i];
    // Left to its write (BeforeUnitWrite), which journals its changed blocks.
    if (region.AtWrite && imagesHold && !durable_) {
      atWrite_[static_cast<size_t>(slot)].push_back(region.Start);
      continue;
    }
    if (region.Image != nullptr && imagesHold) {
      // Durable: whole images, so a page write a power loss tore part way
      // (sectors of unchanged blocks too) still comes back whole.
      if (region.NewImage != nullptr && !durable_) AddChangedBlocks(slot, region);
      else AddImage(slot, region);
      continue;
    }
    if (runs > 0 && region.Start <= regions[runs - 1].End) {
      regions[runs - 1].End = std::max(regions[runs - 1].End, region.End);
      continue;
    }
    regions[runs++] = {region.Start, region.End};
  }
  AddRegions(slot, std::span<const Region>(regions.data(), runs));
  // Written with the next table write's (BeforeWrite): one journal write for
  // every file of the flush.
}

void TTableJournal::BeforeUnitWrite(int slot, int64_t start, int64_t size, const uint8_t* oldImage,
                                    const uint8_t* newImage) {
  // Only a unit this flush prepared so: any other (an eviction's, or one
  // after a dead writer's session was put back) is read by BeforeWrite.
  if (!enabled_ || !active_ || durable_ || settledAtBegin_) return;
  std::vector<int64_t>& starts = atWrite_[static_cast<size_t>(slot)];
  const auto it = std::lower_bound(starts.begin(), starts.end(), start);
  if (it == starts.end() || *it != start || TableHandle(slot) == os::kInvalidFileHandle) return;
  AddChangedBlocks(slot, {start, start + size, oldImage, newImage});
}

void TTableJournal::BeforeWrite(int slot, TEngineFile& file, int64_t position, const void* data, int32_t count) {
  if (!enabled_) return;
  if (!active_) {
    Begin(true, nullptr);
    // The owner's first write moved the shared position.
    file.Seek(kSeekFromStart, position);
  }
  const int64_t end = count == 0 ? INT64_MAX : position + count;
  Promises& promised = promised_[static_cast<size_t>(slot)];
  if (promised.empty()) {
    // A record of a commit whose old bytes Prepare journaled: nothing to read.
    const int64_t oldSize = oldSize_[static_cast<size_t>(slot)];
    if (oldSize < 0 || (position < oldSize && !covered_[static_cast<size_t>(slot)].Covers(position, std::min(end, oldSize))))
      AddRegion(slot, position, end);
  } else {
    // A promised region the write carries exactly as compared keeps its
    // unchanged blocks unjournaled; any other write over one journals them
    // (and the promise goes: what was compared is on disk, or never will be).
    std::vector<Region>& runs = runs_;
    runs.clear();
    int64_t from = position;
    for (size_t at = promised.FirstEndingAfter(position); !promised.empty() && at < promised.size(); ++at) {
      const auto [start, stop, promisedBytes] = promised[at];
      if (start >= end) break;
      if (promisedBytes == nullptr) continue;
      const uint8_t* bytes = static_cast<const uint8_t*>(data) + (start - position);
      const bool carried =
          data != nullptr && start >= position && stop <= end &&
          (bytes == promisedBytes || std::memcmp(bytes, promisedBytes, static_cast<size_t>(stop - start)) == 0);
      promised.TakeOff(at);
      if (!carried) continue;
      if (start > from) runs.push_back({from, start});
      from = stop;
    }
    if (from < end) runs.push_back({from, end});
    if (!runs.empty()) AddRegions(slot, runs);
  }
  FlushPending();
  // What Prepare gathered is out: its room goes before the table writes
  // take theirs (the blocks journaled at write need little).
  if (!roomGiven_) {
    roomGiven_ = true;
    pending_.Release(kPendingKept);
  }
  int64_t& size = size_[static_cast<size_t>(slot)];
  if (size >= 0) size = count == 0 ? position : std::max(size, end);
}

void TTableJournal::Wipe() {
  static const uint8_t zeros[sizeof kMagic] = {};
  // The header was written (or read) before: its page lies inside the file.
  // A store reaches the file's cache as a write would, and the cache
  // outlives the process; the disk needs the write and its flush.
  if (!durable_ && MappedHeader() != nullptr) {
    os::ActiveDiskCalls().storeMapped(header_, zeros, sizeof zeros);
  } else if (os::WriteFileAt(handle_, 0, zeros, sizeof zeros) != static_cast<int64_t>(sizeof zeros)) {
    Raise(KORVEX_WRITEERR);
  }
  if (end_ > kKeepSize) {
    // Never below the header: other users' mappings of it stay inside.
    os::SeekFileHandle(handle_, 0, kHeaderSize);
    os::TruncateFileHandle(handle_);
  }
  if (durable_) os::FlushFileHandle(handle_);
}

void TTableJournal::Finish(const uint8_t* dataHeader) {
  if (!active_) return;
  // No table write came: the session needs nothing on disk (a header with
  // no record behind it would read as a damaged journal).
  if (end_ == 0) {
    ResetSession();
    return;
  }
  FlushPending();
  if (superNonce_ != 0) return;  // held until the transaction journal is gone
  Wipe();
  if (dataHeader != nullptr) {
    std::memcpy(lastHeader_.data(), dataHeader, kHeaderSize);
    for (size_t slot = 0; slot < kSlots; ++slot) {
      if (size_[slot] < 0) continue;  // as before, or unknown when the session was not trusted
      lastSize_[slot] = size_[slot];
      lastOpenCount_[slot] = files_[slot]->OpenCount();
    }
    trusted_ = true;
  }
  ResetSession();
}

void TTableJournal::Release() {
  superName_.clear();
  superNonce_ = 0;
  if (!active_) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Wipe();
      ResetSession();
      return;
    } catch (...) {
    }
  }
  // Left for the next user (its transaction journal is gone: it is wiped).
  ResetSession();
  DropLiveByte();
}

bool TTableJournal::RollBack() {
  superName_.clear();
  superNonce_ = 0;
  Distrust();
  openTrusted_ = false;
  if (!active_) return true;
  bool restored = false;
  try {
    FlushPending();
    sumVersion_ = kJournalVersion;
    restored = Apply(nonce_);
    if (restored) Wipe();
  } catch (...) {
    restored = false;
  }
  ResetSession();
  // Not restored: the session stays for the next user, whom this handle's
  // byte must not keep waiting.
  if (!restored) DropLiveByte();
  return restored;
}

bool TTableJournal::Apply(uint32_t nonce) {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  struct stat journalStatus;
  if (calls.fstat(handle_, &journalStatus) != 0) return false;
  const int64_t journalSize = journalStatus.st_size;
  // The table files by name, for writing whatever mode the table has them in.
  std::array<int, kSlots> fds{-1, -1, -1};
  applyDenied_ = false;
  auto table = [&](int slot) {
    int& fd = fds[static_cast<size_t>(slot)];
    const std::string& name = fileNames_[static_cast<size_t>(slot)];
    if (fd < 0 && !name.empty()) {
      fd = calls.open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
      if (fd < 0 && WriteDenied(errno)) {
        applyDenied_ = true;
        applyDeniedFile_ = name;
      }
    }
    return fd;
  };
  bool ok = true;
  std::array<int64_t, kSlots> sizes{-1, -1, -1};
  // The data header goes back last: until then its change counter tells
  // other users the table is not as they knew it.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> dataHeader;
  std::vector<uint8_t> record;
  uint8_t head[kRecordHeadSize];
  for (int64_t at = kHeaderSize; ok && at + kRecordHeadSize <= journalSize;) {
    if (os::ReadFileAt(handle_, at, head, kRecordHeadSize) != kRecordHeadSize) break;
    const uint32_t length = Get32(head + 4);
    if (Get32(head + 16) != nonce || head[1] >= kSlots || (head[0] != kImageRecord && head[0] != kSizeRecord) ||
        at + kRecordHeadSize + length > journalSize)
      break;
    // The head and the bytes together, as they are summed.
    record.resize(kRecordHeadSize + size_t{length});
    std::memcpy(record.data(), head, kRecordHeadSize);
    uint8_t* const bytes = record.data() + kRecordHeadSize;
    if (length > 0 && os::ReadFileAt(handle_, at + kRecordHeadSize, bytes, length) != length) break;
    if (RecordSumOf(sumVersion_, record.data(), length) != Get32(head + kRecordSumAt)) break;
    at += kRecordHeadSize + length;
    const int slot = head[1];
    const auto offset = static_cast<int64_t>(Get64(head + 8));
    if (head[0] == kSizeRecord) {
      sizes[static_cast<size_t>(slot)] = offset;
      continue;
    }
    if (slot == 0 && offset < kHeaderSize) {
      dataHeader.emplace_back(offset, std::vector<uint8_t>(bytes, bytes + length));
      continue;
    }
    const int fd = table(slot);
    ok = fd >= 0 && calls.pwrite(fd, bytes, length, offset) == static_cast<ssize_t>(length);
  }
  for (int slot = 0; ok && slot < kSlots; ++slot) {
    if (sizes[static_cast<size_t>(slot)] < 0) continue;
    const int fd = table(slot);
    ok = fd >= 0 && calls.ftruncate(fd, sizes[static_cast<size_t>(slot)]) == 0;
  }
  if (ok && durable_)
    for (int fd : fds)
      if (fd >= 0) calls.fsync(fd);
  // The change counter moves on instead of going back: other users may
  // have seen the dead writer's counter, and the next writer would count to
  // it again over different contents.
  if (ok) {
    uint8_t current[4] = {};
    const int fd = table(0);
    ok = fd >= 0 && calls.pread(fd, current, sizeof current, 0) == static_cast<ssize_t>(sizeof current);
    for (auto& [offset, bytes] : dataHeader) {
      if (!ok || offset != 0 || bytes.size() < 4) continue;
      const uint32_t counter = std::max(Get32(current), Get32(bytes.data()));
      Put32(bytes.data(), (counter + 1) & 0x7fffffffu);
    }
  }
  for (const auto& [offset, bytes] : dataHeader) {
    if (!ok) break;
    const int fd = table(0);
    ok = fd >= 0 && calls.pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  }
  if (ok && durable_ && fds[0] >= 0) calls.fsync(fds[0]);
  for (int fd : fds)
    if (fd >= 0) calls.close(fd);
  return ok;
}

bool TTableJournal::HasSession() {
  lookedClean_ = false;
  if (!enabled_ || active_) return false;
  // Not open yet: a look at the header first. A table only read then never
  // opens its journal; one that writes opens it with its first session.
  if (handle_ == os::kInvalidFileHandle && !MayHoldSession()) return false;
  if (!OpenFile(false)) return false;
  Session session;
  // One that cannot be trusted is the settle's to report.
  return ReadHeader(session) != HeaderState::kNone;
}

bool TTableJournal::MayHoldSession() {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  const int fd = calls.open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    lookedClean_ = errno == ENOENT;
    return false;
  }
  seenOnDisk_ = true;
  uint8_t header[kHeaderSize];
  const ssize_t count = calls.pread(fd, header, sizeof header, 0);
  calls.close(fd);
  // A wiped header has no magic; every session names a nonce. A file
  // shorter than a header holds none. A header all zeros is damage.
  const bool session = count == static_cast<ssize_t>(sizeof header) &&
                       (MagicVersion(header) != 0 || AllZero(header, sizeof header));
  lookedClean_ = count >= 0 && !session;
  return session;
}

bool TTableJournal::RecoverIfHot() {
  if (!enabled_ || active_) return false;
  if (!OpenFile(false)) return false;
  Distrust();
  openTrusted_ = false;
  // Settled meanwhile by its writer or another user: the files changed all
  // the same.
  return SettleSession(KORVEX_READERR, KORVEX_HEADERCORRUPT);
}

bool TTableJournal::LeftCleanAs(const uint8_t* dataHeader) {
  openTrusted_ = false;
  if (!enabled_ || active_ || dataHeader == nullptr || !LastCleanEnds().Holds(name_, dataHeader)) return false;
  lookedClean_ = true;
  OpenedClean(dataHeader);
  // The file was there at that session's end: the first session opens it
  // at once (and makes it again only when it went since).
  if (handle_ == os::kInvalidFileHandle) seenOnDisk_ = true;
  return true;
}

void TTableJournal::OpenedClean(const uint8_t* dataHeader) {
  // Only a look that read the journal (or found none) proves it clean.
  if (!std::exchange(lookedClean_, false) || !enabled_ || active_ || dataHeader == nullptr) return;
  std::memcpy(openHeader_.data(), dataHeader, kHeaderSize);
  openTrusted_ = true;
}

// ---- TTransactionJournal ------------------------------------------------------------

namespace {

bool ReadSuper(const std::string& name, uint32_t& nonce, std::vector<std::string>* journals) {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  int fd = calls.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes(64 * 1024);
  const ssize_t count = calls.pread(fd, bytes.data(), bytes.size(), 0);
  calls.close(fd);
  if (count < 16 || std::memcmp(bytes.data(), kSuperMagic, sizeof kSuperMagic) != 0) return false;
  nonce = Get32(bytes.data() + 8);
  if (journals != nullptr) {
    const uint32_t total = Get32(bytes.data() + 12);
    size_t at = 16;
    for (uint32_t i = 0; i < total && at + 2 <= static_cast<size_t>(count); ++i) {
      const uint16_t length = Get16(bytes.data() + at);
      at += 2;
      if (at + length > static_cast<size_t>(count)) break;
      journals->emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
      at += length;
    }
  }
  return true;
}

// Whether a table journal of the folder holds a header that may name a
// transaction journal (a session, or a header that cannot be read).
bool FolderHoldsSessions(const std::string& base) {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  std::vector<std::string> names;
  os::ListFiles(names, base + "*.jnl", true);
  for (const std::string& name : names) {
    const std::string path = base + name;
    const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) continue;
    uint8_t header[TTableJournal::kHeaderSize];
    const ssize_t count = calls.pread(fd, header, sizeof header, 0);
    calls.close(fd);
    if (count == static_cast<ssize_t>(sizeof header) && (MagicVersion(header) != 0 || AllZero(header, sizeof header)))
      return true;
  }
  return false;
}

}  // namespace

TTransactionJournal::TTransactionJournal(const std::string& folder, const std::vector<std::string>& tableJournals,
                                         bool durable)
    : folder_(folder), durable_(durable) {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  std::string base = folder;
  std::replace(base.begin(), base.end(), '\\', '/');
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<uint8_t> bytes;
  auto describe = [&] {
    bytes.assign(sizeof kSuperMagic + 8, 0);
    std::memcpy(bytes.data(), kSuperMagic, sizeof kSuperMagic);
    Put32(bytes.data() + 8, nonce_);
    Put32(bytes.data() + 12, static_cast<uint32_t>(tableJournals.size()));
    // File names: the folder may be opened by another path after a crash.
    for (const std::string& path : tableJournals) {
      const std::string journal = JournalFileName(path);
      uint8_t length[2];
      Put16(length, static_cast<uint16_t>(journal.size()));
      bytes.insert(bytes.end(), length, length + 2);
      bytes.insert(bytes.end(), journal.begin(), journal.end());
    }
  };
  // Made whole and locked under a name of its own, then renamed: a
  // transaction journal is never seen empty or unlocked while its committer
  // lives (a folder sweep would take it for a dead committer's).
  for (int attempt = 0; attempt < 16 && !exists_; ++attempt) {
    nonce_ = NewNonce();
    name_ = base + "korvex-" + std::to_string(::getpid()) + "-" + std::to_string(nonce_) + ".tjn";
    const std::string making = name_ + kMakingSuffix;
    const int fd = calls.open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) continue;
    describe();
    const bool made = os::LockFileRegion(fd, kLiveOffset, 1) &&
                      calls.pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                      (!durable_ || calls.fsync(fd) == 0);
    if (made && calls.renameNoReplace(making.c_str(), name_.c_str()) == 0) {
      fd_ = fd;
      exists_ = true;
      break;
    }
    calls.unlink(making.c_str());
    calls.close(fd);
  }
  if (!exists_) throw std::runtime_error("transaction journal");
  if (durable_) SyncFolderOf(name_);
}

TTransactionJournal::~TTransactionJournal() {
  // Left when the commit failed: the table journals it holds are rolled back.
  if (exists_) Complete();
}

bool TTransactionJournal::Complete() {
  if (!exists_) return true;
  if (os::ActiveDiskCalls().unlink(name_.c_str()) != 0 && errno != ENOENT) return false;
  exists_ = false;
  if (durable_) SyncFolderOf(name_);
  if (fd_ >= 0) {
    os::UnlockFileRegion(fd_, kLiveOffset, 1);
    os::ActiveDiskCalls().close(fd_);
    fd_ = -1;
  }
  return true;
}

void TTransactionJournal::Abandon() {
  exists_ = false;
  if (fd_ < 0) return;
  os::UnlockFileRegion(fd_, kLiveOffset, 1);
  os::ActiveDiskCalls().close(fd_);
  fd_ = -1;
}

void TTransactionJournal::SweepFolder(const std::string& folder) {
  std::string base = folder;
  std::replace(base.begin(), base.end(), '\\', '/');
  if (!base.empty() && base.back() != '/') base += '/';
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  // One listing for both kinds ("x.tjn" and "x.tjn.new"); the mask's match
  // ignores case, and so does the split.
  auto endsWith = [](const std::string& name, std::string_view tail) {
    if (name.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) return false;
    return true;
  };
  std::vector<std::string> names;
  os::ListFiles(names, base + "*.tjn*", true);
  // Finished journals first, then those being made.
  for (const bool making : {false, true}) {
    const std::string tail = making ? std::string(".tjn") + kMakingSuffix : std::string(".tjn");
    for (const std::string& name : names) {
      if (!endsWith(name, tail)) continue;
      const std::string path = base + name;
      // A file nobody holds the lock of: its committer is gone (or, for one
      // being made, has not locked it yet: only an old one is left over).
      int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
      if (fd < 0) continue;
      if (os::LockFileRegion(fd, kLiveOffset, 1)) {
        if (!making) {
          uint32_t nonce = 0;
          if (ReadSuper(path, nonce, nullptr)) DeleteIfUnreferenced(path, nonce);
          // Unreadable: a table journal's session may still need it to be
          // told from a completed commit.
          else if (!FolderHoldsSessions(base)) calls.unlink(path.c_str());
        } else {
          struct stat status {};
          if (calls.fstat(fd, &status) == 0 && status.st_mtime + kLeftOverAge < ::time(nullptr))
            calls.unlink(path.c_str());
        }
        os::UnlockFileRegion(fd, kLiveOffset, 1);
      }
      calls.close(fd);
    }
  }
}

TTransactionJournal::State TTransactionJournal::StateOf(const std::string& name, uint32_t nonce) {
  struct stat status;
  if (name.empty() || (os::ActiveDiskCalls().stat(name.c_str(), &status) != 0 && errno == ENOENT))
    return State::kComplete;
  uint32_t found = 0;
  if (!ReadSuper(name, found, nullptr) || found != nonce) return State::kUnreadable;
  return State::kPending;
}

void TTransactionJournal::DeleteIfUnreferenced(const std::string& name, uint32_t nonce) {
  uint32_t found = 0;
  std::vector<std::string> journals;
  if (!ReadSuper(name, found, &journals) || found != nonce) return;
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  for (const std::string& listed : journals) {
    const std::string journal = JournalBeside(name, listed);
    int fd = calls.open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) continue;
    uint8_t header[TTableJournal::kHeaderSize];
    const bool read = calls.pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    calls.close(fd);
    const int version = read ? MagicVersion(header) : 0;
    if (version != 0 &&
        Get32(header + TTableJournal::kHeaderSize - 4) ==
            SumOf(version, header, TTableJournal::kHeaderSize - 4) &&
        Get32(header + 12) == nonce)
      return;  // still to be rolled back by its table's next user
  }
  calls.unlink(name.c_str());
}

}  // namespace korvex
