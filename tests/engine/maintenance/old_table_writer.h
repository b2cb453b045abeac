// Test-only writer of the older table layouts (version bytes 0 to 5): the
// 127-byte data header, the old field definitions and records, the old
// index header with its definitions and version 5's text-index word pages,
// and the old BLOB file; an encrypted table is scrambled as its version
// kept it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/maintenance/table_upgrade.h"
#include "engine/storage/old_table_header.h"
#include "engine/storage/scramble.h"

namespace korvex::testing {

// One field of the old table, from which Write builds the field definition and finds the value's
// place in a record. For a dtBlob field Width has to be BlobWidth(Version), because Write puts a
// reference there and, from version 4, a stamp behind it.
struct TOldFieldSpec {
  uint16_t Number;
  std::string Name;
  uint8_t Type;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Decimals = 0;
  std::string Default{};
  uint8_t Width = 0;  // bytes of the value in the old record
};

struct TOldIndexSpec {
  std::string Name;
  bool Unique = false;
  // Stored through a cast to uint16_t, so a negative number keeps its two's complement bits in the
  // file.
  std::vector<int16_t> Fields;
};

// A test fills the public members and then calls Write, which changes none of them. An entry of
// Records needs a value for each entry of Fields, since Write indexes both with the same number.
class TOldTableWriter {
 public:
  uint8_t Version = 4;
  std::vector<TOldFieldSpec> Fields;
  std::vector<TOldIndexSpec> Indexes;  // slot 0 first
  bool NoPrimary = false;
  std::string Description;
  std::string Password;  // not empty: the table is encrypted
  // Goes into the header as given; Write numbers the records from 1 by itself and does not compare
  // the two.
  uint32_t LastRecordId = 0;
  uint16_t Language = 0;
  // Has to be larger than 18, the length of a block's head, because AddBlobBlocks divides by the
  // difference.
  uint32_t BlobBlockSize = 512;
  // Blocks put in the free chain behind the values' blocks.
  uint32_t FreeBlocks = 0;
  // Version 5: the text index's fields and the number of word pages (their
  // chain runs from the last page back to the first).
  std::vector<int16_t> TextFields;
  uint32_t WordPages = 0;
  bool BrokenWordChain = false;  // the last page links to a page that is not there
  // Each record is its field values in order (raw old bytes, empty = null);
  // a BLOB field's value is the BLOB's bytes.
  std::vector<std::vector<std::vector<uint8_t>>> Records;

  static uint8_t BlobWidth(uint8_t version) { return version <= 3 ? 4 : 8; }

  // A record starts with 9 bytes of its own, then a field takes one flag byte and its Width. With
  // widths 4 and 20 the fields start at 9 and 14, and RecordSize, asking for the place behind the
  // last field, gives 35.
  uint16_t OffsetOf(size_t field) const {
    uint16_t offset = 9;
    for (size_t i = 0; i < field; ++i) offset = static_cast<uint16_t>(offset + 1 + Fields[i].Width);
    return offset;
  }
  uint16_t RecordSize() const { return OffsetOf(Fields.size()); }
  bool Encrypted() const { return !Password.empty(); }
  // A block number as a reference of this version: a byte offset up to
  // version 4.
  uint32_t Reference(uint32_t block) const {
    // Block 0 means no block and stays 0 in either form. With 512-byte blocks, block 3 becomes 512
    // + 2 * 512 = 1536 up to version 4, the first 512 being the BLOB file's header.
    if (block == 0 || Version > 4) return block;
    return 512 + (block - 1) * BlobBlockSize;
  }

