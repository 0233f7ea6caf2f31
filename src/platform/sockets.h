// TCP streams for the virtual lines between machines: names looked up,
// a listening socket, streams accepted and called, bytes moved without
// blocking. Descriptors are plain ints; the caller closes what it opened.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {

// One address a name was found at, as the system gives it.
struct SocketAddress {
  int family, socktype, protocol;
  std::string bytes;
};

// The stream addresses of host:port, for listening (passive) or calling; none
// with *why set when the name is not found.
std::vector<SocketAddress> ResolveStream(const std::string& host, const std::string& port, bool passive,
                                         std::string* why);
// A non-blocking socket listening at host:port; -1 with *why set when it cannot.
int ListenStream(const std::string& host, const std::string& port, std::string* why);

enum class AcceptResult { kTaken, kNone, kOutOfDescriptors };
// Takes one stream waiting at the listening socket; *fd is it when kTaken.
AcceptResult AcceptStream(int listen_fd, int* fd);

// Starts a non-blocking call to address; the stream, -1 with *why set when it
// failed at once. *connecting: the connection is still being made.
int CallStream(const SocketAddress& address, bool* connecting, std::string* why);
// Why a connection being made failed; "" once it is made.
std::string CallError(int fd);

// The other end's address, "HOST:PORT" ("?" when unknown).
std::string StreamPeer(int fd);
// Sends what it can; how many bytes went, -1 when the stream failed.
long SendStream(int fd, const std::string& bytes);
// Reads up to room bytes: > 0 read, 0 nothing now, -1 closed or failed.
long ReceiveStream(int fd, char* buf, size_t room);
void CloseStream(int fd);

}  // namespace vorn
