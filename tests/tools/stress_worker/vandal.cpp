/*
 * Loads a server with misbehaving clients and tallies how it copes. Run starts one thread per
 * connection, each with its own Vandal, which picks a misdeed at random until the shared deadline
 * has passed. Some misdeeds send raw bytes over a plain socket and wait in Refused; the others log
 * in first and abuse a real session. The threads share the engine, the list of chosen kinds and
 * one Tally, and Run prints the totals after joining them.
 */
#include "tests/tools/stress_worker/vandal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/data_socket.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"
#include "engine/session/data_engine.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_error.h"
#include "tests/tools/stress_worker/stress_layout.h"

namespace stress_vandal {

namespace {

using namespace korvex;

// The values index kNames and the arrays in Tally, so a new kind goes before kKinds and its name
// at the same place in kNames.
enum Kind { kGarbage, kHuge, kHalf, kItems, kRequest, kVanish, kStall, kKinds };
const char* const kNames[kKinds] = {"garbage", "huge", "half", "items", "request", "vanish", "stall"};

// Shared by the threads: the counts are atomic, while FaultLock keeps fault lines whole.
struct Tally {
  std::array<std::atomic<int64_t>, kKinds> Times{};
  // For half, vanish and stall this means the misdeed was carried out, since they return true
  // without reading a reply.
  std::array<std::atomic<int64_t>, kKinds> Answered{};
  std::mutex FaultLock;
};

void Fault(Tally& tally, Kind kind, const std::string& text) {
  std::lock_guard guard(tally.FaultLock);
  std::printf("fault %s %s\n", kNames[kind], text.c_str());
  std::fflush(stdout);
}

// Builds a complete, valid frame outside any connection, so that callers can damage it or send
// part of it. The bytes are copied out because the writer ends with the call.
std::vector<uint8_t> Frame(TDataEngine& engine, uint16_t code, const std::function<void(TFrameWriter&)>& items) {
  TFrameWriter writer;
  writer.Begin(code);
  items(writer);
  writer.Complete(engine, 0, kRemoteClientVersion, nullptr);
  return std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength());
}

std::vector<uint8_t> ConnectFrame(TDataEngine& engine) {
  return Frame(engine, RQ_CONNECTPARAMS, [](TFrameWriter& w) {
    w.WriteInt64(kRemoteClientVersion);
    w.WriteFlag(false);
    w.WriteText("vandal");
    w.WriteUInt32(7);
  });
}

// True when the server closes the connection, or answers with a frame
// whose code is an error (not 0), within the time.
bool Refused(TDataEngine& engine, TDataSocket& socket, int timeoutMs) {
  TReceiveLimits limits;
  limits.TimeoutMs = timeoutMs;
  limits.FrameDeadlineMs = timeoutMs;
  std::vector<uint8_t> frame;
  const TReceiveResult result = ReceiveFrame(engine, socket, limits, frame, nullptr, 0);
  if (result == rrFailed) return true;
  // Silence is no refusal: the misdeed stays in Times but is not added to Answered.
  if (result == rrTimeout) return false;
  return LoadU16(frame.data() + 21) != 0;
}

class Vandal {
 public:
  // The engine, tally and kinds are held by reference and must outlive the object. The kinds must
  // not be empty, because Once takes a random number modulo their count.
  Vandal(TDataEngine& engine, uint16_t port, uint32_t seed, Tally& tally, const std::vector<Kind>& kinds)
      : engine_(engine), port_(port), random_(seed), tally_(tally), kinds_(kinds) {}

  void Once() {
    const Kind kind = kinds_[random_.Next(static_cast<uint32_t>(kinds_.size()))];
    ++tally_.Times[kind];
    const auto begun = std::chrono::steady_clock::now();
    loggingIn_ = {};
    try {
      if (Act(kind)) ++tally_.Answered[kind];
      // The misdeed's time: the login before it hashes the password, slow
      // on purpose (and many times slower under AddressSanitizer).
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun -
                                                                            loggingIn_)
                          .count();
      // Login time is taken off first: 12 s in all with 11.6 s of login counts as 400 ms. The
      // limit is well above the 3000 ms given to Refused.
      if (ms > 10000) Fault(tally_, kind, "took " + std::to_string(ms) + " ms");
    } catch (const EKORVEXEngineError& error) {
      Fault(tally_, kind, error.what());
      // Drops the session after an engine error, also one whose login failed halfway, so the next
      // request logs in afresh.
      session_.reset();
    }
  }

