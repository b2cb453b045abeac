/*
 * Ties a cursor to its directory and to the side that serves it, and holds the methods of its
 * parts that need the complete cursor class. Construction starts on the local side, enters the
 * directory's list and, in a remote directory, moves to a remote side. Closing runs the other way:
 * table first, then remote side, then directory. The parts are base classes, so their methods
 * reach the rest of the cursor by casting themselves back through OwningCursor. The name and
 * definition checks below raise engine errors carrying the table's display name.
 */
#include "engine/cursor/data_cursor.h"

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/cursor_parts.h"
#include "engine/cursor/index_file_pages.h"
#include "engine/cursor/remote_cursor.h"

namespace korvex {

namespace {

TDataEngine& Engine() { return *GetDataEngine(); }

}  // namespace

// Bases are built before members, so openTable_, reader_, modes_, locks_, filters_, writer_,
// words_ and blobs_ are bound here before they exist. A base constructor may keep such a reference
// but must not call through it.
TDataCursor::TDataCursor(TDataDirectory& directory, bool noServerCursor)
    : TSafeObject(SafeObjectKind::kCursor),
      TCursorEditHost(openTable_, static_cast<const TFieldErrors&>(*this)),
      TCursorFieldFront(static_cast<const TFieldErrors&>(*this)),
      TCursorPositionFront(*this, TNavigatorParts{static_cast<TNavigatorHost&>(*this), static_cast<const TFieldErrors&>(*this),
                                                   openTable_, reader_, static_cast<TBufferCursor&>(*this), codec_, modes_,
                                                   locks_}),
      TCursorLockFront(locks_),
      TCursorRecordFront(*this, filters_),
      TCursorWriterFront(writer_),
      TCursorTableInfo(openTable_, static_cast<const TFieldErrors&>(*this)),
      TCursorTableFiles(static_cast<TCursorSideHost&>(*this), codec_),
      TCursorIndexes(openTable_, writer_),
      TCursorTextIndex(openTable_, words_, writer_),
      TCursorBlobFile(openTable_, blobs_, static_cast<const TFieldErrors&>(*this)),
      directory_(&directory),
      session_(&directory.Session()) {
  // Remote cursors start on the local side too, so side_ is valid while the remote one is being
  // made.
  side_ = &local_;
  directory_->AddCursor(this);
  // The lambda keeps this, which stays valid because a cursor cannot be copied.
  codec_.SetBlobReader([this](const TFieldDefinition& field, const uint8_t* record, std::vector<uint8_t>& content) {
    blobs_->ReadValue(field, record, content);
  });
  if (!directory.IsRemote()) return;
  try {
    // side_ moves only once the remote side exists; if making it raises, side_ still points to
    // local_.
    remote_ = NewRemoteCursor(*this, static_cast<TCursorSideHost&>(*this), directory, noServerCursor);
    side_ = remote_.get();
    locks_->SetMirrored(true);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the list entry has to be taken
    // back here or the directory would keep a pointer to a dead cursor.
    directory_->RemoveCursor(this);
    throw;
  }
}

TDataCursor::~TDataCursor() {
  // DirectoryClosing has already closed the cursor and dropped its remote side.
  if (directory_ == nullptr) return;
  try {
    // An exception leaving a destructor ends the program, hence the catch.
    CloseCursor(true);
  } catch (...) {
    // A cursor going away leaves its table as the directory has it.
  }
  // Done by hand because remote_ is declared before locks_ and would otherwise be destroyed after
  // it and the other collaborators.
  DropRemote();
  directory_->RemoveCursor(this);
}

void TDataCursor::DirectoryClosing() {
  try {
    CloseCursor(true);
  } catch (...) {
    // The directory closes its tables itself.
  }
  // The server's twin goes while the session is still there.
  DropRemote();
  // Cleared last, since closing still gives the table back to the directory. From here on
  // Directory() raises and the destructor returns at once.
  directory_ = nullptr;
}

// These upcasts are compiled where TDataCursor is complete, so a caller that has only a forward
// declaration can still get at one part.
TCursorRecordFront& RecordFrontOf(TDataCursor& cursor) { return cursor; }
const TCursorRecordFront& RecordFrontOf(const TDataCursor& cursor) { return cursor; }
TCursorFieldFront& FieldFrontOf(TDataCursor& cursor) { return cursor; }
const TCursorFieldFront& FieldFrontOf(const TDataCursor& cursor) { return cursor; }
TCursorPositionFront& PositionFrontOf(TDataCursor& cursor) { return cursor; }
const TCursorPositionFront& PositionFrontOf(const TDataCursor& cursor) { return cursor; }
TCursorIndexes& IndexesOf(TDataCursor& cursor) { return cursor; }
const TCursorIndexes& IndexesOf(const TDataCursor& cursor) { return cursor; }
TCursorTableInfo& TableInfoOf(TDataCursor& cursor) { return cursor; }
TCursorTableFiles& TableFilesOf(TDataCursor& cursor) { return cursor; }
const TCursorTableFiles& TableFilesOf(const TDataCursor& cursor) { return cursor; }
TCursorCallbacks& CallbacksOf(TDataCursor& cursor) { return cursor; }

void TDataCursor::DropRemote() {
  // side_ leaves the remote object before that is freed, so it never dangles. A second call, or
  // one on a local cursor, changes nothing.
  side_ = &local_;
  if (remote_) locks_->SetMirrored(false);
  remote_.reset();
}

int64_t TCursorTableInfo::TableSize() {
  // A closed cursor has size 0 rather than raising an error.
  if (!OwningCursor(*this).IsOpen() || table_.Get() == nullptr) return 0;
  return CursorSide().TableSize();
}

MD5Digest TCursorFieldFront::ComputeRecordHash(const uint8_t* record) const {
  return codec_.ComputeRecordHash(record, OwningCursor(*this).Modes().Answer);
}

void TCursorLockFront::RealignAfterChange() {
  TDataCursor& cursor = OwningCursor(*this);
  // While the cursor is opening, or open only for verifying, there is no settled position to
  // restore. Otherwise the filter state is rebuilt first, so that repositioning works with the new
  // state.
  if (cursor.Modes().VerifyOpen || cursor.Navigator().Opening()) return;
  cursor.RebuildFilterState();
  cursor.Navigator().RepositionAfterChange();
}

bool TCursorLockFront::CallbackFilterActive() const { return OwningCursor(*this).Navigator().HasActiveCallbackFilter(); }

int32_t TCursorLockFront::CurrentPhysicalRecord() const { return OwningCursor(*this).GetPhysicalRecordNumber(); }

bool TCursorLockFront::SessionStrictChangeDetection() const {
  return OwningCursor(*this).GetSession().StrictChangeDetection();
}

TDataDirectory& TDataCursor::Directory() const {
  if (directory_ == nullptr) {
    // Only the table is named: the database name came from the directory, which is gone.
    TErrorNames names;
    names.TableName = GetDisplayTableName();
    Engine().RaiseError(KORVEX_OSENOENT, names);
  }
  return *directory_;
}

TEngineCore& TDataCursor::EngineCore() const { return Directory().Engine(); }

std::string TDataCursor::DatabaseDisplayName() const {
  // Returns an empty name instead of raising, because RaiseFieldError calls this while it builds
  // another error.
  return directory_ != nullptr ? directory_->GetDisplayName() : std::string();
}


// Raises once the directory has gone; it does not fall back to false.
bool TDataCursor::IsRemote() const { return Directory().IsRemote(); }

// ---- Names ---------------------------------------------------------------

void TDataCursor::SetTableName(const std::string& name) {
  // Checked first, so a refused call leaves the old name in place.
  CheckClosed();
  std::string base = ExtractFileBaseName(name, Engine().Settings().TableDataExtension).substr(0, kMaxTableNameLength);
  tableName_ = base;
}

// Allowed on an open cursor, unlike SetTableName. An empty result brings back the table name.
void TDataCursor::SetDisplayTableName(const std::string& name) {
  displayTableName_ =
      ExtractFileBaseName(name, Engine().Settings().TableDataExtension).substr(0, kMaxTableNameLength);
}

const std::string& TDataCursor::GetDisplayTableName() const {
  return displayTableName_.empty() ? tableName_ : displayTableName_;
}

TDefinitionNames TCursorTableFiles::ErrorNames() const {
  const TDataCursor& cursor = OwningCursor(*this);
  return {cursor.GetDisplayTableName(), cursor.DatabaseDisplayName()};
}

// The guards below pass an empty field, as their errors concern the whole table.
void TDataCursor::RaiseFieldError(uint16_t code, const std::string& field) const {
  TErrorNames names;
  names.TableName = GetDisplayTableName();
  names.DatabaseName = DatabaseDisplayName();
  names.FieldName = field;
  Engine().RaiseError(code, names);
}

// ---- Guards ----------------------------------------------------------------

void TDataCursor::CheckExclusive() const {
  if (!modes_.Exclusive) RaiseFieldError(KORVEX_NEEDEXCLACCESS, {});
}

void TDataCursor::CheckNotReadOnly() const {
  if (modes_.ReadOnly) RaiseFieldError(KORVEX_OSEACCES, {});
}

void TDataCursor::CheckClosed() const {
  if (open_) RaiseFieldError(KORVEX_TABLEOPEN, {});
}

// ---- Definition checks -------------------------------------------------------

void TCursorTableFiles::CheckTableDefinition(uint32_t locale, bool encrypted, bool allowComputed,
                                             TIndexDefinitions& indexes, int indexCount,
                                             std::vector<TFieldDefinition>& fields, uint32_t blobBlockSize,
                                             uint32_t indexPageSize, const std::string& password) const {
  // The korvex:: prefix is needed here and in the two methods below: without it the name would
  // find the member itself, not the free function.
  korvex::CheckTableDefinition(ErrorNames(), locale, encrypted, allowComputed, indexes, indexCount, fields,
                               blobBlockSize, indexPageSize, password);
}

void TCursorTableFiles::CheckFieldDefinitions(bool assignOffsets, bool allowComputed,
                                              std::vector<TFieldDefinition>& fields) const {
  korvex::CheckFieldDefinitions(ErrorNames(), assignOffsets, allowComputed, fields);
}

void TCursorTableFiles::CheckIndexDefinitions(uint32_t indexPageSize, TIndexDefinitions& indexes, int indexCount,
                                              const std::vector<TFieldDefinition>& fields) const {
  korvex::CheckIndexDefinitions(ErrorNames(), indexPageSize, indexes, indexCount, fields);
}

// ---- Filters ----------------------------------------------------------------------

void TCursorRecordFront::RefreshFilter(TFilter* filter, TAfterRefresh after) {
  // Refused before filters_ is touched.
  OwningCursor(*this).RefuseRemote();
  filters_->Refresh(filter, after);
}

// ---- Field list ------------------------------------------------------------------

void TCursorFieldFront::SetFieldDefs(const std::vector<TFieldDefinition>& definitions) {
  SetFieldDefs(definitions, {});
}

void TCursorFieldFront::SetFieldDefs(const std::vector<TFieldDefinition>& definitions,
                                     const std::vector<TExpToken*>& expressions) {
  TDataCursor& cursor = OwningCursor(*this);
  // The check trims names and resets sizes in place, so it works on a copy. If it raises, the
  // caller's list and the codec's current one are unchanged.
  std::vector<TFieldDefinition> checked = definitions;
  // The flags leave the offsets as given and let computed fields through.
  cursor.CheckFieldDefinitions(false, true, checked);
  // 1024 fields pass, 1025 raise.
  if (checked.size() > TDataCursor::kMaxCursorFields) errors_.RaiseFieldError(KORVEX_FLDLIMIT, {});
  codec_.SetFieldDefs(std::move(checked), expressions);
  // A closed cursor has no side to tell; the side learns of the new list after the codec holds it.
  if (cursor.IsOpen()) CursorSide().FieldListChanged();
}

void TCursorFieldFront::ShowStoredFields() {
  codec_.ShowStoredFields();
  if (OwningCursor(*this).IsOpen()) CursorSide().FieldListChanged();
}

}  // namespace korvex
