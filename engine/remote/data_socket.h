// A blocking TCP socket for the remote protocol (client connections and the
// connections a server accepts), and the sending and receiving of whole frames
// over it.
//
// Socket routines never raise: they return false or -1 and keep the socket
// error number (errno) for the caller to report. One thread uses a socket;
// another may only call Shutdown (and IsOpen), which never touches a
// descriptor that Close has given back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvex {

class TDataEngine;

class TDataSocket {
 public:
  TDataSocket() = default;
  // Takes over a connected descriptor.
  explicit TDataSocket(int descriptor) : descriptor_(descriptor) {}
  ~TDataSocket() { Close(); }
  TDataSocket(const TDataSocket&) = delete;
  TDataSocket& operator=(const TDataSocket&) = delete;

  // Connects to the host name when set, else to the address; to the port when
  // not 0, else to the service's port. Waits at most timeoutMs to connect.
  bool Open(const std::string& host, const std::string& address, uint16_t port, const std::string& service,
            int timeoutMs = 30000);
  void Close();
  // Gives the descriptor up without closing it (-1 when closed).
  int Release();
  // Both directions closed at once, the descriptor kept until Close (a way
  // to break a connection from another thread).
  void Shutdown();
  bool IsOpen() const { return descriptor_.load() >= 0; }
  int Descriptor() const { return descriptor_.load(); }
  int LastError() const { return lastError_; }

  // 1 data (or end of stream) ready, 0 time-out, -1 failure.
  int WaitForData(int timeoutMs);
  // True when the peer closed or reset the connection or this end was shut
  // down (bytes that arrived before are not looked at). Never waits; any
  // thread.
  bool PeerGone();
  // Every byte, in pieces of at most 64 KB; false on any failure.
  bool SendAll(const void* bytes, size_t count);
  // At most count bytes: the number read, 0 at the end of the stream, -1 on
  // failure. Small reads take what has arrived (up to the receive buffer's
  // size) in one call and serve the rest from memory, so a frame that fits
  // the buffer costs one call.
  long ReceiveSome(void* bytes, size_t count);
  // A whole frame of that many bytes arrived: later receives take frames up
  // to its size (at most one frame piece) in one call. The buffer grows
  // when it is next empty, never for bytes that have not come.
  void NoteFrameReceived(size_t total);
  // Waits at most timeoutMs (negative: without limit) for data, then reads
  // as ReceiveSome does; kReceiveTimedOut when the time ran out. A blocking
  // socket waits inside the receive call (its receive time-out changes only
  // when the time asked for does).
  static constexpr long kReceiveTimedOut = -2;
  long ReceiveWithin(void* bytes, size_t count, int timeoutMs);

  // The peer's numeric address, empty when unknown.
  std::string PeerAddress() const;

  // How long a receive that would wait for a frame first looks for it
  // without sleeping (giving the processor to any other thread between
  // looks): on a virtual machine a sleeping thread's wake-up costs more
  // than the short wait for a reply or for the next request of a busy
  // client. A socket whose looks keep finding nothing looks again only now
  // and then; a few threads of the process look at once, no more, and none
  // while other work keeps every processor busy.
  static constexpr int kLookMicroseconds = 50;
  // True when a whole frame waits to be received: in memory already, or
  // come within a look as a receive makes it. After a look that found
  // nothing, the next receive waits without looking again.
  bool FrameWaiting();
  // True when a whole frame is in memory already (no system call).
  bool FrameHeld() const;

 private:
  static constexpr long kNothingYet = -3;
  // How many threads of the process may look at once: the processors the
  // machine's other work leaves free, at most mostLooking.
  static int LookRoom(int lookingNow, int mostLooking);
  // The first bytes when they come within kLookMicroseconds, else kNothingYet.
  long LookBeforeWaiting(void* bytes, size_t count);
  // The look itself: what arrived stays in the buffer (the count), 0 at the
  // end of the stream, -1 on failure, else kNothingYet. `once`: when no look
  // may be made now, one receive that does not wait instead (LookOnce).
  long Look(bool once = false);
  // One receive into the buffer that does not wait; answers as Look.
  long LookOnce();
  void PrepareBuffer();

  static constexpr size_t kReceiveBufferSize = 8192;
  // The largest receive buffer a frame may ask for (a frame piece).
  static constexpr size_t kLargestReceiveBuffer = 65536;

  std::atomic<int> descriptor_{-1};
  std::mutex closing_;  // Close against Shutdown from another thread
  int lastError_ = 0;
  int receiveTimeoutMs_ = kUnknownTimeout;  // the descriptor's SO_RCVTIMEO
  static constexpr int kUnknownTimeout = -2;
  // Bytes received and not yet read: received_[readAt_, receivedEnd_).
  std::vector<uint8_t> received_;
  size_t bufferSize_ = kReceiveBufferSize;  // what received_ holds once it is next empty
  size_t readAt_ = 0;
  size_t receivedEnd_ = 0;
  int lookMisses_ = 0;      // looks in a row that found nothing
  uint32_t waitsSince_ = 0;  // waits since the last look, once they stopped
  bool lookedInVain_ = false;  // FrameWaiting's look found nothing
};

// (bytes done, percentage done).
using TFrameProgress = std::function<void(int32_t numBytes, int32_t percentDone)>;

// Sends a completed frame; reports (0, 0) first, then each time the
// percentage grew by 100 div steps (100 when steps is 0), and (total, 100)
// at the end. True only when every byte went out.
bool SendFrame(TDataSocket& socket, const uint8_t* frame, int32_t total, const TFrameProgress& progress,
               int progressSteps);

enum TReceiveResult : int { rrTimeout = 0, rrReceived = 1, rrFailed = 2 };

struct TReceiveLimits {
  int TimeoutMs = 300000;       // wait for the start of a frame
  int32_t MaxFrameLength = 0;   // 0: kDefaultMaxFrameLength
  int MaxIdleWaits = -1;        // time-outs in the middle of a frame before giving up; -1 never
  int FrameDeadlineMs = -1;     // longest a frame may take once it began; -1 no limit
  // Asked for the whole length of a frame longer than one piece once its
  // header has come, before its buffer grows (a receiver's memory budget);
  // false refuses the frame.
  std::function<bool(int32_t total)> Reserve;
};

// Receives one frame: the digest must be one the engine accepts and the total
// length a multiple of 8 between 32 and the cap. The frame's bytes are not
// decrypted.
TReceiveResult ReceiveFrame(TDataEngine& engine, TDataSocket& socket, const TReceiveLimits& limits,
                            std::vector<uint8_t>& frame, const TFrameProgress& progress, int progressSteps);

}  // namespace korvex