 private:
  bool Open(TDataSocket& socket) { return socket.Open("", "127.0.0.1", port_, "", 5000); }

  bool Act(Kind kind) {
    // These three kinds reach the server through a session's own connection, so they branch off
    // before the plain socket is opened.
    if (kind == kRequest) return Request();
    if (kind == kVanish) return Vanish(false);
    if (kind == kStall) return Vanish(true);
    TDataSocket socket;
    if (!Open(socket)) {
      Fault(tally_, kind, "no connection");
      return false;
    }
    switch (kind) {
      case kGarbage: {
        // Between 32 and 4127 bytes.
        std::vector<uint8_t> bytes(32 + random_.Next(4096));
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_.Next(256));
        socket.SendAll(bytes.data(), bytes.size());
        return Refused(engine_, socket, 3000);
      }
      case kHuge: {
        std::vector<uint8_t> frame = ConnectFrame(engine_);
        // Overwrites the length after the frame is complete, so the header announces 2147483640
        // bytes while the few real ones follow.
        StoreI32(frame.data() + 16, 0x7FFFFFF8);
        socket.SendAll(frame.data(), frame.size());
        return Refused(engine_, socket, 3000);
      }
      case kHalf: {
        const std::vector<uint8_t> frame = ConnectFrame(engine_);
        socket.SendAll(frame.data(), frame.size() / 2);
        return true;
      }
      // Reached by kItems alone, as the other kinds have returned by now.
      default: {
        std::vector<uint8_t> frame = ConnectFrame(engine_);
        // The first item claims more bytes than the payload holds.
        StoreI32(frame.data() + kFrameHeaderSize, 1 << 20);
        socket.SendAll(frame.data(), frame.size());
        return Refused(engine_, socket, 3000);
      }
    }
  }

  // A session with the items table open.
  void Login(std::unique_ptr<TRemoteDataSession>& session, std::unique_ptr<TDataCursor>& cursor) {
    const auto begun = std::chrono::steady_clock::now();
    session = std::make_unique<TRemoteDataSession>(&engine_);
    TRemoteSettings& settings = session->Connection().Settings();
    settings.RemotePort = port_;
    settings.RemoteUser = "carga";
    settings.RemotePassword = "clave";
    settings.RemoteTimeout = 30;
    session->Open();
    // Covers creating and opening the session; opening the directory and the table still counts
    // towards the misdeed's time.
    loggingIn_ += std::chrono::steady_clock::now() - begun;
    TDataDirectory* directory = session->OpenDataDirectory("Stress", "", {.MatchName = true});
    cursor = std::make_unique<TDataCursor>(*directory);
    // Needs the qualifier: plain kItems is the misdeed in Kind here, not the table name.
    cursor->SetTableName(stress_layout::kItems);
    cursor->OpenCursor();
  }

  // A request of a cursor's range with random items: the server answers
  // with an error and the session reads on.
  bool Request() {
    if (!session_) Login(session_, cursor_);
    TRemoteConnection& connection = session_->Connection();
    // The + 1 makes the range include RQ_UNLOCKSEMAPHORE itself.
    const auto code = static_cast<uint16_t>(RQ_CREATECURSOR + random_.Next(RQ_UNLOCKSEMAPHORE - RQ_CREATECURSOR + 1));
    bool refused = false;
    connection.Lock();
    try {
      connection.SetRequestCode(code);
      connection.BeginRequest();
      // From 0 to 4 items, each of 0 to 63 random bytes.
      const int items = static_cast<int>(random_.Next(5));
      for (int i = 0; i < items; ++i) {
        std::vector<uint8_t> item(random_.Next(64));
        for (uint8_t& byte : item) byte = static_cast<uint8_t>(random_.Next(256));
        connection.WriteRequestItem(item.data(), static_cast<int32_t>(item.size()));
      }
      connection.SendRequest();
      connection.GetReply();
      connection.CheckReply();
    } catch (const EKORVEXEngineError&) {
      // An error is the expected outcome, so it is swallowed here and the lock is still released
      // below.
      refused = true;
    }
    connection.Unlock();
    // Reads a record through the open cursor to check that the session still works. An engine
    // error here is not caught locally: Once reports it as a fault.
    std::vector<uint8_t> record = cursor_->NewRecord();
    cursor_->SetToBegin();
    cursor_->GetNextRecord(record.data());
    return refused;
  }

  // Half of a request on a logged-in connection, then the connection goes
  // without a word; the server keeps the session for a reconnect until it
  // expires. Stalling, the request is a large one (6 to 10 MB) and the
  // connection waits 300 ms before it goes.
  bool Vanish(bool stall) {
    std::unique_ptr<TRemoteDataSession> session;
    std::unique_ptr<TDataCursor> cursor;
    Login(session, cursor);
    std::vector<uint8_t> frame = Frame(engine_, RQ_GETNEXTRECORD, [this, stall](TFrameWriter& w) {
      w.WriteUInt32(random_.Next(1u << 31));
      // Stalling gives 6291456 to 10485759 bytes, otherwise 200 to 2199; half of the frame is
      // sent.
      std::vector<uint8_t> filler(stall ? (6 << 20) + random_.Next(4 << 20) : 200 + random_.Next(2000), 7);
      w.WriteItem(filler.data(), static_cast<int32_t>(filler.size()));
    });
    TRemoteConnection& connection = session->Connection();
    // Gone for good: closing the cursor and the session does not reconnect.
    connection.Handlers().OnRemoteReconnect = [](bool& continueFlag, bool& stopAsking) {
      continueFlag = false;
      stopAsking = true;
    };
    // Writes straight to the socket, since the connection's own request calls would send a whole
    // request and wait for its reply.
    TDataSocket* socket = connection.Socket();
    socket->SendAll(frame.data(), frame.size() / 2);
    if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Comes after the reconnect handler is set and before the cursor and session close, so that
    // their closing finds the connection gone.
    socket->Shutdown();
    cursor.reset();
    session.reset();
    return true;
  }

  TDataEngine& engine_;
  uint16_t port_;
  stress_layout::TRandom random_;
  Tally& tally_;
  const std::vector<Kind>& kinds_;
  std::unique_ptr<TRemoteDataSession> session_;
  // Built on a directory of session_ and declared after it, so it is destroyed first.
  std::unique_ptr<TDataCursor> cursor_;
  std::chrono::steady_clock::duration loggingIn_{};  // of the misdeed under way
};

}  // namespace

