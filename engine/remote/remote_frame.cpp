/*
 * Turns requests and replies into frames and back. A frame is a header, then items of a 4-byte
 * length and their bytes, then zero padding to a multiple of 8. TFrameWriter collects items after
 * Begin, and Complete compresses, pads, adds the header and encrypts; TFrameReader::Accept undoes
 * this in reverse order, after which items must be read in the order they were written. The error
 * reply functions at the end build on both and add fields by peer version.
 */
#include "engine/remote/remote_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/storage/compression.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/engine_settings.h"
#include "engine/storage/service_hooks.h"
#include "engine/values/byte_order.h"

namespace korvex {

namespace {

struct TRequestName {
  uint16_t Code;
  const char* Name;
};

// Built from KORVEX_REQUEST_CODES, so a code added to that list gets its name here without further
// work.
constexpr TRequestName kRequestNames[] = {
#define KORVEX_REQUEST_NAME(name, code) {RQ_##name, #name},
    KORVEX_REQUEST_CODES(KORVEX_REQUEST_NAME)
#undef KORVEX_REQUEST_NAME
};

size_t RoundUpToStep(size_t size) {
  return (size + kFrameBufferStep - 1) / kFrameBufferStep * kFrameBufferStep;
}

}  // namespace

// RQ_PING gives REQUEST_PING; an unknown code gives an empty string.
std::string GetRequestName(uint16_t code) {
  for (const auto& entry : kRequestNames)
    if (entry.Code == code) return std::string("REQUEST_") + entry.Name;
  return {};
}

// Signature in bytes 0 to 15, total length in 16 to 19, compression in 20, code in 21 and 22,
// payload length in 23 to 26. Fields are stored one by one because this layout has no alignment
// gaps, as a struct might.
void WriteFrameHeader(const TFrameHeader& header, uint8_t* bytes) {
  std::memcpy(bytes, header.Signature.data(), 16);
  StoreI32(bytes + 16, header.TotalLength);
  bytes[20] = header.Compression;
  StoreU16(bytes + 21, header.Code);
  StoreI32(bytes + 23, header.PayloadLength);
}

// Checks nothing; Accept tests the payload length before using it.
TFrameHeader ReadFrameHeader(const uint8_t* bytes) {
  TFrameHeader header;
  std::memcpy(header.Signature.data(), bytes, 16);
  header.TotalLength = LoadI32(bytes + 16);
  header.Compression = bytes[20];
  header.Code = LoadU16(bytes + 21);
  header.PayloadLength = LoadI32(bytes + 23);
  return header;
}

// Header and payload rounded up to a multiple of 8: a payload of 10 behind the 27 header bytes
// makes 37, so the frame is 44 / 8 * 8 = 40 bytes long.
int32_t FrameTotalLength(int32_t payloadLength) {
  return (kFrameHeaderSize + payloadLength + 7) / 8 * 8;
}

// For peers that know sized compression, small payloads use a lower level than configured, and the
// byte then carries both as used + 10 * configured. With level 6 configured, 10 bytes give level 0
// and byte 60, 500 bytes give level 1 and byte 61, and 5000 bytes give level 6 and byte 6.
TCompressionChoice ChooseCompression(int32_t payloadLength, int configuredLevel, int64_t peerVersion) {
  const int configured = std::clamp(configuredLevel, 0, 9);
  int used = configured;
  if (peerVersion >= kVersionSizedCompression && configured != 0) {
    if (payloadLength <= 16)
      used = 0;
    else if (payloadLength <= 1024)
      used = 1;
  }
  TCompressionChoice choice;
  choice.LevelUsed = used;
  choice.Byte = static_cast<uint8_t>(used == configured ? used : used + 10 * configured);
  return choice;
}

// The level the content was really packed with: 61 gives 1, and 60 gives 0, meaning not
// compressed.
int FrameCompressionLevel(uint8_t compressionByte) {
  return compressionByte < 10 ? compressionByte : compressionByte % 10;
}

// The level the sender had configured: 61 gives 6. Bytes from 100 up would give more than 9 and
// are held at 9.
int ConfiguredCompressionLevel(uint8_t compressionByte) {
  return compressionByte < 10 ? compressionByte : std::min(compressionByte / 10, 9);
}

// Accepts this engine's signature or the default one, so a peer with the default still gets
// through when this engine's signature differs. Both comparisons are made before the results are
// joined.
bool IsAcceptedFrameDigest(TDataEngine& engine, const uint8_t* digest) {
  MD5Digest received;
  std::memcpy(received.data(), digest, 16);
  static const MD5Digest defaultDigest = MD5OfString(kDefaultEngineSignature);
  const bool current = DigestsEqual(received, engine.SignatureDigest());
  const bool fallback = DigestsEqual(received, defaultDigest);
  return current || fallback;
}

// ---- TFrameWriter ------------------------------------------------------------------

TFrameWriter::TFrameWriter() { buffer_.assign(kFrameBufferStep, 0); }

// Grows the buffer in whole steps and does not shrink it. Growing may move the buffer, which ends
// pointers into it. Positions are int32_t, hence the limit; beyond it the engine's out-of-memory
// error is raised, or bad_alloc when there is no engine.
void TFrameWriter::Reserve(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) {
    if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(KORVEX_OSENOMEM);
    throw std::bad_alloc();
  }
  if (buffer_.size() < size) buffer_.resize(RoundUpToStep(size), 0);
}

