/*
 * Checks how requests and replies are packed into frames and how those frames cross a socket.
 * RemoteFrameTest works in memory: TFrameWriter goes through Begin, the Write calls and Complete,
 * and TFrameReader takes the bytes with Accept and gives the items back in the same order.
 * FrameTransportTest sends such frames over a connected socket pair, where ReceiveFrame has to
 * tell whole, cut and foreign frames apart. Some transport tests replace the socket calls with
 * counting wrappers, to see how a receiver waited and not just what it got.
 */
#include "engine/remote/remote_frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/data_engine.h"
#include "engine/remote/call_ref.h"
#include "engine/remote/data_socket.h"
#include "engine/values/engine_errors.h"
#include "engine/values/md5.h"
#include "platform/os/socket_calls.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

// Reads four bytes, lowest first. The top byte is made unsigned before the shift, because as a
// plain int a value of 0x80 or more would be shifted into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Copies the whole frame, padding included, so a test can alter the bytes or reuse the writer
// without one affecting the other.
std::vector<uint8_t> Bytes(const TFrameWriter& writer) {
  return std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength());
}

using testing_support::ErrorOf;

class RemoteFrameTest : public ::testing::Test {
 protected:
  TDataEngine engine;
};

// Pins the layout: digest in bytes 0 to 15, total length at 16, compression byte at 20, request
// code at 21, payload length at 23, payload from 27. The total is rounded up to a multiple of 8,
// so a bare header of 27 bytes makes a frame of 32.
TEST_F(RemoteFrameTest, RequestWithoutItemsIs32BytesWithTheHeaderLayout) {
  TFrameWriter writer;
  writer.Begin(RQ_LOGOUT);
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  ASSERT_EQ(writer.TotalLength(), 32);
  const uint8_t* f = writer.Data();
  const MD5Digest digest = MD5OfString(kDefaultEngineSignature);
  EXPECT_EQ(0, std::memcmp(f, digest.data(), 16));
  EXPECT_EQ(Le32(f + 16), 32u);
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(f[21] | f[22] << 8, 30);
  EXPECT_EQ(Le32(f + 23), 0u);
  // The five bytes of padding have to be zero and not leftovers of a buffer.
  for (int i = 27; i < 32; ++i) EXPECT_EQ(f[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(writer.CompletedHeader().data(), f, 27));
}

TEST_F(RemoteFrameTest, ItemsAreLengthPrefixedAndReadBackInOrder) {
  TFrameWriter writer;
  writer.Begin(RQ_CONNECTPARAMS);
  writer.WriteInt64(kRemoteClientVersion);
  writer.WriteFlag(true);
  writer.WriteText("PC1234");
  writer.WriteText("");
  writer.WriteInt16(-2);
  writer.WriteUInt32(0xDEADBEEF);
  writer.WriteDouble(45000.25);
  writer.WriteText(std::string(300, 'x'));  // cut to 255
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  const std::vector<uint8_t> frame = Bytes(writer);
  // First item: length 8, then the version little-endian.
  EXPECT_EQ(Le32(frame.data() + 27), 8u);
  EXPECT_EQ(Le32(frame.data() + 31), static_cast<uint32_t>(kRemoteClientVersion));
  // Each item costs 4 bytes of length plus its data: 4 + 8 for the int64, 4 + 1 for the flag, 4 +
  // 6 for the text, and so on up to 4 + 255 for the cut text. The sum is 316; with the header that
  // is 343, rounded up to 344.
  const int32_t payload = 12 + 5 + 10 + 4 + 6 + 8 + 12 + 259;
  EXPECT_EQ(static_cast<int32_t>(Le32(frame.data() + 23)), payload);
  EXPECT_EQ(writer.TotalLength() % 8, 0);
  EXPECT_EQ(writer.TotalLength(), FrameTotalLength(payload));

  TFrameReader reader;
  reader.Accept(engine, frame, nullptr);
  EXPECT_EQ(reader.Code(), RQ_CONNECTPARAMS);
  EXPECT_EQ(reader.ReadInt64(), kRemoteClientVersion);
  EXPECT_TRUE(reader.ReadFlag());
  EXPECT_EQ(reader.ReadText(), "PC1234");
  EXPECT_EQ(reader.ReadText(), "");
  EXPECT_EQ(reader.ReadInt16(), -2);
  EXPECT_EQ(reader.ReadUInt32(), 0xDEADBEEFu);
  EXPECT_DOUBLE_EQ(reader.ReadDouble(), 45000.25);
  EXPECT_EQ(reader.ReadText(), std::string(255, 'x'));
  EXPECT_TRUE(reader.AtEnd());
  // Reading beyond the last item raises the engine error instead of returning some default.
  EXPECT_EQ(ErrorOf([&] { reader.ReadUInt8(); }), KORVEX_UNCOMPRESS);
}

// The byte tells both the level used and the level configured. When they agree it is just that
// level; otherwise it is configured * 10 + used. So 61 means that 6 was configured and 1 used, and
// 10 that 1 was configured and nothing was compressed.
TEST_F(RemoteFrameTest, CompressionByteFollowsPayloadSizeAndPeerVersion) {
  struct Case {
    int32_t payload;
    int level;
    int64_t peer;
    int used;
    int byte;
  } cases[] = {
      {16, 6, 42600, 0, 60},   {17, 6, 42600, 1, 61},  {1000, 6, 42600, 1, 61}, {1024, 6, 42600, 1, 61},
      {1025, 6, 42600, 6, 6},  {10, 1, 42600, 0, 10},  {500, 1, 42600, 1, 1},   {10, 0, 42600, 0, 0},
      {5000, 0, 42600, 0, 0},  {10, 6, 41000, 6, 6},   {1000, 9, 41100, 1, 91},
  };
  // For the peers at 41100 and 42600 the size decides: up to 16 bytes nothing is compressed, up to
  // 1024 level 1 is used, above that the configured level. The peer at 41000 gets level 6 even for
  // 10 bytes. The last two checks take the byte apart again, so an encoding that cannot be undone
  // fails.
  for (const Case& c : cases) {
    const TCompressionChoice choice = ChooseCompression(c.payload, c.level, c.peer);
    EXPECT_EQ(choice.LevelUsed, c.used) << c.payload << " " << c.level;
    EXPECT_EQ(choice.Byte, c.byte) << c.payload << " " << c.level;
    EXPECT_EQ(FrameCompressionLevel(choice.Byte), c.used);
    EXPECT_EQ(ConfiguredCompressionLevel(choice.Byte), c.level);
  }
}

TEST_F(RemoteFrameTest, SmallPayloadGoesUncompressedAndLargeOneRoundTrips) {
  TFrameWriter small;
  small.Begin(RQ_SESSIONPARAMS);
  small.WriteInt32(7);
  small.WriteInt32(8);  // 16 bytes of payload
  small.Complete(engine, 6, kRemoteServerVersion, nullptr);
  // Two integers take 2 * (4 + 4) = 16 bytes, the largest payload left uncompressed. The first
  // value sits at 31, behind the 27-byte header and its own 4-byte length.
  EXPECT_EQ(small.Data()[20], 60);
  EXPECT_EQ(Le32(small.Data() + 23), 16u);
  EXPECT_EQ(Le32(small.Data() + 31), 7u);  // readable as is

  TFrameWriter large;
  large.Begin(RQ_GETTABLENAMES);
  std::string text(200, 'a');
  for (int i = 0; i < 1000; ++i) large.WriteText(text);  // 204,000 bytes of payload
  large.Complete(engine, 6, kRemoteServerVersion, nullptr);
  EXPECT_EQ(large.Data()[20], 6);
  EXPECT_LT(large.TotalLength(), 10000);
  EXPECT_GT(large.Capacity(), 0u);
  TFrameReader reader;
  reader.Accept(engine, Bytes(large), nullptr);
  // The header keeps the size before compression, 1000 * (4 + 200), although the frame sent is
  // shorter than 10000 bytes.
  EXPECT_EQ(reader.Header().PayloadLength, 204000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reader.ReadText(), text);
  EXPECT_TRUE(reader.AtEnd());
  // Gives back the buffer grown for the large payload, down to one step. The writer stays usable,
  // as the next Begin on it shows.
  large.Shrink();
  EXPECT_EQ(large.Capacity(), static_cast<size_t>(kFrameBufferStep));

  // The same payload with a cap below its size is refused.
  TFrameReader capped;
  large.Begin(RQ_GETTABLENAMES);
  for (int i = 0; i < 1000; ++i) large.WriteText(text);
  large.Complete(engine, 6, kRemoteServerVersion, nullptr);
  // The limit of 100000 applies to the unpacked size. The compressed frame is far below it, so
  // checking the received length alone would let this payload through.
  EXPECT_EQ(ErrorOf([&] { capped.Accept(engine, Bytes(large), nullptr, 100000); }), KORVEX_UNCOMPRESS);
}

TEST_F(RemoteFrameTest, EncryptionLeavesDigestLengthAndLastFourBytesInClear) {
  MD5Digest key = MD5OfString("quillbarrow");
  auto cipher = engine.CryptoInit(key.data(), 16);
  TFrameWriter plain;
  plain.Begin(RQ_LOGOUT);
  plain.Complete(engine, 0, kRemoteServerVersion, nullptr);
  TFrameWriter secret;
  secret.Begin(RQ_LOGOUT);
  secret.Complete(engine, 0, kRemoteServerVersion, cipher.get());
  ASSERT_EQ(secret.TotalLength(), 32);
  // Encryption starts at byte 20, because a receiver needs the digest and the total length before
  // it knows where the frame ends. Of the 12 bytes left in this frame 8 are changed as one group;
  // the last 4 do not fill another and stay as they are.
  EXPECT_EQ(0, std::memcmp(plain.Data(), secret.Data(), 20));
  EXPECT_NE(0, std::memcmp(plain.Data() + 20, secret.Data() + 20, 8));
  EXPECT_EQ(0, std::memcmp(plain.Data() + 28, secret.Data() + 28, 4));

  TFrameWriter items;
  items.Begin(RQ_LOGIN);
  items.WriteText("usuario con datos");
  items.Complete(engine, 0, kRemoteServerVersion, cipher.get());
  TFrameReader reader;
  reader.Accept(engine, Bytes(items), cipher.get());
  EXPECT_EQ(reader.Code(), RQ_LOGIN);
  EXPECT_EQ(reader.ReadText(), "usuario con datos");
}

TEST_F(RemoteFrameTest, DamagedFramesAreRefusedWithTheEngineError) {
  TFrameWriter writer;
  writer.Begin(RQ_OPENDATADIR);
  writer.WriteText("TareasNrvMU");
  writer.WriteInt32(5);
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  const std::vector<uint8_t> good = Bytes(writer);

  // Overwrites the payload length at byte 23 and leaves the real size of the frame alone, so that
  // the two disagree.
  auto withPayloadLength = [&](uint32_t length) {
    std::vector<uint8_t> f = good;
    std::memcpy(f.data() + 23, &length, 4);
    return f;
  };
  TFrameReader reader;
  EXPECT_EQ(ErrorOf([&] { reader.Accept(engine, withPayloadLength(10000), nullptr); }), KORVEX_UNCOMPRESS);
  // Taken as a signed number this length is -16, so a test for too large a value would not be
  // enough.
  EXPECT_EQ(ErrorOf([&] { reader.Accept(engine, withPayloadLength(0xFFFFFFF0u), nullptr); }), KORVEX_UNCOMPRESS);
  // Twenty bytes are fewer than the 27 of a header, so there is no payload length to read.
  EXPECT_EQ(ErrorOf([&] { reader.Accept(engine, std::vector<uint8_t>(20, 0), nullptr); }), KORVEX_UNCOMPRESS);

  // An item length past the payload.
  std::vector<uint8_t> longItem = good;
  const uint32_t huge = 0x7FFFFFF0;
  std::memcpy(longItem.data() + 27, &huge, 4);
  // Accept takes this frame, since its outer lengths still agree; an item's own length is checked
  // when the item is read.
  reader.Accept(engine, longItem, nullptr);
  EXPECT_EQ(ErrorOf([&] { reader.ReadText(); }), KORVEX_UNCOMPRESS);
  // Negative item length.
  const uint32_t negative = 0xFFFFFFFF;
  std::memcpy(longItem.data() + 27, &negative, 4);
  reader.Accept(engine, longItem, nullptr);
  EXPECT_EQ(ErrorOf([&] { reader.ReadBytes(100); }), KORVEX_UNCOMPRESS);

  // A wrong width and a destination too small.
  reader.Accept(engine, good, nullptr);
  // The first item is a text of 11 bytes, so neither an 8-byte integer nor a 4-byte buffer fits
  // it. A refused read must not move on: ReadText still finds the text afterwards, and the integer
  // follows it.
  EXPECT_EQ(ErrorOf([&] { reader.ReadInt64(); }), KORVEX_UNCOMPRESS);
  char small[4];
  EXPECT_EQ(ErrorOf([&] { reader.ReadItem(small, sizeof(small)); }), KORVEX_UNCOMPRESS);
  EXPECT_EQ(reader.ReadText(), "TareasNrvMU");
  EXPECT_EQ(reader.ReadInt32(), 5);

  // A compressed level with bytes that are not a compressed stream.
  std::vector<uint8_t> bogus = good;
  // The frame now claims level 6 while its payload is still plain.
  bogus[20] = 6;
  EXPECT_EQ(ErrorOf([&] { reader.Accept(engine, bogus, nullptr); }), KORVEX_UNCOMPRESS);
}

TEST_F(RemoteFrameTest, ErrorReplyCarriesTheContextToTheClient) {
  TFrameWriter writer;
  // The functions that write error replies start the frame themselves, so no Begin comes before
  // Complete here or further down.
  WriteErrorReply(writer, KORVEX_KEYVIOL,
                  {.UserName = "ana", .DatabaseName = "TareasNrvMU", .TableName = "BdTareas", .IndexName = "Clave",
                   .Line = 3, .Column = 9},
                  kRemoteClientVersion);
  writer.Complete(engine, 0, kRemoteClientVersion, nullptr);
  TFrameReader reader;
  reader.Accept(engine, Bytes(writer), nullptr);
  try {
    RaiseRemoteError(engine, reader, "servidor", kRemoteServerVersion);
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_KEYVIOL);
    // The address comes from the argument given to RaiseRemoteError; the context written above
    // holds none.
    EXPECT_EQ(error.ServerAddress(), "servidor");
    EXPECT_EQ(error.TableName(), "BdTareas");
    EXPECT_EQ(error.IndexName(), "Clave");
    EXPECT_EQ(error.Line(), 3);
    EXPECT_EQ(error.Column(), 9);
  }

  // An old client gets no line and column; unknown failures carry the text.
  WriteUnknownErrorReply(writer, "algo falló", 40800);
  writer.Complete(engine, 0, 40800, nullptr);
  reader.Accept(engine, Bytes(writer), nullptr);
  EXPECT_EQ(reader.Code(), KORVEX_REMOTEUNKNOWN);
  // For version 40800 the reply is eight texts: five empty ones for the context, the message, and
  // two more whose contents are not compared. AtEnd then shows that no line or column follows.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.ReadText(), "");
  EXPECT_EQ(reader.ReadText(), "algo falló");
  reader.ReadText();
  reader.ReadText();
  EXPECT_TRUE(reader.AtEnd());

  WriteInvalidRequestReply(writer, kRemoteClientVersion);
  writer.Complete(engine, 0, kRemoteClientVersion, nullptr);
  reader.Accept(engine, Bytes(writer), nullptr);
  EXPECT_EQ(ErrorOf([&] { RaiseRemoteError(engine, reader, "s", kRemoteServerVersion); }), KORVEX_REMOTEINVREQUEST);
}

