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
inline constexpr int64_t kRemoteClientVersion = 43100;
inline constexpr int64_t kRemoteServerVersion = 43100;
// Peers from this version on send the rows of a next or prior read and a
// result's first rows packed, one item a row.
inline constexpr int64_t kVersionPackedRows = 42800;
// Peers from this version on bring, with a move to the beginning or the
// end, the rows a cursor that reads ahead reads next from there.
inline constexpr int64_t kVersionPositionRows = 42900;
// Peers from this version on say, after a cursor's active index, whether
// the cursor walks it from its last key (a live result in the index's
// reverse order).
inline constexpr int64_t kVersionReversedWalk = 43000;
// Oldest peers that know size-driven compression and line/column context.
inline constexpr int64_t kVersionSizedCompression = 41100;
inline constexpr int64_t kVersionErrorLineColumn = 40900;
// Peers of another major version (version div 10,000) are refused.
inline constexpr int64_t kRemoteMajorVersion = 4;
// Peers from these versions on also exchange: the tables a transaction
// covers, the keep-tables-open flag of a directory, the server's extra value
// in the connect reply.
inline constexpr int64_t kVersionTransactionTables = 40600;
inline constexpr int64_t kVersionKeepTablesOpen = 41700;
inline constexpr int64_t kVersionConnectExtra = 42300;
// Peers up to this version number expression node kinds the older way;
// clients before kVersionFilterItems send one more item with a new filter;
// from kVersionFilterTime on an activation reports its time.
inline constexpr int64_t kVersionOldExpressionKinds = 40500;
inline constexpr int64_t kVersionFilterItems = 41100;
inline constexpr int64_t kVersionFilterTime = 40600;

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