// Leaves room for the header, which Complete fills in last. The code is kept, so SetCode may come
// before this, and the old bytes stay in the buffer. A total length of 0 marks a frame not yet
// completed.
void TFrameWriter::Begin() {
  writePosition_ = kFrameHeaderSize;
  totalLength_ = 0;
}

// Three bytes written at position 27 put the length in 27 to 30 and the bytes in 31 to 33, leaving
// the position at 34. A negative length is written as an empty item, for which bytes is not read.
void TFrameWriter::WriteItem(const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  Reserve(static_cast<size_t>(writePosition_) + 4 + static_cast<size_t>(length));
  StoreI32(buffer_.data() + writePosition_, length);
  if (length > 0) std::memcpy(buffer_.data() + writePosition_ + 4, bytes, static_cast<size_t>(length));
  writePosition_ += 4 + length;
}

// Reserves an item for the caller to fill. Fill all of it, since the buffer may hold bytes of an
// earlier frame, and do so before the next write, which may move the buffer.
uint8_t* TFrameWriter::AppendItem(int32_t length) {
  if (length < 0) length = 0;
  Reserve(static_cast<size_t>(writePosition_) + 4 + static_cast<size_t>(length));
  StoreI32(buffer_.data() + writePosition_, length);
  uint8_t* bytes = buffer_.data() + writePosition_ + 4;
  writePosition_ += 4 + length;
  return bytes;
}

// Longer text is cut without an error, because ReadText on the other side refuses an item above
// the same limit.
void TFrameWriter::WriteText(std::string_view text) {
  if (text.size() > kShortTextLength) text = text.substr(0, kShortTextLength);
  WriteItem(text.data(), static_cast<int32_t>(text.size()));
}

void TFrameWriter::WriteFlag(bool value) { WriteUInt8(value ? 1 : 0); }
void TFrameWriter::WriteUInt8(uint8_t value) { WriteItem(&value, 1); }

namespace {

// An item of Width bytes stored by one of the little-endian routines.
template <size_t Width, typename T, typename Store>
void WriteFixedItem(TFrameWriter& writer, T value, Store store) {
  uint8_t bytes[Width];
  store(bytes, value);
  writer.WriteItem(bytes, Width);
}

}  // namespace

void TFrameWriter::WriteInt16(int16_t value) { WriteFixedItem<2>(*this, value, StoreI16); }
void TFrameWriter::WriteUInt16(uint16_t value) { WriteFixedItem<2>(*this, value, StoreU16); }
void TFrameWriter::WriteInt32(int32_t value) { WriteFixedItem<4>(*this, value, StoreI32); }
void TFrameWriter::WriteUInt32(uint32_t value) { WriteFixedItem<4>(*this, value, StoreU32); }
// Goes through the unsigned form with the same bits; ReadInt64 casts back, so negative values
// survive.
void TFrameWriter::WriteInt64(int64_t value) { WriteFixedItem<8>(*this, static_cast<uint64_t>(value), StoreU64); }
void TFrameWriter::WriteDouble(double value) { WriteFixedItem<8>(*this, value, StoreF64); }

