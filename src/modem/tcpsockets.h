// The sockets of the virtual lines between machines, for the vornmodem tool:
// one listening socket that takes calls from other machines, a route per
// number that is called on another machine, and one TCP connection per call.
// The stations of tcpline.h decide what is said; this only moves bytes, and
// joins the tool's one poll loop through Prepare and Handle.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modem/tcpline.h"

namespace vorn {

// Where --listen listens when it is given a port only.
constexpr char kDefaultListenAddress[] = "127.0.0.1";

// Splits "HOST:PORT" (or "[v6]:PORT"; "PORT" alone when default_host is not
// empty); false when it is not of that form or the port is not 1-65535.
bool SplitHostPort(const std::string& text, const std::string& default_host, std::string* host,
                   std::string* port);

class TcpLines {
 public:
  explicit TcpLines(PhoneLine& line) : line_(line) {}
  ~TcpLines();
  TcpLines(const TcpLines&) = delete;
  TcpLines& operator=(const TcpLines&) = delete;

  // Listens at "[ADDR:]PORT"; "" when it does, else why not.
  std::string Listen(const std::string& where);
  // Calls to number go to the vornmodem listening at "HOST:PORT".
  void AddRoute(const std::string& number, const std::string& address);

  // Before the wait: opens the streams calls want, writes what is to go out,
  // closes what is over, and adds what to wait for to *fds.
  void Prepare(std::vector<struct pollfd>* fds, int64_t now_us);
  // After the wait: fds[first...] are the entries Prepare added.
  void Handle(const std::vector<struct pollfd>& fds, size_t first, int64_t now_us);

 private:
  struct Connection {
    int fd = -1;
    StreamStation* station = nullptr;
    bool connecting = false;
    std::string pending;
  };

  void Open(RouteStation& route, int64_t now_us);
  void Accept(int64_t now_us);
  IncomingStation& FreeIncomingStation();
  // Writes what it can; false when the connection failed.
  bool Flush(Connection& c);
  void Drop(Connection& c, int64_t now_us);
  void Receive(Connection& c, int64_t now_us);

  PhoneLine& line_;
  int listen_fd_ = -1;
  std::vector<RouteStation*> routes_;
  std::vector<IncomingStation*> incoming_;
  std::vector<Connection> connections_;
};

}  // namespace vorn
