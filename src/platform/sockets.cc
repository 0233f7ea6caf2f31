#include "platform/sockets.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vorn {

namespace {

// Callers wait here while earlier ones are taken.
constexpr int kListenBacklog = SOMAXCONN;

// Call bytes go at once, not in gathered packets.
void NoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

const struct sockaddr* Raw(const SocketAddress& a) { return reinterpret_cast<const struct sockaddr*>(a.bytes.data()); }
socklen_t Length(const SocketAddress& a) { return static_cast<socklen_t>(a.bytes.size()); }

}  // namespace

std::vector<SocketAddress> ResolveStream(const std::string& host, const std::string& port, bool passive,
                                         std::string* why) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  struct addrinfo* found = nullptr;
  std::vector<SocketAddress> addresses;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = host + ": " + ::gai_strerror(rc);
    return addresses;
  }
  for (struct addrinfo* a = found; a != nullptr; a = a->ai_next)
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
  ::freeaddrinfo(found);
  return addresses;
}

int ListenStream(const std::string& host, const std::string& port, std::string* why) {
  const std::vector<SocketAddress> addresses = ResolveStream(host, port, true, why);
  if (addresses.empty()) return -1;
  *why = "cannot listen at " + host + ":" + port;
  for (const SocketAddress& a : addresses) {
    int fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, Raw(a), Length(a)) == 0 && ::listen(fd, kListenBacklog) == 0) return fd;
    *why = "cannot listen at " + host + ":" + port + ": " + std::strerror(errno);
    ::close(fd);
  }
  return -1;
}

AcceptResult AcceptStream(int listen_fd, int* fd) {
  *fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (*fd >= 0) {
    NoDelay(*fd);
    return AcceptResult::kTaken;
  }
  return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ? AcceptResult::kOutOfDescriptors
                                                                                   : AcceptResult::kNone;
}

int CallStream(const SocketAddress& a, bool* connecting, std::string* why) {
  *connecting = false;
  int fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  if (::connect(fd, Raw(a), Length(a)) != 0) {
    if (errno != EINPROGRESS) {
      *why = std::strerror(errno);
      ::close(fd);
      return -1;
    }
    *connecting = true;
  }
  NoDelay(fd);
  return fd;
}

std::string CallError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  return error == 0 ? "" : std::strerror(error);
}

std::string StreamPeer(int fd) {
  struct sockaddr_storage addr {};
  socklen_t len = sizeof addr;
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0 ||
      ::getnameinfo(reinterpret_cast<struct sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return std::string(host) + ":" + port;
}

long SendStream(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return -1;
    }
  }
  return static_cast<long>(done);
}

long ReceiveStream(int fd, char* buf, size_t room) {
  ssize_t n;
  do {
    n = ::recv(fd, buf, room, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<long>(n);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

void CloseStream(int fd) { ::close(fd); }

}  // namespace vorn
