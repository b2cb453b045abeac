// Execution of INSERT, UPDATE and DELETE: the rows are written through the
// cursor of the statement's target table (its first source table).
//
// INSERT ... VALUES appends one record and has no transaction of its own.
// INSERT ... SELECT, UPDATE and DELETE run inside a transaction over the
// target table that they start themselves unless the target's database has
// one open; they commit every CommitInterval rows (the transaction stays
// open until the end), roll back what the last commit did not cover when
// they fail or are stopped by the query-progress callback, and count the
// rows affected. A process killed while such a statement runs leaves the
// table as the last commit wrote it.
//
// UPDATE and DELETE change each target row at most once, whatever order
// the rows are met in and however many joined rows match it: the physical
// records written are marked and not taken again (with joins the values
// come from the first matching combination). Values are computed from the
// row as it was read, before any of them is written, so "SET a = b, b = a"
// swaps. A value that the column's type cannot hold (70000 in a SMALLINT)
// is refused with error 11950, never cut.
#pragma once

namespace korvex {

class TDataQuery;

// Runs a prepared INSERT, UPDATE or DELETE (the execution entry's kinds 2
// to 4; an INSERT's source SELECT has run already unless it streams): the
// values and the WHERE condition take the parameters' types again, then the
// rows are written. RowsAffected receives the count.
void ExecuteDataChange(TDataQuery& query);

// INSERT ... SELECT hands each row of its SELECT to the target as the
// SELECT makes it, instead of keeping them all in the SELECT's answer
// first, when nothing written can reach the rows still to come or their
// order: one source table that is not the target, no sub-query, join,
// DISTINCT, grouping, ORDER BY or TOP, no BLOB column, no trigger, no
// progress callback. The SELECT then runs inside the INSERT.
bool InsertSourceStreams(const TDataQuery& insert);

}  // namespace korvex
