// The parts of a cursor for code that holds one (a pointer kept by a query,
// a server session or a registry) without using it whole: each gives the
// part by its header, so such code includes the parts it uses instead of
// data_cursor.h. Code handed a part takes the part itself.
#pragma once

namespace korvex {

class TCursorCallbacks;
class TCursorFieldFront;
class TCursorIndexes;
class TCursorPositionFront;
class TCursorRecordFront;
class TCursorTableFiles;
class TCursorTableInfo;
class TDataCursor;

TCursorRecordFront& RecordFrontOf(TDataCursor& cursor);
const TCursorRecordFront& RecordFrontOf(const TDataCursor& cursor);
TCursorFieldFront& FieldFrontOf(TDataCursor& cursor);
const TCursorFieldFront& FieldFrontOf(const TDataCursor& cursor);
TCursorPositionFront& PositionFrontOf(TDataCursor& cursor);
const TCursorPositionFront& PositionFrontOf(const TDataCursor& cursor);
TCursorIndexes& IndexesOf(TDataCursor& cursor);
const TCursorIndexes& IndexesOf(const TDataCursor& cursor);
TCursorTableInfo& TableInfoOf(TDataCursor& cursor);
TCursorTableFiles& TableFilesOf(TDataCursor& cursor);
const TCursorTableFiles& TableFilesOf(const TDataCursor& cursor);
TCursorCallbacks& CallbacksOf(TDataCursor& cursor);

}  // namespace korvex
