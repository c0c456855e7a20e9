// The tool's DOS machine and the way host path arguments reach it. Host
// paths are turned into DOS paths through the drive table; a path whose DOS
// form would pass the 79-character limit of the archive operations (or
// that no drive holds) gets a drive letter of its own for its directory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dos.h"

namespace velm::tools {

class HostMachine {
 public:
  // The drive table the program would get (VELM_DRIVES or the defaults);
  // false with a one-line error for a bad VELM_DRIVES.
  bool Start(const char* argv0, std::string& error);

  // The absolute host form of a path argument: its directory resolved
  // (links and ".." as the host sees them), its last component kept.
  static std::string AbsolutePath(const std::string& arg);
  // The absolute host form of a directory argument, fully resolved.
  static std::string AbsoluteDirectory(const std::string& arg);
  static std::string ParentOf(const std::string& hostPath);
  static std::string NameOf(const std::string& hostPath);
  // "/" on POSIX, "C:/" on Windows: no parent above it.
  static bool IsRoot(const std::string& hostPath);

  // The tool's own machine; archives are built on it.
  platform::Dos& dos() { return *dos_; }

  // Makes sure the directory's DOS form leaves room for `room` characters
  // after its backslash, mapping a free drive letter to it when not. Must
  // be called before anything is opened or built on dos(): the machine is
  // built anew with the extra drive.
  bool Reach(const std::string& hostDir, std::size_t room, std::string& error);
  // The DOS path of an absolute host path ("" when no drive holds it).
  std::string ToDos(const std::string& hostPath) const;
  // The DOS path of a name in a host directory.
  std::string ToDos(const std::string& hostDir, const std::string& name) const;

 private:
  void Build();

  std::unique_ptr<platform::Dos> dos_;
  platform::DriveTable table_;
  std::string startDir_;
  std::string programPath_;
};

// Joins a DOS directory ("C:\" or "C:\LIB") and a name.
std::string JoinDos(const std::string& dir, const std::string& name);

}  // namespace velm::tools
