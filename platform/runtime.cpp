// The termination path: exit procedures, exit code, Halt.
#include "platform/runtime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/terminal_writer.h"

namespace velm::platform {

namespace {

struct RuntimeState {
  ExitProcedure exitProc = nullptr;
  int exitCode = 0;
  void (*restoreTerminal)() = nullptr;
  bool exiting = false;
  std::string closingLine;
};
RuntimeState gRuntime;

void WriteClosingLine() {
  if (gRuntime.closingLine.empty()) return;
  std::string line;
  for (char c : gRuntime.closingLine) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      line += c;
    } else {
      line += kit::Cp437Utf8(b);
    }
  }
  line += '\n';
  gRuntime.closingLine.clear();
  host::WriteStandardError(line.data(), line.size());
}

// A host that keeps only the low byte of an exit code would report a
// failure whose code is a multiple of 256 as success.
int HostExitCode(int code) { return code != 0 && (code & 0xFF) == 0 ? 1 : code; }

}  // namespace

ExitProcedure GetExitProc() { return gRuntime.exitProc; }
void SetExitProc(ExitProcedure proc) { gRuntime.exitProc = proc; }

int ExitCode() { return gRuntime.exitCode; }
void SetExitCode(int code) { gRuntime.exitCode = code; }

void SetTerminalRestore(void (*restore)()) { gRuntime.restoreTerminal = restore; }

void SetClosingLine(std::string_view line) { gRuntime.closingLine = line; }

void Halt(int code) {
  gRuntime.exitCode = code;
  // Each procedure puts back the one it saved, so this runs the whole chain;
  // one that halts again simply goes on with the rest of it.
  while (ExitProcedure proc = gRuntime.exitProc) {
    gRuntime.exitProc = nullptr;
    proc();
  }
  if (gRuntime.restoreTerminal) gRuntime.restoreTerminal();
  WriteClosingLine();
  if (gRuntime.exiting) {
    // Halted again from inside exit(): the handlers are already running.
    std::fflush(nullptr);
    host::QuickExit(HostExitCode(gRuntime.exitCode));
  }
  gRuntime.exiting = true;
  std::exit(HostExitCode(gRuntime.exitCode));
}

void ResetRuntimeForTesting() { gRuntime = RuntimeState{}; }

}  // namespace velm::platform
