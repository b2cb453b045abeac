// TTableHeaderFile: what the data, index and BLOB files of a table share
// about their 512-byte header at the start of the file: the copy in memory,
// its changed flag, and reading and writing it inside the file's access
// lock, enciphered with HeaderKey() when that gives a key.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/engine_core.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_headers.h"

namespace korvex {

template <class THeader>
class TTableHeaderFile : public TBufferedFile {
 public:
  TTableHeaderFile(TTableFileOwner& table, TEngineCore* engine) : TBufferedFile(table, engine), owner_(table) {}

  uint32_t GetHeaderChangeCount() override { return static_cast<uint32_t>(header_.ChangeCount()); }

  void ReadHeader() override {
    const std::array<uint8_t, kTableHeaderSize> held = header_.Bytes;
    headerImageKnown_ = false;
    ReadImage(0, header_.Bytes.data(), kTableHeaderSize);
    headerImage_ = header_.Bytes;
    headerImageKnown_ = true;
    if (TCipherContext* key = HeaderKey()) Engine().DecryptBuffer(*key, header_.Bytes.data(), kTableHeaderSize);
    const bool changed = header_.Bytes != held;
    if (changed) header_.TouchStructure();
    headerChanged_ = false;
    // Looked at again at each open, once the header changes, and while it
    // is found short (a header read without the table's lock may count
    // units a writer was about to add).
    if (changed || cutShort_ || sizeCheckedOpen_ != OpenCount()) {
      cutShort_ = GetSize() < GetFileEnd();
      sizeCheckedOpen_ = OpenCount();
    }
  }

  // Writes only when marked changed, unless forced; counts the change.
  bool WriteHeader(bool force) override {
    if (!force && !headerChanged_) return false;
    header_.SetChangeCount(header_.ChangeCount() + 1);
    StampHeader();
    header_.SetChangedMark(headerChanged_);
    THeader image = header_;
    if (TCipherContext* key = HeaderKey()) Engine().EncryptBuffer(*key, image.Bytes.data(), kTableHeaderSize);
    WriteImage(0, image.Bytes.data(), kTableHeaderSize);
    headerImage_ = image.Bytes;
    headerImageKnown_ = true;
    owner_.SetModified();
    headerChanged_ = false;
    return true;
  }

  void MarkHeaderChanged() override {
    header_.SetChangeCount(header_.ChangeCount() + 1);
    ChangeHeader();
  }

  // Re-reads the header; true when another user changed it meanwhile.
  bool HeaderChanged() override {
    const int32_t held = header_.ChangeCount();
    ReadHeader();
    return header_.ChangeCount() != held;
  }

  // Checks without a log.
  void VerifyHeader(TBufferCursor*, bool reportOnly) override {
    TDiscardLog log;
    VerifyHeader(log, reportOnly);
  }
  // Reports every fault to the log and, unless reportOnly, repairs what can
  // be repaired; true when nothing was wrong.
  virtual bool VerifyHeader(TVerifyLog& log, bool reportOnly) = 0;

  const THeader& Header() const { return header_; }
  // The file was shorter than the header read last says: units past its
  // end cannot be read back, so the table takes no write.
  bool CutShort() const { return cutShort_; }
  bool HeaderMarkedChanged() const { return headerChanged_; }
  void CopyHeader(uint8_t* destination) const { std::memcpy(destination, header_.Bytes.data(), kTableHeaderSize); }
  // Takes a header image as it is (a server's copy of the header).
  void LoadHeaderImage(const uint8_t* image) {
    std::memcpy(header_.Bytes.data(), image, kTableHeaderSize);
    header_.TouchStructure();
    headerChanged_ = false;
    headerImageKnown_ = false;
  }
  // The header's bytes as this object last read or wrote them in the file
  // (enciphered), or nullptr. Under the table's write lock with its change
  // counter unchanged they are the file's: the journal takes them as the
  // header's old image instead of reading it again.
  const uint8_t* KnownHeaderImage() const { return headerImageKnown_ ? headerImage_.data() : nullptr; }

 protected:
  // The key the header is enciphered with, or nullptr.
  virtual TCipherContext* HeaderKey() = 0;
  // Sets what a file stores in its header on each write.
  virtual void StampHeader() {}

  void ChangeHeader() {
    headerChanged_ = true;
    owner_.SetModified();
  }

  // count bytes at offset (a positioned read: no access lock needed).
  void ReadImage(int64_t offset, uint8_t* image, int32_t count) { ReadBufferAt(offset, image, count); }
  void WriteImage(int64_t offset, const uint8_t* image, int32_t count) {
    TFileAccess access(*this);
    Seek(kSeekFromStart, offset);
    WriteBuffer(image, count);
  }

  // Any other write over the header leaves its image unknown.
  void BeforeHeaderAreaWrite() override { headerImageKnown_ = false; }

  TTableFileOwner& owner_;
  THeader header_;
  bool headerChanged_ = false;
  std::array<uint8_t, kTableHeaderSize> headerImage_{};
  bool headerImageKnown_ = false;
  bool cutShort_ = false;
  uint32_t sizeCheckedOpen_ = 0;  // the open the size was last looked at in

 private:
  struct TDiscardLog : TVerifyLog {
    void LogMessage(const std::string&) override {}
  };

};

}  // namespace korvex
