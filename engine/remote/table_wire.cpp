/*
 * Moves the state of an open table between server and client: the headers of its data, index and
 * BLOB files, its record counters, and a stamp for its structure. Each writer has a reader that
 * takes the same items in the same order, so the two must change together. Counters go in through
 * SetReportedCounters and can be refreshed without sending the headers again. The stamp hashes
 * headers, definitions and read-only flags with the values that move with the data cleared, and is
 * kept per thread under a key of serials.
 */
#include "engine/remote/table_wire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "engine/values/byte_order.h"

namespace korvex {

// The image and the definitions are gathered in locals and loaded at the end, so a short or bad
// item raises before the file is changed.
void ReadRemoteHeader(TDataFile& file, TFrameReader& reply, int32_t serverVersion, std::string& password) {
  uint8_t image[kTableHeaderSize];
  if (reply.ReadItem(image, kTableHeaderSize) != kTableHeaderSize) file.RaiseError(KORVEX_HEADERCORRUPT);
  // Servers below this version send no password item; reading one would swallow the first field
  // definition.
  password = serverVersion >= kPasswordInHeaderVersion ? reply.ReadText() : std::string();
  TDataHeader header;
  std::memcpy(header.Bytes.data(), image, kTableHeaderSize);
  const int32_t count = header.FieldCount();
  // The count sizes the vector and so the loop below, which is why it is checked first; a table
  // without fields is refused too.
  if (count <= 0 || count > kMaxFieldCount) file.RaiseError(KORVEX_HEADERCORRUPT);
  std::vector<TFieldDefinition> definitions(static_cast<size_t>(count));
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  for (TFieldDefinition& field : definitions) {
    if (reply.ReadItem(bytes.data(), kFieldDefinitionSize) != kFieldDefinitionSize)
      file.RaiseError(KORVEX_HEADERCORRUPT);
    ReadFieldDefinition(bytes.data(), field);
  }
  file.LoadHeaderImage(image);
  file.SetFieldDefinitions(definitions);
}

void WriteRemoteHeader(const TDataFile& file, TFrameWriter& reply, int32_t clientVersion,
                       const std::string& password) {
  const TDataHeader& header = file.Header();
  reply.WriteItem(header.Bytes.data(), kTableHeaderSize);
  if (clientVersion >= kPasswordInHeaderVersion) reply.WriteText(password);
  const std::vector<TFieldDefinition>& fields = file.Fields();
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  for (uint16_t position = 1; position <= header.FieldCount() && position <= fields.size(); ++position) {
    // The buffer is reused, so it is cleared to keep one field's bytes from showing up in the next
    // item.
    std::fill(bytes.begin(), bytes.end(), 0);
    WriteFieldDefinition(fields[position - 1], bytes.data());
    reply.WriteItem(bytes.data(), kFieldDefinitionSize);
  }
}

void ReadRemoteCounters(TDataFile& file, TFrameReader& reply) {
  // Each item holds exactly its value; anything else is a damaged reply.
  auto next = [&](int32_t width) -> const uint8_t* {
    int32_t length = 0;
    const uint8_t* at = reply.ReadView(width, length);
    if (length != width) file.RaiseError(KORVEX_UNCOMPRESS);
    return at;
  };
  // Read in separate statements, because C++ does not fix the order in which the arguments of one
  // call are evaluated, and these items must be taken in the order sent.
  const uint32_t lastRecord = LoadU32(next(4));
  const uint32_t lastRecordId = LoadU32(next(4));
  const double lastUpdated = LoadF64(next(8));
  file.SetReportedCounters(lastRecord, lastRecordId, lastUpdated, LoadU32(next(4)));
}

void ReadStreamCounters(TDataFile& file, const TItemSource& items) {
  // Each item holds exactly its value; anything else is a damaged reply.
  uint8_t bytes[8];
  auto next = [&](int32_t width) -> const uint8_t* {
    if (items(bytes, width) != width) file.RaiseError(KORVEX_UNCOMPRESS);
    return bytes;
  };
  // All four values pass through the same buffer, so each is loaded before the next call
  // overwrites it. The widest, the double, fills its 8 bytes.
  const uint32_t lastRecord = LoadU32(next(4));
  const uint32_t lastRecordId = LoadU32(next(4));
  const double lastUpdated = LoadF64(next(8));
  file.SetReportedCounters(lastRecord, lastRecordId, lastUpdated, LoadU32(next(4)));
}

namespace {

TRemoteCounters CountersOf(const TDataFile& file) {
  const TDataHeader& header = file.Header();
  // NextRecord is one past the last: 11 gives 10. A value of 0 would give -1, or 4294967295 once
  // unsigned, so the result is held at 0.
  return {static_cast<uint32_t>(std::max(header.NextRecord() - 1, 0)), header.LastRecordID(), file.GetLastUpdated(),
          header.RecordCount()};
}

}  // namespace

void WriteRemoteCounters(const TDataFile& file, TFrameWriter& reply) { WriteRemoteCounters(CountersOf(file), reply); }

void WriteRemoteCounters(const TRemoteCounters& counters, TFrameWriter& reply) {
  reply.WriteUInt32(counters.LastRecord);
  reply.WriteUInt32(counters.LastRecordID);
  reply.WriteDouble(counters.LastUpdated);
  reply.WriteUInt32(counters.RecordCount);
}

TRemoteCounters RemoteCountersOf(const TDataTable& table) { return CountersOf(table.DataFile()); }

void ApplyRemoteCounters(TDataTable& table, const TRemoteCounters& counters) {
  table.DataFile().SetReportedCounters(counters.LastRecord, counters.LastRecordID, counters.LastUpdated,
                                       counters.RecordCount);
}

// Fixed layout of 20 bytes without lengths between the values: offsets 0, 4, 8 and 16. The caller
// provides the room, and UnpackRemoteCounters reads the same offsets.
void PackRemoteCounters(const TRemoteCounters& counters, uint8_t* bytes) {
  StoreU32(bytes, counters.LastRecord);
  StoreU32(bytes + 4, counters.LastRecordID);
  StoreF64(bytes + 8, counters.LastUpdated);
  StoreU32(bytes + 16, counters.RecordCount);
}

TRemoteCounters UnpackRemoteCounters(const uint8_t* bytes) {
  return {LoadU32(bytes), LoadU32(bytes + 4), LoadF64(bytes + 8), LoadU32(bytes + 16)};
}

void ReadRemoteHeader(TIndexFile& file, TFrameReader& reply) {
  uint8_t image[kTableHeaderSize];
  if (reply.ReadItem(image, kTableHeaderSize) != kTableHeaderSize) file.RaiseError(KORVEX_HEADERCORRUPT);
  // Taken from the raw image, since the file has not loaded it yet. It decides how many definition
  // items are read, so it is checked before the loop.
  const int count = image[33];
  if (count > kMaxSecondaryIndexes) file.RaiseError(KORVEX_HEADERCORRUPT);
  std::array<TIndexDefinition, kIndexSlotCount> definitions{};
  std::vector<uint8_t> bytes(kIndexDefinitionSize);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    // With a count of 2, slots 0, 1, 2 and the full-text slot are read; the others have no item in
    // the reply and keep their empty definitions.
    if (slot > count && slot != kFullTextSlot) continue;
    if (reply.ReadItem(bytes.data(), kIndexDefinitionSize) != kIndexDefinitionSize)
      file.RaiseError(KORVEX_HEADERCORRUPT);
    ReadIndexDefinition(bytes.data(), definitions[slot]);
  }
  file.LoadHeaderImage(image);
  file.LoadDefinitions(definitions);
}

