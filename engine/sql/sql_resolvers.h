// Field resolvers of a statement's type checks: they find the column a
// field token names and copy its table, number, type, size and scale into
// the token.
#pragma once

#include "engine/expressions/exp_token.h"

namespace korvex {

// A field of the source tables of the query the token belongs to (then of
// the queries around it); the token of an IN sub-query takes the type of
// the sub-query's first column. The data is the query being checked.
bool ResolveSourceField(void* query, TExpToken* column);
// HAVING before its rewrite: fields under an aggregate are source fields,
// the others result columns.
bool ResolveHavingField(void* query, TExpToken* column);
// A result column of the query by name.
bool ResolveResultField(void* query, TExpToken* column);

}  // namespace korvex
