// vornmodem: virtual Hayes modems on pseudo-terminals, all on one virtual
// phone line, so Vorn Host and Vorn Call can call each other on one machine.
//
// Each NUMBER=PATH argument is one modem: its pseudo-terminal's slave is
// linked at PATH, and a program opens PATH as its serial port. A program
// closing the port is the modem's DTR dropping (a call in progress hangs up
// under &D2); opening it again raises DTR. A program may also drop DTR while
// it holds the port, by setting the output speed to 0. One poll loop serves
// every port and the line's clock; it sleeps until a byte, a signal or the next ring,
// pacing or negotiation event is due.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modem/modem.h"
#include "modem/phoneline.h"
#include "platform/clock.h"
#include "modem/tcpsockets.h"
#include "util/infooptions.h"
#include "platform/host.h"

namespace {

using vorn::kLineNever;
using vorn::kMicrosPerSecond;
using vorn::Printable;

constexpr char kUsage[] =
    "Usage: vornmodem [options] NUMBER=PATH ...\n"
    "Virtual Hayes modems on one virtual phone line. Each NUMBER=PATH puts a modem\n"
    "with that phone number on a pseudo-terminal linked at PATH; a program opens PATH\n"
    "as its serial port. ATDT/ATDP/ATD with a number rings that modem (RING at the\n"
    "cadence, RINGING to the caller from X3 on); ATA answers, and both sides get\n"
    "CONNECT with the speed. Closing the port, or setting its output speed to 0,\n"
    "drops DTR, which hangs up under &D2.\n"
    "A test may drive PATH itself by writing AT commands to it and reading the\n"
    "replies.\n"
    "\n"
    "Options:\n"
    "  --speed BPS            connect speed, data paced at ten bits a byte (38400)\n"
    "  --buffer BYTES         what each modem holds between its port and the line\n"
    "                         in a call (half a second of line time)\n"
    "  --cadence ON,OFF       ring on and off times in seconds (2,4)\n"
    "  --connect-delay SECS   negotiation time from ATA to CONNECT (3)\n"
    "  --busy NUMBER          calls to NUMBER get BUSY (may be repeated)\n"
    "  --no-dialtone NUMBER   the line of NUMBER is dead: its modem gets NO DIALTONE\n"
    "                         and calls to it ring nowhere (may be repeated)\n"
    "  --noise BER            data mode: flip bits at this rate per bit (0)\n"
    "  --drop P               data mode: lose bytes with this probability (0)\n"
    "  --seed N               seed of the noise and the drops (1)\n"
    "  --log FILE             append a transcript: time, number, direction, text\n"
    "  --seconds N            stop after N seconds (run until SIGTERM or SIGINT)\n"
    "  --listen [ADDR:]PORT   take calls from other machines on this TCP port; ADDR is\n"
    "                         127.0.0.1 unless given (another address lets anyone who\n"
    "                         reaches the port call these modems, unless --secret)\n"
    "  --route NUMBER=HOST:PORT  dialling NUMBER calls the vornmodem listening at\n"
    "                         HOST:PORT, which rings its modem NUMBER (may be repeated);\n"
    "                         RINGING follows the rings there\n"
    "  --secret FILE          the first line of FILE is a secret shared with the other\n"
    "                         machines: calls made here prove it, and calls from\n"
    "                         there that do not are dropped: the caller's modem gets\n"
    "                         REFUSED (from X3 on), and both sides say so on stderr\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "Runs until SIGTERM or SIGINT, removes its links and exits 0.\n";

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// How often a port that no program holds open is looked at again: often
// where the system cannot tell when its pseudo-terminal is opened, seldom
// where it can (in case an open notice was missed).
constexpr int64_t kClosedPortCheckUs = 20000;
constexpr int64_t kWatchedPortCheckUs = 1000000;
// When the modem's buffer is full, how soon to look whether it has room again.
constexpr int64_t kFullBufferCheckUs = 5000;
// While a call is up (or DTR is down), how often the pseudo-terminal's line
// speed is looked at: output speed 0 is the program dropping DTR.
constexpr int64_t kDtrCheckUs = 50000;
// Bytes for a program are handed over in batches of this much line time at
// the least, as a UART's FIFO would, not one wake-up per byte.
constexpr int64_t kOutputBatchUs = 2000;
constexpr size_t kReadChunk = 4096;
// Output for a program that does not read is kept up to this much, then lost.
constexpr size_t kPendingOutputMax = 64 * 1024;

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

struct Options {
  vorn::LineConfig config;
  std::vector<std::string> busy, no_dialtone;
  std::string log_path;
  double seconds = -1;
  std::vector<std::pair<std::string, std::string>> lines;  // number, path
  std::string listen;                                      // [ADDR:]PORT
  int64_t buffer = 0;  // each modem's data buffer in a call; 0: half a second of line time
  std::vector<std::pair<std::string, std::string>> routes;  // number, HOST:PORT
  std::string secret;                                       // from --secret FILE
};

struct Port {
  std::string number, path, pty_name;
  int master = -1;
  vorn::VirtualModem* modem = nullptr;
  bool held = false;  // a program has the slave side open
  int watch = -1;     // the watch that tells when a program opens it
  std::string pending;
  int64_t next_check_us = 0;
  int64_t next_dtr_check_us = 0;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "vornmodem: %s\n(vornmodem --help tells the options)\n", message.c_str());
  std::exit(kExitUsage);
}

