// TCursorTableInfo: what a cursor tells about its table's files: the data
// header and the properties read from it, and the sizes of the open
// table's files (cursor_properties.cpp).
//
// TDataCursor is one; it hands over its open table and field errors when
// made. The header comes from the open table, or from the data file (through
// the cursor's side) when the cursor is closed.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table_headers.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TCursorSide;
class TFieldErrors;
class TOpenTable;
struct TOldDataHeader;

class TCursorTableInfo {
 public:
  TCursorTableInfo(const TCursorTableInfo&) = delete;
  TCursorTableInfo& operator=(const TCursorTableInfo&) = delete;

  // The 512-byte data header of the table and the session password that
  // opens it (empty when the table is not encrypted). A closed cursor reads
  // the data file: an unknown format or a foreign signature raises 12036, an
  // older format (version bytes 0 to 5) is mapped onto the current header
  // (12035 no more; 8961 when its 127 bytes are not all there); an encrypted
  // table whose password the session lacks asks the session's password
  // handler until it has it, 10498 when the handler gives nothing.
  void GetDataHeader(TDataHeader& header, std::string& password);
  // The current header of an older table's 127-byte header, description and
  // password check unscrambled when it is encrypted.
  TDataHeader ConvertOldDataHeader(const TOldDataHeader& old);
  uint32_t GetLastAutoInc();
  uint32_t GetBlobBlockSize();
  uint32_t GetBlobBlockDataSize();  // less the 18-byte block header
  uint32_t GetIndexPageSize();
  uint32_t GetIndexPageDataSize();  // less the 13-byte page header
  uint32_t GetLocale();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetTableVersion();    // "4.00"
  std::string GetDescription();
  TDateTime GetLastUpdated();
  bool GetEncrypted();
  std::string GetPassword();        // empty when none is known
  // Open cursors only.
  int32_t GetRecordSize() const;
  int32_t GetFieldCount() const;
  int32_t GetBlobFieldCount() const;
  // Pages of the index file and blocks of the BLOB file (0 without BLOB
  // fields).
  uint32_t GetLastPageNumber() const;
  uint32_t GetLastBlockNumber() const;
  // The open table's live records (0 when closed) and the counters of its
  // data and index headers, set by repair and restructure.
  uint32_t GetTotalRecordCount() const;
  void SetRecordCount(uint32_t count);
  void IncRecordCount();
  void DecRecordCount();
  void SetIndexCount(uint8_t count);
  // Bytes of the data, index and BLOB files; 0 when closed.
  int64_t TableSize();
  // The open table is in a transaction.
  bool InTransaction() const;
  // BLOB blocks a value of that length takes (rounded up).
  int32_t GetBlobBlockCount(int32_t length);

 protected:
  TCursorTableInfo(const TOpenTable& table, const TFieldErrors& errors) : table_(table), errors_(errors) {}
  virtual ~TCursorTableInfo() = default;
  // The side that reads a closed table's header and sizes the files.
  virtual TCursorSide& CursorSide() const = 0;

 private:
  const TOpenTable& table_;
  const TFieldErrors& errors_;
  // The header as GetDataHeader gives it (the password dropped).
  TDataHeader Header();
};

}  // namespace korvex
