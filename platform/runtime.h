// The run-time library's termination path: the exit procedure chain, the
// exit code and Halt, which every end of the program goes through.
#pragma once

#include <string_view>

namespace velm::platform {

using ExitProcedure = void (*)();

// The head of the exit procedure chain. A service chains itself by saving
// the current head and installing its own procedure; its procedure puts the
// saved one back first, so that Halt then calls it in turn.
ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure proc);

// The exit code Halt will end with; exit procedures may read and change it.
int ExitCode();
void SetExitCode(int code);

// Runs the exit procedures (most recently chained first) until the chain is
// empty, restores the terminal, and ends the process with the exit code
// (1 for a non-zero code whose low byte is 0, which a host would report as
// 0).
[[noreturn]] void Halt(int code);

// One line (code page 437, no line end) that Halt writes to standard error
// after the terminal is restored, where the user's shell shows it; empty:
// none.
void SetClosingLine(std::string_view line);

// Registers the terminal's restore, run by Halt after the exit procedures
// and from every fatal signal.
void SetTerminalRestore(void (*restore)());

// Standard input and output carry bytes as they are: no host's text mode
// turns LF into CR LF on the way (Windows); nothing to do on POSIX.
void UseBinaryStandardStreams();

// Forgets the chain, the code and the restore hook (for tests).
void ResetRuntimeForTesting();

}  // namespace velm::platform