// Call once per Begin: compression and encryption work in place, so a second call would treat the
// packed or encrypted bytes as items.
void TFrameWriter::Complete(TDataEngine& engine, int configuredLevel, int64_t peerVersion, TCipherContext* cipher) {
  TFrameHeader header;
  int32_t payloadLength = PayloadLength();
  const TCompressionChoice choice = ChooseCompression(payloadLength, configuredLevel, peerVersion);
  if (choice.LevelUsed != 0) {
    std::vector<uint8_t> packed =
        engine.CompressBuffer(buffer_.data() + kFrameHeaderSize, payloadLength, choice.LevelUsed);
    // The margin of 64 covers the header and up to 7 bytes of padding, so the total length below
    // cannot overflow int32_t.
    if (packed.size() > static_cast<size_t>(INT32_MAX) - 64) engine.RaiseError(KORVEX_COMPRESS);
    payloadLength = static_cast<int32_t>(packed.size());
    // Packed content can be larger than what went in, so the room is checked again.
    Reserve(static_cast<size_t>(FrameTotalLength(payloadLength)));
    std::memcpy(buffer_.data() + kFrameHeaderSize, packed.data(), packed.size());
  }
  header.Signature = engine.SignatureDigest();
  header.TotalLength = FrameTotalLength(payloadLength);
  header.Compression = choice.Byte;
  header.Code = code_;
  header.PayloadLength = payloadLength;
  Reserve(static_cast<size_t>(header.TotalLength));
  // The buffer is reused, so without this the padding would send bytes left from earlier content.
  // For a payload of 10 it clears bytes 37 to 39.
  std::fill(buffer_.begin() + kFrameHeaderSize + payloadLength, buffer_.begin() + header.TotalLength, 0);
  WriteFrameHeader(header, buffer_.data());
  // Copied before encryption, so CompletedHeader stays readable.
  std::memcpy(completedHeader_.data(), buffer_.data(), kFrameHeaderSize);
  totalLength_ = header.TotalLength;
  // The signature and total length, the first 20 bytes, stay unencrypted, so a receiver can learn
  // the frame's length before it decrypts.
  if (cipher != nullptr) engine.EncryptBuffer(*cipher, buffer_.data() + 20, totalLength_ - 20);
}

void TFrameWriter::Shrink() {
  if (buffer_.size() > static_cast<size_t>(kFrameBufferStep)) {
    buffer_.resize(kFrameBufferStep);
    buffer_.shrink_to_fit();
  }
  // Positions must not point past the cut buffer. A larger request is dropped here, while one that
  // fits in a single step is kept.
  if (writePosition_ > kFrameBufferStep) Begin();
  if (totalLength_ > kFrameBufferStep) totalLength_ = 0;
}

TFrameWriter::TSaved TFrameWriter::Save() const {
  TSaved saved;
  // Takes the longer of the two because a sealed frame can extend past the last item: with 10
  // payload bytes the write position is 37 but the frame has 40 bytes.
  saved.Buffer.assign(buffer_.begin(), buffer_.begin() + std::max(writePosition_, totalLength_));
  saved.WritePosition = writePosition_;
  saved.TotalLength = totalLength_;
  saved.Code = code_;
  return saved;
}

void TFrameWriter::Restore(TSaved saved) {
  Reserve(saved.Buffer.size());
  std::copy(saved.Buffer.begin(), saved.Buffer.end(), buffer_.begin());
  writePosition_ = saved.WritePosition;
  totalLength_ = saved.TotalLength;
  code_ = saved.Code;
}

// ---- TFrameReader ------------------------------------------------------------------

void TFrameReader::Accept(TDataEngine& engine, std::vector<uint8_t> frame, TCipherContext* cipher,
                          int32_t maxPayload) {
  engine_ = &engine;
  // Emptied before the checks, so a refused frame does not leave the previous reply's items
  // readable.
  buffer_.clear();
  header_ = TFrameHeader{};
  position_ = kFrameHeaderSize;
  // Must come first: the subtractions and int32_t casts below rely on at least a full header and
  // at most INT32_MAX bytes.
  if (frame.size() < static_cast<size_t>(kFrameHeaderSize) || frame.size() > static_cast<size_t>(INT32_MAX))
    engine.RaiseError(KORVEX_UNCOMPRESS);
  // Compression, code and payload length are among the encrypted bytes, so the header can be read
  // only after this.
  if (cipher != nullptr) engine.DecryptBuffer(*cipher, frame.data() + 20, static_cast<int32_t>(frame.size() - 20));
  TFrameHeader header = ReadFrameHeader(frame.data());
  const int64_t room = static_cast<int64_t>(frame.size()) - kFrameHeaderSize;
  // The length comes from the peer and must fit in what arrived. Padding counts as room: a 40-byte
  // frame has room for 13, so a payload of 10 passes.
  if (header.PayloadLength < 0 || header.PayloadLength > room) engine.RaiseError(KORVEX_UNCOMPRESS);
  const int level = FrameCompressionLevel(header.Compression);
  if (level != 0 && header.PayloadLength > 0) {
    // The header, then the content inflated straight behind it: the frame
    // grows only with what the content gives, up to the payload limit.
    std::vector<uint8_t> unpacked(frame.begin(), frame.begin() + kFrameHeaderSize);
    try {
      engine.DecompressAppend(frame.data() + kFrameHeaderSize, header.PayloadLength, unpacked,
                              static_cast<size_t>(std::max(maxPayload, 0)));
    } catch (const EKORVEXEngineError&) {
      engine.RaiseError(KORVEX_UNCOMPRESS);
    }
    // From here on the length is that of the unpacked content, which NextItem uses as its limit;
    // the compression byte stays as received.
    header.PayloadLength = static_cast<int32_t>(unpacked.size() - kFrameHeaderSize);
    frame = std::move(unpacked);
  }
  header_ = header;
  buffer_ = std::move(frame);
}