TEST_F(RemoteFrameTest, RequestNames) {
  EXPECT_EQ(GetRequestName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(GetRequestName(41), "REQUEST_DELALLMEMTABLES");
  EXPECT_EQ(GetRequestName(780), "REQUEST_CALLBACKRESPONSE");
  EXPECT_EQ(GetRequestName(1251), "REQUEST_PROCEDURE");
  EXPECT_EQ(GetRequestName(1360), "REQUEST_DELETERECORDBLOCK");
  // A code without a name gives an empty text and no error.
  EXPECT_EQ(GetRequestName(840), "");
  EXPECT_EQ(GetRequestName(2), "");
  int named = 0;
  // The counter is an int because a 16-bit one would wrap to 0 and never reach 65536. The fixed
  // total makes a name added or lost anywhere in the range show up, even when its code is not
  // among those above.
  for (int code = 0; code < 65536; ++code) named += GetRequestName(static_cast<uint16_t>(code)).empty() ? 0 : 1;
  EXPECT_EQ(named, 153);
}

TEST(CallRefTest, EmptyFunctionsAreNoCallableAndLambdasRunWithTheirCaptures) {
  const std::function<void(TFrameWriter&)> empty;
  EXPECT_FALSE(TCallRef<void(TFrameWriter&)>(empty));
  EXPECT_FALSE(TCallRef<void(TFrameWriter&)>(nullptr));
  int calls = 0, total = 0;
  // Adds the number of its calls to the value, so the first call with 10 gives 1 + 10 = 11.
  const std::function<int(int)> set = [&](int value) { return ++calls + value; };
  const TCallRef<int(int)> fromFunction(set);
  ASSERT_TRUE(fromFunction);
  EXPECT_EQ(fromFunction(10), 11);
  auto add = [&](int value) {
    total += value;
    return total;
  };
  const TCallRef<int(int)> fromLambda(add);
  // The total carries over between calls, 2 and then 2 + 3 = 5, so both calls work on the captured
  // variable itself.
  EXPECT_EQ(fromLambda(2), 2);
  EXPECT_EQ(fromLambda(3), 5);
  EXPECT_EQ(calls, 1);
}

// Frames over a connected socket pair.
class FrameTransportTest : public RemoteFrameTest {
 protected:
  // Tests call this again in the middle to get a fresh pair. Assigning the pointers destroys the
  // old sockets, and with them the bytes that a failed receive left unread.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    a = std::make_unique<TDataSocket>(fds[0]);
    b = std::make_unique<TDataSocket>(fds[1]);
  }
  // Receives on b. When the time runs out before a frame has begun the tests expect rrTimeout;
  // when a frame stops halfway they expect rrFailed after the idle waits.
  TReceiveResult Receive(std::vector<uint8_t>& frame, int timeoutMs = 2000, int32_t cap = 0) {
    TReceiveLimits limits;
    limits.TimeoutMs = timeoutMs;
    limits.MaxFrameLength = cap;
    limits.MaxIdleWaits = 2;
    return ReceiveFrame(engine, *b, limits, frame, nullptr, 20);
  }
  std::unique_ptr<TDataSocket> a, b;
};

