// The stream form of expression trees, as filters and computed columns cross
// the wire.
//
// A tree is written in pre-order: the node's record, then its Left subtree,
// its Right subtree and each argument's subtree. A record is nineteen items,
// each an int32 little-endian length and that many bytes: Text, Kind,
// Operator, OptimizeLevel, Name, FieldNumber, DataSize, Value, IsNull,
// PartialLength, CaseInsensitive, SecondFlag, DataType, SubType, Scale,
// LeftPos, RightPos, argument count, ArgumentsPos. A position is nonzero when
// that part is present. An absent (nil) argument is written as a record of
// kind 0.
//
// The reader takes outside input: every length, count and code is checked
// against the buffer and the node's kind, the depth is held to
// kMaxExpressionDepth and the node count to kMaxStreamNodes; anything else is
// refused with engine error 11308 and nothing is leaked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace korvex {

inline constexpr int32_t kMaxStreamNodes = 65536;

// Writes the stream form of the tree into buffer (replacing its contents) and
// returns its size; a nil tree gives 0 and an empty buffer. Sets the nodes'
// LeftPos, RightPos, ArgumentsPos and StreamPos.
size_t ExpressionToBuffer(TExpToken* tree, std::vector<uint8_t>& buffer);

// Rebuilds a tree from length bytes of stream form; returns the position
// after the last record read. A nil buffer gives 0 and leaves tree as it
// was. With kindsFromOldPeer the node kinds are read in the numbering of
// peers of engine version 4.05 or older.
size_t ExpressionFromBuffer(const uint8_t* buffer, size_t length, ExpressionPtr& tree, bool kindsFromOldPeer = false);

// Renumber node kinds in place for peers of engine version 4.05 or older.
void ExpressionKindsToStream(TExpToken* tree);
void ExpressionKindsFromStream(TExpToken* tree);

}  // namespace korvex