void WriteRemoteHeader(const TIndexFile& file, TFrameWriter& reply) {
  reply.WriteItem(file.Header().Bytes.data(), kTableHeaderSize);
  const int count = std::min<int>(file.Header().IndexCount(), kMaxSecondaryIndexes);
  std::vector<uint8_t> bytes(kIndexDefinitionSize);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    // Same test as in the reader; if the two differed, later items would be taken for the wrong
    // slots.
    if (slot > count && slot != kFullTextSlot) continue;
    std::fill(bytes.begin(), bytes.end(), 0);
    WriteIndexDefinition(file.GetDefinition(slot), bytes.data());
    reply.WriteItem(bytes.data(), kIndexDefinitionSize);
  }
}

void ReadRemoteHeader(TBlobFile& file, TFrameReader& reply) {
  uint8_t image[kTableHeaderSize];
  if (reply.ReadItem(image, kTableHeaderSize) != kTableHeaderSize) file.RaiseError(KORVEX_HEADERCORRUPT);
  file.LoadHeaderImage(image);
}

void WriteRemoteHeader(const TBlobFile& file, TFrameWriter& reply) {
  reply.WriteItem(file.Header().Bytes.data(), kTableHeaderSize);
}

void ReadRemoteHeader(TDataTable& table, TFrameReader& reply) {
  const bool readOnly = reply.ReadFlag();
  const bool forced = reply.ReadFlag();
  std::string password;
  ReadRemoteHeader(table.DataFile(), reply, static_cast<int32_t>(table.Directory().GetServerVersion()), password);
  ReadRemoteHeader(table.IndexFile(), reply);
  ReadRemoteHeader(table.BlobFile(), reply);
  // The password came with the data header, so the open state is set after the files are loaded.
  table.SetRemoteOpenState(readOnly, forced, password);
}

