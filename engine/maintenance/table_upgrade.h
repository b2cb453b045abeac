// Upgrading a closed table of an older format (version bytes 0 to 5) to the
// current one. The converted files are written under a work name beside the
// table and swapped in crash-safely (the old files keep the upgrade
// extensions); a repair then rebuilds every index and the counters. Every
// step goes to the cursor's log event.
//
// Older data file: the 127-byte header, the field definitions (265 bytes up
// to version 2, 768 after) and the records. Older index file: a header of
// 2560 bytes (up to version 2) or 4096, with the number of the last
// secondary index at byte 13 and the definitions from byte 14 in slots of
// the sizes below, then the flag of a table without primary index. Older
// BLOB file: a 512-byte header, then blocks of the old block size; up to
// version 4 block references are byte offsets into the file.
#pragma once

#include <cstdint>

namespace korvex {

class TDataCursor;

// Old index definition slots (offsets within one slot).
struct TOldIndexLayout {
  int HeaderSize;   // 2560 or 4096
  int SlotSize;     // 69 or 100
  int NameWidth;    // short string: 31 or 61 bytes
  int KeyLength;    // 2 bytes
  int Descending;
  int SecondOption;
  int Unique;
  int Compression;  // -1: none kept
  int FieldCount;
  int Fields;       // 16 x 2 bytes
  int NoPrimary;    // offset in the header
  int TextFields;   // version 5: count byte, then 16 x 2 bytes (offset in the header)
  int WordPage;     // version 5: first page of the text index's word pages, 4 bytes (offset in the header)
};
// Pages of an older index file: 4096 bytes each behind the header, numbered
// from 1; a word page names the next one at byte 7 (0 ends the chain).
inline constexpr int kOldIndexPageSize = 4096;
inline constexpr int kOldWordPageLink = 7;
const TOldIndexLayout& OldIndexLayout(uint8_t version);

// Old field definition offsets (versions 0-2 / 3-5).
struct TOldFieldLayout {
  int Number, Name, Description, Type, SubType, Size, Decimals, ConvertDecimals, Offset, Required, CharCase,
      MinValue, MaxValue, DefaultValue;
};
const TOldFieldLayout& OldFieldLayout(uint8_t version);

// The cursor must be closed, exclusive and writable; an encrypted table's
// password must be known to the session (asked for through its password
// handler, 10498 without an answer). A damaged old file raises 8961 (data),
// 8965 (index) or 8963 (BLOB file), a constraint text of a FLOAT or DECIMAL
// field that is no number the conversion error, all before the table
// changes. Progress and log lines go to the cursor's events; the two
// wanted flags only tell a server which of them its client has.
void UpgradeTable(TDataCursor& cursor, bool wantProgress, bool wantLog);

}  // namespace korvex
