// The terminal session. This first stage runs headless only: the screen
// stays in memory and keys come from the buffer alone.
#include <cstdio>
#include <string>

#include "platform/kit_session.h"
#include "platform/screen_kit.h"

namespace velm::platform::kit {

namespace detail {

void PumpInput(int) {}
bool InputExhausted() { return true; }
void DropTypedInput() {}
void RingBell() {}
int TerminalRows() { return 0; }
void ResetSession() {}

}  // namespace detail

bool StartTerminal(std::string& reason) {
  reason.clear();
  return true;
}

bool TerminalAttached() { return false; }
void FlushScreen() { detail::Screen().ClearChanges(); }
void RestoreTerminal() {}

void ReportLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velm::platform::kit
