// The termination path: exit procedures, exit code, Halt.
#include "platform/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velm::platform {

namespace {

ExitProcedure g_exitProc = nullptr;
int g_exitCode = 0;
void (*g_restore)() = nullptr;
bool g_exiting = false;

}  // namespace

ExitProcedure GetExitProc() { return g_exitProc; }
void SetExitProc(ExitProcedure proc) { g_exitProc = proc; }

int ExitCode() { return g_exitCode; }
void SetExitCode(int code) { g_exitCode = code; }

void SetTerminalRestore(void (*restore)()) { g_restore = restore; }

void Halt(int code) {
  g_exitCode = code;
  // Each procedure puts back the one it saved, so this runs the whole chain;
  // one that halts again simply goes on with the rest of it.
  while (ExitProcedure proc = g_exitProc) {
    g_exitProc = nullptr;
    proc();
  }
  if (g_restore) g_restore();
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
}

}  // namespace velm::platform
