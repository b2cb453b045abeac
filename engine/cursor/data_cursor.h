// TDataCursor: the engine's handle on one table of a database directory.
//
// A cursor is created closed on a directory, gets a table name and its mode
// flags, and is then opened. Its creator owns it (a unique_ptr or a local);
// the directory only lists it: the cursor enters the list when made and
// leaves it when destroyed, and a directory that goes away first closes it
// (DirectoryClosing), never frees it. A cursor is used by the thread that
// owns its session.
//
// Its operations are grouped by concern into the bases it is made of, one
// header each: field values (cursor_field_front.h), the position
// (cursor_position_front.h), locks (cursor_lock_front.h), record reads and
// edits through its local or remote side (cursor_record_front.h), the
// writer's free chain (cursor_writer_front.h), reports (cursor_events.h),
// the table's header (cursor_table_info.h), whole tables
// (cursor_table_files.h), indexes (cursor_indexes.h), the text index
// (cursor_text_index.h), the BLOB file (cursor_blob_file.h), held answer
// rows (cursor_held_answer.h) and the record writer's host
// (cursor_edit_host.h). The work is done by the collaborators it owns;
// new work goes into the one that owns its concern. Each part is handed
// what it uses when made; the sides and the whole-table part reach the rest
// through TCursorSideHost (cursor_side.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/directory_user.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/service_hooks.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_blob_file.h"
#include "engine/cursor/cursor_edit_host.h"
#include "engine/cursor/cursor_events.h"
#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_held_answer.h"
#include "engine/cursor/cursor_indexes.h"
#include "engine/cursor/cursor_lock_front.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_position_front.h"
#include "engine/cursor/cursor_record_front.h"
#include "engine/cursor/cursor_table_files.h"
#include "engine/cursor/cursor_table_info.h"
#include "engine/cursor/cursor_text_index.h"
#include "engine/cursor/cursor_writer_front.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/open_table.h"
#include "engine/cursor/record_reader.h"
#include "engine/cursor/record_scan.h"
#include "engine/cursor/remote_cursor.h"

