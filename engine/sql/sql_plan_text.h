// Text helpers of the execution plan: wrapping one plan item at 80 columns
// and keeping table passwords out of the SQL text the plan echoes.
#pragma once

#include <string>

namespace korvex {

// The text cut into pieces of at most 80 characters, joined by CR LF: a
// piece ends after its last space, comma or hyphen that keeps it within 80
// columns (hard at 80 when there is none), and at every line break of the
// text.
std::string WrapPlanText(const std::string& text);

// The SQL text with the string after each ENCRYPTED WITH replaced by
// '********'.
std::string MaskPasswordsInSql(const std::string& sql);

}  // namespace korvex
