// Fuzz target for the configuration reader and the command lines.
//
// Feeds arbitrary bytes to both programs' readers as a configuration file
// and as a command tail, and checks what the readers promise of the result.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/config.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Short(int v) { return v >= -32768 && v <= 32767; }
bool EndsInBackslash(const std::string& dir) { return !dir.empty() && dir.back() == '\\'; }

void CheckSettings(const vorn::Settings& s, int result) {
  Require(Short(s.port) && Short(s.irq) && Short(s.delay) && Short(s.timeout) && Short(s.window));
  Require(s.port >= 0 && s.port <= 9 && s.irq >= 0 && s.irq <= 9);  // one character, a digit or nothing
  if (result == vorn::kConfigOk) Require(s.buffer == 0 || vorn::ValidBufferSize(s.buffer));
  if (!s.receive_dir.empty()) Require(EndsInBackslash(s.receive_dir));
  if (!s.protocol_dir.empty()) Require(EndsInBackslash(s.protocol_dir));
  if (s.log_on) Require(EndsInBackslash(s.log_dir) && s.log_file == s.log_dir + "Vorn.log");
  Require(s.send_time.size() <= 5);
  for (const std::string& spec : s.send_spec)
    for (char c : spec) Require(!(c >= 'a' && c <= 'z'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Require(vorn::ConfigLines(text).size() <= static_cast<size_t>(vorn::kConfigLineLimit));
  for (vorn::Program program : {vorn::Program::kHost, vorn::Program::kCall}) {
    vorn::Settings s;
    int result = vorn::ApplyConfigText(text, program, &s);
    Require(result == vorn::kConfigOk || result == vorn::kConfigInvalidBuffer);
    CheckSettings(s, result);
    vorn::Settings tail;
    int tail_result = vorn::ApplyCommandLineText(text, program, &tail);
    Require(tail_result == vorn::kConfigOk || tail_result == vorn::kCommandLineConfused ||
            tail_result == vorn::kCommandLineTooManyFiles);
    CheckSettings(tail, vorn::kConfigOk);
  }
  return 0;
}
