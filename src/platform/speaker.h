// The PC speaker: the falling whoop of the warnings.
//
// A sweep moves the tone 1 Hz a step. DOS ran the steps as fast as the
// machine went; here a step lasts about 50 microseconds, so 750 down to 50 Hz
// is a short whoop and 7500 down to 50 stays under half a second. The tone
// goes through the Linux PC-speaker input device (tone events) when it can be
// written; without one the sweep is silent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/processes.h"

namespace vorn {

class Speaker {
 public:
  virtual ~Speaker() = default;
  // A sweep from one frequency to the other, 1 Hz a step.
  virtual void SpeakerSweep(int from_hz, int to_hz) = 0;
};

// The speaker of this program run.
Speaker& TheSpeaker();

// The PC speaker, unless VORN_SPEAKER is off; its steps are paced by the clock.
class PcSpeaker : public Speaker {
 public:
  PcSpeaker(Processes& processes, HostClock& clock) : processes_(processes), clock_(clock) {}
  void SpeakerSweep(int from_hz, int to_hz) override;

 private:
  Processes& processes_;
  HostClock& clock_;
};

constexpr int64_t kSweepStepMicros = 50;
// A step to this frequency or below leaves the tone as it was.
constexpr int kHighestSilentHz = 18;
// The name the kernel gives the PC-speaker input device.
constexpr const char* kSpeakerDeviceName = "PC Speaker";

// The tones a sweep sets, in order.
std::vector<int> SweepTones(int from_hz, int to_hz);
// Runs a sweep through set_tone (0 is silence): silence, then one tone a
// step kSweepStepMicros apart on clock, then silence. A set_tone that fails
// or a terminating signal ends the tones early; the closing silence is still
// asked for.
void PacedSweep(int from_hz, int to_hz, const std::function<bool(int hz)>& set_tone, HostClock& clock);
// The event device of the PC speaker, found through the input class directory
// (normally /sys/class/input); empty when there is none.
std::string FindSpeakerDevice(const std::string& input_class_dir);
// Sounds the sweep on the PC speaker, if there is one to write to, and
// silences it at the end.
void SoundSweep(int from_hz, int to_hz, HostClock& clock);

}  // namespace vorn