TEST_F(FrameTransportTest, WholeFrameArrivesWithProgressReports) {
  TFrameWriter writer;
  writer.Begin(RQ_GETTABLENAMES);
  std::vector<uint8_t> blob(300000, 7);
  writer.WriteItem(blob.data(), static_cast<int32_t>(blob.size()));
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  std::vector<std::pair<int, int>> sends, receives;
  // The sender needs a thread of its own: 300000 bytes may not fit in the socket buffers, and then
  // the send waits until the other end reads.
  std::thread sender([&] {
    EXPECT_TRUE(SendFrame(*a, writer.Data(), writer.TotalLength(),
                          [&](int32_t n, int32_t p) { sends.emplace_back(n, p); }, 20));
  });
  std::vector<uint8_t> frame;
  TReceiveLimits limits;
  EXPECT_EQ(ReceiveFrame(engine, *b, limits, frame, [&](int32_t n, int32_t p) { receives.emplace_back(n, p); }, 20),
            rrReceived);
  sender.join();
  EXPECT_EQ(frame.size(), static_cast<size_t>(writer.TotalLength()));
  for (const auto* list : {&sends, &receives}) {
    ASSERT_GE(list->size(), 3u);
    EXPECT_EQ(list->front(), std::make_pair(0, 0));
    EXPECT_EQ(list->back(), std::make_pair(writer.TotalLength(), 100));
    // Reports between the first and the last are at least 5 percent apart. The last one is left
    // out of the loop, since the closing step to 100 may be smaller.
    for (size_t i = 1; i + 1 < list->size(); ++i) EXPECT_GE((*list)[i].second - (*list)[i - 1].second, 5);
  }
}

