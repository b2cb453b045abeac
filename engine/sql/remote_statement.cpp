#include "engine/sql/remote_statement.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_block_items.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_session.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/field_definition.h"
#include "engine/values/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

[[noreturn]] void RaiseDamaged() { GetDataEngine()->RaiseError(KORVEX_UNCOMPRESS); }

// Records of an answer table one read request brings.
constexpr int32_t kAnswerReadAhead = 50;

size_t SentParameterCount(const TParameterValues* parameters) {
  return parameters != nullptr
             ? std::min<size_t>(parameters->Definitions.size(), TQueryStatement::kParameterLimit)
             : 0;
}

// What a definition's 768 bytes carry.
bool SameWireDefinition(const TFieldDefinition& a, const TFieldDefinition& b) {
  return a.FieldNumber == b.FieldNumber && a.DataType == b.DataType && a.SubType == b.SubType &&
         a.Size == b.Size && a.Scale == b.Scale && a.PhysicalSize == b.PhysicalSize &&
         a.PhysicalScale == b.PhysicalScale && a.Offset == b.Offset && a.Required == b.Required &&
         a.CharCase == b.CharCase && a.Compression == b.Compression && a.Name == b.Name &&
         a.Description == b.Description && a.MinValue == b.MinValue && a.MaxValue == b.MaxValue &&
         a.DefaultValue == b.DefaultValue;
}

// The width of a parameter's value item: the null flag, and the value but
// for a BLOB (whose bytes follow in an item of their own).
size_t ParameterWidth(const TFieldDefinition& definition) {
  return 1 + (definition.DataType == dtBlob ? 0 : definition.PhysicalSize);
}

// Whether the server holds the definitions these parameters would send.
bool SameParameterDefinitions(const std::vector<TFieldDefinition>& kept, const TParameterValues* parameters) {
  const size_t count = SentParameterCount(parameters);
  if (kept.size() != count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!SameWireDefinition(kept[i], parameters->Definitions[i])) return false;
  return true;
}

void KeptParameterDefinitions(const TParameterValues* parameters, std::vector<TFieldDefinition>& kept) {
  kept.clear();
  if (parameters != nullptr)
    kept.assign(parameters->Definitions.begin(),
                parameters->Definitions.begin() + static_cast<ptrdiff_t>(SentParameterCount(parameters)));
}

}  // namespace

std::unique_ptr<TRemoteStatement> NewRemoteStatement(TQueryStatement& statement, TDataDirectory& directory) {
  auto* session = dynamic_cast<TRemoteDataSession*>(&directory.Session());
  if (session == nullptr) GetDataEngine()->RaiseError(KORVEX_REMOTEINVREQUEST);
  return std::make_unique<TRemoteStatement>(statement, session->Connection(), directory.ServerHandle());
}

TRemoteStatement::TRemoteStatement(TQueryStatement& statement, TRemoteConnection& connection,
                                   uint32_t directoryHandle)
    : statement_(statement), connection_(connection) {
  connection_.Call(
      RQ_CREATESTMT, [&](TFrameWriter& out) { out.WriteUInt32(directoryHandle); },
      [&](TFrameReader& in) { handle_ = in.ReadUInt32(); });
}

TRemoteStatement::~TRemoteStatement() {
  // The server's statement first, with its result cursor; then the client's.
  try {
    connection_.Call(RQ_FREESTMT, [&](TFrameWriter& out) { out.WriteUInt32(handle_); });
  } catch (...) {
    // A statement whose server is gone goes away all the same.
  }
  DropResult();
}

void TRemoteStatement::DropResult() {
  structure_.reset();
  if (result_) {
    if (TRemoteCursor* link = result_->Remote()) link->Forget();
    result_.reset();
  }
  if (resultDirectory_ != nullptr) {
    // A database the caller opened, and closed meanwhile, closes on the
    // server too when its last user goes.
    TDataDirectory* directory = resultDirectory_;
    resultDirectory_ = nullptr;
    directory->Session().CloseDataDirectory(directory, resultDirectoryOwned_);
  }
}

