#include "platform/speaker.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>


namespace vorn {

namespace {

constexpr const char* kInputClassDir = "/sys/class/input";
constexpr const char* kInputDeviceDir = "/dev/input/";
constexpr const char* kEventPrefix = "event";

// Sets the tone (0: silent); false when the device no longer takes it.
bool SetTone(int fd, int hz) {
  struct input_event ev {};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  ssize_t n;
  do n = ::write(fd, &ev, sizeof ev);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

std::vector<int> SweepTones(int from_hz, int to_hz) {
  std::vector<int> tones;
  const int step = from_hz <= to_hz ? 1 : -1;
  for (int f = from_hz;; f += step) {
    // Skipped steps leave no entry, so they take no time in PacedSweep: 20 down to 17 gives 20 and
    // 19.
    if (f > kHighestSilentHz) tones.push_back(f);
    if (f == to_hz) break;
  }
  return tones;
}

std::string FindSpeakerDevice(const std::string& input_class_dir) {
  DIR* dir = ::opendir(input_class_dir.c_str());
  if (dir == nullptr) return "";
  std::vector<std::string> events;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(kEventPrefix, 0) == 0) events.push_back(name);
  }
  ::closedir(dir);
  // Directory order is unspecified; sorting makes the pick repeatable. It is text order, so
  // event10 comes before event2.
  std::sort(events.begin(), events.end());
  for (const std::string& event : events) {
    std::ifstream in(input_class_dir + "/" + event + "/device/name");
    std::string device_name;
    if (std::getline(in, device_name) && device_name == kSpeakerDeviceName)
      return kInputDeviceDir + event;
  }
  return "";
}

void PacedSweep(int from_hz, int to_hz, const std::function<bool(int hz)>& set_tone, HostClock& clock) {
  // Steps keep to a schedule from the start, so a late wake-up is caught up.
  int64_t next = clock.MonotonicMicros();
  if (set_tone(0)) {
    for (int hz : SweepTones(from_hz, to_hz)) {
      if (!set_tone(hz)) break;
      next += kSweepStepMicros;
      if (clock.PauseUntil(next) == kWakeSignal) break;
    }
  }
  set_tone(0);
}

void SoundSweep(int from_hz, int to_hz, HostClock& clock) {
  const std::string device = FindSpeakerDevice(kInputClassDir);
  if (device.empty()) return;
  const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  PacedSweep(from_hz, to_hz, [fd](int hz) { return SetTone(fd, hz); }, clock);
  ::close(fd);
}

// VORN_SPEAKER: auto (the default) sounds the speaker when there is one; off is silent.
void PcSpeaker::SpeakerSweep(int from_hz, int to_hz) {
  std::string mode;
  if (processes_.GetEnv("VORN_SPEAKER", &mode) && mode == "off") return;
  SoundSweep(from_hz, to_hz, clock_);
}

}  // namespace vorn