TEST_F(FrameTransportTest, AFrameOfASizeSeenBeforeArrivesInOneReceive) {
  auto frameOf = [&](uint8_t fill, size_t bytes) {
    TFrameWriter writer;
    writer.Begin(RQ_GETTABLENAMES);
    std::vector<uint8_t> blob(bytes, fill);
    writer.WriteItem(blob.data(), static_cast<int32_t>(blob.size()));
    writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
    return Bytes(writer);
  };
  const std::vector<uint8_t> first = frameOf(1, 10000), second = frameOf(2, 10000), third = frameOf(3, 10200);
  std::vector<uint8_t> frame;
  // This frame goes through before the counting starts; its size is what lets the second one, just
  // as long, be fetched in a single call.
  ASSERT_TRUE(a->SendAll(first.data(), first.size()));
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, first);

  int receives = 0, polls = 0;
  platform::os::SocketCalls calls = platform::os::ActiveSocketCalls();
  // The init-capture copies the original function before the member is replaced. Calling
  // calls.receive through the reference instead would lead back into this wrapper.
  calls.receive = [&, receive = calls.receive](int fd, void* bytes, size_t count) {
    ++receives;
    return receive(fd, bytes, count);
  };
  calls.receiveNow = [&, receiveNow = calls.receiveNow](int fd, void* bytes, size_t count) {
    ++receives;
    return receiveNow(fd, bytes, count);
  };
  calls.poll = [&, poll = calls.poll](pollfd* descriptors, nfds_t count, int timeoutMs) {
    ++polls;
    return poll(descriptors, count, timeoutMs);
  };
  // The wrappers stay active until this object goes out of scope at the end of the test.
  platform::os::ScopedSocketCalls counted(calls);
  ASSERT_TRUE(a->SendAll(second.data(), second.size()));
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, second);
  // A receiver that fetched the header first and the rest afterwards would need at least two
  // receives.
  EXPECT_EQ(receives, 1);
  EXPECT_EQ(polls, 0);

  // Frames that come together are cut apart where the first one ends.
  std::vector<uint8_t> both = second;
  both.insert(both.end(), third.begin(), third.end());
  ASSERT_TRUE(a->SendAll(both.data(), both.size()));
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, second);
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, third);
}

