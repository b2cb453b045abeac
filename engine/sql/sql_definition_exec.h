// Execution of the table statements: CREATE, ALTER, DROP and RENAME of
// tables and indexes and the maintenance statements (EMPTY, OPTIMIZE,
// EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE). Each maps onto one table
// operation of the statement's cursor on its target table; the progress,
// log and data-lost events go to the statement's callbacks.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

class TDataQuery;

// Whether the kind is one of the table statements run here.
bool IsTableStatementKind(uint8_t kind);

// Runs a prepared table statement and leaves its RowsAffected. The
// cursor's own errors reach the caller unchanged; a table the statement
// opened is closed again on the way out.
void ExecuteTableStatement(TDataQuery& query);

// The file an IMPORT or EXPORT of a server session reads or writes: a name
// relative to the database's folder that stays inside it (no absolute path,
// no "..", no link leading out) and names no table or lock file; 11013
// otherwise. Outside a server session the name is used as given.
std::string ExchangeFilePath(TDataQuery& query, const std::string& fileName);

}  // namespace korvex
