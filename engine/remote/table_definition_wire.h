// A table's definition as a create (470) or alter (480) request carries it,
// written by the client and read by the server with this one codec.
//
// After the request's own leading items: the options (locale, user major and
// minor version, encrypted flag, password, description, index page size and
// BLOB block size rounded up to multiples of 8, last autoinc value, -1 for
// none), the text-index parameters (stop-word count, -1 for no list, the
// words, the space and include characters), a flag (replace existing, or
// suppress backups), for an alter the progress and data-lost wanted flags,
// the field count (16 bits) and fields (768 bytes each), the secondary index
// count (8 bits), the primary and secondary indexes and the text index (768
// bytes each).
//
// Reading checks every count against its limit and every item's length
// before use; a request that breaks one raises KORVEX_REMOTEINVREQUEST and
// builds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/table_options.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TEngineCore;
class TFrameReader;
class TFrameWriter;

struct TRemoteTableDefinition {
  TNewTableOptions Options;
  // None: the engine's defaults (create) or the table's own (alter).
  std::optional<std::vector<std::string>> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool Flag = false;  // replace existing (create), suppress backups (alter)
  bool WantProgress = false;  // alter only
  bool WantDataLost = false;  // alter only
  std::vector<TFieldDefinition> Fields;
  int IndexCount = 0;  // secondary indexes, clamped to 0..30 when written
  TIndexDefinitions Indexes{};
};

// What a reader accepts.
struct TTableDefinitionLimits {
  int32_t MaxStopWords = 0;
  int MaxFields = 0;
};

void WriteTableDefinition(TFrameWriter& out, const TRemoteTableDefinition& definition, bool alter);
TRemoteTableDefinition ReadTableDefinition(TFrameReader& in, bool alter, const TTableDefinitionLimits& limits,
                                           TEngineCore& engine);

// A field or index definition as one 768-byte item.
void WriteFieldItem(TFrameWriter& out, const TFieldDefinition& field);
void WriteIndexItem(TFrameWriter& out, const TIndexDefinition& index);

// The stop-word count (-1: none), the words, the space and include
// characters, as the definition and a text-index parameters reply carry them.
void WriteTextIndexParamItems(TFrameWriter& out, const std::vector<std::string>* stopWords,
                              const TCharSet& spaceChars, const TCharSet& includeChars);

// A character set as the protocol carries it: its characters in ascending
// order, byte 0 left out.
std::string CharSetText(const TCharSet& set);
TCharSet CharSetFromText(const std::string& text);

}  // namespace korvex