// A receiver looks for the next frame a while before it sleeps: frames that
// come during the look, after it (the receiver asleep), and once looks have
// kept missing and rest, all arrive whole and in order; a peer that closes
// while the receiver looks ends the receive as a failure.
TEST_F(FrameTransportTest, FramesArriveWholeWhetherTheyComeWhileTheReceiverLooksOrSleeps) {
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 40; ++i) {
    TFrameWriter writer;
    writer.Begin(RQ_GETTABLENAMES);
    // The items grow from 10 to 10 + 39 * 37 = 1453 bytes and are filled with their own number, so
    // a lost or swapped frame or a wrong boundary shows up in the comparison.
    std::vector<uint8_t> blob(static_cast<size_t>(10 + i * 37), static_cast<uint8_t>(i));
    writer.WriteItem(blob.data(), static_cast<int32_t>(blob.size()));
    writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
    sent.push_back(Bytes(writer));
  }
  // Delays before each frame: none, within the look, well past it.
  const std::vector<std::chrono::microseconds> delays = {std::chrono::microseconds(0), std::chrono::microseconds(15),
                                                         std::chrono::microseconds(3000)};
  std::thread sender([&] {
    for (size_t i = 0; i < sent.size(); ++i) {
      // The middle frames all come late, so that the looks rest a while.
      const auto delay = i >= 10 && i < 30 ? delays[2] : delays[i % delays.size()];
      // Outside the middle stretch the delays take turns by i % 3: frame 0 goes at once, frame 1
      // after 15 microseconds, frame 2 after 3000.
      std::this_thread::sleep_for(delay);
      ASSERT_TRUE(a->SendAll(sent[i].data(), sent[i].size()));
    }
  });
  std::vector<uint8_t> frame;
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(Receive(frame), rrReceived) << i;
    EXPECT_EQ(frame, sent[i]) << i;
  }
  sender.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    a->Close();
  });
  // The result has to be rrFailed and not rrTimeout: the peer is gone, so waiting again could
  // bring nothing.
  EXPECT_EQ(Receive(frame), rrFailed);
  closer.join();
}