int Run(TDataEngine& engine, const std::string& where, uint32_t seed, double seconds, int connections,
        const std::string& kinds) {
  if (where.rfind("server:", 0) != 0) return 3;
  std::vector<Kind> chosen;
  // Commas around both sides make whole names match: "half,items" becomes ",half,items,", which
  // contains ",half," but would not match "hal". Unknown names are ignored, and a repeated one is
  // chosen once.
  for (int kind = 0; kind < kKinds; ++kind)
    if (kinds.empty() || ("," + kinds + ",").find(std::string(",") + kNames[kind] + ",") != std::string::npos)
      chosen.push_back(static_cast<Kind>(kind));
  if (chosen.empty()) return 3;
  // Skips the 7 characters of "server:".
  const auto port = static_cast<uint16_t>(std::atoi(where.c_str() + 7));
  Tally tally;
  // Checked between misdeeds, so one already under way runs to its end and the run can last longer
  // than asked.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      // Each thread gets its own seed and random source, so the generators need no lock.
      Vandal vandal(engine, port, seed + static_cast<uint32_t>(i), tally, chosen);
      while (std::chrono::steady_clock::now() < end) vandal.Once();
    });
  }
  // The threads use locals of this function, so they must end before it returns and before the
  // totals are read.
  for (std::thread& thread : threads) thread.join();
  for (const Kind kind : chosen)
    std::printf("vandal %s %lld %lld\n", kNames[kind], static_cast<long long>(tally.Times[kind].load()),
                static_cast<long long>(tally.Answered[kind].load()));
  std::printf("done\n");
  // Faults do not change the result; they show in the printed lines.
  return 0;
}

}  // namespace stress_vandal
