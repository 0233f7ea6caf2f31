#include "modem/tcpsockets.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

namespace vorn {

namespace {

constexpr size_t kReadChunk = 4096;
// Callers wait here while earlier ones are taken.
constexpr int kListenBacklog = SOMAXCONN;
// At most this many streams may be open that have not greeted yet; more are
// closed at once, so a storm of connections cannot use up the descriptors.
constexpr size_t kMaxAwaitingGreeting = 64;
// While that many wait, one that has been silent this long is closed for a newcomer.
constexpr int64_t kCrowdedGreetingUs = 1000000;
// Streams taken from the backlog at most in one turn of the loop.
constexpr int kAcceptsPerTurn = 256;
// Out of descriptors, accepting waits this long before it tries again.
constexpr int64_t kAcceptPauseUs = 250000;
// Streams refused while full are told in the transcript at most this often.
constexpr int64_t kRefusedLogEveryUs = 1000000;
// A peer that stops reading is dropped once this much waits for it.
constexpr size_t kPendingMax = 1 << 20;

bool ValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int n = std::atoi(port.c_str());
  return n >= 1 && n <= 65535;
}

// The addresses of host:port, for listening (passive) or calling.
struct addrinfo* Resolve(const std::string& host, const std::string& port, bool passive, std::string* why) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  struct addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = host + ": " + ::gai_strerror(rc);
    return nullptr;
  }
  return found;
}

std::string PeerName(int fd) {
  struct sockaddr_storage addr {};
  socklen_t len = sizeof addr;
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0 ||
      ::getnameinfo(reinterpret_cast<struct sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return std::string(host) + ":" + port;
}

// Call bytes go at once, not in gathered packets.
void NoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool SplitHostPort(const std::string& text, const std::string& default_host, std::string* host,
                   std::string* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    if (default_host.empty() || !ValidPort(text)) return false;
    *host = default_host;
    *port = text;
    return true;
  }
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty() || !ValidPort(text.substr(colon + 1))) return false;
  *host = h;
  *port = text.substr(colon + 1);
  return true;
}

TcpLines::~TcpLines() {
  for (Connection& c : connections_) ::close(c.fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string TcpLines::Listen(const std::string& where) {
  std::string host, port, why;
  if (!SplitHostPort(where, kDefaultListenAddress, &host, &port)) return "'" + where + "' is not [ADDR:]PORT";
  struct addrinfo* found = Resolve(host, port, true, &why);
  if (found == nullptr) return why;
  why = "cannot listen at " + where;
  for (struct addrinfo* a = found; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0) {
      listen_fd_ = fd;
    } else {
      why = "cannot listen at " + where + ": " + std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (listen_fd_ < 0) return why;
  line_.Log(line_.Now(), "-", "listening at " + host + ":" + port);
  return "";
}

void TcpLines::SetSecret(const std::string& secret) {
  key_ = std::make_unique<LineKey>(
      secret, [] { return static_cast<int64_t>(std::time(nullptr)); },
      [] {
        std::random_device source;
        return (static_cast<uint64_t>(source()) << 32) ^ source();
      });
}

std::string TcpLines::AddRoute(const std::string& number, const std::string& address) {
  Route route{&line_.AddStation<RouteStation>(number, address, key_.get()), {}, ""};
  std::string host, port;
  SplitHostPort(address, "", &host, &port);
  if (struct addrinfo* found = Resolve(host, port, false, &route.why)) {
    for (struct addrinfo* a = found; a != nullptr; a = a->ai_next)
      route.addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                                 std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
    ::freeaddrinfo(found);
  }
  routes_.push_back(route);
  return route.why;
}

IncomingStation& TcpLines::FreeIncomingStation() {
  for (IncomingStation* s : incoming_)
    if (s->Idle()) return *s;
  // Not a dialable number: nobody on the line can ring it.
  incoming_.push_back(
      &line_.AddStation<IncomingStation>("tcp" + std::to_string(incoming_.size() + 1), key_.get()));
  return *incoming_.back();
}

void TcpLines::Open(Route& route, int64_t now_us) {
  route.station->StreamOpening();
  std::string why = route.why;
  int fd = -1;
  bool connecting = false;
  for (const Address& a : route.addresses) {
    fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const auto* addr = reinterpret_cast<const struct sockaddr*>(a.sockaddr.data());
    if (::connect(fd, addr, static_cast<socklen_t>(a.sockaddr.size())) == 0) break;
    if (errno == EINPROGRESS) {
      connecting = true;
      break;
    }
    why = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    line_.Log(now_us, route.station->Number(), "cannot call " + route.station->Address() + ": " + why);
    route.station->StreamClosed(now_us);
    return;
  }
  NoDelay(fd);
  connections_.push_back(Connection{fd, route.station, connecting, "", route.station->Address()});
  if (!connecting) Connected(connections_.back());
}

void TcpLines::Connected(Connection& c) {
  c.connecting = false;
  // Only routes connect; the stations of accepted streams are connected from the start.
  for (Route& route : routes_)
    if (route.station == c.station) route.station->StreamConnected();
}

void TcpLines::TellAlert(Connection& c) {
  const std::string alert = c.station->TakeAlert();
  if (!alert.empty() && alert_) alert_(alert + " (" + c.peer + ")");
}

bool TcpLines::MakeRoomToGreet(int64_t now_us) {
  size_t waiting = 0;
  IncomingStation* oldest = nullptr;
  for (IncomingStation* s : incoming_) {
    if (!s->AwaitingGreeting()) continue;
    ++waiting;
    if (oldest == nullptr || s->AcceptedAt() < oldest->AcceptedAt()) oldest = s;
  }
  if (waiting < kMaxAwaitingGreeting) return true;
  // A caller of ours greets at once: one silent this long makes way.
  if (now_us - oldest->AcceptedAt() < kCrowdedGreetingUs) return false;
  oldest->DropUngreeted(now_us);
  return true;
}

void TcpLines::RefuseWhileFull(int fd, int64_t now_us) {
  ::close(fd);
  ++refused_;
  if (refused_logged_us_ >= 0 && now_us - refused_logged_us_ < kRefusedLogEveryUs) return;
  line_.Log(now_us, "-",
            std::to_string(refused_) + " calls refused: " + std::to_string(kMaxAwaitingGreeting) +
                " have just come and not greeted yet");
  refused_ = 0;
  refused_logged_us_ = now_us;
}

void TcpLines::Accept(int64_t now_us) {
  // A storm that never ends must not keep the lines from their turn.
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors the socket stays readable: wait instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_paused_until_us_ = now_us + kAcceptPauseUs;
        line_.Schedule(accept_paused_until_us_, [](int64_t) {});
        // The silent ones give back their descriptors to those waiting.
        for (IncomingStation* s : incoming_)
          if (s->AwaitingGreeting() && now_us - s->AcceptedAt() >= kCrowdedGreetingUs)
            s->DropUngreeted(now_us);
      }
      return;
    }
    if (!MakeRoomToGreet(now_us)) {
      RefuseWhileFull(fd, now_us);
      continue;
    }
    NoDelay(fd);
    IncomingStation& station = FreeIncomingStation();
    const std::string peer = PeerName(fd);
    line_.Log(now_us, station.Number(), "call from " + peer);
    station.StreamAccepted(now_us);
    connections_.push_back(Connection{fd, &station, false, "", peer});
  }
}