// Uses the engine of the last Accept, or the one from GetDataEngine if there was none. With no
// engine at all a plain exception is thrown.
void TFrameReader::RaiseFrameError() const {
  TDataEngine* engine = engine_ != nullptr ? engine_ : GetDataEngine();
  if (engine != nullptr) engine->RaiseError(KORVEX_UNCOMPRESS);
  throw platform::Exception("Error uncompressing data");
}

// Steps over one item and returns its length, with offset at its bytes. The end is the payload's,
// so padding is not taken for an item: with a payload of 10 the end is 37, a 3-byte item at 27
// moves the position to 34, and a further read needs 38 and raises. Sums are made in 64 bits so
// that a huge length cannot wrap past the check.
int32_t TFrameReader::NextItem(int32_t& offset) {
  const int64_t end = static_cast<int64_t>(kFrameHeaderSize) + header_.PayloadLength;
  if (static_cast<int64_t>(position_) + 4 > end) RaiseFrameError();
  const int32_t length = LoadI32(buffer_.data() + position_);
  if (length < 0 || static_cast<int64_t>(position_) + 4 + length > end) RaiseFrameError();
  offset = position_ + 4;
  position_ += 4 + length;
  return length;
}

int32_t TFrameReader::ReadItem(void* destination, int32_t capacity) {
  const int32_t saved = position_;
  int32_t offset = 0;
  const int32_t length = NextItem(offset);
  if (length > capacity) {
    // Put back so that the caller can read the same item again with more room.
    position_ = saved;
    RaiseFrameError();
  }
  if (length > 0) std::memcpy(destination, buffer_.data() + offset, static_cast<size_t>(length));
  return length;
}

std::vector<uint8_t> TFrameReader::ReadBytes(int32_t maxLength) {
  const int32_t saved = position_;
  int32_t offset = 0;
  const int32_t length = NextItem(offset);
  if (length > maxLength) {
    position_ = saved;
    RaiseFrameError();
  }
  return std::vector<uint8_t>(buffer_.begin() + offset, buffer_.begin() + offset + length);
}

// Gives a pointer into the reader's own buffer without copying; it holds until the next Accept or
// Shrink.
const uint8_t* TFrameReader::ReadView(int32_t maxLength, int32_t& length) {
  const int32_t saved = position_;
  int32_t offset = 0;
  length = NextItem(offset);
  if (length > maxLength) {
    position_ = saved;
    RaiseFrameError();
  }
  return buffer_.data() + offset;
}

std::string TFrameReader::ReadText() {
  char text[kShortTextLength];
  const int32_t length = ReadItem(text, static_cast<int32_t>(kShortTextLength));
  return std::string(text, static_cast<size_t>(length));
}

// The width must match exactly, so reading an Int32 item as Int16 raises an error and leaves the
// position on that item.
void TFrameReader::ReadFixed(void* destination, int32_t width) {
  const int32_t saved = position_;
  int32_t offset = 0;
  if (NextItem(offset) != width) {
    position_ = saved;
    RaiseFrameError();
  }
  std::memcpy(destination, buffer_.data() + offset, static_cast<size_t>(width));
}

bool TFrameReader::ReadFlag() { return ReadUInt8() != 0; }

uint8_t TFrameReader::ReadUInt8() {
  uint8_t value = 0;
  ReadFixed(&value, 1);
  return value;
}