// A limit as a person writes it: 50, 0.01, 1000000000000000.
std::string Plain(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, v == std::floor(v) ? "%.0f" : "%.15g", v);
  return buf;
}

double NumberArg(const std::string& option, const std::string& text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(v >= low && v <= high))
    UsageError(option + " wants a number from " + Plain(low) + " to " + Plain(high) + ", not '" + text + "'");
  return v;
}

bool ValidNumber(const std::string& digits) {
  if (digits.empty()) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

// NUMBER=HOST:PORT of --route.
std::pair<std::string, std::string> RouteArg(const std::string& text) {
  size_t eq = text.find('=');
  std::string host, port;
  std::string number = eq == std::string::npos ? "" : vorn::PhoneLine::DigitsOf(text.substr(0, eq));
  if (!ValidNumber(number) || !vorn::SplitHostPort(text.substr(eq + 1), "", &host, &port))
    UsageError("--route wants NUMBER=HOST:PORT, not '" + text + "'");
  return {number, text.substr(eq + 1)};
}

// The first line of the --secret file, without its line end.
std::string SecretArg(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) UsageError("--secret: cannot read " + path + ": " + std::strerror(errno));
  std::string secret;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) secret.push_back(static_cast<char>(c));
  struct stat st {};
  const bool others_read = ::fstat(::fileno(f), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  std::fclose(f);
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
  if (secret.empty()) UsageError("--secret: the first line of " + path + " is empty");
  if (others_read)
    std::fprintf(stderr, "vornmodem: warning: others may read the secret in %s\n", path.c_str());
  return secret;
}

