/*
 * Fills the socket table with lambdas that pass their arguments to the system and return its
 * result with errno untouched. The table is built on the first request and then shared as a
 * constant for the life of the process. A few entries add flags, so that descriptors do not leak
 * into executed programs and a closed peer raises no signal. The thread count is the exception: it
 * is parsed from a text file of the kernel.
 */
#include "platform/os/socket_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::os {
namespace {

SocketCalls MakeSystemCalls() {
  SocketCalls calls;
  calls.resolve = [](const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
    return ::getaddrinfo(node, service, hints, found);
  };
  calls.socket = [](int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); };
  calls.connect = [](int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); };
  calls.bind = [](int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); };
  calls.listen = [](int fd, int backlog) { return ::listen(fd, backlog); };
  calls.accept = [](int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); };
  // Reads the flags first because F_SETFL replaces the whole set: only O_NONBLOCK changes, and the
  // other status flags stay as they were.
  calls.setNonBlocking = [](int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
  };
  calls.setOption = [](int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
  };
  calls.getOption = [](int fd, int level, int name, void* value, socklen_t* length) {
    return ::getsockopt(fd, level, name, value, length);
  };
  calls.localAddress = [](int fd, sockaddr* address, socklen_t* length) { return ::getsockname(fd, address, length); };
  calls.peerAddress = [](int fd, sockaddr* address, socklen_t* length) { return ::getpeername(fd, address, length); };
  calls.poll = [](pollfd* descriptors, nfds_t count, int timeoutMs) { return ::poll(descriptors, count, timeoutMs); };
  calls.send = [](int fd, const void* bytes, size_t count) { return ::send(fd, bytes, count, MSG_NOSIGNAL); };
  calls.receive = [](int fd, void* bytes, size_t count) { return ::recv(fd, bytes, count, 0); };
  calls.receiveNow = [](int fd, void* bytes, size_t count) { return ::recv(fd, bytes, count, MSG_DONTWAIT); };
  calls.runnableThreads = [] {
    // Opened once for the process: each look reads it afresh from the start.
    static const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    // The static keeps a failed open too, so every later call then answers -1 without trying
    // again.
    if (file < 0) return -1;
    char text[128];
    // pread takes its own offset and leaves the descriptor's position alone, so threads can share
    // the file; one byte of the buffer is kept for the terminator.
    const ssize_t got = ::pread(file, text, sizeof(text) - 1, 0);
    if (got <= 0) return -1;
    text[got] = 0;
    // "0.50 0.40 0.30 3/250 1234": runnable/all after the third space.
    const char* field = text;
    // Steps past one space per round: in the example the field ends up at "3/250 1234". A line
    // with fewer spaces leaves it null.
    for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
      field = std::strchr(field, ' ');
      if (field != nullptr) ++field;
    }
    if (field == nullptr) return -1;
    char* end = nullptr;
    const long runnable = std::strtol(field, &end, 10);
    // In the example strtol stops at the slash and gives 3; no digits, or another character after
    // them, means an unknown format.
    return end == field || *end != '/' ? -1 : static_cast<int>(runnable);
  };
  calls.shutdown = [](int fd) { return ::shutdown(fd, SHUT_RDWR); };
  calls.close = [](int fd) { return ::close(fd); };
  return calls;
}

}  // namespace

const SocketCalls& SystemSocketCalls() {
  static const SocketCalls calls = MakeSystemCalls();
  return calls;
}

}  // namespace platform::os