template <size_t Width, typename Load>
auto TFrameReader::ReadFixedItem(Load load) {
  uint8_t bytes[Width];
  ReadFixed(bytes, Width);
  return load(bytes);
}

int16_t TFrameReader::ReadInt16() { return ReadFixedItem<2>(LoadI16); }
uint16_t TFrameReader::ReadUInt16() { return ReadFixedItem<2>(LoadU16); }
int32_t TFrameReader::ReadInt32() { return ReadFixedItem<4>(LoadI32); }
uint32_t TFrameReader::ReadUInt32() { return ReadFixedItem<4>(LoadU32); }
int64_t TFrameReader::ReadInt64() { return static_cast<int64_t>(ReadFixedItem<8>(LoadU64)); }
double TFrameReader::ReadDouble() { return ReadFixedItem<8>(LoadF64); }

void TFrameReader::Shrink() {
  if (buffer_.capacity() > static_cast<size_t>(kFrameBufferStep)) {
    // Keeps the header and drops the items, so Code still answers while any further read raises a
    // frame error. Swapping with a small vector is what releases the memory; the min covers a
    // buffer left empty by a refused frame.
    std::vector<uint8_t> small(buffer_.begin(), buffer_.begin() + std::min<size_t>(buffer_.size(), kFrameHeaderSize));
    buffer_.swap(small);
    header_.PayloadLength = 0;
    position_ = kFrameHeaderSize;
  }
}

// ---- Error replies -----------------------------------------------------------------

void WriteErrorReply(TFrameWriter& writer, uint16_t code, const TErrorNames& names, int64_t clientVersion) {
  writer.Begin(code);
  WriteErrorContext(writer, names, clientVersion);
}

// The order is part of the protocol and must match ReadErrorContext. The server address is not
// sent; RaiseRemoteError fills it in on the receiving side.
void WriteErrorContext(TFrameWriter& writer, const TErrorNames& names, int64_t peerVersion) {
  writer.WriteText(names.UserName);
  writer.WriteText(names.DatabaseName);
  writer.WriteText(names.TableName);
  writer.WriteText(names.FieldName);
  writer.WriteText(names.IndexName);
  writer.WriteText(names.MessageText);
  writer.WriteText(names.ProcedureName);
  writer.WriteText(names.EventName);
  // Older peers do not expect these two items, so they are left out for them.
  if (peerVersion >= kVersionErrorLineColumn) {
    writer.WriteInt32(names.Line);
    writer.WriteInt32(names.Column);
  }
}

void WriteUnknownErrorReply(TFrameWriter& writer, const std::string& message, int64_t clientVersion) {
  WriteErrorReply(writer, KORVEX_REMOTEUNKNOWN, TErrorNames{.MessageText = message}, clientVersion);
}

// Even with no names, the eight texts are written as items, because the reader expects each of
// them.
void WriteInvalidRequestReply(TFrameWriter& writer, int64_t clientVersion) {
  WriteErrorReply(writer, KORVEX_REMOTEINVREQUEST, TErrorNames{}, clientVersion);
}

void RaiseRemoteError(TDataEngine& engine, TFrameReader& reader, const std::string& serverName,
                      int64_t serverVersion) {
  const uint16_t code = reader.Code();
  TErrorNames names;
  try {
    names = ReadErrorContext(reader, serverVersion);
  } catch (const EKORVEXEngineError&) {
    // A short context still reports the server's code.
  }
  // Set after the attempt to read, so the error names the server even when the context was cut
  // short. In that case the other names stay empty, since names is assigned only from a complete
  // read.
  names.ServerAddress = serverName;
  engine.RaiseError(code, names);
}

// Mirrors WriteErrorContext. Both sides must judge the version alike: expecting line and column
// from a peer that left them out raises a frame error.
TErrorNames ReadErrorContext(TFrameReader& reader, int64_t peerVersion) {
  TErrorNames names;
  names.UserName = reader.ReadText();
  names.DatabaseName = reader.ReadText();
  names.TableName = reader.ReadText();
  names.FieldName = reader.ReadText();
  names.IndexName = reader.ReadText();
  names.MessageText = reader.ReadText();
  names.ProcedureName = reader.ReadText();
  names.EventName = reader.ReadText();
  if (peerVersion >= kVersionErrorLineColumn) {
    names.Line = reader.ReadInt32();
    names.Column = reader.ReadInt32();
  }
  return names;
}

}  // namespace korvex
