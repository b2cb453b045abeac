/*
 * Turns a table definition into the items of a create or alter request and back again. The items
 * carry no names, so writer and reader stay in step by going through them in the same order, and a
 * change to one side needs the same change in the other. Both must get the same alter value, since
 * it decides whether two extra flags are in the stream. Field and index definitions travel as
 * fixed-size images, whose length the reader checks before parsing them.
 */
#include "engine/remote/table_definition_wire.h"

#include <algorithm>

#include "engine/remote/remote_frame.h"
#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"

namespace korvex {

namespace {

// A multiple of 8 stays as it is: 4096 gives 4096, while 4097 gives 4104 / 8 = 513, times 8 =
// 4104.
uint32_t RoundedSize(uint32_t size) { return (size + 7) / 8 * 8; }

class TDefinitionReader {
 public:
  TDefinitionReader(TFrameReader& in, TEngineCore& engine) : in_(in), engine_(engine) {}

  // Declared as not returning, so RaiseError has to throw: callers go straight on to use the value
  // they have just checked.
  [[noreturn]] void Invalid() { engine_.RaiseError(KORVEX_REMOTEINVREQUEST); }

  std::vector<uint8_t> Item(int32_t length) {
    std::vector<uint8_t> bytes = in_.ReadBytes(length);
    // The parsers get a bare pointer without a length, so a short item has to be stopped here,
    // before they read past its end.
    if (static_cast<int32_t>(bytes.size()) != length) Invalid();
    return bytes;
  }
  TFieldDefinition Field() {
    const std::vector<uint8_t> bytes = Item(kFieldDefinitionSize);
    TFieldDefinition field;
    ReadFieldDefinition(bytes.data(), field);
    return field;
  }
  TIndexDefinition Index() {
    const std::vector<uint8_t> bytes = Item(kIndexDefinitionSize);
    TIndexDefinition index;
    ReadIndexDefinition(bytes.data(), index);
    return index;
  }

 private:
  TFrameReader& in_;
  TEngineCore& engine_;
};

}  // namespace

void WriteFieldItem(TFrameWriter& out, const TFieldDefinition& field) {
  // Zeroed first, so bytes that WriteFieldDefinition leaves alone travel as zeros and not as stack
  // leftovers.
  uint8_t bytes[kFieldDefinitionSize] = {};
  WriteFieldDefinition(field, bytes);
  out.WriteItem(bytes, kFieldDefinitionSize);
}

void WriteIndexItem(TFrameWriter& out, const TIndexDefinition& index) {
  uint8_t bytes[kIndexDefinitionSize] = {};
  WriteIndexDefinition(index, bytes);
  out.WriteItem(bytes, kIndexDefinitionSize);
}

void WriteTableDefinition(TFrameWriter& out, const TRemoteTableDefinition& definition, bool alter) {
  const TNewTableOptions& options = definition.Options;
  out.WriteUInt32(options.LocaleID);
  out.WriteUInt16(options.UserMajorVersion);
  out.WriteUInt16(options.UserMinorVersion);
  out.WriteFlag(options.Encrypted);
  out.WriteText(options.Password);
  out.WriteText(options.Description);
  out.WriteUInt32(RoundedSize(options.IndexPageSize));
  out.WriteUInt32(RoundedSize(options.BlobBlockSize));
  out.WriteInt32(options.LastAutoIncValue);
  // A missing list goes as a null pointer and becomes -1, an empty one becomes 0, so the reader
  // can tell the two apart.
  WriteTextIndexParamItems(out, definition.StopWords ? &*definition.StopWords : nullptr, definition.SpaceChars,
                           definition.IncludeChars);
  out.WriteFlag(definition.Flag);
  if (alter) {
    out.WriteFlag(definition.WantProgress);
    out.WriteFlag(definition.WantDataLost);
  }
  out.WriteUInt16(static_cast<uint16_t>(definition.Fields.size()));
  for (const TFieldDefinition& field : definition.Fields) WriteFieldItem(out, field);
  const int count = std::clamp(definition.IndexCount, 0, kMaxSecondaryIndexes);
  out.WriteUInt8(static_cast<uint8_t>(count));
  // Slot 0 is the primary index, hence <=: a count of 2 writes slots 0, 1 and 2, then the text
  // index below, four items in all.
  for (int slot = 0; slot <= count; ++slot) WriteIndexItem(out, definition.Indexes[static_cast<size_t>(slot)]);
  WriteIndexItem(out, definition.Indexes[kFullTextSlot]);
}

TRemoteTableDefinition ReadTableDefinition(TFrameReader& in, bool alter, const TTableDefinitionLimits& limits,
                                           TEngineCore& engine) {
  TDefinitionReader items(in, engine);
  TRemoteTableDefinition definition;
  TNewTableOptions& options = definition.Options;
  options.LocaleID = in.ReadUInt32();
  options.UserMajorVersion = in.ReadUInt16();
  options.UserMinorVersion = in.ReadUInt16();
  options.Encrypted = in.ReadFlag();
  options.Password = in.ReadText();
  options.Description = in.ReadText();
  options.IndexPageSize = in.ReadUInt32();
  options.BlobBlockSize = in.ReadUInt32();
  options.LastAutoIncValue = in.ReadInt32();
  const int32_t words = in.ReadInt32();
  // Checked before the loop, so that a count from the request cannot make it collect more words
  // than the limit.
  if (words < -1 || words > limits.MaxStopWords) items.Invalid();
  if (words >= 0) {
    definition.StopWords.emplace();
    for (int32_t i = 0; i < words; ++i) definition.StopWords->push_back(in.ReadText());
  }
  definition.SpaceChars = CharSetFromText(in.ReadText());
  definition.IncludeChars = CharSetFromText(in.ReadText());
  definition.Flag = in.ReadFlag();
  if (alter) {
    definition.WantProgress = in.ReadFlag();
    definition.WantDataLost = in.ReadFlag();
  }
  const int fields = in.ReadUInt16();
  if (fields > limits.MaxFields) items.Invalid();
  for (int i = 0; i < fields; ++i) definition.Fields.push_back(items.Field());
  definition.IndexCount = in.ReadUInt8();
  // The byte can hold up to 255; this bound keeps the slot loop inside Indexes.
  if (definition.IndexCount > kMaxSecondaryIndexes) items.Invalid();
  for (int slot = 0; slot <= definition.IndexCount; ++slot)
    definition.Indexes[static_cast<size_t>(slot)] = items.Index();
  definition.Indexes[kFullTextSlot] = items.Index();
  return definition;
}

void WriteTextIndexParamItems(TFrameWriter& out, const std::vector<std::string>* stopWords,
                              const TCharSet& spaceChars, const TCharSet& includeChars) {
  if (stopWords == nullptr) {
    out.WriteInt32(-1);
  } else {
    out.WriteInt32(static_cast<int32_t>(stopWords->size()));
    for (const std::string& word : *stopWords) out.WriteText(word);
  }
  out.WriteText(CharSetText(spaceChars));
  out.WriteText(CharSetText(includeChars));
}

std::string CharSetText(const TCharSet& set) {
  std::string text;
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) text += static_cast<char>(c);
  return text;
}

TCharSet CharSetFromText(const std::string& text) {
  TCharSet set;
  // Where char is signed, a byte such as 0xE9 would be -23 and turn into a huge position without
  // this cast. Repeated characters set the same bit again.
  for (const char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace korvex
