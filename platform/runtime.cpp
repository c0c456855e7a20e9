// The termination path: exit procedures, exit code, Halt.
#include "platform/runtime.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal_writer.h"

namespace velm::platform {

namespace {

ExitProcedure g_exitProc = nullptr;
int g_exitCode = 0;
void (*g_restore)() = nullptr;
bool g_exiting = false;
std::string g_closingLine;

void WriteClosingLine() {
  if (g_closingLine.empty()) return;
  std::string line;
  for (char c : g_closingLine) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      line += c;
    } else {
      line += kit::Cp437Utf8(b);
    }
  }
  line += '\n';
  g_closingLine.clear();
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ExitProcedure GetExitProc() { return g_exitProc; }
void SetExitProc(ExitProcedure proc) { g_exitProc = proc; }

int ExitCode() { return g_exitCode; }
void SetExitCode(int code) { g_exitCode = code; }

void SetTerminalRestore(void (*restore)()) { g_restore = restore; }

void SetClosingLine(std::string_view line) { g_closingLine = line; }

void Halt(int code) {
  g_exitCode = code;
  // Each procedure puts back the one it saved, so this runs the whole chain;
  // one that halts again simply goes on with the rest of it.
  while (ExitProcedure proc = g_exitProc) {
    g_exitProc = nullptr;
    proc();
  }
  if (g_restore) g_restore();
  WriteClosingLine();
  if (g_exiting) {
    // Halted again from inside exit(): the handlers are already running.
    std::fflush(nullptr);
    ::_exit(g_exitCode);
  }
  g_exiting = true;
  std::exit(g_exitCode);
}

void ResetRuntimeForTesting() {
  g_exitProc = nullptr;
  g_exitCode = 0;
  g_restore = nullptr;
  g_exiting = false;
  g_closingLine.clear();
}

}  // namespace velm::platform
