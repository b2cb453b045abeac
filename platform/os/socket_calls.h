// The system calls behind every TCP socket of the engine (the remote client's
// connection, the server's listeners and the connections it accepts), in one
// table that tests can replace, as disk_calls.h does for files.
//
// Each entry behaves as the POSIX call of the same name: a result of -1 means
// failure with errno set, unless the entry says otherwise. Any thread may use
// the calls; one descriptor is used by one thread at a time, except shutdown,
// which another thread may call to break a connection. Replacing the table is
// not thread-safe: tests do it while no engine thread runs.
//
// Time-outs are milliseconds measured on the monotonic clock of clock.h; a
// test clock replaces `poll` so that they pass when the test says so.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <functional>

#include "platform/os/call_table.h"

namespace platform::os {

struct SocketCalls {
  // getaddrinfo: 0 on success, else an EAI_ code (errno unused). The list
  // found is given back with freeaddrinfo.
  std::function<int(const char* node, const char* service, const addrinfo* hints, addrinfo** found)> resolve;
  // socket(2), always close-on-exec.
  std::function<int(int family, int type, int protocol)> socket;
  // connect(2); on a non-blocking socket -1 with EINPROGRESS while it goes on.
  std::function<int(int fd, const sockaddr* address, socklen_t length)> connect;
  std::function<int(int fd, const sockaddr* address, socklen_t length)> bind;
  std::function<int(int fd, int backlog)> listen;
  // accept4(2), the new descriptor close-on-exec; never waits longer than the
  // listener's blocking mode says.
  std::function<int(int fd)> accept;
  // Sets or clears O_NONBLOCK.
  std::function<int(int fd, bool nonBlocking)> setNonBlocking;
  std::function<int(int fd, int level, int name, const void* value, socklen_t length)> setOption;
  std::function<int(int fd, int level, int name, void* value, socklen_t* length)> getOption;
  std::function<int(int fd, sockaddr* address, socklen_t* length)> localAddress;
  std::function<int(int fd, sockaddr* address, socklen_t* length)> peerAddress;
  // poll(2): the number of ready descriptors, 0 when the time ran out (a
  // negative time-out waits without limit), -1 on failure (EINTR included).
  std::function<int(pollfd* descriptors, nfds_t count, int timeoutMs)> poll;
  // send(2) with MSG_NOSIGNAL: a closed peer gives EPIPE, never a signal.
  std::function<ssize_t(int fd, const void* bytes, size_t count)> send;
  std::function<ssize_t(int fd, void* bytes, size_t count)> receive;
  // recv(2) that never waits: -1 with EAGAIN when nothing has come.
  std::function<ssize_t(int fd, void* bytes, size_t count)> receiveNow;
  // The threads of the whole system running or ready to run at this moment
  // (the fourth field of /proc/loadavg), -1 when unknown.
  std::function<int()> runnableThreads;
  // shutdown(2) of both directions: wakes a thread waiting on the descriptor.
  std::function<int(int fd)> shutdown;
  std::function<int(int fd)> close;
  // True when time-outs must be waited for in `poll` (a test clock deciding
  // when they pass). Otherwise a blocking socket may wait for data inside
  // `receive` under its receive time-out (SO_RCVTIMEO): one call, not two.
  bool timeoutsInPoll = false;
};

// The real system calls.
const SocketCalls& SystemSocketCalls();

// The calls the engine's sockets use now.
inline const SocketCalls& ActiveSocketCalls() { return ActiveCalls<SocketCalls, SystemSocketCalls>(); }

// Installs other calls until the end of the scope.
using ScopedSocketCalls = ScopedCalls<SocketCalls, SystemSocketCalls>;

}  // namespace platform::os
