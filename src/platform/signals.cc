#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vorn {

namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_window_changed = 0;
int g_wake_pipe[2] = {-1, -1};

void WakeTheWait() {
  if (g_wake_pipe[1] >= 0) {
    int saved = errno;
    (void)!::write(g_wake_pipe[1], "s", 1);
    errno = saved;
  }
}

void OnSignal(int sig) {
  if (g_signal == 0) g_signal = sig;
  WakeTheWait();
}

void OnWindowChange(int) {
  g_window_changed = 1;
  WakeTheWait();
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void Catch(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  for (int sig : kEndSignals) Catch(sig, OnSignal);
  Catch(SIGWINCH, OnWindowChange);
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write fails with EFBIG, as on a full disk, and
  // the program goes on instead of being killed mid-file.
  signal(SIGXFSZ, SIG_IGN);
}

int CaughtSignal() { return g_signal; }

int SignalPipe() { return g_wake_pipe[0]; }

void DrainSignalPipe() {
  char buf[64];
  while (g_wake_pipe[0] >= 0 && ::read(g_wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

bool TakeWindowChange() {
  if (g_window_changed == 0) return false;
  g_window_changed = 0;
  return true;
}

}  // namespace vorn