// The long options; each with a value but --help and --version.
enum OptionId {
  kOptSpeed = 256, kOptCadence, kOptConnectDelay, kOptBusy, kOptNoDialtone, kOptNoise, kOptDrop, kOptSeed,
  kOptLog, kOptSeconds, kOptListen, kOptRoute, kOptSecret, kOptBuffer, kOptVersion,
};
const struct option kLongOptions[] = {
    {"speed", required_argument, nullptr, kOptSpeed},
    {"cadence", required_argument, nullptr, kOptCadence},
    {"connect-delay", required_argument, nullptr, kOptConnectDelay},
    {"busy", required_argument, nullptr, kOptBusy},
    {"no-dialtone", required_argument, nullptr, kOptNoDialtone},
    {"noise", required_argument, nullptr, kOptNoise},
    {"drop", required_argument, nullptr, kOptDrop},
    {"seed", required_argument, nullptr, kOptSeed},
    {"log", required_argument, nullptr, kOptLog},
    {"seconds", required_argument, nullptr, kOptSeconds},
    {"listen", required_argument, nullptr, kOptListen},
    {"route", required_argument, nullptr, kOptRoute},
    {"secret", required_argument, nullptr, kOptSecret},
    {"buffer", required_argument, nullptr, kOptBuffer},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// NUMBER=PATH: one modem.
void AddLine(const std::string& a, Options* o) {
  size_t eq = a.find('=');
  if (eq == std::string::npos || eq + 1 >= a.size()) UsageError("'" + a + "' is not NUMBER=PATH");
  std::string number = vorn::PhoneLine::DigitsOf(a.substr(0, eq));
  if (!ValidNumber(number)) UsageError("'" + a.substr(0, eq) + "' is not a phone number");
  for (const auto& [n, p] : o->lines)
    if (n == number) UsageError("number " + number + " is given twice");
  o->lines.emplace_back(number, a.substr(eq + 1));
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  opterr = 0;  // our own messages, with the hint to --help
  int index = -1;
  for (int id; (id = ::getopt_long(argc, argv, ":h", kLongOptions, &index)) != -1; index = -1) {
    // What was given, for a message: the word in front of a missing value or an unknown option.
    const std::string option = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    const std::string v = optarg != nullptr ? optarg : "";
    const std::string a = index >= 0 ? std::string("--") + kLongOptions[index].name : option;
    switch (id) {
      case 'h':
        std::fputs(kUsage, stdout);
        std::exit(0);
      case kOptVersion:
        std::fputs(vorn::VersionText("vornmodem").c_str(), stdout);
        std::exit(0);
      case kOptSpeed: o.config.speed = static_cast<int32_t>(NumberArg(a, v, 50, 10000000)); break;
      case kOptCadence: {
        size_t comma = v.find(',');
        if (comma == std::string::npos) UsageError("--cadence wants ON,OFF in seconds");
        o.config.ring_on_us = vorn::Sec(NumberArg(a, v.substr(0, comma), 0.01, 3600));
        o.config.ring_off_us = vorn::Sec(NumberArg(a, v.substr(comma + 1), 0, 3600));
        break;
      }
      case kOptConnectDelay: o.config.connect_delay_us = vorn::Sec(NumberArg(a, v, 0, 3600)); break;
      case kOptBusy: o.busy.push_back(v); break;
      case kOptNoDialtone: o.no_dialtone.push_back(v); break;
      case kOptNoise: o.config.bit_error_rate = NumberArg(a, v, 0, 1); break;
      case kOptDrop: o.config.drop_probability = NumberArg(a, v, 0, 1); break;
      case kOptSeed: o.config.seed = static_cast<uint64_t>(NumberArg(a, v, 0, 1e15)); break;
      case kOptLog: o.log_path = v; break;
      case kOptSeconds: o.seconds = NumberArg(a, v, 0, 1e9); break;
      case kOptListen: {
        o.listen = v;
        std::string host, port;
        if (!vorn::SplitHostPort(o.listen, vorn::kDefaultListenAddress, &host, &port))
          UsageError("--listen wants [ADDR:]PORT, not '" + o.listen + "'");
        break;
      }
      case kOptRoute: o.routes.push_back(RouteArg(v)); break;
      case kOptBuffer: o.buffer = static_cast<int64_t>(NumberArg(a, v, 1, 16 * 1024 * 1024)); break;
      case kOptSecret: o.secret = SecretArg(v); break;
      case ':': UsageError(option.substr(0, option.find('=')) + " wants a value");
      default: UsageError("unknown option " + option);
    }
  }
  for (int i = optind; i < argc; ++i) AddLine(argv[i], &o);
  if (o.lines.empty()) UsageError("no NUMBER=PATH given");
  for (const auto& [route, where] : o.routes)
    for (const auto& [n, p] : o.lines)
      if (n == route) UsageError("number " + route + " is both here and routed to " + where);
  return o;
}

// --- The transcript

FILE* g_log = nullptr;

void WriteLog(const std::string& number, const std::string& what) {
  if (g_log == nullptr) return;
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  // "< " is what the program sent, "> " what the modem answered, "* " a call event.
  std::string direction = "*", text = what;
  if (what.size() >= 2 && (what[0] == '<' || what[0] == '>') && what[1] == ' ') {
    direction = what.substr(0, 1);
    text = what.substr(2);
  }
  std::fprintf(g_log, "%02d:%02d:%02d.%03ld %s %s %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
               ts.tv_nsec / 1000000, number.c_str(), direction.c_str(), Printable(text).c_str());
  std::fflush(g_log);
}

// --- Pseudo-terminals and their links

void RemoveLink(const Port& port) {
  char target[4096];
  ssize_t n = ::readlink(port.path.c_str(), target, sizeof target - 1);
  // Only our own link: whatever else stands there now is left alone.
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == port.pty_name)
    ::unlink(port.path.c_str());
}

// Opens the pseudo-terminal, raw, and links it at the port's path. A stale
// link is replaced; anything else at the path is an error.
std::string OpenPort(Port* port) {
  int slave = -1;
  char name[256];
  if (::openpty(&port->master, &slave, name, nullptr, nullptr) != 0)
    return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
  port->pty_name = name;
  struct termios t {};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);  // the slave side is the program's
  ::fcntl(port->master, F_SETFL, ::fcntl(port->master, F_GETFL) | O_NONBLOCK);
  ::fcntl(port->master, F_SETFD, FD_CLOEXEC);

  struct stat st {};
  if (::lstat(port->path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return port->path + " exists and is not a link; not replaced";
  std::string temp = port->path + ".vornmodem-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), port->path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return "cannot link " + port->path + ": " + why;
  }
  return "";
}

