// Frames of the remote protocol, shared by the client session and the server.
//
// A frame is a 27-byte header (signature digest, total length, compression
// byte, code, payload length) followed by the payload: items, each a 4-byte
// length and that many bytes. The total length is rounded up to a multiple of
// 8 with zero bytes. The payload may be compressed (the level chosen by its
// size) and everything from offset 20 may be Blowfish-encrypted in CBC mode
// over whole 8-byte blocks, so the digest and the total length always travel
// in clear, and so do the last 4 bytes.
//
// Everything read from a frame is checked against what the frame holds before
// it is used: a payload length past the frame, an item past the payload, an
// item larger than its destination or a decompressed payload beyond the cap
// all raise KORVEX_UNCOMPRESS (15002).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/engine_error.h"
#include "engine/values/md5.h"

namespace korvex {

class TDataEngine;
struct TCipherContext;

inline constexpr int32_t kFrameHeaderSize = 27;
// Buffers grow in these steps and shrink back to one step after a request.
inline constexpr int32_t kFrameBufferStep = 65536;
// Largest piece put on or taken from a socket at once.
inline constexpr int32_t kFramePieceSize = 65536;
// Default cap of a frame's total length and of a decompressed payload.
inline constexpr int32_t kDefaultMaxFrameLength = 64 * 1024 * 1024;

// Version numbers travel as 8-byte integers, times 10,000.
inline constexpr int64_t kRemoteClientVersion = 42600;
inline constexpr int64_t kRemoteServerVersion = 42600;
// Oldest peers that know size-driven compression and line/column context.
inline constexpr int64_t kVersionSizedCompression = 41100;
inline constexpr int64_t kVersionErrorLineColumn = 40900;

// The code of a callback frame and the callback kinds.
inline constexpr uint16_t kCallbackCode = 11284;
enum TCallbackKind : uint16_t {
  ckPassword = 0,
  ckFilter = 1,
  ckCursorProgress = 2,
  ckStatementProgress = 3,
  ckProgressText = 4,
  ckLogMessage = 5,
  ckCursorQuestion = 6,
  ckProcedureProgress = 7,
  ckBatchError = 8,
};

// Request codes.
enum TRequestCode : uint16_t {
  RQ_CONNECTPARAMS = 0,
  RQ_PING = 1,
  RQ_RECONNECT = 10,
  RQ_LOGIN = 20,
  RQ_LOGOUT = 30,
  RQ_SESSIONPARAMS = 40,
  RQ_DELALLMEMTABLES = 41,
  RQ_GETTABLENAMES = 50,
  RQ_OPENDATADIR = 60,
  RQ_CLOSEDATADIR = 70,
  RQ_ADDPASSWORD = 80,
  RQ_DELPASSWORD = 90,
  RQ_DELALLPASSWORDS = 100,
  RQ_STARTTRANS = 110,
  RQ_COMMITTRANS = 120,
  RQ_ROLLBACKTRANS = 130,
  RQ_BACKUP = 131,
  RQ_BACKUPINFO = 132,
  RQ_RESTORE = 133,
  RQ_GETDATAHEADER = 440,
  RQ_TABLEEXISTS = 450,
  RQ_CALLBACKRESPONSE = 780,
  RQ_GETDATETIME = 1240,
  RQ_GETUTCDATETIME = 1250,
  RQ_PROCEDURE = 1251,
};

// "REQUEST_" and the request's name; empty for a code without one.
std::string GetRequestName(uint16_t code);

struct TFrameHeader {
  MD5Digest Signature{};
  int32_t TotalLength = 0;
  uint8_t Compression = 0;
  uint16_t Code = 0;
  int32_t PayloadLength = 0;
};

void WriteFrameHeader(const TFrameHeader& header, uint8_t* bytes);
TFrameHeader ReadFrameHeader(const uint8_t* bytes);

// 27 + payload rounded up to a multiple of 8.
int32_t FrameTotalLength(int32_t payloadLength);

// The level a payload is compressed with and the byte that says so: with a
// peer of 4.11 or later and a configured level L other than 0, payloads of at
// most 16 bytes go uncompressed and of at most 1,024 bytes at level 1; the
// byte is the level used when it equals L, otherwise used + 10 * L.
struct TCompressionChoice {
  int LevelUsed = 0;
  uint8_t Byte = 0;
};
TCompressionChoice ChooseCompression(int32_t payloadLength, int configuredLevel, int64_t peerVersion);
// The level a frame was compressed with, from its compression byte.
int FrameCompressionLevel(uint8_t compressionByte);
// The configured level of the sender, from its compression byte (the server
// answers at this level).
int ConfiguredCompressionLevel(uint8_t compressionByte);

// Builds one outgoing frame.
class TFrameWriter {
 public:
  TFrameWriter();

  void SetCode(uint16_t code) { code_ = code; }
  uint16_t Code() const { return code_; }
  // Back to the bare header: no items.
  void Begin();
  void Begin(uint16_t code) {
    SetCode(code);
    Begin();
  }

