// The client side of the table-definition and maintenance requests of a
// cursor whose directory belongs to a database server (requests 470 to 630).
//
// Each is one standard exchange of the cursor's TRemoteCursor: the cursor's
// server handle, the request's items, the server's callbacks (progress, log,
// data lost, stream conflicts) served on the way, then the reply. Requests
// that name a table work on the server's cursor set to that name; the others
// on the table the cursor has open, whose position comes back in the reply.
// The wanted flags only tell the server which callbacks the client has.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/table_headers.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/remote/table_definition_wire.h"

namespace korvex {

class TFrameReader;
class TFrameWriter;
class TRemoteCursor;

// Servers from these versions on read the stream mode and the stream-callback
// flag (580, 590) and the data-lost flag of a new index (600, 610).
inline constexpr int64_t kVersionStreamMode = 41700;
inline constexpr int64_t kVersionIndexDataLost = 42500;
// Servers from this version on send a stream conflict's retry flag.
inline constexpr int64_t kVersionStreamRetry = 41900;

// The data header of a table of the cursor's database (440), as the server
// reads it; 11010 when there is none.
TDataHeader RemoteDataHeader(TRemoteCursor& remote, const std::string& tableName);

// 470: the cursor is closed; nothing of the table is kept on this side.
void RemoteCreateTable(TRemoteCursor& remote, const std::string& tableName, bool temporary,
                       const TRemoteTableDefinition& definition);
// 480, with the definition's wanted flags.
void RemoteAlterTable(TRemoteCursor& remote, const std::string& tableName, const TRemoteTableDefinition& definition);
// 490: true when the table was found valid.
bool RemoteRepairTable(TRemoteCursor& remote, const std::string& tableName, bool verifyOnly, bool fixBlobOwnerStamps,
                       bool wantProgress, bool wantLog, bool forceIndexRebuild);
// 500.
void RemoteUpgradeTable(TRemoteCursor& remote, const std::string& tableName, bool wantProgress, bool wantLog);
// 510 on the open table.
void RemoteEmptyTable(TRemoteCursor& remote);
// 520 and 530.
void RemoteDeleteTable(TRemoteCursor& remote, const std::string& tableName);
void RemoteRenameTable(TRemoteCursor& remote, const std::string& tableName, const std::string& newName);
// 540.
void RemoteOptimizeTable(TRemoteCursor& remote, const std::string& tableName, const std::string& indexName,
                         bool suppressBackups, bool wantProgress);
// 550: the open cursor's records into a table of the cursor's database or of
// another database of the server.
void RemoteCopyTable(TRemoteCursor& remote, const std::string& destDatabase, const std::string& newTableName,
                     bool copyIndexes, bool wantProgress);

// 560 and 570: a file of the database's exchange folder on the server.
struct TRemoteTransfer {
  std::string FileName;
  char Delimiter = ',';
  std::vector<TFieldDefinition> Fields;  // the columns, in order
  std::string DateFormat;
  std::string TimeFormat;
  char DecimalSeparator = '.';
  bool FieldNames = false;  // in the first line
  bool WantProgress = false;
};
// The number of records imported or exported.
int32_t RemoteTransferTable(TRemoteCursor& remote, bool import, const TRemoteTransfer& transfer);

// A change of a stream load (mode 2) that failed: the slot's number, the
// new record, the record the table holds, the error, the kind of change (0
// insert, 1 modify, 2 delete) and whether it was retried before; the
// callback sets the action (table_stream.h). Through a server the callback
// runs on the client (kind 8).
struct TStreamConflict {
  int32_t RecordNumber = 0;
  const uint8_t* NewRecord = nullptr;
  const uint8_t* CurrentRecord = nullptr;
  const std::exception* Error = nullptr;
  uint8_t Kind = 0;
  bool Retrying = false;
};
using TStreamCallback = std::function<void(const TStreamConflict& conflict, uint8_t& action)>;

// 580 and 590.
void RemoteLoadFromStream(TRemoteCursor& remote, const uint8_t* data, size_t size, uint8_t mode, bool wantProgress,
                          const TStreamCallback& callback);
std::vector<uint8_t> RemoteSaveToStream(TRemoteCursor& remote, uint8_t mode, bool wantProgress);

// 600 and 610 (the definition's key length already computed); 620, 630.
// `changed` brings the table's definitions on this side in line with the
// server's once it has answered, before the position is read.
void RemoteAddIndex(TRemoteCursor& remote, const TIndexDefinition& definition, bool primary, bool wantProgress,
                    bool wantDataLost, const std::function<void()>& changed);
void RemoteDeleteIndex(TRemoteCursor& remote, const std::string& name, const std::function<void()>& changed);
void RemoteDeleteAllIndexes(TRemoteCursor& remote, const std::function<void()>& changed);

}  // namespace korvex