// Whether a program holds the slave side open: with none, the master hangs up.
// Used where no open can be watched for.
bool SlaveHeld(int master) {
  struct pollfd p {master, 0, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void PortReleased(Port& port, int64_t now) {
  if (!port.held) return;
  port.held = false;
  port.pending.clear();
  port.modem->SetDtr(false, now);
}

// A pseudo-terminal has no DTR line; a program drops DTR by setting the
// output speed to 0 (the POSIX hang-up) and raises it with a real speed.
// Looked at only while it matters: in a call, or while DTR is down.
void ReadDtr(Port& port, int64_t now) {
  struct termios t {};
  if (::tcgetattr(port.master, &t) == 0) port.modem->SetDtr(::cfgetospeed(&t) != B0, now);
}

void FollowDtr(Port& port, int64_t now, int64_t* next) {
  bool in_call = port.modem->CurrentMode() != vorn::VirtualModem::Mode::kCommand;
  if (!port.held || (!in_call && port.modem->Dtr())) return;
  if (now >= port.next_dtr_check_us) {
    port.next_dtr_check_us = now + kDtrCheckUs;
    ReadDtr(port, now);
  }
  *next = std::min(*next, port.next_dtr_check_us);
}

void PortTaken(Port& port, int64_t now) {
  if (port.held) return;
  port.held = true;
  port.modem->SetDtr(true, now);
}

// Reads what the program wrote, as much as the modem takes.
void ReadProgram(Port& port, int64_t now) {
  size_t room = std::min(port.modem->Room(now), kReadChunk);
  if (room == 0) return;
  char buf[kReadChunk];
  ssize_t n;
  do {
    n = ::read(port.master, buf, room);
  } while (n < 0 && errno == EINTR);
  // A program raises DTR before it writes: bytes that come while DTR looks
  // down may follow a raise not yet seen, and a modem listens from the raise.
  if (n > 0 && !port.modem->Dtr()) ReadDtr(port, now);
  if (n > 0) port.modem->FromDte(std::string(buf, static_cast<size_t>(n)), now);
  else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) PortReleased(port, now);
}

// Hands the program what the modem has for it; a port nobody holds loses it.
void WriteProgram(Port& port, int64_t now) {
  std::string out = port.modem->ToDte(now);
  if (!port.held) return;
  size_t room = kPendingOutputMax - std::min(kPendingOutputMax, port.pending.size());
  port.pending += out.substr(0, room);
  while (!port.pending.empty()) {
    ssize_t n = ::write(port.master, port.pending.data(), port.pending.size());
    if (n > 0) {
      port.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full for now (or gone: the next look finds it released)
    }
  }
}

// Opens of the pseudo-terminals, reported by the system: a program taking
// its port is seen at once, and an idle line needs no looking.
int WatchOpens(std::vector<Port>& ports) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  for (Port& port : ports) port.watch = ::inotify_add_watch(fd, port.pty_name.c_str(), IN_OPEN);
  return fd;
}

