// The exit codes of every verb, one table so that a script can tell the
// faults apart whichever verb met them:
//
//   0  done (grep: a line was selected)
//   1  `t` found a fault in an archive (grep: no line was selected)
//   2  bad usage: an unknown option, a missing operand, a bad pattern or
//      value; nothing was read or changed
//   3  a file, directory or member named was not found
//   4  not a snippet archive, or a damaged one (a bad header, a bad CRC, a
//      missing trailer, an entry walk that breaks off), or a program that
//      is not an update program where one is needed
//   5  any other failure: the system refused (access denied, a directory
//      where a file is needed, a full disk), a file that is already there,
//      a member name that is not safe to extract
//
// A run that meets several faults ends with the highest code among them.
// grep keeps the convention grep users rely on: 0 and 1 as above, above 1
// an error (the code from this table), and with -q a selected line gives 0
// even after an error.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velm::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;    // found by t
inline constexpr int kExitNoMatch = 1;  // grep
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitBadArchive = 4;
inline constexpr int kExitFailed = 5;

// The code a run ends with after meeting a fault of `code`, having had `so_far`.
constexpr int WorseExit(int so_far, int code) { return std::max(so_far, code); }

// The exit code for a status of the archive and DOS layers (0 for 0).
int ExitForStatus(std::uint16_t status);

}  // namespace velm::tools
