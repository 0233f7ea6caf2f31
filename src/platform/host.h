// The host: everything the programs need from the machine they run on.
//
// The programs were written for a PC under DOS: screen memory, the BIOS timer
// tick, a keyboard read without waiting, COM ports, a speaker and a command
// shell. This interface gives them that machine. Nothing above src/platform/
// calls the operating system; it calls TheHost(). There are two
// implementations: RealHost (terminal, system clock, real files, serial
// devices, child processes) and SimHost (screen memory only, simulated time,
// scripted keys, an in-process peer on the serial port), on which the tests
// run the real program code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/speaker.h"

namespace vorn {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr int kScreenBytes = kScreenRows * kScreenCols * 2;  // 4000: character, attribute
// Light grey on black: what a blank cell holds, at the start and after a wipe.
constexpr int kPlainAttr = 7;

// Key codes as ReadKey gives them (DOS codes): an extended key comes as
// kKeyExtended followed by its scan code.
constexpr int kKeyEscape = 27;
constexpr int kKeyExtended = 0;
constexpr int kScanF1 = 59;

// The host's clocks and deadlines count microseconds.
constexpr int64_t kMicrosPerSecond = 1000000;

// Local wall-clock time, as the programs show and log it.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int micros = 0;  // within the second
};

// Why a wait returned; a bit set.
enum WakeReason : int {
  kWakeDeadline = 1,
  kWakeKey = 2,
  kWakeSerial = 4,
  kWakeSignal = 8,
  kWakeWritable = 16,  // SerialWaitLine only: the line takes more bytes
};

class Host {
 public:
  virtual ~Host() = default;

  // The machine's parts, one object per concern, set by the implementation.
  Files* files = nullptr;
  Processes* processes = nullptr;
  Speaker* speaker = nullptr;

  // --- Time
  // Microseconds on a clock that never jumps (for limits in seconds).
  virtual int64_t MonotonicMicros() = 0;
  // Local time of day and date.
  virtual LocalTime Now() = 0;

  // --- Waiting
  // Blocks until a key or a serial byte is waiting, a signal has arrived, or
  // the monotonic deadline has passed; returns at once if one of them already
  // holds. Returns a set of WakeReason bits. On the simulated host time jumps
  // to the next event.
  virtual int WaitUntil(int64_t monotonic_deadline_us) = 0;
  // The terminating signal that has arrived (SIGTERM, SIGINT, SIGHUP), or 0.
  virtual int PendingSignal() = 0;
  // Blocks until the monotonic deadline has passed, whatever arrives meanwhile:
  // keys, serial bytes and signals stay pending for the next look. A tick
  // delay is this, since a key typed during a pause must not cut it short.
  // The default sleeps on the system's monotonic clock (as RealHost's
  // MonotonicMicros); the simulated host jumps its time instead.
  virtual void SleepUntil(int64_t monotonic_deadline_us);

  // --- Screen
  // Page 0 of screen memory: 25 x 80 cells of character (code page 437) and attribute.
  virtual uint8_t* Screen() = 0;
  // Mirrors what changed in screen memory onto the terminal, if there is one.
  virtual void Present() = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetCursorPosition(int row, int col) = 0;  // 1-based
  // True when the terminal is smaller than the page (the page is clipped).
  virtual bool ScreenClipped() = 0;
  // True when the terminal shows every cell up to (bottom, right), 1-based,
  // or there is no terminal at all.
  virtual bool ShowsUpTo(int bottom, int right) { (void)bottom, (void)right; return true; }

  // --- Keyboard
  // False when no key can ever come (headless: no terminal).
  virtual bool HasKeyboard() = 0;
  // The next key without waiting: its code, -1 when none. Extended keys come
  // as 0 followed by the scan code (F1: 0, 59).
  virtual int ReadKey() = 0;