// Receivers look for a frame only on processors the machine's other work
// leaves free: with every processor busy they go straight to the sleeping
// receive, with processors free they look first; frames arrive whole either
// way. The system's count of runnable threads includes the caller.
TEST_F(FrameTransportTest, ReceiversLookOnlyWhileOtherWorkLeavesProcessorsFree) {
  // Asks the system's own calls, as the count is replaced by a chosen number further down.
  ASSERT_GE(platform::os::SystemSocketCalls().runnableThreads(), 1);
  TFrameWriter writer;
  writer.Begin(RQ_GETTABLENAMES);
  writer.WriteText("uno");
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  const std::vector<uint8_t> sent = Bytes(writer);
  // A thousand runnable threads stand for a machine with more work than processors; the 0 set
  // later stands for an idle one.
  std::atomic<int> runnable{1000};
  int looks = 0;
  platform::os::SocketCalls calls = platform::os::ActiveSocketCalls();
  calls.runnableThreads = [&] { return runnable.load(); };
  // A look goes through receiveNow, so counting its calls tells whether a receiver looked before
  // it slept.
  calls.receiveNow = [&, receiveNow = calls.receiveNow](int fd, void* bytes, size_t count) {
    ++looks;
    return receiveNow(fd, bytes, count);
  };
  platform::os::ScopedSocketCalls scoped(calls);
  // The free processors are seen again every 2 ms and smoothed over a few
  // sightings: 20 receives 3 ms apart settle them.
  auto receives = [&](int count) {
    std::vector<uint8_t> frame;
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ASSERT_TRUE(a->SendAll(sent.data(), sent.size()));
      ASSERT_EQ(Receive(frame), rrReceived);
      EXPECT_EQ(frame, sent);
    }
  };
  receives(20);
  // The receives that settle the measure may have looked as well, so the count starts again before
  // the five that are judged.
  looks = 0;
  receives(5);
  EXPECT_EQ(looks, 0) << "every processor busy";
  runnable = 0;
  receives(20);
  looks = 0;
  receives(5);
  // The frame is already there when Receive starts, so a single look finds it: five receives make
  // exactly five looks.
  EXPECT_EQ(looks, 5) << "processors free";
}