  void Write(const std::filesystem::path& data, const std::filesystem::path& index,
             const std::filesystem::path& blob = {}) const {
    std::vector<uint8_t> bytes(127, 0);
    bytes[8] = Version;
    Put32(bytes, 4, BlobBlockSize);
    Put32(bytes, 13, static_cast<uint32_t>(Records.size() + 1));
    Put32(bytes, 17, LastRecordId);
    Put16(bytes, 21, RecordSize());
    Put16(bytes, 23, static_cast<uint16_t>(Fields.size()));
    const auto blobFields = std::count_if(Fields.begin(), Fields.end(), [](const auto& f) { return f.Type == dtBlob; });
    Put16(bytes, 25, static_cast<uint16_t>(blobFields));
    PutText(bytes, 35, Description, 50);
    Put16(bytes, 103, Language);
    Put16(bytes, 107, 3);
    Put16(bytes, 109, 7);
    // In this header just the description and the password are scrambled, each with its length
    // byte: 51 bytes from 35 and 16 from 87. Byte 86 between them stays readable and marks the
    // table as encrypted. The texts have to be in place before the scrambling.
    if (Encrypted()) {
      ScrambleBytes(&bytes[35], 51);
      bytes[86] = 1;
      PutText(bytes, 87, Password, 15);
      ScrambleBytes(&bytes[87], 16);
    }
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
      Scramble(d);
      bytes.insert(bytes.end(), d.begin(), d.end());
    }
    // The blocks are collected while the records are built, because a record holds the reference
    // of its value's first block. They are scrambled when the BLOB file is put together.
    std::vector<std::vector<uint8_t>> blocks;  // unscrambled, numbered from 1
    uint32_t id = 0;
    // Counts the non-empty BLOB values over all records. From version 4 the number stands both in
    // the record and in the value's blocks, which ties the two together.
    uint32_t stamp = 0;
    for (const auto& values : Records) {
      std::vector<uint8_t> record(RecordSize(), 0);
      record[0] = 0;  // in use
      Put32(record, 5, ++id);
      for (size_t i = 0; i < Fields.size(); ++i) {
        // The flag byte and the value bytes stay 0 for a null. A BLOB without bytes is therefore
        // written as null and takes neither a block nor a stamp.
        if (values[i].empty()) continue;
        const size_t at = OffsetOf(i);
        record[at] = 1;
        if (Fields[i].Type != dtBlob) {
          // Copies the value's own length, not Width: a shorter value leaves zeros behind it, and
          // a longer one would run into the next field.
          std::memcpy(&record[at + 1], values[i].data(), values[i].size());
          continue;
        }
        ++stamp;
        Put32(record, at + 1, Reference(AddBlobBlocks(blocks, values[i], stamp)));
        if (Version >= 4) Put32(record, at + 5, stamp);
      }
      Scramble(record);
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
    WriteFile(data, bytes);

    const TOldIndexLayout& ix = OldIndexLayout(Version);
    std::vector<uint8_t> header(ix.HeaderSize, 0);
    header[8] = Version;
    // Slot 0 is not counted, so three indexes are stored as 2. The test for an empty list keeps
    // the subtraction from wrapping to 255.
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
    std::vector<uint8_t> pages;
    if (Version == 5) {
      header[ix.TextFields] = static_cast<uint8_t>(TextFields.size());
      for (size_t k = 0; k < TextFields.size(); ++k)
        Put16(header, ix.TextFields + 1 + 2 * k, static_cast<uint16_t>(TextFields[k]));
      // Pages are numbered from 1 and the chain starts at the last one, so the page count is also
      // the number of the chain's first page, or 0 without pages.
      Put32(header, ix.WordPage, WordPages);
      for (uint32_t n = 1; n <= WordPages; ++n) {
        std::vector<uint8_t> page = WordPage(n);
        // Three pages link 3 to 2, 2 to 1 and 1 to 0, the end. A broken chain differs in page 1
        // alone, which then names page 99.
        Put32(page, kOldWordPageLink, n == 1 && BrokenWordChain ? 99 : n - 1);
        Scramble(page);
        pages.insert(pages.end(), page.begin(), page.end());
      }
    }
    Scramble(header);
    header.insert(header.end(), pages.begin(), pages.end());
    WriteFile(index, header);

    if (blob.empty()) return;
    const uint32_t valueBlocks = static_cast<uint32_t>(blocks.size());
    // With three value blocks and two free ones, block 4 links to 5, block 5 to 0, and the file
    // header below names block 4 as the first free one.
    for (uint32_t k = 1; k <= FreeBlocks; ++k) {
      std::vector<uint8_t> block(BlobBlockSize, 0);
      Put32(block, 4, Reference(k < FreeBlocks ? valueBlocks + k + 1 : 0));
      blocks.push_back(block);
    }
    std::vector<uint8_t> file(512, 0);
    file[8] = Version;
    Put32(file, 9, Reference(FreeBlocks > 0 ? valueBlocks + 1 : 0));
    const uint32_t next = static_cast<uint32_t>(blocks.size()) + 1;
    // The place behind the last block. Five 512-byte blocks give block number 6, or byte offset
    // 3072 up to version 4.
    Put32(file, 13, Version > 4 ? next : 512 + (next - 1) * BlobBlockSize);
    Scramble(file);
    for (std::vector<uint8_t>& block : blocks) {
      // The 18-byte head and the data behind it are scrambled as two separate pieces, unlike a
      // record or a definition, which is scrambled whole.
      if (Encrypted()) {
        ScrambleOldBlock(block.data(), 18);
        ScrambleOldBlock(block.data() + 18, block.size() - 18);
      }
      file.insert(file.end(), block.begin(), block.end());
    }
    WriteFile(blob, file);
  }