  // --- Serial port: one port at a time, COM n.
  // Opens COM port at baud: raw 8N1, no flow control, carrier ignored, DTR and
  // RTS up, input emptied, the port locked against other programs for the
  // rest of the run. Returns 0 or an errno value: EBUSY when another program
  // holds the port (SerialHolder names it); after a failure the other calls
  // do nothing and nothing is ever received.
  virtual int SerialOpen(int port, int32_t baud) = 0;
  // The process that holds the port after SerialOpen gave EBUSY; 0 when unknown.
  virtual int SerialHolder() { return 0; }
  // True once the open port's device has gone away (a USB modem unplugged,
  // a virtual modem ended); it stays so until the port is opened again.
  virtual bool SerialGone() { return false; }
  // The device that stands for COM port: VORN_COM<port>, else /dev/ttyS<port - 1>.
  std::string SerialDevice(int port);
  // Restores the line settings; DTR stays as last set. A second close is harmless.
  virtual void SerialClose() = 0;
  // Returns when every byte has been handed to the device.
  virtual void SerialWrite(const std::string& bytes) = 0;
  // The oldest waiting byte, or -1 when none waits.
  virtual int SerialRead() = 0;
  virtual void SerialFlushInput() = 0;
  virtual void SerialSetDTR(bool up) = 0;

  // --- The line of the transfer program: bulk, non-blocking.
  // Takes an inherited open descriptor as the serial line (the port is not
  // reopened); its settings are put back by SerialClose. Returns 0 or an errno value.
  virtual int SerialAdopt(int fd) { (void)fd; return 9; }
  // RTS/CTS flow control on the line, where the device has it. Returns 0 or an errno value.
  virtual int SerialSetHardwareFlow(bool on) { (void)on; return 0; }
  // Bytes read (0 when none waits), or -errno when the line is gone.
  virtual int64_t SerialReadSome(void* buffer, int64_t size) { (void)buffer, (void)size; return -5; }
  // Bytes the line took (0 when it is full), or -errno when the line is gone.
  virtual int64_t SerialWriteSome(const void* data, int64_t size) { (void)data, (void)size; return -5; }
  // Blocks until the line has a byte (kWakeSerial), takes more output when
  // want_write (kWakeWritable), a signal has arrived or the deadline has passed.
  virtual int SerialWaitLine(int64_t monotonic_deadline_us, bool want_write) {
    (void)want_write;
    return WaitUntil(monotonic_deadline_us);
  }
  // The line's carrier (DCD): 1 up, 0 down, -1 when it has no modem lines (a pseudo-terminal).
  virtual int SerialCarrier() { return -1; }

  // --- Plain console output (the transfer program's progress lines).
  // True when standard output is a terminal.
  virtual bool ConsoleIsTerminal() { return false; }
  // Writes all of text; gives up when a terminating signal arrives meanwhile.
  virtual void ConsoleWrite(const std::string& text) { (void)text; }
  // Writes what the console takes now without waiting (a stopped terminal
  // takes nothing); returns the bytes taken.
  virtual int64_t ConsoleWriteSome(const std::string& text) {
    ConsoleWrite(text);
    return static_cast<int64_t>(text.size());
  }

  // --- Notices
  // A line for the user outside the screen (a setting that looks wrong): said
  // on standard error at once when nothing is drawn, and again after the
  // terminal is given back, where it stays readable.
  virtual void Notice(const std::string& text) = 0;
  // Lets the notices said so far be read now: on a terminal the screen steps
  // aside, they are shown and stay for about two seconds. Without a terminal
  // they were said at once and this does nothing.
  virtual void ShowNoticesNow() {}

};

// The one host of this program run.
Host& TheHost();
// Installs the host; the caller keeps ownership. Tests install a SimHost.
void SetHost(Host* host);

// Bytes of a line as a record or a transcript shows them: CR and LF as \r and
// \n, other control bytes and those past ASCII as \xhh, the rest as they are.
std::string Printable(const std::string& bytes);

}  // namespace vorn
