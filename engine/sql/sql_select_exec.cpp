// SELECT execution: the result decided at preparation (live or canned into
// an answer table), the row producers, aggregates, HAVING, DISTINCT, TOP
// and the order of the result.
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

bool TDataQuery::ExecuteSelect() { RaiseExecutionError("SELECT statements cannot be executed yet"); }

}  // namespace korvex