namespace korvex {

class TDataDirectory;
class TDataSession;
class TDataTable;

class TDataCursor final : public TSafeObject, public TCursorHeldAnswer, public TAnswerHost, public TDirectoryUser,
                          private TFieldErrors, public TCursorEditHost, private TBlobHost, public TScanHost,
                          public TCursorFieldFront, public TCursorPositionFront, public TCursorLockFront,
                          public TCursorRecordFront, public TCursorWriterFront, public TCursorCallbacks,
                          public TCursorTableInfo, public TCursorTableFiles, public TCursorIndexes,
                          public TCursorTextIndex, public TCursorBlobFile, public TFilterHost,
                          private TNavigatorHost, private TCursorSideHost {
 public:
  static constexpr size_t kMaxTableNameLength = 60;
  static constexpr int kMaxCursorFields = 1024;

  // Registers with the directory. A cursor of a remote session asks the
  // server for its twin (remote_cursor.h) unless noServerCursor.
  explicit TDataCursor(TDataDirectory& directory, bool noServerCursor = false);
  // Closes the cursor first (never raises).
  ~TDataCursor() override;
  // The directory goes away first: the cursor closes and forgets it; every
  // operation that needs the directory raises 11010 afterwards.
  void DirectoryClosing() override;

  // Active index numbers besides the index slots.
  static constexpr uint8_t kNaturalOrder = TCursorNavigator::kNaturalOrder;
  static constexpr uint8_t kOpeningIndex = TCursorNavigator::kOpeningIndex;

  // The cursor's directory; 11010 once the directory has gone.
  TDataDirectory& Directory() const;
  // The directory's session (taken once, at construction; 11010 as above).
  TDataSession& GetSession() const {
    if (directory_ == nullptr) [[unlikely]] Directory();
    return *session_;
  }
  bool IsRemote() const override;
  // The client side of a cursor on a server's database; nullptr when local.
  TRemoteCursor* Remote() const { return remote_.get(); }
  // 11308 on a remote cursor: the operation is not served through a server.
  void RefuseRemote() const;
  // The database's name in error texts (empty once the directory has gone).
  std::string DatabaseDisplayName() const override;

  // ---- Names -------------------------------------------------------------
  // The file name part without the data extension, cut to 60 characters.
  // SetTableName refuses while open (10031).
  void SetTableName(const std::string& name);
  void SetDisplayTableName(const std::string& name);
  const std::string& TableName() const override { return tableName_; }
  // The display name when set, else the table name.
  const std::string& GetDisplayTableName() const override;

  // As the parts of the same names, for filters (TFilterHost) too.
  uint32_t Locale() const override { return TCursorFieldFront::Locale(); }
  int32_t GetRecordSize() const override { return TCursorTableInfo::GetRecordSize(); }
  TTextIndexWords& TextWords() override { return TCursorTextIndex::TextWords(); }
  const TLocaleStringList& GetTextIndexStopWords() override { return TCursorTextIndex::GetTextIndexStopWords(); }

  // ---- Modes and guards ---------------------------------------------------
  TCursorModes& Modes() { return modes_; }
  const TCursorModes& Modes() const override { return modes_; }
  bool IsOpen() const { return open_; }
  // The directory's shared open table, nullptr while closed.
  TDataTable* Table() const override { return table_; }

  // ---- Open and close -----------------------------------------------------------
  // Opens the table named by the table name with the mode flags: read-only
  // and no-locking follow the table's files, the field list is built, and
  // the cursor takes the primary index (natural order for a query's source;
  // none with verify-open). Does nothing when open; a failure closes again.
  void OpenCursor();
  // Gives the table back (force is passed to the directory) and forgets the
  // field list and the event handlers. Does nothing when closed.
  void CloseCursor(bool force = false);
  // The field list from the open table's definitions, with qualified names
  // and origins unless the cursor shows a query's result.
  void BuildFieldList();
  void CheckExclusive() const;   // 10253 unless exclusive
  void CheckNotReadOnly() const override; // 11013 when read-only
  void CheckClosed() const;      // 10031 when open

  // ---- Field list ------------------------------------------------------------
  int FieldCount() const override { return codec_.FieldCount(); }
  int32_t RecordSize() const override { return codec_.RecordSize(); }
  const TFieldDefinition& GetFieldDef(int n) const override { return codec_.GetFieldDef(n); }
  // The table's own definitions: by position 1..n (-1 and -2 the system
  // fields; a restructure cursor looks numbers up instead), 9985 when none.
  const TFieldDefinition& GetPhysicalFieldDef(int n) const override;
  // The field list and the field-value operations below (record_codec.h).
  const TRecordCodec& Codec() const override { return codec_; }

  // Auto-increment fields left null get the table's last value + 1 (1 after
  // the largest 32-bit value) before a write, and the table's last value
  // follows at once; after the write it becomes at least each field's.
  void AssignAutoIncValues(uint8_t* record, bool afterWrite) const override;
  // A new RecordID before a write (unless the cursor keeps them), the
  // counter following at once (1 after the largest value); after the write
  // the counter becomes at least the record's.
  void AssignRecordID(uint8_t* record, bool afterWrite) const override;

  // Record slots of the data file, deleted ones included.
  uint32_t GetPhysicalRecordCount() const override { return reader_.PhysicalCount(); }
  // Whether a field is in the text index (text_index_words.h).
  bool IsTextIndexedField(int32_t fieldNumber) const override { return words_->IsTextIndexedField(fieldNumber); }
  bool HasTextIndex() const override;
  // The buffer caches ask this on a miss.
  bool CheckForChanges() override { return locks_->CheckForChanges(); }
  void ReadUnlockTable() override { locks_->ReadUnlockTable(); }
  TCursorLocks& Locks() override { return *locks_; }

  // The navigator (cursor_navigator.h; its front: cursor_position_front.h).
  TCursorNavigator& Navigator() override { return *nav_; }
  const TCursorNavigator& Navigator() const { return *nav_; }

  bool IsUniqueIndex(int slot) const override;
  uint8_t GetIndexCount() const override;

  // The current record buffer (cursor record size; the others: TCursorEditHost).
  uint8_t* GetCurrentRecordBuffer() { return nav_->CurrentRecord(); }
  const uint8_t* GetCurrentRecordBuffer() const override { return nav_->CurrentRecord(); }
  // Physical record n through the data file's cache (record_reader.h).
  bool ReadRecord(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) override {
    return reader_.Read(n, readAhead, forWrite, buffer, direction);
  }
  int32_t GetPhysicalRecordNumber() const override { return side_->GetPhysicalRecordNumber(); }

  // Records read since the cursor was made (what an operation read).
  int64_t RecordReadCount() const { return reader_.ReadCount(); }
  // Records a scan read past ReadRecord (straight from the data file).
  void CountRecordReads(int64_t count) override { reader_.CountReads(count); }

  // The engine error (nothing for 0) with the text, the table name and the
  // database's display name.
  void RaiseError(uint16_t code, const std::string& text) const override;

  // Where the components keep their object for this cursor (the record
  // their triggers see); freed with the cursor.
  std::shared_ptr<void>& ComponentData() { return componentData_; }

  // Takes the rows of a bulk append (TAnswerBulkAppend::Finish).
  void HoldPendingAnswer(std::unique_ptr<TPendingAnswer> rows) override;

  // As the record front's (cursor_record_front.h), for the answer's bulk
  // append (TAnswerHost) too.
  void AppendRecord(uint8_t* record, const TAppendOptions& options = {}) override {
    TCursorRecordFront::AppendRecord(record, options);
  }
  // The appends made with FollowLater shown by the cursor and known to the
  // table's live set (TRecordWriter::FollowAppends).
  void FollowAppends() {
    if (!Remote()) writer_->FollowAppends();
  }
 private:
  // ---- TCursorSideHost: what the sides reach besides the front
  void BeginOpening() override;
  void TakeOpenTable(TDataTable* table) override {
    table_ = table;
    open_ = true;
  }
  void TakeRecordBuffers() override;
  const TFieldErrors& FieldErrors() const override { return *this; }
  TEditNotes& EditNotes() override { return notes_; }
  void DropHeldAnswer() override { DropPendingAnswer(); }
  [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field) const override;

  TDataTable& OpenTable() const override { return openTable_.Open(); }
  // The open table's read-only modes, and its locale and record size for
  // the codec.
  void TakeTableModes() override;
  // OpenCursor's steps once the table is open.
  void FinishOpen() override;
  // Drops the filters, the position, the BLOBs, the kept index writers and
  // the callbacks: what closing forgets besides the table and field list
  // (and, unless kept for a table whose structure did not change, the
  // loaded key layouts).
  void DropCursorState(bool keepKeyLayouts = false) override;
  std::unique_ptr<TRemoteCursor> remote_;
  // The server's twin goes: the cursor is a local one again.
  void DropRemote();

  // Null once the directory went away first (DirectoryClosing).
  TDataDirectory* directory_;
  TDataSession* session_;
  TPendingGateTable table_{static_cast<TPendingStore&>(*this)};
  TOpenTable openTable_{table_, static_cast<const TFieldErrors&>(*this)};
  std::string tableName_;
  std::string displayTableName_;
  TCursorModes modes_;
  bool open_ = false;
  TPendingGate<TCursorLocks> locks_{static_cast<TPendingStore&>(*this), modes_, table_.Held(), static_cast<TLockHost&>(*this),
                                    static_cast<const TFieldErrors&>(*this)};
  TPendingGate<TCursorFilters> filters_{static_cast<TPendingStore&>(*this), *this};
  TRecordReader reader_{openTable_, static_cast<TBufferCursor&>(*this), codec_, modes_, notes_.Stored};
  std::shared_ptr<void> componentData_;

  int32_t PositionRecordNumber() const override { return side_->PositionRecordNumber(); }
  TCursorSide& CursorSide() const override { return *side_; }
  // ---- TFilterHost
  void* ExpressionOwner() override { return this; }
  TScanHost& Scans() override { return *this; }
  TBufferCursor& BufferCursor() override { return *this; }
  const std::vector<uint8_t>& ReadBlobValue(const TFieldDefinition& field, const uint8_t* record) override;
  // ---- TBlobHost
  TEngineCore& EngineCore() const override;
  TPendingGate<TBlobHandles> blobs_{static_cast<TPendingStore&>(*this), static_cast<TBlobHost&>(*this), static_cast<TBufferCursor&>(*this),
                                    *locks_};
  TPendingGate<TTextIndexWords> words_{static_cast<TPendingStore&>(*this), static_cast<TWordsHost&>(*this), modes_, codec_, *blobs_};
  TRecordWriter& Writer() override { return *writer_; }
  // The writer after the collaborators it writes through.
  TPendingGate<TRecordWriter> writer_{static_cast<TPendingStore&>(*this),   static_cast<TEditHost&>(*this), modes_, codec_, *locks_, *nav_, *blobs_,
                                      *words_, static_cast<const TFieldErrors&>(*this)};
  // The local side; side_ (TCursorRecordFront) is this or remote_.
  TLocalCursor local_{*this, static_cast<TCursorSideHost&>(*this), openTable_, nav_, locks_, blobs_, filters_, writer_,
                      notes_};
};

// The cursor one of its parts (the bases above) belongs to.
template <class TPart> TDataCursor& OwningCursor(TPart& part) { return static_cast<TDataCursor&>(part); }
template <class TPart> const TDataCursor& OwningCursor(const TPart& part) { return static_cast<const TDataCursor&>(part); }

inline TReadLockScope::TReadLockScope(TDataCursor& cursor, TKind kind) : TReadLockScope(cursor.Locks(), kind) {}

}  // namespace korvex
