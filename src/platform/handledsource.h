// A descriptor that a tool's loop waits on through the clock's one wait and
// handles where the wait finds it ready (the virtual modem tool's ports and
// sockets). What to poll for is asked afresh before each wait.
#pragma once

#include <functional>
#include <utility>

#include "platform/clock.h"
#include "platform/pollsource.h"

namespace vorn {

class HandledSource : public PollSource {
 public:
  // descriptor: -1 when there is nothing to watch now; ready: handles the poll's answer.
  HandledSource(std::function<int()> descriptor, std::function<short()> events, std::function<void(short)> ready)
      : descriptor_(std::move(descriptor)), events_(std::move(events)), ready_(std::move(ready)) {}

  int Gives() const override { return kWakeSerial; }
  int ReadyReasons() override { return 0; }
  int PollDescriptor() override { return descriptor_(); }
  short PollEvents() override { return events_(); }
  // Handled here; the wait ends so that the loop looks at everything again.
  int Polled(short revents) override {
    ready_(revents);
    return kWakeSerial;
  }

 private:
  std::function<int()> descriptor_;
  std::function<short()> events_;
  std::function<void(short)> ready_;
};

}  // namespace vorn