// Every request code of the protocol, once: the enum below and the names
// GetRequestName gives are made from this list.
#define KORVEX_REQUEST_CODES(X) \
  X(CONNECTPARAMS, 0)              \
  X(PING, 1)                       \
  X(RECONNECT, 10)                 \
  X(LOGIN, 20)                     \
  X(LOGOUT, 30)                    \
  X(SESSIONPARAMS, 40)             \
  X(DELALLMEMTABLES, 41)           \
  X(GETTABLENAMES, 50)             \
  X(OPENDATADIR, 60)               \
  X(CLOSEDATADIR, 70)              \
  X(ADDPASSWORD, 80)               \
  X(DELPASSWORD, 90)               \
  X(DELALLPASSWORDS, 100)          \
  X(STARTTRANS, 110)               \
  X(COMMITTRANS, 120)              \
  X(ROLLBACKTRANS, 130)            \
  X(BACKUP, 131)                   \
  X(BACKUPINFO, 132)               \
  X(RESTORE, 133)                  \
  X(CREATECURSOR, 140)             \
  X(OPENCURSOR, 150)               \
  X(CLOSECURSOR, 160)              \
  X(FREECURSOR, 170)               \
  X(SETINDEXNAME, 180)             \
  X(SETTOBEGIN, 190)               \
  X(SETTOEND, 200)                 \
  X(SETTORECNO, 210)               \
  X(SETTOCURSOR, 220)              \
  X(GETCURRECORD, 230)             \
  X(CLONECURRECORD, 240)           \
  X(GETNEXTRECORD, 250)            \
  X(GETPRIORRECORD, 260)           \
  X(APPENDRECORD, 270)             \
  X(MODIFYRECORD, 280)             \
  X(DELETERECORD, 290)             \
  X(CANCELRECORD, 300)             \
  X(FLUSHBUFFERS, 310)             \
  X(FLUSHOSBUFFERS, 320)           \
  X(REFRESH, 330)                  \
  X(SETTOBOOKMARK, 340)            \
  X(FIND, 350)                     \
  X(LOCATE, 360)                   \
  X(SETRANGE, 370)                 \
  X(RESETRANGE, 380)               \
  X(LOCKTABLE, 390)                \
  X(UNLOCKTABLE, 400)              \
  X(UNLOCKRECORD, 410)             \
  X(LOCKSEMAPHORE, 420)            \
  X(UNLOCKSEMAPHORE, 430)          \
  X(GETDATAHEADER, 440)            \
  X(TABLEEXISTS, 450)              \
  X(TABLESIZE, 451)                \
  X(CREATETABLE, 470)              \
  X(ALTERTABLE, 480)               \
  X(REPAIRTABLE, 490)              \
  X(UPGRADETABLE, 500)             \
  X(EMPTYTABLE, 510)               \
  X(DELETETABLE, 520)              \
  X(RENAMETABLE, 530)              \
  X(OPTIMIZETABLE, 540)            \
  X(COPYTABLE, 550)                \
  X(IMPORTTABLE, 560)              \
  X(EXPORTTABLE, 570)              \
  X(LOADFROMSTREAM, 580)           \
  X(SAVETOSTREAM, 590)             \
  X(ADDPRIMARYINDEX, 600)          \
  X(ADDSECONDARYINDEX, 610)        \
  X(DELETEINDEX, 620)              \
  X(DELETEALLINDEXES, 630)         \
  X(OPENBLOB, 640)                 \
  X(FREEBLOB, 650)                 \
  X(FREEALLBLOBS, 660)             \
  X(GETBLOB, 670)                  \
  X(PUTBLOB, 680)                  \
  X(TRUNCATEBLOB, 690)             \
  X(GETBLOBSIZE, 700)              \
  X(TEXTINDEXPARAMS, 710)          \
  X(ADDEXPRFILTER, 720)            \
  X(ADDCALLBACKFILTER, 730)        \
  X(DROPFILTER, 740)               \
  X(ACTIVATEFILTER, 750)           \
  X(DEACTIVATEFILTER, 760)         \
  X(GETFILTEROPTIMIZELEVEL, 770)   \
  X(CALLBACKRESPONSE, 780)         \
  X(CREATESTMT, 790)               \
  X(PREPARESTMT, 800)              \
  X(EXECUTESTMT, 810)              \
  X(FREESTMT, 820)                 \
  X(SAVERESULT, 830)               \
  X(GETUSERNAMES, 850)             \
  X(ADDUSER, 860)                  \
  X(MODIFYUSER, 870)               \
  X(DELETEUSER, 880)               \
  X(GETUSER, 890)                  \
  X(GETDBNAMES, 900)               \
  X(GETPROCNAMES, 901)             \
  X(ADDDB, 910)                    \
  X(ADDPROC, 911)                  \
  X(MODIFYDB, 920)                 \
  X(MODIFYPROC, 921)               \
  X(DELETEDB, 930)                 \
  X(DELETEPROC, 931)               \
  X(GETDB, 940)                    \
  X(GETPROC, 941)                  \
  X(GETDBUSERNAMES, 950)           \
  X(GETPROCUSERNAMES, 951)         \
  X(ADDDBUSER, 960)                \
  X(ADDPROCUSER, 961)              \
  X(MODIFYDBUSER, 970)             \
  X(MODIFYPROCUSER, 971)           \
  X(DELETEDBUSER, 980)             \
  X(DELETEPROCUSER, 981)           \
  X(GETDBUSER, 990)                \
  X(GETPROCUSER, 991)              \
  X(GETEVENTNAMES, 1000)           \
  X(ADDEVENT, 1010)                \
  X(MODIFYEVENT, 1020)             \
  X(DELETEEVENT, 1030)             \
  X(GETEVENT, 1040)                \
  X(MODIFYCONFIG, 1050)            \
  X(GETCONFIG, 1060)               \
  X(GETLOGCOUNT, 1070)             \
  X(GETLOGRECORD, 1080)            \
  X(GETSERVERNAME, 1090)           \
  X(GETSERVERDESC, 1100)           \
  X(STARTSERVER, 1110)             \
  X(STOPSERVER, 1120)              \
  X(GETUPTIME, 1130)               \
  X(GETMEMORYUSAGE, 1140)          \
  X(GETMAINPORT, 1150)             \
  X(GETADMINPORT, 1160)            \
  X(GETMAINADDRESS, 1170)          \
  X(GETMAINTHREADCACHESIZE, 1171)  \
  X(GETADMINADDRESS, 1180)         \
  X(GETADMINTHREADCACHESIZE, 1181) \
  X(GETSESSIONS, 1190)             \
  X(GETCONNECTEDSESSIONS, 1200)    \
  X(GETSESSIONINFO, 1210)          \
  X(DISCONNECTSESSION, 1220)       \
  X(REMOVESESSION, 1230)           \
  X(GETDATETIME, 1240)             \
  X(GETUTCDATETIME, 1250)          \
  X(PROCEDURE, 1251)               \
  X(READNEXTRECORDBLOCK, 1270)     \
  X(READPRIORRECORDBLOCK, 1280)    \
  X(READFIRSTRECORDBLOCK, 1290)    \
  X(READLASTRECORDBLOCK, 1300)     \
  X(READABSOLUTERECORDBLOCK, 1310) \
  X(READBOOKMARKRECORDBLOCK, 1320) \
  X(REFRESHRECORDBLOCK, 1330)      \
  X(ADDRECORDBLOCK, 1340)          \
  X(UPDATERECORDBLOCK, 1350)       \
  X(DELETERECORDBLOCK, 1360)      