// A receiver asks whether the next frame has come whole before it waits
// for it: only a whole frame counts (nothing, or a part, does not), asking
// takes nothing away, and frames asked about or not arrive as sent.
TEST_F(FrameTransportTest, AFrameIsSeenWaitingOnlyWholeAndStillArrivesAsSent) {
  auto frameOf = [&](uint8_t fill) {
    TFrameWriter writer;
    writer.Begin(RQ_GETTABLENAMES);
    const std::vector<uint8_t> blob(50, fill);
    writer.WriteItem(blob.data(), static_cast<int32_t>(blob.size()));
    writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
    return Bytes(writer);
  };
  const std::vector<uint8_t> first = frameOf(1), second = frameOf(2), third = frameOf(3);
  std::vector<uint8_t> frame;
  EXPECT_FALSE(b->FrameWaiting()) << "nothing sent";
  ASSERT_TRUE(a->SendAll(first.data(), first.size()));
  ASSERT_EQ(Receive(frame), rrReceived) << "after a look that found nothing";
  EXPECT_EQ(frame, first);

  // Two at once: each is seen waiting before it is received.
  std::vector<uint8_t> both = second;
  both.insert(both.end(), third.begin(), third.end());
  ASSERT_TRUE(a->SendAll(both.data(), both.size()));
  EXPECT_TRUE(b->FrameWaiting());
  EXPECT_TRUE(b->FrameWaiting()) << "asking again takes nothing";
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, second);
  EXPECT_TRUE(b->FrameWaiting());
  ASSERT_EQ(Receive(frame), rrReceived);
  EXPECT_EQ(frame, third);
  EXPECT_FALSE(b->FrameWaiting());

  // A part of a frame (its header, then all but its last byte) is not one.
  for (const size_t part : {size_t{20}, first.size() - 1}) {
    // The frame is 27 + 4 + 50 = 81 bytes, rounded up to 88. Twenty bytes cover only the digest
    // and the total length, and 87 lack just the last byte. The rest is sent afterwards so that
    // the frame can be received and the next pass finds an empty stream.
    ASSERT_TRUE(a->SendAll(first.data(), part));
    EXPECT_FALSE(b->FrameWaiting()) << part;
    ASSERT_TRUE(a->SendAll(first.data() + part, first.size() - part));
    ASSERT_EQ(Receive(frame), rrReceived) << part;
    EXPECT_EQ(frame, first) << part;
  }
}