void WriteRemoteHeader(const TDataTable& table, TFrameWriter& reply, int64_t clientVersion, bool readOnly,
                       const std::string& password) {
  reply.WriteFlag(readOnly);
  reply.WriteFlag(table.ReadOnlyForced());
  WriteRemoteHeader(table.DataFile(), reply, static_cast<int32_t>(clientVersion), password);
  WriteRemoteHeader(table.IndexFile(), reply);
  // Every table sends a BLOB header; one without BLOB fields sends zeros.
  if (table.DataFile().GetBlobFieldCount() > 0) {
    WriteRemoteHeader(table.BlobFile(), reply);
  } else {
    // The reader takes a BLOB header without asking whether there are BLOB fields, so leaving the
    // item out would shift whatever follows.
    const std::array<uint8_t, kTableHeaderSize> none{};
    reply.WriteItem(none.data(), static_cast<int32_t>(none.size()));
  }
}

void ReadRemoteDataCounters(TDataTable& table, TFrameReader& reply) { ReadRemoteCounters(table.DataFile(), reply); }

void ReadStreamDataCounters(TDataTable& table, const TItemSource& items) {
  ReadStreamCounters(table.DataFile(), items);
}

void WriteRemoteDataCounters(const TDataTable& table, TFrameWriter& reply) {
  WriteRemoteCounters(table.DataFile(), reply);
}

namespace {

}  // namespace

// Four lanes of 64-bit words, so that the multiplications do not wait for
// each other; the tail bytes go into the last word.
void TStampHash::Add(const void* bytes, size_t count) {
  constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  const auto* at = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  // Whole blocks of 32 bytes: an input of 70 bytes takes two rounds here, and the 6 bytes left go
  // through the loop below.
  for (; done + 32 <= count; done += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word = 0;
      std::memcpy(&word, at + done + 8 * lane, 8);
      lanes_[lane] = (lanes_[lane] ^ word) * kPrime;
      lanes_[lane] ^= lanes_[lane] >> 29;
    }
  }
  for (; done < count; done += 8) {
    uint64_t word = 0;
    // A short last word is filled up with zeros, so 6 bytes and the same 6 followed by two zeros
    // give the same word; mixing in the count at the end tells them apart.
    std::memcpy(&word, at + done, std::min<size_t>(8, count - done));
    lanes_[0] = (lanes_[0] ^ word) * kPrime;
    lanes_[0] ^= lanes_[0] >> 29;
  }
  lanes_[1] = (lanes_[1] ^ count) * kPrime;
}

// Folds the lanes in order and leaves them unchanged, so more bytes may be added afterwards. The
// last shift brings high bits down into the low ones.
int64_t TStampHash::Value() const {
  uint64_t value = 0;
  for (uint64_t lane : lanes_) value = (value ^ lane) * 0x9E3779B97F4A7C15ull;
  return static_cast<int64_t>(value ^ (value >> 31));
}

