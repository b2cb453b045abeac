// TKORVEXDataSet: delimited text import and export and the engine's record
// streams, over the data set's cursor or a cursor the table lends.
#include "engine/components/korvex_dataset.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_stream.h"
#include "engine/maintenance/table_transfer.h"

namespace korvex::components {

namespace {

// Starts from the defaults TTransferFormat sets for itself and replaces just what the caller
// supplied. An empty date or time format and a decimal separator of 0 mean "keep the default"; the
// delimiter has no such escape and is taken as given.
TTransferFormat MakeFormat(char delimiter, const std::string& dateFormat, const std::string& timeFormat,
                           char decimalSeparator) {
  TTransferFormat format;
  format.Delimiter = delimiter;
  if (!dateFormat.empty()) format.DateFormat = dateFormat;
  if (!timeFormat.empty()) format.TimeFormat = timeFormat;
  if (decimalSeparator != 0) format.DecimalSeparator = decimalSeparator;
  return format;
}

// Field numbers run from 1 to FieldCount(), so the loop must not start at 0. The list holds
// pointers to the definitions GetFieldDef refers to, not copies, and is meant for use while the
// cursor is still open.
std::vector<const TFieldDefinition*> EveryField(const TCursorFieldFront& cursor) {
  std::vector<const TFieldDefinition*> fields;
  for (int n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(&cursor.GetFieldDef(n));
  return fields;
}

}  // namespace

void TKORVEXDataSet::ClearOperationRelays(TCursorCallbacks& cursor) {
  cursor.SetProgressEvent(nullptr);
  cursor.SetSteppedProgressEvent(nullptr);
  cursor.SetLogEvent(nullptr);
  cursor.SetDataLostEvent(nullptr);
}

// Null both when no cursor is open and when the open cursor is of another kind, because the cast
// of a null pointer gives null as well. EngineCursor turns either case into an exception.
TDataCursor* TKORVEXDataSet::EngineCursorOrNull() const {
  auto* engine = dynamic_cast<TEngineDataSetCursor*>(cursor_.get());
  return engine ? &engine->Cursor() : nullptr;
}

TDataCursor& TKORVEXDataSet::EngineCursor() const {
  TDataCursor* cursor = EngineCursorOrNull();
  if (!cursor) throw EComponentError("Capability not supported");
  return *cursor;
}

void TKORVEXDataSet::RunTransfer(TDataCursor& cursor, TTableOperation operation, const std::function<void()>& work,
                                 bool resync) {
  // Decided before the work runs. A cursor lent by a closed table is not the one the data set
  // shows, so its movements need no repositioning afterwards.
  const bool own = Active() && EngineCursorOrNull() == &cursor;
  if (Active()) CheckBrowseMode();
  InstallOperationRelays(cursor, operation);
  try {
    work();
  } catch (...) {
    ClearOperationRelays(cursor);
    // The work may have moved the cursor before it failed, so the data set's own cursor is marked
    // as moved on this path too. No resync is tried here; the first exception goes on to the
    // caller.
    if (own) MarkCursorMoved();
    throw;
  }
  ClearOperationRelays(cursor);
  if (!own) return;
  MarkCursorMoved();
  // Import and load pass true because they can change which rows exist; export and save pass
  // false, since they read rows and merely leave the cursor somewhere else.
  if (resync) Resync();
  else SyncCursor();
}

void TKORVEXDataSet::DoImportTable(TDataCursor& cursor, const std::string& fileName, char delimiter,
                                   bool withHeaders, const std::vector<std::string>* fieldList,
                                   const std::string& dateFormat, const std::string& timeFormat,
                                   char decimalSeparator) {
  std::vector<const TFieldDefinition*> fields;
  // With headers the list stays empty and `fieldList` is not looked at; the flag handed to the
  // engine tells it to take the columns from the file.
  if (!withHeaders) {
    if (!fieldList) {
      fields = EveryField(cursor);
    } else {
      for (const std::string& name : *fieldList) {
        // An unknown name becomes a null entry instead of being dropped, so later names keep their
        // column position. With A and C known, the list A, X, C gives {A, null, C}, and the third
        // column still goes to C.
        fields.push_back(cursor.HasField(name) ? &cursor.GetFieldDefByName(name) : nullptr);
      }
    }
  }
  const TTransferFormat format = MakeFormat(delimiter, dateFormat, timeFormat, decimalSeparator);
  RunTransfer(
      cursor, toImport, [&] { korvex::ImportTable(cursor, fileName, format, fields, withHeaders); }, true);
}

void TKORVEXDataSet::DoExportTable(TDataCursor& cursor, const std::string& fileName, char delimiter,
                                   bool withHeaders, const std::vector<std::string>* fieldList,
                                   const std::string& dateFormat, const std::string& timeFormat,
                                   char decimalSeparator) {
  std::vector<const TFieldDefinition*> fields;
  // For an export, a missing list and an empty one both mean the full set of fields. The import
  // differs: there an empty list stays empty.
  if (!fieldList || fieldList->empty()) {
    fields = EveryField(cursor);
  } else {
    // An unknown name raises the engine's 9985.
    for (const std::string& name : *fieldList) {
      fields.push_back(&cursor.GetFieldDefByName(name));
    }
  }
  const TTransferFormat format = MakeFormat(delimiter, dateFormat, timeFormat, decimalSeparator);
  RunTransfer(
      cursor, toExport, [&] { korvex::ExportTable(cursor, fileName, format, fields, withHeaders); }, false);
}

void TKORVEXDataSet::DoLoadFromStream(TDataCursor& cursor, const TBytes& stream) {
  RunTransfer(
      cursor, toLoadFromStream, [&] { korvex::LoadFromStream(cursor, stream.data(), stream.size(), smValues); },
      true);
}

void TKORVEXDataSet::DoSaveToStream(TDataCursor& cursor, TBytes& stream) {
  RunTransfer(
      cursor, toSaveToStream,
      [&] {
        // The stream is built in a local buffer first, so a failure while saving leaves the
        // caller's bytes as they were. The swap then hands the result over without copying it.
        std::vector<uint8_t> buffer = korvex::SaveToStream(cursor, smValues);
        stream.clear();
        stream.swap(buffer);
      },
      false);
}

// The data set alone works on its open cursor; the table lends a cursor of
// its own while it is closed.
void TKORVEXDataSet::ImportTable(const std::string& fileName, char delimiter, bool withHeaders,
                                 const std::vector<std::string>* fieldList, const std::string& dateFormat,
                                 const std::string& timeFormat, char decimalSeparator) {
  // Comes before EngineCursor(), so a closed data set is reported as closed and not as lacking the
  // capability.
  CheckActive();
  DoImportTable(EngineCursor(), fileName, delimiter, withHeaders, fieldList, dateFormat, timeFormat,
                decimalSeparator);
}

void TKORVEXDataSet::ExportTable(const std::string& fileName, char delimiter, bool withHeaders,
                                 const std::vector<std::string>* fieldList, const std::string& dateFormat,
                                 const std::string& timeFormat, char decimalSeparator) {
  CheckActive();
  DoExportTable(EngineCursor(), fileName, delimiter, withHeaders, fieldList, dateFormat, timeFormat,
                decimalSeparator);
}

void TKORVEXDataSet::LoadFromStream(const TBytes& stream) {
  CheckActive();
  DoLoadFromStream(EngineCursor(), stream);
}

void TKORVEXDataSet::SaveToStream(TBytes& stream) {
  CheckActive();
  DoSaveToStream(EngineCursor(), stream);
}

}  // namespace korvex::components