enum TRequestCode : uint16_t {
#define KORVEX_REQUEST_CODE(name, code) RQ_##name = code,
  KORVEX_REQUEST_CODES(KORVEX_REQUEST_CODE)
#undef KORVEX_REQUEST_CODE
  // A user's change of their own password; it has no request name.
  RQ_SETOWNPASSWORD = 840,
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
  // Makes room for an item of `length` bytes and returns where they go
  // (valid until the next write).
  uint8_t* AppendItem(int32_t length);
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
  // Where the next item goes; Rewind takes back every item written after.
  int32_t Mark() const { return writePosition_; }
  void Rewind(int32_t mark) {
    if (mark >= kFrameHeaderSize && mark <= writePosition_) writePosition_ = mark;
  }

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
  // The next item in place (valid while the reader holds this frame) and
  // its length, refused when longer than maxLength.
  const uint8_t* ReadView(int32_t maxLength, int32_t& length);
  std::string ReadText();
  bool ReadFlag();
  uint8_t ReadUInt8();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  double ReadDouble();
  // An item of exactly `width` bytes.
  void ReadExact(void* destination, int32_t width) { ReadFixed(destination, width); }
  // KORVEX_UNCOMPRESS: an item is missing, short or out of its bounds.
  [[noreturn]] void RaiseFrameError() const;

  void Shrink();

 private:
  // Length of the next item, checked against the payload; moves past it.
  int32_t NextItem(int32_t& offset);
  void ReadFixed(void* destination, int32_t width);
  // An item of Width bytes read by one of the little-endian routines.
  template <size_t Width, typename Load>
  auto ReadFixedItem(Load load);

  TDataEngine* engine_ = nullptr;
  TFrameHeader header_;
  std::vector<uint8_t> buffer_;
  int32_t position_ = kFrameHeaderSize;
};

// Error replies. The context is the user, database, table, field, index,
// message, procedure and event names, then (peers of 4.09 or later) the line
// and the column.
void WriteErrorReply(TFrameWriter& writer, uint16_t code, const TErrorNames& names, int64_t clientVersion);
// The context items alone (an error that travels inside another frame).
void WriteErrorContext(TFrameWriter& writer, const TErrorNames& names, int64_t peerVersion);
TErrorNames ReadErrorContext(TFrameReader& reader, int64_t peerVersion);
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