namespace {

// Works on copies of the headers, so clearing values here does not touch the table. Two states
// that differ in nothing but the cleared values, such as a record count of 10 against 11, get the
// same stamp.
int64_t ComputeStructureStamp(const TDataTable& table) {
  TStampHash hash;
  TDataHeader data = table.DataFile().Header();
  data.SetChangeCount(0);
  data.SetFirstFreeRecord(0);
  data.SetNextRecord(0);
  data.SetLastRecordID(0);
  data.SetLastAutoIncValue(0);
  data.SetRecordCount(0);
  data.SetLastBlobStamp(0);
  data.SetLastUpdatedStored(0);
  data.SetChangedMark(false);
  hash.Add(data.Bytes);
  std::array<uint8_t, kFieldDefinitionSize> field{};
  for (const TFieldDefinition& definition : table.DataFile().Fields()) {
    field.fill(0);
    WriteFieldDefinition(definition, field.data());
    hash.Add(field);
  }
  TIndexHeader index = table.IndexFile().Header();
  index.SetChangeCount(0);
  index.SetFirstFreePage(0);
  index.SetNextPage(0);
  for (int slot = 0; slot < TIndexHeader::kSlotCount; ++slot) {
    // Root pages are cleared as well, so an index whose root moves to another page does not change
    // the stamp by that.
    index.SetRootPage(slot, 0);
    index.SetSecondRoot(slot, 0);
  }
  index.SetChangedMark(false);
  hash.Add(index.Bytes);
  // The slots an opening sends: those in use and the full-text one.
  const int count = std::min<int>(table.IndexFile().Header().IndexCount(), kMaxSecondaryIndexes);
  std::array<uint8_t, kIndexDefinitionSize> definition{};
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (slot > count && slot != kFullTextSlot) continue;
    definition.fill(0);
    WriteIndexDefinition(table.IndexFile().GetDefinition(slot), definition.data());
    hash.Add(definition);
  }
  // Without BLOB fields an opening sends zeros in place of this header, so it has no say in the
  // stamp.
  if (table.DataFile().GetBlobFieldCount() > 0) {
    TBlobHeader blob = table.BlobFile().Header();
    blob.SetChangeCount(0);
    blob.SetFirstFreeBlock(0);
    blob.SetNextBlock(0);
    blob.SetChangedMark(false);
    hash.Add(blob.Bytes);
  }
  // An opening sends both flags too, so a change in either one changes what is hashed.
  const uint8_t flags[2] = {static_cast<uint8_t>(table.ReadOnly()), static_cast<uint8_t>(table.ReadOnlyForced())};
  hash.Add(flags, sizeof(flags));
  return hash.Value();
}

// What the stamp is made from, by the serials that move with it. Serials are
// unique in the process, so a key names one state of one table's files: a
// table opened again (even at the same address) has new ones.
struct TStructureKey {
  uint64_t Data = 0;
  uint64_t Index = 0;
  uint64_t IndexDefinitions = 0;
  uint64_t Blob = 0;
  // The two flags are hashed into the stamp as well, so they belong in the key beside the serials.
  bool ReadOnly = false;
  bool ReadOnlyForced = false;
  // Compares every member, so one added here joins the comparison by itself.
  bool operator==(const TStructureKey&) const = default;
};

}  // namespace

// Looks the key up among this thread's kept stamps and hashes the table on a miss. This relies on
// a serial moving with each change to the hashed bytes: a change that left the key equal would
// bring back the old stamp.
int64_t RemoteStructureStamp(const TDataTable& table) {
  const TStructureKey key{table.DataFile().Header().StructureSerial(), table.IndexFile().Header().StructureSerial(),
                          table.IndexFile().DefinitionsStamp(), table.BlobFile().Header().StructureSerial(),
                          table.ReadOnly(), table.ReadOnlyForced()};
  // A few per thread (a server connection's results and tables).
  struct TEntry {
    TStructureKey Key;
    int64_t Stamp = 0;
  };
  thread_local std::array<TEntry, 4> kept{};
  thread_local size_t next = 0;
  // A Data serial of 0 marks an entry not yet filled, which must not match.
  for (const TEntry& entry : kept)
    if (entry.Key.Data != 0 && entry.Key == key) return entry.Stamp;
  const int64_t stamp = ComputeStructureStamp(table);
  // Entries are replaced in turn, whatever their last use: with four of them, the fifth miss
  // overwrites the first.
  kept[next] = {key, stamp};
  next = (next + 1) % kept.size();
  return stamp;
}

}  // namespace korvex
