// Test-only writer of the older table layouts (version bytes 0 to 5): the
// 127-byte data header, the old field definitions and records, and the old
// index header with its definitions. Nothing is encrypted and there are no
// BLOB fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/maintenance/table_upgrade.h"

namespace korvex::testing {

struct TOldFieldSpec {
  uint16_t Number;
  std::string Name;
  uint8_t Type;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Decimals = 0;
  std::string Default;
  uint8_t Width = 0;  // bytes of the value in the old record
};

struct TOldIndexSpec {
  std::string Name;
  bool Unique = false;
  std::vector<int16_t> Fields;
};

class TOldTableWriter {
 public:
  uint8_t Version = 4;
  std::vector<TOldFieldSpec> Fields;
  std::vector<TOldIndexSpec> Indexes;  // slot 0 first
  bool NoPrimary = false;
  std::string Description;
  uint32_t LastRecordId = 0;
  // Each record is its field values in order (raw old bytes, empty = null).
  std::vector<std::vector<std::vector<uint8_t>>> Records;

  uint16_t OffsetOf(size_t field) const {
    uint16_t offset = 9;
    for (size_t i = 0; i < field; ++i) offset = static_cast<uint16_t>(offset + 1 + Fields[i].Width);
    return offset;
  }
  uint16_t RecordSize() const { return OffsetOf(Fields.size()); }

  void Write(const std::filesystem::path& data, const std::filesystem::path& index) const {
    std::vector<uint8_t> bytes(127, 0);
    bytes[8] = Version;
    Put32(bytes, 4, 512);
    Put32(bytes, 13, static_cast<uint32_t>(Records.size() + 1));
    Put32(bytes, 17, LastRecordId);
    Put16(bytes, 21, RecordSize());
    Put16(bytes, 23, static_cast<uint16_t>(Fields.size()));
    PutText(bytes, 35, Description, 50);
    Put16(bytes, 107, 3);
    Put16(bytes, 109, 7);
    const TOldFieldLayout& at = OldFieldLayout(Version);
    const size_t definitionSize = Version <= 2 ? 265 : 768;
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TOldFieldSpec& f = Fields[i];
      std::vector<uint8_t> d(definitionSize, 0);
      Put16(d, at.Number, f.Number);
      PutText(d, at.Name, f.Name, 30);
      d[at.Type] = f.Type;
      d[at.SubType] = f.SubType;
      d[at.Size] = f.Size;
      d[at.Decimals] = f.Decimals;
      d[at.ConvertDecimals] = f.Decimals;
      Put16(d, at.Offset, OffsetOf(i));
      PutText(d, at.DefaultValue, f.Default, 50);
      bytes.insert(bytes.end(), d.begin(), d.end());
    }
    uint32_t id = 0;
    for (const auto& values : Records) {
      std::vector<uint8_t> record(RecordSize(), 0);
      record[0] = 0;  // in use
      Put32(record, 5, ++id);
      for (size_t i = 0; i < Fields.size(); ++i) {
        if (values[i].empty()) continue;
        record[OffsetOf(i)] = 1;
        std::memcpy(&record[OffsetOf(i) + 1], values[i].data(), values[i].size());
      }
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    const TOldIndexLayout& ix = OldIndexLayout(Version);
    std::vector<uint8_t> header(ix.HeaderSize, 0);
    header[8] = Version;
    header[13] = static_cast<uint8_t>(Indexes.empty() ? 0 : Indexes.size() - 1);
    for (size_t slot = 0; slot < Indexes.size(); ++slot) {
      const size_t base = 14 + slot * ix.SlotSize;
      const TOldIndexSpec& spec = Indexes[slot];
      PutText(header, base, spec.Name, ix.NameWidth - 1);
      header[base + ix.Unique] = spec.Unique ? 1 : 0;
      header[base + ix.FieldCount] = static_cast<uint8_t>(spec.Fields.size());
      for (size_t k = 0; k < spec.Fields.size(); ++k)
        Put16(header, base + ix.Fields + 2 * k, static_cast<uint16_t>(spec.Fields[k]));
    }
    header[ix.NoPrimary] = NoPrimary ? 1 : 0;
    std::ofstream(index, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                 static_cast<std::streamsize>(header.size()));
  }

  static std::vector<uint8_t> I32(int32_t value) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
  }
  static std::vector<uint8_t> I64(int64_t value) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &value, 8);
    return b;
  }
  static std::vector<uint8_t> Text(const std::string& text, size_t width) {
    std::vector<uint8_t> b(width, 0);
    std::memcpy(b.data(), text.data(), std::min(text.size(), width - 1));
    return b;
  }

 private:
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
  static void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width);
    b[at] = static_cast<uint8_t>(n);
    std::memcpy(&b[at + 1], text.data(), n);
  }
};

}  // namespace korvex::testing