bool TcpLines::Flush(Connection& c) {
  c.pending += c.station->TakeOutgoing();
  if (c.pending.size() > kPendingMax) return false;
  while (!c.pending.empty()) {
    ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

void TcpLines::Drop(Connection& c, int64_t now_us) {
  ::close(c.fd);
  c.fd = -1;
  TellAlert(c);
  line_.Log(now_us, c.station->Number(), "stream closed");
  c.station->StreamClosed(now_us);
}

void TcpLines::Receive(Connection& c, int64_t now_us) {
  char buf[kReadChunk];
  ssize_t n;
  do {
    n = ::recv(c.fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) c.station->StreamReceived(std::string(buf, static_cast<size_t>(n)), now_us);
  else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Drop(c, now_us);
}

void TcpLines::Prepare(std::vector<struct pollfd>* fds, int64_t now_us) {
  for (Route& route : routes_)
    if (route.station->WantsStream()) Open(route, now_us);
  for (Connection& c : connections_) {
    if (c.fd < 0 || c.connecting) continue;
    TellAlert(c);
    bool ok = Flush(c);
    if (!ok || (c.station->WantsClose() && c.pending.empty())) Drop(c, now_us);
  }
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const Connection& c) { return c.fd < 0; }),
                     connections_.end());
  listen_polled_ = listen_fd_ >= 0 && now_us >= accept_paused_until_us_;
  if (listen_polled_) fds->push_back({listen_fd_, POLLIN, 0});
  for (const Connection& c : connections_) {
    short events = c.connecting ? POLLOUT : POLLIN;
    if (!c.pending.empty()) events |= POLLOUT;
    fds->push_back({c.fd, events, 0});
  }
}

void TcpLines::Handle(const std::vector<struct pollfd>& fds, size_t first, int64_t now_us) {
  size_t i = first;
  if (listen_polled_ && i < fds.size()) {
    if (fds[i].revents & POLLIN) Accept(now_us);
    ++i;
  }
  // Only the connections Prepare listed: Accept may have added more since.
  for (size_t k = 0; i < fds.size() && k < connections_.size(); ++i, ++k) {
    Connection& c = connections_[k];
    if (c.fd != fds[i].fd || fds[i].revents == 0) continue;
    if (c.connecting) {
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) {
        line_.Log(now_us, c.station->Number(), std::string("cannot call: ") + std::strerror(error));
        Drop(c, now_us);
        continue;
      }
      Connected(c);
      continue;
    }
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(c, now_us);
  }
}

}  // namespace vorn
