#include "modem/tcpsockets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/pollsource.h"

namespace vorn {

namespace {

constexpr size_t kReadChunk = 4096;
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
  // At most five digits reach atoi, so it cannot overflow; "00080" passes as 80, while "0" and
  // "65536" fail the range below.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int n = std::atoi(port.c_str());
  return n >= 1 && n <= 65535;
}

}  // namespace

bool SplitHostPort(const std::string& text, const std::string& default_host, std::string* host,
                   std::string* port) {
  // Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:7000" gives host
  // "::1", once the brackets are off, and port "7000".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    // A bare port is taken only where there is a default host to go with it.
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

TcpLines::TcpLines(PhoneLine& line, RealClock& clock, std::function<int64_t()> now)
    : line_(line),
      clock_(clock),
      now_(std::move(now)),
      listen_source_([this] { return now_() >= accept_paused_until_us_ ? listen_fd_ : -1; },
                     [] { return POLLIN; },
                     [this](short revents) {
                       if (revents & POLLIN) Accept(now_());
                     }) {}

TcpLines::~TcpLines() {
  for (Connection& c : connections_)
    if (c.fd >= 0) {
      clock_.Unwatch(c.source.get());
      CloseStream(c.fd);
    }
  if (listen_fd_ >= 0) {
    clock_.Unwatch(&listen_source_);
    CloseStream(listen_fd_);
  }
}

std::string TcpLines::Listen(const std::string& where) {
  std::string host, port, why;
  if (!SplitHostPort(where, kDefaultListenAddress, &host, &port)) return "'" + where + "' is not [ADDR:]PORT";
  listen_fd_ = ListenStream(host, port, &why);
  if (listen_fd_ < 0) return why;
  clock_.Watch(&listen_source_);
  line_.Log(line_.Now(), "-", "listening at " + host + ":" + port);
  return "";
}

void TcpLines::SetSecret(const std::string& secret) { key_ = std::make_unique<LineKey>(secret); }

std::string TcpLines::AddRoute(const std::string& number, const std::string& address) {
  Route route{&line_.AddStation<RouteStation>(number, address, key_.get()), {}, ""};
  std::string host, port;
  SplitHostPort(address, "", &host, &port);
  route.addresses = ResolveStream(host, port, false, &route.why);
  routes_.push_back(route);
  return route.why;
}

IncomingStation& TcpLines::FreeIncomingStation() {
  // Idle stations are used again, so their number grows only with the calls open at one time. The
  // one returned stays idle until StreamAccepted is called on it.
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
  for (const SocketAddress& a : route.addresses) {
    fd = CallStream(a, &connecting, &why);
    if (fd >= 0) break;
  }
  if (fd < 0) {
    line_.Log(now_us, route.station->Number(), "cannot call " + route.station->Address() + ": " + why);
    route.station->StreamClosed(now_us);
    return;
  }
  Add(Connection{fd, route.station, connecting, "", route.station->Address(), nullptr});
  if (!connecting) Connected(connections_.back());
}

void TcpLines::Add(Connection c) {
  connections_.push_back(std::move(c));
  Connection* added = &connections_.back();
  added->source = std::make_unique<HandledSource>(
      [added] { return added->fd; },
      [added] {
        short events = added->connecting ? POLLOUT : POLLIN;
        if (!added->pending.empty()) events |= POLLOUT;
        return events;
      },
      [this, added](short revents) { Ready(*added, revents); });
  clock_.Watch(added->source.get());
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

// Says whether a newcomer may stay. With 63 waiting it may; with 64 it may only if the oldest has
// been silent for a full second, and that one is then dropped.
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
  // This only marks the stream for closing, but it stops counting as waiting at once; its
  // descriptor is closed in a later Prepare.
  oldest->DropUngreeted(now_us);
  return true;
}

void TcpLines::RefuseWhileFull(int fd, int64_t now_us) {
  CloseStream(fd);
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
    int fd = -1;
    const AcceptResult result = AcceptStream(listen_fd_, &fd);
    if (result != AcceptResult::kTaken) {
      // Out of descriptors the socket stays readable: wait instead of spinning.
      if (result == AcceptResult::kOutOfDescriptors) {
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
    IncomingStation& station = FreeIncomingStation();
    const std::string peer = StreamPeer(fd);
    line_.Log(now_us, station.Number(), "call from " + peer);
    station.StreamAccepted(now_us);
    Add(Connection{fd, &station, false, "", peer, nullptr});
  }
}

bool TcpLines::Flush(Connection& c, int64_t due_us) {
  c.pending += c.station->TakeOutgoing(due_us);
  if (c.pending.size() > kPendingMax) return false;
  const long sent = SendStream(c.fd, c.pending);
  if (sent < 0) return false;
  c.pending.erase(0, static_cast<size_t>(sent));
  return true;
}

void TcpLines::Drop(Connection& c, int64_t now_us) {
  clock_.Unwatch(c.source.get());
  CloseStream(c.fd);
  c.fd = -1;
  TellAlert(c);
  line_.Log(now_us, c.station->Number(), "stream closed");
  c.station->StreamClosed(now_us);
}

void TcpLines::Receive(Connection& c, int64_t now_us) {
  char buf[kReadChunk];
  const long n = ReceiveStream(c.fd, buf, sizeof buf);
  if (n > 0) c.station->StreamReceived(std::string(buf, static_cast<size_t>(n)), now_us);
  else if (n < 0) Drop(c, now_us);
}

int64_t TcpLines::NextOutgoingMicros() const {
  int64_t next = kLineNever;
  for (const Connection& c : connections_)
    if (c.fd >= 0 && !c.connecting) next = std::min(next, c.station->NextOutgoingMicros());
  return next;
}

void TcpLines::Prepare(int64_t now_us, int64_t due_us) {
  for (Route& route : routes_)
    if (route.station->WantsStream()) Open(route, now_us);
  for (Connection& c : connections_) {
    if (c.fd < 0 || c.connecting) continue;
    TellAlert(c);
    bool ok = Flush(c, due_us);
    if (!ok || (c.station->WantsClose() && c.pending.empty())) Drop(c, now_us);
  }
  connections_.remove_if([](const Connection& c) { return c.fd < 0; });
}

void TcpLines::Ready(Connection& c, short revents) {
  if (c.fd < 0 || revents == 0) return;
  const int64_t now_us = now_();
  if (c.connecting) {
    const std::string error = CallError(c.fd);
    if (!error.empty()) {
      line_.Log(now_us, c.station->Number(), "cannot call: " + error);
      Drop(c, now_us);
      return;
    }
    Connected(c);
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(c, now_us);
}

}  // namespace vorn