void TRemoteStatement::ServeCallback(int kind) {
  TFrameReader& in = connection_.Reply();
  // A handler that raises, or a message that cannot be read, stops what can
  // be stopped; the error comes once the server has replied, so that the
  // request is not sent again after a reconnect.
  auto guard = [&](const std::function<void()>& step) {
    if (handlerError_) return false;
    try {
      step();
    } catch (...) {
      handlerError_ = std::current_exception();
      return false;
    }
    return true;
  };
  switch (kind) {
    case ckStatementProgress: {
      bool abort = true;
      guard([&] {
        const int percent = in.ReadInt16();
        abort = in.ReadFlag();
        if (const auto& event = statement_.QueryProgressEvent()) event(percent, abort);
      });
      if (handlerError_) abort = true;
      connection_.AnswerCallback([&](TFrameWriter& out) { out.WriteFlag(abort); });
      return;
    }
    case ckCursorProgress:
      guard([&] {
        const int percent = in.ReadInt16();
        if (const auto& event = statement_.ProgressEvent()) event(percent);
      });
      return;
    case ckProgressText:
      guard([&] {
        const std::string text = in.ReadText();
        const int step = in.ReadInt16();
        if (const auto& event = statement_.SteppedProgressEvent()) event(text, step);
      });
      return;
    case ckLogMessage:
      guard([&] {
        const std::string text = in.ReadText();
        if (const auto& event = statement_.LogEvent()) event(text);
      });
      return;
    case ckCursorQuestion: {
      bool continueFlag = false;
      bool stopAsking = false;
      guard([&] {
        const uint8_t cause = in.ReadUInt8();
        const std::string context = in.ReadText();
        continueFlag = in.ReadFlag();
        stopAsking = in.ReadFlag();
        // An unknown cause is not asked about: the server's default stands.
        const auto& event = statement_.DataLostEvent();
        if (event && cause <= dlFieldConversion)
          event(static_cast<TDataLossCause>(cause), context, continueFlag, stopAsking);
      });
      if (handlerError_) continueFlag = false;
      connection_.AnswerCallback([&](TFrameWriter& out) {
        out.WriteFlag(continueFlag);
        out.WriteFlag(stopAsking);
      });
      return;
    }
    default:
      // No statement sends other kinds: the reply is damaged.
      guard([] { RaiseDamaged(); });
      return;
  }
}

void TRemoteStatement::Exchange(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read) {
  handlerError_ = nullptr;
  connection_.Lock();
  try {
    connection_.EnsureConnected();
    connection_.SetRequestCode(code);
    connection_.BeginRequest();
    connection_.Request().WriteUInt32(handle_);
    if (items) items(connection_.Request());
    connection_.SendRequest();
    connection_.GetReply([this](int kind) { ServeCallback(kind); });
    if (handlerError_) std::rethrow_exception(handlerError_);
    connection_.CheckReply();
    if (read) read(connection_.Reply());
  } catch (...) {
    handlerError_ = nullptr;
    connection_.Unlock();
    throw;
  }
  connection_.Unlock();
}

void TRemoteStatement::Prepare(const std::string& sqlText, int32_t firstLine, int32_t firstColumn) {
  const int64_t server = connection_.ServerVersion();
  // A prepare drops the definitions the server kept.
  definitionsSent_ = false;
  Exchange(
      RQ_PREPARESTMT,
      [&](TFrameWriter& out) {
        out.WriteInt32(static_cast<int32_t>(sqlText.size()));
        out.WriteItem(sqlText.data(), static_cast<int32_t>(sqlText.size()));
        out.WriteFlag(statement_.RequestLive);
        out.WriteInt32(statement_.MaxRowCount());
        if (server >= kVersionErrorLineColumn) {
          out.WriteInt32(firstLine);
          out.WriteInt32(firstColumn);
        }
      },
      [&](TFrameReader& in) {
        statement_.StatementKind = in.ReadUInt8();
        statement_.LiveResult = in.ReadFlag();
        statement_.ResultSharesSourceCursor = in.ReadFlag();
        statement_.SelectAll = in.ReadFlag();
        statement_.ParameterCount = server >= kVersionParameterCount ? in.ReadInt32() : 0;
        statement_.TableName = server >= kVersionStatementTableName ? in.ReadText() : std::string();
        if (statement_.StatementKind < skSelect || statement_.StatementKind > skCommit ||
            statement_.ParameterCount < 0 || statement_.ParameterCount > TQueryStatement::kParameterLimit)
          RaiseDamaged();
      });
  if (&preparedText_ != &sqlText) preparedText_ = sqlText;
  preparedLine_ = firstLine;
  preparedColumn_ = firstColumn;
  preparedMaxRows_ = statement_.MaxRowCount();
}

