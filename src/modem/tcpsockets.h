// The sockets of the virtual lines between machines, for the vornmodem tool:
// one listening socket that takes calls from other machines, a route per
// number that is called on another machine, and one TCP connection per call.
// The stations of tcpline.h decide what is said; this only moves bytes: each
// socket is a source of the clock's one wait, handled where it wakes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "modem/tcpline.h"
#include "platform/handledsource.h"
#include "platform/realclock.h"
#include "platform/sockets.h"

namespace vorn {

// Where --listen listens when it is given a port only.
constexpr char kDefaultListenAddress[] = "127.0.0.1";

// Splits "HOST:PORT" (or "[v6]:PORT"; "PORT" alone when default_host is not
// empty); false when it is not of that form or the port is not 1-65535.
bool SplitHostPort(const std::string& text, const std::string& default_host, std::string* host,
                   std::string* port);

class TcpLines {
 public:
  // now: the line's time, in microseconds.
  TcpLines(PhoneLine& line, RealClock& clock, std::function<int64_t()> now);
  ~TcpLines();
  TcpLines(const TcpLines&) = delete;
  TcpLines& operator=(const TcpLines&) = delete;

  // The shared secret that greetings both ways prove; before AddRoute and Listen.
  void SetSecret(const std::string& secret);
  // Where a call refused for its key is told, with the other machine's address
  // (the tool's standard error), besides the transcript.
  void SetAlert(std::function<void(const std::string&)> alert) { alert_ = std::move(alert); }
  // Listens at "[ADDR:]PORT"; "" when it does, else why not.
  std::string Listen(const std::string& where);
  // Calls to number go to the vornmodem listening at "HOST:PORT". The name
  // is looked up here, once, so that a slow name server never holds up the
  // lines; "" when it was found, else why not (its calls then fail).
  std::string AddRoute(const std::string& number, const std::string& address);

  // Before the wait: opens the streams calls want, writes what is to go out
  // (the call bytes due on the line by due_us: the tool sends them a slice
  // of line time at once), and closes what is over.
  void Prepare(int64_t now_us, int64_t due_us);
  // When call bytes are next due on a stream; kLineNever when none wait.
  int64_t NextOutgoingMicros() const;

 private:
  struct Connection {
    int fd = -1;
    StreamStation* station = nullptr;
    bool connecting = false;
    std::string pending;
    std::string peer;  // the other machine's address, for alerts
    std::unique_ptr<HandledSource> source;
  };

  struct Route {
    RouteStation* station;
    std::vector<SocketAddress> addresses;  // as looked up at the start
    std::string why;                 // when none was found
  };

  void Open(Route& route, int64_t now_us);
  void Accept(int64_t now_us);
  // True when one more stream may wait for its greeting (the oldest silent
  // one may be closed for it).
  bool MakeRoomToGreet(int64_t now_us);
  // A stream refused at once, as too many have not greeted yet.
  void RefuseWhileFull(int fd, int64_t now_us);
  IncomingStation& FreeIncomingStation();
  // Writes what it can of what is due by due_us; false when the connection failed.
  bool Flush(Connection& c, int64_t due_us);
  void Drop(Connection& c, int64_t now_us);
  void Receive(Connection& c, int64_t now_us);
  // The wait found the connection ready with revents.
  void Ready(Connection& c, short revents);
  void Add(Connection c);
  // A route's connection is made: its greeting can go.
  void Connected(Connection& c);
  void TellAlert(Connection& c);

  PhoneLine& line_;
  RealClock& clock_;
  std::function<int64_t()> now_;
  HandledSource listen_source_;
  std::unique_ptr<LineKey> key_;
  std::function<void(const std::string&)> alert_;
  int listen_fd_ = -1;
  // Out of descriptors: the listening socket is not looked at until then.
  int64_t accept_paused_until_us_ = 0;
  int64_t refused_ = 0;  // streams refused while full, not yet in the transcript
  int64_t refused_logged_us_ = -1;
  std::vector<Route> routes_;
  std::vector<IncomingStation*> incoming_;
  std::list<Connection> connections_;  // their sources stay where the clock watches them
};

}  // namespace vorn