  void WriteItem(const void* bytes, int32_t length);
  // Texts are cut to 255 characters.
  void WriteText(std::string_view text);
  void WriteFlag(bool value);
  void WriteUInt8(uint8_t value);
  void WriteInt16(int16_t value);
  void WriteUInt16(uint16_t value);
  void WriteInt32(int32_t value);
  void WriteUInt32(uint32_t value);
  void WriteInt64(int64_t value);
  void WriteDouble(double value);

  int32_t PayloadLength() const { return writePosition_ - kFrameHeaderSize; }

  // Compresses the payload, writes the header (the engine's signature
  // digest) and encrypts from offset 20 when a cipher is given.
  void Complete(TDataEngine& engine, int configuredLevel, int64_t peerVersion, TCipherContext* cipher);

  // The completed frame.
  const uint8_t* Data() const { return buffer_.data(); }
  uint8_t* MutableData() { return buffer_.data(); }
  int32_t TotalLength() const { return totalLength_; }
  // The 27 header bytes of the last completed frame, before encryption.
  const std::array<uint8_t, kFrameHeaderSize>& CompletedHeader() const { return completedHeader_; }
  size_t Capacity() const { return buffer_.size(); }
  // Shrinks the buffer back to one step.
  void Shrink();

  // Everything a writer holds, so an exchange in between can be undone.
  struct TSaved {
    std::vector<uint8_t> Buffer;
    int32_t WritePosition = 0;
    int32_t TotalLength = 0;
    uint16_t Code = 0;
  };
  TSaved Save() const;
  void Restore(TSaved saved);

 private:
  void Reserve(size_t size);

  std::vector<uint8_t> buffer_;
  int32_t writePosition_ = kFrameHeaderSize;
  int32_t totalLength_ = 0;
  uint16_t code_ = 0;
  std::array<uint8_t, kFrameHeaderSize> completedHeader_{};
};

// Hands out items one by one: copies the next item (at most capacity bytes)
// and returns its length. A reply is one source, a cursor's copy of an
// earlier reply another.
using TItemSource = std::function<int32_t(void* destination, int32_t capacity)>;

// Reads one received frame.
class TFrameReader {
 public:
  // Takes the frame's bytes (total length, header included): decrypts from
  // offset 20 when a cipher is given, checks the payload length and
  // decompresses (at most maxPayload bytes). Raises KORVEX_UNCOMPRESS.
  void Accept(TDataEngine& engine, std::vector<uint8_t> frame, TCipherContext* cipher,
              int32_t maxPayload = kDefaultMaxFrameLength);

  const TFrameHeader& Header() const { return header_; }
  uint16_t Code() const { return header_.Code; }
  // The header's 27 bytes after decryption.
  const std::vector<uint8_t>& Buffer() const { return buffer_; }
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  bool AtEnd() const { return position_ >= kFrameHeaderSize + header_.PayloadLength; }

  // Copies the next item (at most capacity bytes) and returns its length.
  int32_t ReadItem(void* destination, int32_t capacity);
  TItemSource Items() {
    return [this](void* destination, int32_t capacity) { return ReadItem(destination, capacity); };
  }
  // The next item, refused when longer than maxLength.
  std::vector<uint8_t> ReadBytes(int32_t maxLength);
  std::string ReadText();
  bool ReadFlag();
  uint8_t ReadUInt8();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  double ReadDouble();

  void Shrink();

 private:
  // Length of the next item, checked against the payload; moves past it.
  int32_t NextItem(int32_t& offset);
  void ReadFixed(void* destination, int32_t width);
  [[noreturn]] void RaiseFrameError() const;

  TDataEngine* engine_ = nullptr;
  TFrameHeader header_;
  std::vector<uint8_t> buffer_;
  int32_t position_ = kFrameHeaderSize;
};

// Error replies. The context is the user, database, table, field, index,
// message, procedure and event names, then (peers of 4.09 or later) the line
// and the column.
void WriteErrorReply(TFrameWriter& writer, uint16_t code, const TErrorNames& names, int64_t clientVersion);
// KORVEX_REMOTEUNKNOWN with the exception's text as the message.
void WriteUnknownErrorReply(TFrameWriter& writer, const std::string& message, int64_t clientVersion);
// KORVEX_REMOTEINVREQUEST with an empty context.
void WriteInvalidRequestReply(TFrameWriter& writer, int64_t clientVersion);
// Reads the context of an error reply and raises its code through the engine,
// with the server's name.
[[noreturn]] void RaiseRemoteError(TDataEngine& engine, TFrameReader& reader, const std::string& serverName,
                                   int64_t serverVersion);

// The signature digests a frame may start with: the engine's current one and
// the default one.
bool IsAcceptedFrameDigest(TDataEngine& engine, const uint8_t* digest);

}  // namespace korvex