void TRemoteStatement::Execute(TDataCursor*& resultCursor, const TParameterValues* parameters, bool planWanted,
                               std::string* planText) {
  resultCursor = nullptr;
  if (planText) planText->clear();
  const int64_t server = connection_.ServerVersion();
  const uint8_t kind = statement_.StatementKind;
  const bool firstRows = connection_.SharedVersion() >= kVersionExecuteRows;
  // The server takes a SELECT's row limit with the prepare; one changed
  // since goes there the same way (an executed statement keeps its query).
  if (kind == skSelect && statement_.MaxRowCount() != preparedMaxRows_)
    Prepare(preparedText_, preparedLine_, preparedColumn_);
  // The definitions go when the server does not hold these; after a
  // failure they go again, whatever the server kept.
  TParameterWire wire = TParameterWire::kOlder;
  if (connection_.SharedVersion() >= kVersionKeptParameters) {
    const bool held = definitionsSent_ && SameParameterDefinitions(sentDefinitions_, parameters);
    wire = held ? TParameterWire::kValuesOnly : TParameterWire::kDefined;
  }
  definitionsSent_ = false;
  Exchange(
      RQ_EXECUTESTMT,
      [&](TFrameWriter& out) {
        WriteParameterItems(out, parameters, wire);
        if (server >= kVersionExecutionPlan) out.WriteFlag(planWanted);
        // The progress the statement's kind reports, only when it has a
        // handler here: each report is a message.
        bool progress = static_cast<bool>(statement_.ProgressEvent());
        if (kind >= skSelect && kind <= skDelete) progress = static_cast<bool>(statement_.QueryProgressEvent());
        if (kind >= skVerifyTable && kind <= skUpgradeTable)
          progress = static_cast<bool>(statement_.SteppedProgressEvent());
        out.WriteFlag(progress);
        out.WriteFlag(static_cast<bool>(statement_.DataLostEvent()));
        out.WriteFlag(static_cast<bool>(statement_.LogEvent()));
        if (firstRows) {
          // As many rows as the result cursor reads ahead (of a live
          // result one) and one read more, so that a result no longer than
          // that is read to its end from the reply; the structure the
          // client holds, which need not come again.
          int32_t rows = statement_.LiveResult ? 1 : kAnswerReadAhead;
          if (result_ && result_->Remote() != nullptr) rows = std::max(rows, result_->Remote()->ReadAheadCount());
          ++rows;
          out.WriteInt32(kind == skSelect ? rows : 0);
          out.WriteUInt32(structure_ ? resultHandle_ : 0);
          out.WriteInt64(structure_ ? structureStamp_ : 0);
        }
      },
      [&](TFrameReader& in) {
        statement_.ExecutionSeconds = in.ReadDouble();
        statement_.RowsAffected = in.ReadInt32();
        if (planWanted && server >= kVersionExecutionPlan) {
          const std::vector<uint8_t> plan = in.ReadBytes(connection_.Settings().MaxFrameLength);
          if (planText) planText->assign(plan.begin(), plan.end());
        }
        if (kind == skSelect) ReadResult(in);
        if (kind >= skStartTransaction) MirrorTransaction(in);
      });
  if (wire == TParameterWire::kDefined) KeptParameterDefinitions(parameters, sentDefinitions_);
  definitionsSent_ = wire != TParameterWire::kOlder;
  if (kind == skSelect) resultCursor = result_.get();
}