  // Page n of the word pages: its number in every byte behind the link.
  static std::vector<uint8_t> WordPage(uint32_t n) {
    // Fills the link's bytes too; Write puts the link over them in its own copy. Page 1 is all
    // 0x41.
    std::vector<uint8_t> page(kOldIndexPageSize, static_cast<uint8_t>(0x40 + n));
    return page;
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
  // Cuts the text so that at least one zero byte ends it: width 20 keeps 19 characters. The width
  // has to be at least 1.
  static std::vector<uint8_t> Text(const std::string& text, size_t width) {
    std::vector<uint8_t> b(width, 0);
    std::memcpy(b.data(), text.data(), std::min(text.size(), width - 1));
    return b;
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

 private:
  // The value's chain of blocks; returns its first block number.
  uint32_t AddBlobBlocks(std::vector<std::vector<uint8_t>>& blocks, const std::vector<uint8_t>& value,
                         uint32_t stamp) const {
    // A 512-byte block carries 494 bytes, so a value of 1200 bytes takes three blocks with 494,
    // 494 and 212 bytes.
    const uint32_t capacity = BlobBlockSize - 18;
    const uint32_t count = std::max<uint32_t>(1, static_cast<uint32_t>((value.size() + capacity - 1) / capacity));
    // The chain's blocks are appended one after the other, so their numbers are consecutive and a
    // block can name the next one before it exists.
    const uint32_t first = static_cast<uint32_t>(blocks.size()) + 1;
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> block(BlobBlockSize, 0);
      const uint32_t used = std::min<uint32_t>(capacity, static_cast<uint32_t>(value.size()) - i * capacity);
      Put32(block, 0, Reference(i > 0 ? first + i - 1 : 0));
      Put32(block, 4, Reference(i + 1 < count ? first + i + 1 : 0));
      Put16(block, 8, static_cast<uint16_t>(used));
      Put32(block, 10, Version >= 4 ? stamp : 0);
      // The first block alone holds the length of the whole value; the others have 0 there.
      Put32(block, 14, i == 0 ? static_cast<uint32_t>(value.size()) : 0);
      std::memcpy(&block[18], value.data() + size_t{i} * capacity, used);
      blocks.push_back(block);
    }
    return first;
  }
  void Scramble(std::vector<uint8_t>& bytes) const {
    if (Encrypted()) ScrambleOldBlock(bytes.data(), bytes.size());
  }
  static void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
  // Writes a length byte and then the text, cut to width, so the place needs width + 1 bytes. The
  // width must not exceed 255.
  static void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width);
    b[at] = static_cast<uint8_t>(n);
    std::memcpy(&b[at + 1], text.data(), n);
  }
};

}  // namespace korvex::testing
