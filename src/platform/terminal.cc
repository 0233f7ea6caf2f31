#include "platform/terminal.h"

namespace vorn {

// Headless until the presenter is written.
bool Terminal::Start() { return false; }
void Terminal::Stop() {}
void Terminal::Suspend() {}
void Terminal::Resume() {}
void Terminal::Present(const uint8_t*) {}
void Terminal::SetCursorVisible(bool) {}
void Terminal::SetCursorPosition(int, int) {}
int Terminal::InputDescriptor() const { return -1; }
int Terminal::ReadKey() { return -1; }

}  // namespace vorn