TEST_F(FrameTransportTest, ForeignDigestBadLengthsAndCutFramesFail) {
  TFrameWriter writer;
  writer.Begin(RQ_LOGOUT);
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
  std::vector<uint8_t> frame;

  std::vector<uint8_t> foreign = Bytes(writer);
  // One changed byte in the digest is enough to make the signature a foreign one.
  foreign[3] ^= 0x55;
  ASSERT_TRUE(a->SendAll(foreign.data(), foreign.size()));
  EXPECT_EQ(Receive(frame), rrFailed);

  // 24 is less than a header, 33 is no multiple of 8, 0x7FFFFFF8 is a multiple of 8 but far above
  // the cap of 1 << 20, and 0x80000000 is negative as a signed number.
  for (uint32_t total : {24u, 33u, 0x7FFFFFF8u, 0x80000000u}) {
    SetUp();
    std::vector<uint8_t> bad = Bytes(writer);
    std::memcpy(bad.data() + 16, &total, 4);
    ASSERT_TRUE(a->SendAll(bad.data(), bad.size()));
    EXPECT_EQ(Receive(frame, 2000, 1 << 20), rrFailed) << total;
    EXPECT_TRUE(frame.empty());
  }

  SetUp();
  // Nothing was sent, so this is a timeout and not a failure; the same pair then carries the cut
  // frame below.
  EXPECT_EQ(Receive(frame, 50), rrTimeout);
  std::vector<uint8_t> cut = Bytes(writer);
  ASSERT_TRUE(a->SendAll(cut.data(), 25));
  a->Close();
  EXPECT_EQ(Receive(frame), rrFailed);

  // A large announced frame takes memory only as its bytes arrive.
  SetUp();
  std::vector<uint8_t> announced = Bytes(writer);
  const uint32_t large = 48u << 20;
  std::memcpy(announced.data() + 16, &large, 4);
  announced.resize(1000, 0);
  ASSERT_TRUE(a->SendAll(announced.data(), announced.size()));
  a->Close();
  // The header announces 48 MB and only 1000 bytes follow. A new vector is used because frame may
  // still hold capacity from earlier receives, which would blur the check.
  std::vector<uint8_t> partial;
  EXPECT_EQ(Receive(partial), rrFailed);
  EXPECT_LT(partial.capacity(), 256u << 10);

  // A sender that stops in the middle of a frame is given up after the idle waits.
  SetUp();
  ASSERT_TRUE(a->SendAll(cut.data(), 25));
  // Unlike the empty wait above, part of a frame has arrived here, so running out of time counts
  // as a failure.
  EXPECT_EQ(Receive(frame, 50), rrFailed);
}

TEST_F(FrameTransportTest, DefaultSignatureIsAcceptedBesideTheEnginesOwn) {
  TFrameWriter writer;
  writer.Begin(RQ_LOGOUT);
  writer.Complete(engine, 0, kRemoteServerVersion, nullptr);  // default signature
  // The first frame was completed before this change, so its digest is still that of the default
  // signature, while the next one carries the new one. The receiver uses this same engine and has
  // to take both.
  engine.SetSignature("otra firma");
  TFrameWriter own;
  own.Begin(RQ_LOGOUT);
  own.Complete(engine, 0, kRemoteServerVersion, nullptr);
  EXPECT_NE(0, std::memcmp(writer.Data(), own.Data(), 16));
  std::vector<uint8_t> frame;
  ASSERT_TRUE(a->SendAll(writer.Data(), 32));
  EXPECT_EQ(Receive(frame), rrReceived);
  ASSERT_TRUE(a->SendAll(own.Data(), 32));
  EXPECT_EQ(Receive(frame), rrReceived);
}

// Random bytes never make the reader read past a frame.
TEST_F(RemoteFrameTest, RandomFramesNeverReadOutOfBounds) {
  // The fixed seed gives the same 2000 frames on each run, so a failure can be repeated.
  std::mt19937 random(12);
  TFrameReader reader;
  for (int round = 0; round < 2000; ++round) {
    // Sizes run from 27, a bare header, to 226 bytes.
    std::vector<uint8_t> frame(27 + random() % 200);
    for (auto& byte : frame) byte = static_cast<uint8_t>(random());
    // About one frame in three is marked as uncompressed, so that its lengths are tested without
    // the unpacking step refusing the random bytes first.
    frame[20] = static_cast<uint8_t>(random() % 3 == 0 ? 0 : frame[20]);
    try {
      reader.Accept(engine, frame, nullptr, 4096);
      for (int i = 0; i < 10; ++i) reader.ReadBytes(4096);
    } catch (const EKORVEXEngineError& error) {
      // A refusal may come from Accept or from one of the reads, but it has to carry this code; an
      // exception of another type would escape and fail the test.
      EXPECT_EQ(error.ErrorCode(), KORVEX_UNCOMPRESS);
    }
  }
}

}  // namespace
}  // namespace korvex
