#include "host/monitor.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "host/vornhost.h"
#include "platform/host.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/statusscreen.h"
#include "session/transfer.h"
#include "util/dos.h"
#include "util/timing.h"
#include "util/weekday1.h"
#include "util/keys.h"

namespace vorn {

namespace {

std::string WithBlanks(const char* text, int blanks) { return text + std::string(blanks, ' '); }

}  // namespace

const std::string kStatusMonitoringPlain = WithBlanks("Monitoring line (ESC - quit)", 23);
const std::string kStatusMonitoringRingBack =
    WithBlanks("Monitoring line (ESC - quit  F1 - Answer next ring)", 0);
const std::string kStatusAnswerNextRing = WithBlanks("Answering next ring... (ESC = quit)", 21);
const std::string kStatusFirstRing = WithBlanks("First Ring", 42);
const std::string kStatusVoiceCall = WithBlanks("Phone ringing - VOICE call", 31);
const std::string kStatusWaitDataCall = WithBlanks("Waiting for Data call", 20);
const std::string kStatusFalseAlarm = WithBlanks("False Alarm - resetting", 14);
const std::string kStatusAnswering = WithBlanks("Answering...", 31);
const std::string kStatusNoResponse = WithBlanks("Other end would not respond...", 12);

namespace {

constexpr int kConnectedBlanks = 10;
constexpr char kConnectedAt[] = "Connected at ";
constexpr char kAt[] = " at ";
constexpr char kVoiceCallAt[] = "Voice call at ";
constexpr char kFalseAlarmAt[] = "False alarm at ";
constexpr char kAnsweredAt[] = "Data call answered at ";

// The pauses, in timer ticks (18.2 a second). The ring-back test rests on
// them: 27 ticks let the first ring's report finish before the port is
// reset, 400 leave a voice call to the person who picks it up, 9 pass before
// the data-call window opens.
constexpr int kSettleTicks = 18;
constexpr int kFirstRingTicks = 27;
constexpr int kVoicePauseTicks = 400;
constexpr int kBeforeDataWindowTicks = 9;
constexpr int kResetTicks = 36;
constexpr int kAfterSessionTicks = 18;

// A ring within this long of the first ring makes the call a voice call,
// whatever the line's cadence: the longest common ring period is 6 seconds.
// Measured on the monotonic clock from the moment the first ring was seen.
// A voice call goes on as long as each ring comes within this long of the
// one before: it is over once the line has been silent longer.
constexpr int64_t kVoiceWindowUs = 8000000;
// A call whose first ring comes within this long of the last ring of a call
// that rang more than once is the person calling again, never a data call.
constexpr int64_t kRedialAfterVoiceUs = 60000000;
// The data-call window, in whole seconds of the time of day: it is over once
// the seconds count has advanced by more than this.
constexpr int kDataCallWindowSeconds = 60;

// The alarm's falling tone.
constexpr int kAlarmFromHz = 7500;
constexpr int kAlarmToHz = 50;


// What the monitor remembers between its states: when the current call's
// first ring came, and when the last call that rang more than once last rang
// (on the monotonic clock).
struct CallMemory {
  int64_t first_ring = 0;
  std::optional<int64_t> voice_call_last_ring;
};

enum class LineState {
  kMonitoring,
  kFirstRing,
  kVoiceTest,
  kVoiceCall,
  kWaitDataCall,
  kFalseAlarm,
  kWaitRing,
  kAnswering,
  kNoAnswer,
  kConnected,
};

// The start of the data-call window. It counts whole seconds of the
// time of day, as the line's callers are used to, but is measured on the
// monotonic clock from the moment the count stood where it stood, so it
// keeps its length across midnight and clock changes.
struct SecondsMark {
  int64_t monotonic_us;
  int64_t into_second_us;  // how far the time of day was into its second
};

SecondsMark MarkTimeOfDaySeconds() {
  const LocalTime now = TheClock().Now();
  return {TheClock().MonotonicMicros(), now.micros};
}

// How far the seconds count has advanced since the mark.
int64_t SecondsSince(const SecondsMark& mark) {
  return (mark.into_second_us + TheClock().MonotonicMicros() - mark.monotonic_us) / kMicrosPerSecond;
}

// The monotonic moment at which the count has advanced by more than seconds.
int64_t WindowEnd(const SecondsMark& mark, int seconds) {
  return mark.monotonic_us + (seconds + 1) * kMicrosPerSecond - mark.into_second_us;
}

bool WindowOver(const SecondsMark& mark, int seconds) { return SecondsSince(mark) > seconds; }

bool RingWaiting() { return ComCharReady() == 1; }

void Alarm() {
  if (TheSettings().alarm) SpeakerSweep(kAlarmFromHz, kAlarmToHz);
}

void LogEvent(const std::string& what) { WriteLogLine(what + TimeText()); }

// One key as monitoring reads it: F1 has the next ring answered, ESC ends
// the program, any other key is thrown away.
std::optional<LineState> MonitoringKey() {
  const int key = ReadOneKey();
  if (key == kKeyF1) {
    ShowStatus(kStatusAnswerNextRing);
    return LineState::kWaitRing;
  }
  if (key == kKeyEscape) EndProgram();
  return std::nullopt;
}

LineState Monitoring() {
  ClockEnable(1);
  ComFlushInput();
  WaitTicks(kSettleTicks);
  const bool ring_back = !TheSettings().ringback_off;
  ShowStatus(ring_back ? kStatusMonitoringRingBack : kStatusMonitoringPlain);
  for (;;) {
    if (const std::optional<LineState> next = MonitoringKey()) return *next;
    if (!ring_back) return LineState::kWaitRing;
    if (RingWaiting()) return LineState::kFirstRing;
    IdleWait(kNoDeadline);
  }
}

// The port reset after the first ring: the rest of its ring report is
// thrown away by the flush before it, and the port is open again at once, so
// no later ring can fall into a closed gap.
void ReopenPort() {
  ComClose();
  OpenModemPort();
}

LineState FirstRing(CallMemory* memory) {
  memory->first_ring = TheClock().MonotonicMicros();
  ShowStatus(kStatusFirstRing);
  WaitTicks(kFirstRingTicks);
  ComFlushInput();
  ReopenPort();
  return LineState::kVoiceTest;
}

// Waits until the window is over (false) or a ring comes (true); the window
// is tested first in every pass. window_over and window_end say when it is
// over. The keyboard is not read here: a key pressed now waits for
// Monitoring or WaitRing.
template <typename Over>
bool RingBefore(Over window_over, int64_t window_end) {
  for (;;) {
    if (window_over()) return false;
    if (RingWaiting()) return true;
    IdleWaitFor(window_end, kWakeSerial);
  }
}

// The first moment past the voice window that began at the ring.
int64_t VoiceWindowEnd(int64_t ring) { return ring + kVoiceWindowUs + 1; }

bool RedialAfterVoiceCall(const CallMemory& memory) {
  return memory.voice_call_last_ring && memory.first_ring - *memory.voice_call_last_ring <= kRedialAfterVoiceUs;
}

// A call that rings only once opens the data-call window, unless it came
// within the minute after a voice call: then it is that caller again.
LineState VoiceTest(const CallMemory& memory) {
  const int64_t end = VoiceWindowEnd(memory.first_ring);
  auto over = [end] { return TheClock().MonotonicMicros() >= end; };
  if (RingBefore(over, end) || RedialAfterVoiceCall(memory)) return LineState::kVoiceCall;
  return LineState::kWaitDataCall;
}

// The voice pause, then the rest of the call: each ring that comes within
// the voice window of the one before belongs to it, so the call is over only
// once the line has been silent longer than that since its last ring. After
// the pause the keyboard is read as while monitoring, so F1 and ESC work
// while the call rings on. Returns what a key asked for, if one did.
std::optional<LineState> FollowVoiceCall(CallMemory* memory) {
  const int64_t pause_end = TicksDeadline(kVoicePauseTicks);
  int64_t last_ring = memory->first_ring;
  bool rang_again = false;
  for (;;) {
    const int64_t now = TheClock().MonotonicMicros();
    if (RingWaiting()) {
      ComFlushInput();
      last_ring = now;
      rang_again = true;
    }
    const int64_t end = std::max(pause_end, VoiceWindowEnd(last_ring));
    if (now >= end) break;
    if (now < pause_end) {
      IdleWaitFor(pause_end, kWakeSerial);  // keys wait for the pause to end
      continue;
    }
    if (const std::optional<LineState> next = MonitoringKey()) return next;
    IdleWait(end);
  }
  if (rang_again) memory->voice_call_last_ring = last_ring;
  return std::nullopt;
}

LineState VoiceCall(CallMemory* memory) {
  ShowStatus(kStatusVoiceCall);
  CountCall(&TheHostState().VoiceCalls, kVoiceCallsRow);
  LogEvent(kVoiceCallAt);
  return FollowVoiceCall(memory).value_or(LineState::kMonitoring);
}

// The port stays open through the pause: a ring that comes in it, or came in
// the pass that ended the voice test, is the caller's call back.
LineState WaitDataCall() {
  ShowStatus(kStatusWaitDataCall);
  WaitTicks(kBeforeDataWindowTicks);
  const SecondsMark window = MarkTimeOfDaySeconds();
  auto over = [&window] { return WindowOver(window, kDataCallWindowSeconds); };
  // The ring stays waiting for WaitRing, which answers it.
  const bool rang = RingBefore(over, WindowEnd(window, kDataCallWindowSeconds));
  return rang ? LineState::kWaitRing : LineState::kFalseAlarm;
}

LineState FalseAlarm() {
  ShowStatus(kStatusFalseAlarm);
  ComClose();
  CountCall(&TheHostState().AbortedCalls, kAbortedCallsRow);
  LogEvent(kFalseAlarmAt);
  WaitTicks(kResetTicks);
  OpenModemPort();
  return LineState::kMonitoring;
}

LineState WaitRing() {
  for (;;) {
    if (ReadOneKey() == kKeyEscape) EndProgram();
    if (RingWaiting()) {
      ComFlushInput();
      return LineState::kAnswering;
    }
    IdleWait(kNoDeadline);
  }
}

LineState Answering() {
  const Settings& settings = TheSettings();
  WaitTicks(settings.delay);
  ShowStatus(kStatusAnswering);
  SendModemCommand(kAnswerCommand);
  LogEvent(kAnsweredAt);
  WaitTicks(settings.delay);
  const bool connected = WaitForModemReply(settings.timeout, {kReplyConnect}, false) == kReplyConnect;
  return connected ? LineState::kConnected : LineState::kNoAnswer;
}

LineState NoAnswer() {
  HangUp();
  ShowStatus(kStatusNoResponse);
  Alarm();
  CountCall(&TheHostState().AbortedCalls, kAbortedCallsRow);
  WriteLogLine(kStatusNoResponse + kAt + TimeText());
  WaitTicks(kResetTicks);
  return LineState::kMonitoring;
}

LineState Connected() {
  const std::string speed = NumText(TheSettings().baud);
  ShowStatus(ConnectedStatus());
  WriteLogLine(kConnectedAt + speed + kAt + TimeText());
  Alarm();
  RunTransferSession();
  Alarm();
  CountCall(&TheHostState().DataCalls, kDataCallsRow);
  WaitTicks(kAfterSessionTicks);
  return LineState::kMonitoring;
}

// Runs one state.
LineState Step(LineState state, CallMemory* memory) {
  switch (state) {
    case LineState::kMonitoring: return Monitoring();
    case LineState::kFirstRing: return FirstRing(memory);
    case LineState::kVoiceTest: return VoiceTest(*memory);
    case LineState::kVoiceCall: return VoiceCall(memory);
    case LineState::kWaitDataCall: return WaitDataCall();
    case LineState::kFalseAlarm: return FalseAlarm();
    case LineState::kWaitRing: return WaitRing();
    case LineState::kAnswering: return Answering();
    case LineState::kNoAnswer: return NoAnswer();
    case LineState::kConnected: return Connected();
  }
  return LineState::kMonitoring;
}

}  // namespace

std::string ConnectedStatus() {
  return kConnectedAt + NumText(TheSettings().baud) + std::string(kConnectedBlanks, ' ');
}

void MonitorLine() {
  CallMemory memory;
  for (LineState state = LineState::kMonitoring;;) state = Step(state, &memory);
}

}  // namespace vorn
