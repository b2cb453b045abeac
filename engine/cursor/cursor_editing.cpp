// Reading and editing records through a cursor: the free-record chain, the
// triggers of the engine component around every write, and the reads and
// writes of the current record.
//
// A write runs under the error trigger: a failure of the general exception
// class is offered to it, and its action retries the whole write from the
// before trigger, ends it with a silent abort (platform::EAbort), or lets the
// failure reach the caller. Every lock, selected index and cached record a
// write takes is given back before that, on every path.
//
// An edit begins with GetCurRecord(lock), which keeps the current record as
// the edit copy, and ends with ModifyRecord or CancelRecord. Under the
// pessimistic protocol the record stays locked for the whole edit; under the
// optimistic one the post compares the edit copy's RecordHash with the stored
// record's.
#include <cstring>

#include "engine/base/data_directory.h"
#include "engine/base/data_engine.h"
#include "engine/base/data_file.h"
#include "engine/base/data_session.h"
#include "engine/base/data_table.h"
#include "engine/base/engine_errors.h"
#include "engine/base/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/exceptions.h"

namespace korvex {

namespace {

// Error trigger actions.
constexpr int kActionFail = 0;
constexpr int kActionAbort = 1;
constexpr int kActionRetry = 2;

}  // namespace

// ---- Free-record chain ---------------------------------------------------------------

uint32_t TDataCursor::GetFreeRecord() const { return OpenTable().GetFreeRecord(); }

void TDataCursor::SetFreeRecord(uint32_t record) { OpenTable().SetFreeRecord(record); }

TRecord* TDataCursor::TakeFreeRecord() {
  // Writers hold the table's write lock: the table cannot change under them,
  // so the fetch needs no change check.
  TRecord* record = TakeRecordSlot(OpenTable().DataFile(), nullptr);
  if (record == nullptr) OpenTable().DataFile().RaiseBuffersCorrupt();
  return record;
}

void TDataCursor::ReturnRecord(TRecord& record) {
  ReleaseRecordSlot(OpenTable().DataFile(), record, modes_.BulkLoad);
}

// ---- Edit buffers and triggers -----------------------------------------------------

void TDataCursor::PrepareEditBuffers() {
  size_t size = static_cast<size_t>(recordSize_);
  if (editCopy_.size() != size) editCopy_.assign(size, 0);
  if (newImage_.size() != size) newImage_.assign(size, 0);
}

void TDataCursor::ZeroEditCopy() { std::fill(editCopy_.begin(), editCopy_.end(), 0); }

void TDataCursor::RaiseDuplicateKey(int slot) const {
  TErrorNames names;
  names.TableName = GetDisplayTableName();
  names.DatabaseName = directory_.GetDisplayName();
  names.IndexName = slot == 0 ? std::string("Primary") : GetIndexDef(slot).Name;
  GetDataEngine()->RaiseError(KORVEX_KEYVIOL, names);
}

void TDataCursor::RunTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) {
  if (modes_.NoTriggers) return;
  GetDataEngine()->DoTrigger(kind, &GetSession(), oldRecord, newRecord, recordNumber, this, &directory_);
}

void TDataCursor::RunWithErrorTrigger(TErrorTriggerKind kind, uint8_t* record, int32_t recordNumber,
                                      const std::function<void()>& write, const std::function<void()>& cleanup) {
  for (;;) {
    try {
      write();
      return;
    } catch (const platform::Exception& error) {
      cleanup();
      int action = kActionFail;
      if (!modes_.NoTriggers) {
        GetDataEngine()->DoErrorTrigger(kind, &GetSession(), action, error, record, recordNumber, this,
                                        &directory_);
      }
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw platform::EAbort();
      throw;
    }
  }
}

}  // namespace korvex
