// vornmodem: virtual Hayes modems on pseudo-terminals, all on one virtual
// phone line, so Vorn Host and Vorn Call can call each other on one machine.
//
// Each NUMBER=PATH argument is one modem: its pseudo-terminal's slave is
// linked at PATH, and a program opens PATH as its serial port. A program
// closing the port is the modem's DTR dropping (a call in progress hangs up
// under &D2); opening it again raises DTR. A program may also drop DTR while
// it holds the port, by setting the output speed to 0. One loop serves every
// port and the line's clock; it sleeps in the clock's one wait until a byte,
// a signal or the next ring, pacing or negotiation event is due. In a call
// the bytes move in slices of line time: the loop wakes on the slice's
// boundary and serves every port and stream at once.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "modem/modem.h"
#include "modem/phoneline.h"
#include "modem/tcpsockets.h"
#include "platform/clock.h"
#include "platform/handledsource.h"
#include "platform/host.h"
#include "platform/ptyport.h"
#include "platform/realclock.h"
#include "platform/signals.h"
#include "util/infooptions.h"

namespace {

using vorn::kLineNever;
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
    "                         REFUSED (from X3 on), and both sides say so on stderr;\n"
    "                         a call between two machines with it is encrypted\n"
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
// While a call is up (or DTR is down), how often the pseudo-terminal's line
// speed is looked at: output speed 0 is the program dropping DTR.
constexpr int64_t kDtrCheckUs = 50000;
// Timed wake-ups fall on boundaries of this much line time: bytes for a
// program are handed over a slice at a time, as a UART's FIFO would, what a
// program writes is read once the modem has room for half a slice, and the
// bytes of a call to another machine go onto its stream a slice at once. One
// wake-up serves every port and call, and a slice is all the latency it adds.
constexpr int64_t kSliceUs = 10000;
constexpr size_t kReadChunk = 4096;
// Output for a program that does not read is kept up to this much, then lost.
constexpr size_t kPendingOutputMax = 64 * 1024;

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
  std::string number, path;
  vorn::PtyPort pty;
  vorn::VirtualModem* modem = nullptr;
  bool held = false;  // a program has the slave side open
  int watch = -1;     // the watch that tells when a program opens it
  std::string pending;
  int64_t next_check_us = 0;
  int64_t next_dtr_check_us = 0;
  // The modem had no room worth reading for: the port is read when it has,
  // without a poll first.
  bool starved = false;
  std::unique_ptr<vorn::HandledSource> source;  // what the wait watches of it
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
  std::fclose(f);
  const bool others_read = vorn::OthersMayRead(path);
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

vorn::RealClock g_clock;

void WriteLog(const std::string& number, const std::string& what) {
  if (g_log == nullptr) return;
  const vorn::LocalTime t = g_clock.Now();
  // "< " is what the program sent, "> " what the modem answered, "* " a call event.
  std::string direction = "*", text = what;
  if (what.size() >= 2 && (what[0] == '<' || what[0] == '>') && what[1] == ' ') {
    direction = what.substr(0, 1);
    text = what.substr(2);
  }
  std::fprintf(g_log, "%02d:%02d:%02d.%03d %s %s %s\n", t.hour, t.minute, t.second, t.micros / 1000,
               number.c_str(), direction.c_str(), Printable(text).c_str());
  std::fflush(g_log);
}

// --- The ports

void PortReleased(Port& port, int64_t now) {
  if (!port.held) return;
  port.held = false;
  port.pending.clear();
  port.modem->SetDtr(false, now);
}

// A pseudo-terminal has no DTR line; a program drops DTR by setting the
// output speed to 0 (the POSIX hang-up) and raises it with a real speed.
// Looked at only while it matters: in a call, or while DTR is down.
void ReadDtr(Port& port, int64_t now) { port.modem->SetDtr(port.pty.DtrRaised(), now); }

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

// Whether the modem has room worth a read: half a slice of line time.
bool RoomToRead(const Port& port, int64_t now) {
  return port.modem->Room(now) >= port.modem->RoomWorthReading(kSliceUs / 2);
}

// Reads what the program wrote, as much as the modem takes.
void ReadProgram(Port& port, int64_t now) {
  size_t room = std::min(port.modem->Room(now), kReadChunk);
  if (room == 0) return;
  char buf[kReadChunk];
  const long n = port.pty.Read(buf, room);
  // A program raises DTR before it writes: bytes that come while DTR looks
  // down may follow a raise not yet seen, and a modem listens from the raise.
  if (n > 0 && !port.modem->Dtr()) ReadDtr(port, now);
  if (n > 0) port.modem->FromDte(std::string(buf, static_cast<size_t>(n)), now);
  else if (n < 0) PortReleased(port, now);
}

// Hands the program what the modem has for it; a port nobody holds loses it.
void WriteProgram(Port& port, int64_t now) {
  std::string out = port.modem->ToDte(now);
  if (!port.held) return;
  size_t room = kPendingOutputMax - std::min(kPendingOutputMax, port.pending.size());
  port.pending += out.substr(0, room);
  // What does not go now (full, or gone: the next look finds it released) waits.
  if (!port.pending.empty()) port.pending.erase(0, port.pty.Write(port.pending));
}

// A program opened a port: DTR up. What it wrote before it closed again (a
// script's "echo ATDT... > PATH") is still read, and then the hang-up is seen.
void TakeOpenedPorts(vorn::PortOpenWatch& watch, std::list<Port>& ports, int64_t now) {
  for (int wd : watch.TakeOpened())
    for (Port& port : ports)
      if (port.watch == wd) PortTaken(port, now);
}

// What the wait watches on a port: nothing while no program holds it.
short PortEvents(Port& port, int64_t now) {
  short events = 0;
  if (RoomToRead(port, now)) events |= POLLIN;
  if (!port.pending.empty()) events |= POLLOUT;
  return events;
}

// The slice boundary at or after t.
int64_t SliceEnd(int64_t t) { return t == kLineNever ? t : (t + kSliceUs - 1) / kSliceUs * kSliceUs; }

// The wake-up for something due at due_us: at once when it is due, else the
// slice boundary at or after it.
int64_t OnSlice(int64_t due_us, int64_t now) { return due_us <= now ? due_us : SliceEnd(due_us); }

// A port whose modem had no room is read on the first slice that has, and
// until then not polled; one with room is read as the program writes.
void ReadStarved(Port& port, int64_t now) {
  if (!port.held) return;
  const bool room = RoomToRead(port, now);
  if (room && port.starved) ReadProgram(port, now);
  port.starved = !room;
}

void RemoveLinks(std::list<Port>& ports) {
  for (Port& port : ports) port.pty.RemoveLink();
}

// Line time: microseconds since the line came up.
struct LineTime {
  int64_t start;
  int64_t operator()() const { return g_clock.MonotonicMicros() - start; }
};

// The transcript of --log; false, said on stderr, when it cannot be opened.
bool OpenLog(const std::string& path) {
  g_log = std::fopen(path.c_str(), "a");
  if (g_log != nullptr) return true;
  std::fprintf(stderr, "vornmodem: cannot open the log %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// A modem on the line and its pseudo-terminal for each NUMBER=PATH; false,
// said on stderr and with the links made so far removed, when one fails.
bool OpenPorts(const Options& options, vorn::PhoneLine& line, std::list<Port>& ports) {
  for (const auto& [number, path] : options.lines) {
    Port& port = ports.emplace_back();
    port.number = number;
    port.path = path;
    port.modem = &line.AddModem(port.number);
    port.modem->SetDataBuffer(options.buffer);
    port.modem->SetDtr(false, 0);  // no program has the port yet
    std::string error = port.pty.Open(port.path);
    if (!error.empty()) {
      std::fprintf(stderr, "vornmodem: %s\n", error.c_str());
      ports.pop_back();
      RemoveLinks(ports);
      return false;
    }
    WriteLog(port.number, "line at " + port.path + " (" + port.pty.SlaveName() + ")");
  }
  return true;
}

// The calls to and from other machines. A route that cannot be used only
// fails its calls; false, said on stderr, when --listen cannot have its port.
bool StartNetwork(const Options& options, vorn::TcpLines& network) {
  if (!options.secret.empty()) network.SetSecret(options.secret);
  network.SetAlert([](const std::string& alert) { std::fprintf(stderr, "vornmodem: %s\n", alert.c_str()); });
  for (const auto& [number, where] : options.routes) {
    std::string error = network.AddRoute(number, where);
    if (!error.empty())
      std::fprintf(stderr, "vornmodem: --route %s: %s (its calls fail)\n", number.c_str(), error.c_str());
  }
  if (options.listen.empty()) return true;
  std::string error = network.Listen(options.listen);
  if (error.empty()) return true;
  std::fprintf(stderr, "vornmodem: %s\n", error.c_str());
  return false;
}

// Puts each port's pseudo-terminal in the wait.
void WatchPorts(std::list<Port>& ports, LineTime line_time) {
  for (Port& port : ports) {
    Port* p = &port;
    // A hang-up is read too: what the program wrote before closing comes
    // first, then the read fails and the port counts as released.
    port.source = std::make_unique<vorn::HandledSource>(
        [p] { return p->held ? p->pty.Descriptor() : -1; }, [p, line_time] { return PortEvents(*p, line_time()); },
        [p, line_time](short revents) {
          if (revents & (POLLIN | POLLHUP | POLLERR)) ReadProgram(*p, line_time());
        });
    g_clock.Watch(port.source.get());
    // A program quick enough to open its port before the watch began.
    if (port.pty.SlaveHeld()) PortTaken(port, line_time());
  }
}

// One turn's work on every port: DTR, reads and writes; lowers *next to
// what the ports have due.
void ServePorts(std::list<Port>& ports, int64_t now, int64_t* next) {
  for (Port& port : ports) {
    if (!port.held && now >= port.next_check_us) {
      port.next_check_us = now + (port.watch < 0 ? kClosedPortCheckUs : kWatchedPortCheckUs);
      if (port.pty.SlaveHeld()) PortTaken(port, now);
    }
    FollowDtr(port, now, next);
    ReadStarved(port, now);
    WriteProgram(port, now);
    *next = std::min(*next, port.modem->NextOutputMicros());
    if (!port.held) *next = std::min(*next, port.next_check_us);
    else if (port.starved) *next = std::min(*next, now + 1);  // the next slice
  }
}

// The loop: the line, the ports and the streams, until a signal or stop_at.
void ServeLine(vorn::PhoneLine& line, vorn::TcpLines& network, std::list<Port>& ports, LineTime line_time,
               int64_t stop_at) {
  while (vorn::CaughtSignal() == 0) {
    int64_t now = line_time();
    if (now >= stop_at) break;
    line.AdvanceTo(now);
    int64_t next = std::min(stop_at, line.NextEventMicros());
    ServePorts(ports, now, &next);
    network.Prepare(now, now - now % kSliceUs);
    next = OnSlice(std::min(next, line.NextEventMicros()), now);  // with what the streams set going
    // Call bytes go onto a stream once their slice is over, never before.
    next = std::min(next, SliceEnd(network.NextOutgoingMicros()));
    g_clock.WaitUntil(next == kLineNever ? kLineNever : line_time.start + next);
  }
}

int Run(const Options& options) {
  vorn::PhoneLine line(options.config);
  for (const auto& n : options.busy) line.MarkBusy(n);
  for (const auto& n : options.no_dialtone) line.MarkNoDialTone(n);
  if (!options.log_path.empty() && !OpenLog(options.log_path)) return kExitFailure;
  const LineTime line_time{g_clock.MonotonicMicros()};
  line.SetLogger([](int64_t, const std::string& number, const std::string& what) { WriteLog(number, what); });

  std::list<Port> ports;
  if (!OpenPorts(options, line, ports)) return kExitFailure;
  vorn::TcpLines network(line, g_clock, line_time);
  if (!StartNetwork(options, network)) {
    RemoveLinks(ports);
    return kExitFailure;
  }

  // A signal ends the wait at once, through the signal pipe.
  vorn::InstallSignalHandlers();
  vorn::PortOpenWatch watch;
  for (Port& port : ports) port.watch = watch.Add(port.pty.SlaveName());
  vorn::HandledSource watch_source([&watch] { return watch.Descriptor(); }, [] { return POLLIN; },
                                   [&](short revents) {
                                     if (revents & POLLIN) TakeOpenedPorts(watch, ports, line_time());
                                   });
  g_clock.Watch(&watch_source);
  WatchPorts(ports, line_time);
  ServeLine(line, network, ports, line_time, options.seconds >= 0 ? vorn::Sec(options.seconds) : kLineNever);
  for (Port& port : ports) g_clock.Unwatch(port.source.get());
  g_clock.Unwatch(&watch_source);
  RemoveLinks(ports);
  WriteLog("-", "stopped");
  if (g_log != nullptr) std::fclose(g_log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ParseArguments(argc, argv)); }
