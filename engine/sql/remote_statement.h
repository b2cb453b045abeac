// TRemoteStatement: the client side of a statement whose directory belongs
// to a session connected to a database server.
//
// The server holds the statement (its handle comes from CREATESTMT), parses,
// validates and runs it; the client sends the text, the parameter values and
// which reports it wants, and takes back the statement's kind and counts.
// A SELECT's result is the server's result cursor: the client's result
// cursor is a remote cursor attached to it, which the statement owns.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/call_ref.h"
#include "engine/remote/remote_frame.h"
#include "engine/values/field_definition.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TQueryStatement;
class TRemoteConnection;
struct TParameterValues;

class TRemoteStatement {
 public:
  TRemoteStatement(TQueryStatement& statement, TRemoteConnection& connection, uint32_t directoryHandle);
  // The result cursor goes, then FREESTMT; failures are swallowed.
  ~TRemoteStatement();
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  uint32_t Handle() const { return handle_; }
  // PREPARESTMT: the statement's kind, result flags, parameter count and
  // table name come back into the statement.
  void Prepare(const std::string& sqlText, int32_t firstLine, int32_t firstColumn);
  // EXECUTESTMT with the values; a SELECT's result cursor is attached.
  void Execute(TDataCursor*& resultCursor, const TParameterValues* parameters, bool planWanted, std::string* planText);
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted);
  TDataCursor* ResultCursor() const { return result_.get(); }

 private:
  void Exchange(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read = nullptr);
  void ServeCallback(int kind);
  void ReadResult(TFrameReader& in);
  // A new client cursor for the result, on the client directory of its
  // database.
  void OpenResult(const std::string& directoryName, uint32_t directoryHandle, uint32_t cursorHandle,
                  const std::string& tableName, const std::string& displayName, TFrameReader& in);

  // The result cursor goes without a request (the server's goes with its
  // statement), then its directory.
  void DropResult();
  // Mirrors on the client directory what a transaction statement did on
  // the server's.
  void MirrorTransaction(TFrameReader& in);

  TQueryStatement& statement_;
  TRemoteConnection& connection_;
  uint32_t handle_ = 0;
  std::unique_ptr<TDataCursor> result_;
  uint32_t resultHandle_ = 0;
  TDataDirectory* resultDirectory_ = nullptr;
  // The directory object came with the result (no request opened it).
  bool resultDirectoryOwned_ = false;
  // What a report handler raised; raised again once the server has replied.
  std::exception_ptr handlerError_;
  // The reply that brought the result's structure, standing where the
  // structure begins, and the server's stamp of it.
  std::unique_ptr<TFrameReader> structure_;
  int64_t structureStamp_ = 0;
  // What the last prepare sent: a row limit set since then goes to the
  // server with the text prepared again before the next execution.
  std::string preparedText_;
  int32_t preparedLine_ = 1;
  int32_t preparedColumn_ = 1;
  int32_t preparedMaxRows_ = -1;
  // The parameter definitions the server keeps for this statement, sent
  // with the last execution that succeeded since the last prepare; while
  // they stand an execution sends only the values.
  std::vector<TFieldDefinition> sentDefinitions_;
  bool definitionsSent_ = false;
};

// Protocol additions of the statement requests, by the peer's version.
inline constexpr int64_t kVersionStatementTableName = 40100;
inline constexpr int64_t kVersionParameterCount = 40301;  // later than 4.03
inline constexpr int64_t kVersionExecutionPlan = 41100;
inline constexpr int64_t kVersionResultDirectoryHandle = 42400;
// From this version on an execution asks for its result's first rows, which
// come with its reply, and names the result structure the client holds,
// which the reply does not send again when it is still the same.
inline constexpr int64_t kVersionExecuteRows = 42700;
// From this version on an execution sends the parameters' definitions only
// when the server does not hold them yet (the first execution after a
// prepare, or when they changed); the server keeps them with the statement
// and checks each execution's values against them.
inline constexpr int64_t kVersionKeptParameters = 43100;
// The client directory of a result that is an answer table of the server.
inline constexpr const char* kRemoteQueryDirectoryName = "Remote_Query";

// The parameters as they travel: a 16-bit count, one 768-byte definition
// each, then one value item each (null flag and value; a BLOB's bytes in a
// second item). From kVersionKeptParameters on a form byte follows the
// count: kDefined (the definitions follow, as before) or kValuesOnly (none;
// each value item comes after its type byte). kOlder: no form byte.
enum class TParameterWire : uint8_t { kValuesOnly = 0, kDefined = 1, kOlder = 2 };
void WriteParameterItems(TFrameWriter& out, const TParameterValues* parameters,
                         TParameterWire wire = TParameterWire::kOlder);
// 11308 for a count or an item outside the limits; offsets are laid out
// here, whatever the definitions said. `kept` (a peer that sends the form
// byte): whether `parameters` holds the definitions a defined form brought
// before. A values-only form fills in their values and is refused with
// 11308 when its count, a type or a size differs from them or none are
// held; a defined form replaces them.
void ReadParameterItems(TFrameReader& in, TParameterValues& parameters, int32_t maxBytes, bool* kept = nullptr);

// The client side of a new statement on a remote directory.
std::unique_ptr<TRemoteStatement> NewRemoteStatement(TQueryStatement& statement, TDataDirectory& directory);

}  // namespace korvex
