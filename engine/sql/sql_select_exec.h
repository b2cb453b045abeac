// Field callbacks of the SQL engine's expression evaluation and the value
// helpers shared by the row producers of SELECT, INSERT ... SELECT and
// UPDATE.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_token.h"
#include "engine/values/data_types.h"

namespace korvex {

class TCursorRecordFront;
struct TFieldDefinition;

// A source table's field (the column's Source, else the owner query's
// first table) from that table's current record buffer; BLOB and memo
// values are read whole. Owner: the TDataQuery.
void ReadSourceFieldValue(void* owner, const void* record, TExpToken* column);
// A field of the owner query's answer table from the given answer record.
void ReadAnswerFieldValue(void* owner, const void* record, TExpToken* column);

// Stores an evaluated value (type, scale, bytes of its in-memory form) into
// a record field of the cursor's table, converting numbers to the field's
// type; BLOB fields are written through a BLOB handle. False when the value
// does not convert.
bool StoreFieldValue(TCursorRecordFront& cursor, const TFieldDefinition& field, uint8_t* record, const TExpToken& value);

// The fixed-point form of a DECIMAL, fraction digits beyond the fourth
// rounded halves away from zero (as ROUND does).
Currency DecimalToCurrency(const uint8_t* decimal);
// Writes the fixed-point value with the scale, rounded halves away from zero.
void CurrencyToDecimal(Currency value, uint8_t scale, uint8_t* decimal);

}  // namespace korvex