void TRemoteStatement::ReadResult(TFrameReader& in) {
  // A live result lies in a database of the server, an answer table in the
  // session's own folder there.
  const std::string databaseName = in.ReadText();
  const uint32_t directoryHandle =
      connection_.ServerVersion() >= kVersionResultDirectoryHandle ? in.ReadUInt32() : 0;
  const uint32_t cursorHandle = in.ReadUInt32();
  const std::string tableName = in.ReadText();
  const std::string displayName = in.ReadText();
  const std::string directoryName = databaseName.empty() ? kRemoteQueryDirectoryName : databaseName;
  const bool sameCursor = result_ && cursorHandle == resultHandle_ &&
                          (resultDirectory_->Name() == directoryName ||
                           CompareShortText(resultDirectory_->Name(), directoryName) == 0);
  // A newer server says whether the structure the client holds still
  // stands (then it is read from the reply that brought it) and sends the
  // first rows after the opening.
  const bool newer = connection_.SharedVersion() >= kVersionExecuteRows;
  const bool kept = newer && in.ReadFlag();
  if (kept && (!sameCursor || !structure_)) RaiseDamaged();
  int64_t stamp = 0;
  if (newer && !kept) stamp = in.ReadInt64();
  // A cursor still open on the kept structure is reset, not opened again.
  const bool reattach = kept && result_->IsOpen() && result_->TableName() == tableName &&
                        result_->GetDisplayTableName() == displayName;
  std::unique_ptr<TFrameReader> structure;
  if (kept && !reattach) {
    structure = std::make_unique<TFrameReader>(*structure_);
  } else if (!kept) {
    structure_.reset();
    if (newer) structure = std::make_unique<TFrameReader>(in);
  }
  if (reattach) {
    result_->Remote()->ReattachResult(in);
  } else if (sameCursor) {
    // The server's result cursor again: the caller keeps the same client
    // cursor, closed here without a request and opened from the reply.
    result_->Remote()->Forget();
    result_->CloseCursor(true);
    result_->Remote()->AttachResult(cursorHandle, tableName, displayName, in, kept ? structure.get() : nullptr);
  } else {
    OpenResult(directoryName, directoryHandle, cursorHandle, tableName, displayName, in);
  }
  if (!newer) return;
  if (!kept) {
    structure_ = std::move(structure);
    structureStamp_ = stamp;
  }
  const int32_t rows = in.ReadInt32();
  if (rows < 0) RaiseDamaged();
  // The last use of the reply: the cursor takes it over.
  if (rows > 0) result_->Remote()->KeepFirstRows(in);
}

void TRemoteStatement::OpenResult(const std::string& directoryName, uint32_t directoryHandle, uint32_t cursorHandle,
                                  const std::string& tableName, const std::string& displayName, TFrameReader& in) {
  DropResult();
  TDataSession& session = statement_.Directory().Session();
  TOpenDirectoryOptions options;
  options.WithoutServer = true;
  options.MatchName = true;
  resultDirectory_ = session.OpenDataDirectory(directoryName, "", options);
  resultDirectoryOwned_ = resultDirectory_->UseCount() == 1;
  if (resultDirectory_->ServerHandle() == 0) resultDirectory_->SetServerHandle(directoryHandle);
  auto cursor = std::make_unique<TDataCursor>(*resultDirectory_, true);
  cursor->Remote()->AttachResult(cursorHandle, tableName, displayName, in);
  // An answer table is the statement's own copy: its rows come in blocks
  // (the caller may ask otherwise).
  if (!statement_.LiveResult)
    cursor->Remote()->SetReadAheadCount(std::max(1, std::min(kAnswerReadAhead, MaxBlockSlots(*cursor))));
  result_ = std::move(cursor);
  resultHandle_ = cursorHandle;
}

void TRemoteStatement::MirrorTransaction(TFrameReader& in) {
  TDataDirectory& directory = statement_.Directory();
  switch (statement_.StatementKind) {
    case skStartTransaction: {
      std::vector<std::string> tables;
      if (connection_.ServerVersion() >= kVersionTransactionTables) {
        const int32_t count = in.ReadInt32();
        if (count < 0) RaiseDamaged();
        for (int32_t i = 0; i < count && !in.AtEnd(); ++i) tables.push_back(in.ReadText());
      }
      if (!directory.TransactionActive()) directory.StartTransaction(true, tables);
      return;
    }
    case skRollback:
      if (directory.TransactionActive()) directory.Rollback(true);
      return;
    case skCommit:
      if (directory.TransactionActive())
        directory.Commit({.ForceFlush = false, .EndTransaction = true, .LocalOnly = true});
      return;
    default:
      return;
  }
}

void TRemoteStatement::SaveResult(const std::string& databaseName, const std::string& tableName,
                                  bool progressWanted) {
  Exchange(RQ_SAVERESULT, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    out.WriteText(databaseName);
    out.WriteFlag(progressWanted && static_cast<bool>(statement_.ProgressEvent()));
  });
}

// ---- Parameters on the wire -----------------------------------------------------------------

