/*
 * Moves whole frames over a blocking TCP socket, with system calls made through the active
 * socket-call table. Sends go out in pieces. Small receives are served from one buffer, which is
 * filled either by a waiting receive or by a short look that does not sleep; reads at least as
 * long as the buffer bypass it. ReceiveFrame builds on this: it takes the 20-byte head, checks
 * digest and length, then collects the body piece by piece. The buffer may be refilled only when
 * empty, since a refill starts at its beginning. Process-wide counters limit how many threads look
 * at once.
 */
#include "engine/remote/data_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/remote/remote_frame.h"
#include "platform/os/clock.h"
#include "platform/os/socket_calls.h"

namespace korvex {

namespace {

namespace os = platform::os;

const os::SocketCalls& Calls() { return os::ActiveSocketCalls(); }

// Percentage points between two reports: 8 steps give 12, more than 100 steps still give 1, and 0
// gives 100, so only the start and the end are reported.
int ProgressStep(int steps) { return steps <= 0 ? 100 : std::max(1, 100 / steps); }

int Percent(int64_t done, int64_t total) {
  // An empty total counts as done, which also keeps the division from zero.
  if (total <= 0) return 100;
  return static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

}  // namespace

// Tries the resolved addresses in order and keeps the first that connects. On failure lastError_
// holds the error of the last address tried, or EHOSTUNREACH when nothing was resolved.
bool TDataSocket::Open(const std::string& host, const std::string& address, uint16_t port,
                       const std::string& service, int timeoutMs) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Without a host name the node must be a numeric address, so no name lookup is made for it.
  if (host.empty()) hints.ai_flags = AI_NUMERICHOST;
  const std::string node = host.empty() ? (address.empty() ? std::string("127.0.0.1") : address) : host;
  const std::string portText = port != 0 ? std::to_string(port) : service;
  addrinfo* found = nullptr;
  if (portText.empty() || Calls().resolve(node.c_str(), portText.c_str(), &hints, &found) != 0 || found == nullptr) {
    lastError_ = EHOSTUNREACH;
    return false;
  }
  bool connected = false;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    const int fd = Calls().socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd < 0) {
      lastError_ = errno;
      continue;
    }
    // Non-blocking only while connecting, so that the wait can be bounded by poll.
    Calls().setNonBlocking(fd, true);
    int rc = Calls().connect(fd, entry->ai_addr, entry->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      rc = Calls().poll(&pfd, 1, timeoutMs) == 1 ? 0 : -1;
      int error = 0;
      socklen_t length = sizeof(error);
      // A socket also turns writable when its connection attempt failed; only SO_ERROR tells the
      // two apart.
      if (rc == 0 && (Calls().getOption(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)) {
        errno = error != 0 ? error : ETIMEDOUT;
        rc = -1;
      } else if (rc != 0) {
        errno = ETIMEDOUT;
      }
    }
    if (rc != 0) {
      lastError_ = errno;
      Calls().close(fd);
      continue;
    }
    // Blocking again, because ReceiveWithin waits inside the receive call and relies on
    // SO_RCVTIMEO there.
    Calls().setNonBlocking(fd, false);
    int one = 1;
    // Sends a small frame at once instead of holding it back until earlier data is acknowledged.
    Calls().setOption(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    descriptor_ = fd;
    connected = true;
  }
  freeaddrinfo(found);
  return connected;
}

void TDataSocket::Close() {
  // Held while the descriptor is closed and forgotten: once closed, its number may be given to
  // another file, which a concurrent Shutdown would then hit.
  std::lock_guard guard(closing_);
  readAt_ = receivedEnd_ = 0;  // nothing of this connection reaches the next
  // The next descriptor has a receive time-out of its own, so the remembered one must not suppress
  // setting it.
  receiveTimeoutMs_ = kUnknownTimeout;
  if (descriptor_ >= 0) {
    Calls().close(descriptor_);
    descriptor_ = -1;
  }
}

// Bytes received but not yet read are dropped here, not handed over with the descriptor. The
// exchange leaves -1 behind, so a later Close has nothing to close.
int TDataSocket::Release() {
  std::lock_guard guard(closing_);
  readAt_ = receivedEnd_ = 0;
  receiveTimeoutMs_ = kUnknownTimeout;
  return descriptor_.exchange(-1);
}

void TDataSocket::Shutdown() {
  std::lock_guard guard(closing_);
  if (descriptor_ >= 0) Calls().shutdown(descriptor_);
}

bool TDataSocket::PeerGone() {
  // Read once, so the test and the poll use the same number even if another thread closes the
  // socket in between.
  const int descriptor = descriptor_.load();
  if (descriptor < 0) return true;
  pollfd pfd{descriptor, POLLRDHUP, 0};
  if (Calls().poll(&pfd, 1, 0) <= 0) return false;
  // Only POLLRDHUP has to be asked for; poll reports the other three on its own.
  return (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int TDataSocket::WaitForData(int timeoutMs) {
  if (descriptor_ < 0) return -1;
  // Bytes already in the buffer are invisible to poll, which could otherwise wait although data is
  // at hand.
  if (readAt_ < receivedEnd_) return 1;
  pollfd pfd{descriptor_, POLLIN, 0};
  for (;;) {
    const int rc = Calls().poll(&pfd, 1, timeoutMs);
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno == EINTR) continue;
    lastError_ = errno;
    return -1;
  }
}

bool TDataSocket::SendAll(const void* bytes, size_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (descriptor_ < 0) return false;
    // The system may take less than it is offered: if 65536 bytes are offered and 40000 go out,
    // the next round starts 40000 bytes further on.
    const ssize_t sent = Calls().send(descriptor_, data, std::min<size_t>(count, kFramePieceSize));
    if (sent < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    data += sent;
    count -= static_cast<size_t>(sent);
  }
  return true;
}

// Makes the buffer empty and of the size now wanted. Call it only when everything received has
// been read, as unread bytes would be lost.
void TDataSocket::PrepareBuffer() {
  if (received_.size() != bufferSize_) {
    // Cleared first so that growing does not copy old bytes into the new storage.
    received_.clear();
    received_.resize(bufferSize_);
  }
  readAt_ = receivedEnd_ = 0;
}

long TDataSocket::ReceiveSome(void* bytes, size_t count) {
  if (descriptor_ < 0) return -1;
  // A 20-byte read on an empty 8192-byte buffer asks the system for up to 8192 bytes; what lies
  // beyond the 20 serves the following calls.
  if (readAt_ == receivedEnd_ && count > 0 && count < bufferSize_) {
    PrepareBuffer();
    for (;;) {
      const ssize_t got = Calls().receive(descriptor_, received_.data(), received_.size());
      if (got >= 0) {
        receivedEnd_ = static_cast<size_t>(got);
        break;
      }
      if (errno == EINTR) continue;
      lastError_ = errno;
      return -1;
    }
  }
  if (readAt_ < receivedEnd_) {
    // May be less than count when the buffer runs low; callers that need an exact number must
    // loop, as ReceiveExactly does.
    const size_t taken = std::min(count, receivedEnd_ - readAt_);
    std::memcpy(bytes, received_.data() + readAt_, taken);
    readAt_ += taken;
    return static_cast<long>(taken);
  }
  // The buffer is still empty after the receive above, so that receive returned 0 (or count is 0).
  if (count < bufferSize_) return 0;  // the end of the stream
  // Large reads go directly into the caller's memory, which saves a copy.
  for (;;) {
    const ssize_t got = Calls().receive(descriptor_, bytes, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    lastError_ = errno;
    return -1;
  }
}

void TDataSocket::NoteFrameReceived(size_t total) {
  if (total <= bufferSize_) return;
  // Rounded up to a power of two: a 20000-byte frame asks for 32768. Only the wanted size changes
  // here; PrepareBuffer resizes the storage later, so unread bytes stay where they are.
  bufferSize_ = std::min(std::bit_ceil(total), kLargestReceiveBuffer);
}

int TDataSocket::LookRoom(int lookingNow, int mostLooking) {
  // The processors that other work leaves free, seen again every
  // kRoomRefreshMicroseconds by one thread and smoothed over the last few
  // sightings (in sixteenths). Looks fill them and no more: on a machine
  // whose other work keeps every processor busy, a look only takes a
  // processor from that work, and a thread that gives the processor away
  // while others wait for it gets it back late (the looks cost a round trip
  // milliseconds instead of saving a wake-up).
  constexpr int64_t kRoomRefreshMicroseconds = 2000;
  static std::atomic<int> room16{mostLooking * 16};
  static std::atomic<int64_t> seenAt{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t seen = seenAt.load(std::memory_order_relaxed);
  // Of several threads that find the sighting out of date, the exchange lets one through; the
  // others use the present estimate.
  if (now - seen >= kRoomRefreshMicroseconds && seenAt.compare_exchange_strong(seen, now) &&
      Calls().runnableThreads) {
    const int runnable = Calls().runnableThreads();
    if (runnable >= 0) {
      // Neither the looks nor this thread (about to look) are other work.
      const int free = std::clamp(mostLooking - (runnable - lookingNow - 1), 0, mostLooking);
      const int before = room16.load(std::memory_order_relaxed);
      // Moves a quarter of the way to the new sighting: with 8 processors and 4 seen free, 128
      // becomes 128 + (64 - 128) / 4 = 112, which is 7 looks.
      room16.store(before + (free * 16 - before) / 4, std::memory_order_relaxed);
    }
  }
  // Rounds to the nearest whole look. The integer division above stops up to 3 sixteenths short of
  // its goal, and the rounding hides that: 3 gives 0, 125 gives 8.
  return (room16.load(std::memory_order_relaxed) + 8) / 16;
}

long TDataSocket::LookBeforeWaiting(void* bytes, size_t count) {
  // A read this long bypasses the buffer, so a look, which fills the buffer, is not made for it.
  if (count == 0 || count >= bufferSize_) return kNothingYet;
  // FrameWaiting has just looked for the same bytes; the flag skips one look and is then used up.
  if (lookedInVain_) {
    lookedInVain_ = false;
    return kNothingYet;
  }
  const long looked = Look();
  // After a successful look the bytes are in the buffer, so ReceiveSome copies them without
  // another system call.
  return looked > 0 ? ReceiveSome(bytes, count) : looked;
}

bool TDataSocket::FrameWaiting() {
  if (descriptor_ < 0) return false;
  // End of stream and failure count as no frame here too; the next receive meets them itself and
  // reports them.
  if (readAt_ == receivedEnd_ && Look(true) <= 0) {
    lookedInVain_ = true;
    return false;
  }
  return FrameHeld();
}

bool TDataSocket::FrameHeld() const {
  const size_t held = receivedEnd_ - readAt_;
  // The total length lies in bytes 16 to 19, after the 16-byte digest, so with fewer than 20 bytes
  // it is not yet known.
  if (held < 20) return false;
  const uint8_t* length = received_.data() + readAt_ + 16;
  const uint32_t total = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                         static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
  // The total counts the head as well: with 64 announced, 64 held bytes are a whole frame and 63
  // are not.
  return total >= 20 && held >= total;
}

long TDataSocket::Look(bool once) {
  // After this many empty looks in a row, one wait in kLookAgainEvery looks.
  constexpr int kMissesBeforeRest = 8;
  constexpr uint32_t kLookAgainEvery = 16;
  constexpr int kBusyYieldMicroseconds = 10;
  static std::atomic<int> looking{0};
  static const int mostLooking = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!Calls().receiveNow) return kNothingYet;
  // Without a look, what has come already is still taken when asked for.
  auto noLook = [&] { return once ? LookOnce() : kNothingYet; };
  // After 8 misses, 15 of 16 calls leave here and the 16th looks; one find restores looking every
  // time.
  if (lookMisses_ >= kMissesBeforeRest && ++waitsSince_ % kLookAgainEvery != 0) return noLook();
  const int room = LookRoom(looking.load(std::memory_order_relaxed), mostLooking);
  // Takes a place first and checks afterwards, so two threads cannot both get the last one: with
  // room for 2 and 2 looking, the third sees 2 and steps back.
  if (looking.fetch_add(1) >= room) {
    looking.fetch_sub(1);
    return noLook();
  }
  // Gives the place back on every return below.
  struct TDone {
    ~TDone() { looking.fetch_sub(1); }
  } done;
  // Real time, whatever clock the engine's time-outs follow.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kLookMicroseconds);
  for (;;) {
    const long got = LookOnce();
    if (got > 0) {
      lookMisses_ = 0;
      waitsSince_ = 0;
    }
    if (got != kNothingYet) return got;
    // A yield that gave the processor away for a while shows other work
    // waiting for it: a sleep then costs no wake-up from idle.
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::yield();
    const auto after = std::chrono::steady_clock::now();
    // Not counted as a miss, since it tells of a busy machine and not of a silent peer.
    if (after - before > std::chrono::microseconds(kBusyYieldMicroseconds)) return kNothingYet;
    if (after >= until) break;
  }
  if (lookMisses_ < kMissesBeforeRest) ++lookMisses_;
  return kNothingYet;
}

// Needs an empty buffer, because PrepareBuffer discards its content.
long TDataSocket::LookOnce() {
  PrepareBuffer();
  const ssize_t got = Calls().receiveNow(descriptor_, received_.data(), received_.size());
  if (got > 0) {
    receivedEnd_ = static_cast<size_t>(got);
    return got;
  }
  if (got == 0) return 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kNothingYet;
  lastError_ = errno;
  return -1;
}

long TDataSocket::ReceiveWithin(void* bytes, size_t count, int timeoutMs) {
  if (descriptor_ < 0) return -1;
  if (readAt_ == receivedEnd_ && timeoutMs != 0 && !Calls().timeoutsInPoll) {
    const long looked = LookBeforeWaiting(bytes, count);
    if (looked != kNothingYet) return looked;
  }
  // A time-out of 0 must go through poll, because as SO_RCVTIMEO zero means no limit.
  if (readAt_ < receivedEnd_ || timeoutMs == 0 || Calls().timeoutsInPoll) {
    const int ready = WaitForData(timeoutMs);
    if (ready == 0) return kReceiveTimedOut;
    if (ready < 0) return -1;
    return ReceiveSome(bytes, count);
  }
  // All negative times become -1, which differs from kUnknownTimeout, so the first wait on a
  // descriptor always sets the option.
  const int wanted = timeoutMs < 0 ? -1 : timeoutMs;
  if (receiveTimeoutMs_ != wanted) {
    timeval limit{};  // zero: no limit
    if (wanted > 0) {
      limit.tv_sec = wanted / 1000;
      // The remainder in microseconds: 1500 ms become 1 s and 500000 µs.
      limit.tv_usec = static_cast<suseconds_t>(wanted % 1000) * 1000;
    }
    if (Calls().setOption(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
      lastError_ = errno;
      return -1;
    }
    receiveTimeoutMs_ = wanted;
  }
  const long got = ReceiveSome(bytes, count);
  // A blocking socket reports an expired SO_RCVTIMEO with these errors.
  if (got < 0 && (lastError_ == EAGAIN || lastError_ == EWOULDBLOCK)) return kReceiveTimedOut;
  return got;
}

std::string TDataSocket::PeerAddress() const {
  if (descriptor_ < 0) return {};
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (Calls().peerAddress(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof(text));
  } else if (peer.ss_family == AF_INET6) {
    // An IPv4 peer on an IPv6 socket is given in its plain IPv4 form, taken from the last four of
    // the sixteen bytes, so it reads the same on either kind of socket.
    const auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof(text));
    else
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
  }
  return text;
}

bool SendFrame(TDataSocket& socket, const uint8_t* frame, int32_t total, const TFrameProgress& progress,
               int progressSteps) {
  const int step = ProgressStep(progressSteps);
  if (progress) progress(0, 0);
  int32_t sent = 0;
  int lastReported = 0;
  while (socket.IsOpen() && sent < total) {
    const int32_t piece = std::min(total - sent, kFramePieceSize);
    if (!socket.SendAll(frame + sent, static_cast<size_t>(piece))) return false;
    sent += piece;
    const int percent = Percent(sent, total);
    // With 10 steps, a 200000-byte frame reports 33, 66 and 98 after its pieces of 65536; the 100
    // is left to the call at the end, so it comes once.
    if (progress && percent - lastReported >= step && sent < total) {
      progress(sent, percent);
      lastReported = percent;
    }
  }
  if (sent != total) return false;
  if (progress) progress(total, 100);
  return true;
}

namespace {

using TClock = os::MonotonicClock;

// Reads exactly count bytes, waiting for each piece; idle waits are counted
// and the frame's deadline is kept.
bool ReceiveExactly(TDataSocket& socket, uint8_t* bytes, size_t count, const TReceiveLimits& limits,
                    TClock::time_point deadline) {
  int idle = 0;
  while (count > 0) {
    int wait = limits.TimeoutMs;
    if (limits.FrameDeadlineMs >= 0) {
      // Computed anew each round, so a sender that trickles single bytes cannot extend the
      // deadline.
      const int left = os::MillisecondsUntil(deadline);
      if (left <= 0) return false;
      wait = std::min(wait, left);
    }
    const int ready = socket.WaitForData(wait);
    if (ready < 0) return false;
    if (ready == 0) {
      // With a limit of 2 the third time-out gives up. The count covers the whole call and is not
      // reset when data comes.
      if (limits.MaxIdleWaits >= 0 && ++idle > limits.MaxIdleWaits) return false;
      continue;
    }
    const long got = socket.ReceiveSome(bytes, count);
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

TReceiveResult ReceiveFrame(TDataEngine& engine, TDataSocket& socket, const TReceiveLimits& limits,
                            std::vector<uint8_t>& frame, const TFrameProgress& progress, int progressSteps) {
  frame.clear();
  // The first bytes end the wait for a frame (one receive when they come
  // together with the rest of a small frame).
  uint8_t head[20];
  const long first = socket.ReceiveWithin(head, sizeof(head), limits.TimeoutMs);
  // Reported only while no byte of a frame has come. Later time-outs end in rrFailed, because the
  // stream then stands in the middle of a frame.
  if (first == TDataSocket::kReceiveTimedOut) return rrTimeout;
  if (first <= 0) return rrFailed;
  const auto have = static_cast<size_t>(first);
  // Starts with the first bytes, so the idle time before a frame does not count against it.
  const TClock::time_point deadline =
      TClock::now() + std::chrono::milliseconds(limits.FrameDeadlineMs >= 0 ? limits.FrameDeadlineMs : 0);
  if (progress) progress(0, 0);
  if (have < 16 && !ReceiveExactly(socket, head + have, 16 - have, limits, deadline)) return rrFailed;
  // Checked before waiting for the length, so a wrong digest is refused after 16 bytes.
  if (!IsAcceptedFrameDigest(engine, head)) return rrFailed;
  // If 7 bytes came first, 9 complete the digest and 4 the length; if 18 came, only 2 are missing.
  const size_t digestEnd = std::max<size_t>(have, 16);
  if (digestEnd < 20 && !ReceiveExactly(socket, head + digestEnd, 20 - digestEnd, limits, deadline)) return rrFailed;
  const int32_t total = static_cast<int32_t>(static_cast<uint32_t>(head[16]) | static_cast<uint32_t>(head[17]) << 8 |
                                             static_cast<uint32_t>(head[18]) << 16 |
                                             static_cast<uint32_t>(head[19]) << 24);
  const int32_t cap = limits.MaxFrameLength > 0 ? limits.MaxFrameLength : kDefaultMaxFrameLength;
  // A length with its top bit set is negative here and fails the first test.
  if (total < FrameTotalLength(0) || total > cap || total % 8 != 0) return rrFailed;
  if (limits.Reserve && total > kFramePieceSize && !limits.Reserve(total)) return rrFailed;
  // The buffer grows with what arrives, never ahead of it: announcing a large
  // frame costs the sender the bytes, not the receiver the memory.
  frame.reserve(static_cast<size_t>(20 + std::min(total - 20, kFramePieceSize)));
  frame.assign(head, head + 20);
  const int step = ProgressStep(progressSteps);
  int32_t received = 20;
  int lastReported = 0;
  while (received < total) {
    // Never asks beyond this frame, so the start of a following one stays in the socket's buffer.
    const int32_t piece = std::min(total - received, kFramePieceSize);
    frame.resize(static_cast<size_t>(received + piece));
    if (!ReceiveExactly(socket, frame.data() + received, static_cast<size_t>(piece), limits, deadline)) {
      // The caller never sees part of a frame.
      frame.clear();
      return rrFailed;
    }
    received += piece;
    const int percent = Percent(received, total);
    if (progress && percent - lastReported >= step && received < total) {
      progress(received, percent);
      lastReported = percent;
    }
  }
  if (progress) progress(total, 100);
  socket.NoteFrameReceived(static_cast<size_t>(total));
  return rrReceived;
}

}  // namespace korvex
