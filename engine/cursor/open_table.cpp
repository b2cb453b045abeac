/*
 * Keeps the closed-table raise out of line, apart from the inline Open().
 */
#include "engine/cursor/open_table.h"

#include "engine/values/engine_errors.h"
#include "engine/cursor/record_codec.h"

namespace korvex {

void TOpenTable::RaiseClosed() const { errors_.RaiseFieldError(KORVEX_OSENOENT, {}); }

}  // namespace korvex