void WriteParameterItems(TFrameWriter& out, const TParameterValues* parameters, TParameterWire wire) {
  const size_t count = SentParameterCount(parameters);
  out.WriteInt16(static_cast<int16_t>(count));
  if (wire != TParameterWire::kOlder) out.WriteUInt8(static_cast<uint8_t>(wire));
  for (size_t i = 0; i < count && wire != TParameterWire::kValuesOnly; ++i) {
    uint8_t* bytes = out.AppendItem(kFieldDefinitionSize);
    std::memset(bytes, 0, kFieldDefinitionSize);
    WriteFieldDefinition(parameters->Definitions[i], bytes);
  }
  for (size_t i = 0; i < count; ++i) {
    // The receiver lays the slots out by type and size, as here.
    TFieldDefinition definition = parameters->Definitions[i];
    SetFieldPhysicalSize(definition);
    if (wire == TParameterWire::kValuesOnly) out.WriteUInt8(definition.DataType);
    const size_t offset = definition.Offset;
    const bool blob = definition.DataType == dtBlob;
    const size_t width = ParameterWidth(definition);
    uint8_t* value = out.AppendItem(static_cast<int32_t>(width));
    const size_t held = offset < parameters->Buffer.size() ? std::min(width, parameters->Buffer.size() - offset) : 0;
    if (held > 0) std::memcpy(value, parameters->Buffer.data() + offset, held);
    if (held < width) std::memset(value + held, 0, width - held);
    if (blob) {
      const std::string empty;
      const std::string& content = i < parameters->BlobValues.size() ? parameters->BlobValues[i] : empty;
      out.WriteItem(content.data(), static_cast<int32_t>(content.size()));
    }
  }
}

void ReadParameterItems(TFrameReader& in, TParameterValues& parameters, int32_t maxBytes, bool* kept) {
  auto invalid = [] { GetDataEngine()->RaiseError(KORVEX_REMOTEINVREQUEST); };
  const int16_t count = in.ReadInt16();
  if (count < 0 || count > TQueryStatement::kParameterLimit) invalid();
  const uint8_t form = kept != nullptr ? in.ReadUInt8() : static_cast<uint8_t>(TParameterWire::kDefined);
  if (form == static_cast<uint8_t>(TParameterWire::kValuesOnly)) {
    // The values of the kept definitions, each checked against its own;
    // a refused form leaves the definitions as they were.
    if (!*kept || parameters.Definitions.size() != static_cast<size_t>(count)) invalid();
    for (size_t i = 0; i < parameters.Definitions.size(); ++i) {
      const TFieldDefinition& definition = parameters.Definitions[i];
      if (in.ReadUInt8() != definition.DataType) invalid();
      const size_t width = ParameterWidth(definition);
      int32_t length = 0;
      // Any other size is refused as a mismatch, a longer one too.
      const uint8_t* value = in.ReadView(maxBytes, length);
      if (static_cast<size_t>(length) != width) invalid();
      std::memcpy(parameters.Buffer.data() + definition.Offset, value, width);
      if (definition.DataType == dtBlob) {
        const uint8_t* content = in.ReadView(maxBytes, length);
        parameters.BlobValues[i].assign(reinterpret_cast<const char*>(content), static_cast<size_t>(length));
      }
    }
    return;
  }
  if (form != static_cast<uint8_t>(TParameterWire::kDefined)) invalid();
  // Definitions read in part are no definitions.
  if (kept != nullptr) *kept = false;
  parameters.Definitions.resize(static_cast<size_t>(count));
  size_t offset = 0;
  for (TFieldDefinition& definition : parameters.Definitions) {
    int32_t length = 0;
    const uint8_t* bytes = in.ReadView(kFieldDefinitionSize, length);
    if (length != kFieldDefinitionSize) invalid();
    ReadFieldDefinition(bytes, definition);
    SetFieldPhysicalSize(definition);
    definition.Offset = static_cast<uint16_t>(0);
    offset += ParameterWidth(definition);
  }
  if (offset > static_cast<size_t>(maxBytes)) invalid();
  parameters.Buffer.assign(offset, 0);
  parameters.BlobValues.assign(static_cast<size_t>(count), std::string());
  size_t at = 0;
  for (size_t i = 0; i < parameters.Definitions.size(); ++i) {
    TFieldDefinition& definition = parameters.Definitions[i];
    const size_t width = ParameterWidth(definition);
    if (at > UINT16_MAX) invalid();
    definition.Offset = static_cast<uint16_t>(at);
    int32_t length = 0;
    const uint8_t* value = in.ReadView(static_cast<int32_t>(width), length);
    if (static_cast<size_t>(length) != width) invalid();
    std::memcpy(parameters.Buffer.data() + at, value, width);
    if (definition.DataType == dtBlob) {
      const uint8_t* content = in.ReadView(maxBytes, length);
      parameters.BlobValues[i].assign(reinterpret_cast<const char*>(content), static_cast<size_t>(length));
    }
    at += width;
  }
  if (kept != nullptr) *kept = true;
}

}  // namespace korvex