// A program opened a port: DTR up. What it wrote before it closed again (a
// script's "echo ATDT... > PATH") is still read, and then the hang-up is seen.
void TakeOpenedPorts(int watch_fd, std::vector<Port>& ports, int64_t now) {
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(watch_fd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
      for (Port& port : ports)
        if (port.watch == e->wd && (e->mask & IN_OPEN)) PortTaken(port, now);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

void InstallSignals(sigset_t* wait_mask) {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigset_t block;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(sig, &sa, nullptr);
    sigaddset(&block, sig);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked except inside the wait, so a signal always ends a wait at once.
  ::sigprocmask(SIG_BLOCK, &block, wait_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(wait_mask, sig);
}

int Run(const Options& options) {
  vorn::PhoneLine line(options.config);
  for (const auto& n : options.busy) line.MarkBusy(n);
  for (const auto& n : options.no_dialtone) line.MarkNoDialTone(n);
  if (!options.log_path.empty()) {
    g_log = std::fopen(options.log_path.c_str(), "a");
    if (g_log == nullptr) {
      std::fprintf(stderr, "vornmodem: cannot open the log %s: %s\n", options.log_path.c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
  }
  const int64_t start = vorn::SystemMonotonicMicros();
  line.SetLogger([](int64_t, const std::string& number, const std::string& what) { WriteLog(number, what); });

  std::vector<Port> ports(options.lines.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    ports[i].number = options.lines[i].first;
    ports[i].path = options.lines[i].second;
    ports[i].modem = &line.AddModem(ports[i].number);
    ports[i].modem->SetDataBuffer(options.buffer);
    ports[i].modem->SetDtr(false, 0);  // no program has the port yet
    std::string error = OpenPort(&ports[i]);
    if (!error.empty()) {
      std::fprintf(stderr, "vornmodem: %s\n", error.c_str());
      for (size_t j = 0; j < i; ++j) RemoveLink(ports[j]);
      return kExitFailure;
    }
    WriteLog(ports[i].number, "line at " + ports[i].path + " (" + ports[i].pty_name + ")");
  }

  vorn::TcpLines network(line);
  if (!options.secret.empty()) network.SetSecret(options.secret);
  network.SetAlert([](const std::string& alert) { std::fprintf(stderr, "vornmodem: %s\n", alert.c_str()); });
  for (const auto& [number, where] : options.routes) {
    std::string error = network.AddRoute(number, where);
    if (!error.empty())
      std::fprintf(stderr, "vornmodem: --route %s: %s (its calls fail)\n", number.c_str(), error.c_str());
  }
  if (!options.listen.empty()) {
    std::string error = network.Listen(options.listen);
    if (!error.empty()) {
      std::fprintf(stderr, "vornmodem: %s\n", error.c_str());
      for (Port& port : ports) RemoveLink(port);
      return kExitFailure;
    }
  }

  sigset_t wait_mask;
  InstallSignals(&wait_mask);
  const int watch_fd = WatchOpens(ports);
  // A program quick enough to open its port before the watch began.
  for (Port& port : ports)
    if (SlaveHeld(port.master)) PortTaken(port, vorn::SystemMonotonicMicros() - start);
  const int64_t stop_at = options.seconds >= 0 ? vorn::Sec(options.seconds) : kLineNever;
  std::vector<struct pollfd> fds;
  std::vector<Port*> polled;
  while (g_stop == 0) {
    int64_t now = vorn::SystemMonotonicMicros() - start;
    if (now >= stop_at) break;
    line.AdvanceTo(now);
    int64_t next = std::min(stop_at, line.NextEventMicros());
    fds.clear();
    polled.clear();
    if (watch_fd >= 0) {
      fds.push_back({watch_fd, POLLIN, 0});
      polled.push_back(nullptr);
    }
    for (Port& port : ports) {
      if (!port.held && now >= port.next_check_us) {
        port.next_check_us = now + (port.watch < 0 ? kClosedPortCheckUs : kWatchedPortCheckUs);
        if (SlaveHeld(port.master)) PortTaken(port, now);
      }
      FollowDtr(port, now, &next);
      WriteProgram(port, now);
      int64_t output_due = port.modem->NextOutputMicros();
      if (output_due != kLineNever) next = std::min(next, std::max(output_due, now + kOutputBatchUs));
      if (!port.held) {
        next = std::min(next, port.next_check_us);
        continue;
      }
      short events = 0;
      if (port.modem->Room(now) > 0) events |= POLLIN;
      else next = std::min(next, now + kFullBufferCheckUs);
      if (!port.pending.empty()) events |= POLLOUT;
      fds.push_back({port.master, events, 0});
      polled.push_back(&port);
    }
    const size_t network_first = fds.size();
    network.Prepare(&fds, now);
    next = std::min(next, line.NextEventMicros());  // what the streams set going
    int64_t wait_us = std::max<int64_t>(0, next - now);
    struct timespec timeout {};
    struct timespec* timeout_ptr = nullptr;
    if (next != kLineNever) {
      timeout.tv_sec = wait_us / kMicrosPerSecond;
      timeout.tv_nsec = (wait_us % kMicrosPerSecond) * 1000;
      timeout_ptr = &timeout;
    }
    int r = ::ppoll(fds.data(), fds.size(), timeout_ptr, &wait_mask);
    if (r <= 0) continue;
    now = vorn::SystemMonotonicMicros() - start;
    network.Handle(fds, network_first, now);
    for (size_t i = 0; i < network_first; ++i) {
      if (polled[i] == nullptr) {
        if (fds[i].revents & POLLIN) TakeOpenedPorts(watch_fd, ports, now);
        continue;
      }
      // A hang-up is read too: what the program wrote before closing comes
      // first, then the read fails and the port counts as released.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadProgram(*polled[i], now);
    }
  }
  for (Port& port : ports) {
    RemoveLink(port);
    ::close(port.master);
  }
  if (watch_fd >= 0) ::close(watch_fd);
  WriteLog("-", "stopped");
  if (g_log != nullptr) std::fclose(g_log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ParseArguments(argc, argv)); }
