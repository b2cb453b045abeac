#include "platform/os/socket_calls.h"

#include <fcntl.h>
#include <unistd.h>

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
