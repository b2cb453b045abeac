// The table structure and counters as the remote protocol carries them.
//
// A server sends an open table's headers and definitions when a client opens
// it, and the data header's counters with every reply that may have changed
// them; the client loads them into its mirror of the table's files. Reading
// checks every item's length and count before use: a short or damaged reply
// raises KORVEX_HEADERCORRUPT (structure) or KORVEX_UNCOMPRESS (counters) and
// leaves the mirror as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/data_file.h"

namespace korvex {

class TBlobFile;
class TDataTable;
class TFrameReader;
class TFrameWriter;
class TIndexFile;

// Servers and clients from 4.16 on send the table's password with its header.
inline constexpr int32_t kPasswordInHeaderVersion = 41600;

// The data header: the 512-byte image, from 4.16 on the table's password
// text, then one 768-byte item per field.
void ReadRemoteHeader(TDataFile& file, TFrameReader& reply, int32_t serverVersion, std::string& password);
void WriteRemoteHeader(const TDataFile& file, TFrameWriter& reply, int32_t clientVersion,
                       const std::string& password);
// The four counters of TDataFile::SetReportedCounters as four items: last
// record number (4 bytes), last RecordID (4), last updated (8), record count
// (4); from a reply or from a cursor's record-block stream.
void ReadRemoteCounters(TDataFile& file, TFrameReader& reply);
void ReadStreamCounters(TDataFile& file, const TItemSource& items);
void WriteRemoteCounters(const TDataFile& file, TFrameWriter& reply);

// The index header: the 512-byte image, one 768-byte item per index (the
// primary and the secondary ones the header counts), then the text index.
// More than 30 secondary indexes is KORVEX_HEADERCORRUPT.
void ReadRemoteHeader(TIndexFile& file, TFrameReader& reply);
void WriteRemoteHeader(const TIndexFile& file, TFrameWriter& reply);

// The BLOB header as one 512-byte item.
void ReadRemoteHeader(TBlobFile& file, TFrameReader& reply);
void WriteRemoteHeader(const TBlobFile& file, TFrameWriter& reply);

// The whole structure of an open table: the read-only flag, the forced
// read-only flag, the data, index and BLOB headers (a table without BLOB
// fields sends zeros for the last). The server's caller decides the
// read-only flag and which of its session's passwords opens the table.
void ReadRemoteHeader(TDataTable& table, TFrameReader& reply);
void WriteRemoteHeader(const TDataTable& table, TFrameWriter& reply, int64_t clientVersion, bool readOnly,
                       const std::string& password);
// The data header's four counters, as above.
void ReadRemoteDataCounters(TDataTable& table, TFrameReader& reply);
void ReadStreamDataCounters(TDataTable& table, const TItemSource& items);
void WriteRemoteDataCounters(const TDataTable& table, TFrameWriter& reply);

// The four counters as one value; rows sent packed carry them as 20 bytes
// (the same order and widths as the items).
struct TRemoteCounters {
  uint32_t LastRecord = 0;
  uint32_t LastRecordID = 0;
  double LastUpdated = 0;
  uint32_t RecordCount = 0;
  bool operator==(const TRemoteCounters&) const = default;
};
inline constexpr int32_t kPackedCountersSize = 20;
TRemoteCounters RemoteCountersOf(const TDataTable& table);
void WriteRemoteCounters(const TRemoteCounters& counters, TFrameWriter& reply);
void ApplyRemoteCounters(TDataTable& table, const TRemoteCounters& counters);
void PackRemoteCounters(const TRemoteCounters& counters, uint8_t* bytes);
TRemoteCounters UnpackRemoteCounters(const uint8_t* bytes);

// A row of a read sent packed as one item: result (2 bytes), flags (1),
// record number (4), physical record number (4); with kPackedCounts the
// record count (4) and the counters (20), which the first row of a reply
// always has and a later one only when they changed; the bookmark; with
// kPackedRecord (a read that succeeded) the record.
inline constexpr int32_t kPackedRowHead = 11;
inline constexpr int32_t kPackedCountsSize = 4 + kPackedCountersSize;
enum : uint8_t { kPackedBof = 1, kPackedEof = 2, kPackedCounts = 4, kPackedRecord = 8 };

// A digest of what a client's mirror takes from the table's headers besides
// the counters every reply brings (record counts, next record, last record
// and BLOB stamps, change counters, free lists, index roots): the field and
// index definitions, the layout, locale, cipher and versions, the open
// flags. Two openings with the same stamp give the client the same mirror.
// Kept per thread against the structure serials of the table's headers and
// its index definitions, so an unchanged table is not hashed again.
int64_t RemoteStructureStamp(const TDataTable& table);

// The digest those stamps are made with (not for anything an attacker chooses).
class TStampHash {
 public:
  void Add(const void* bytes, size_t count);
  template <size_t N>
  void Add(const std::array<uint8_t, N>& bytes) {
    Add(bytes.data(), N);
  }
  int64_t Value() const;

 private:
  uint64_t lanes_[4] = {1, 2, 3, 4};
};

}  // namespace korvex
