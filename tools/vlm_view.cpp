// vlm view: the full-screen browser of a snippet library.
#include <filesystem>
#include <string>
#include <system_error>

#include "browser/library_location.h"
#include "browser/viewer.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {

// Without an operand, RunViewer gets an empty string; a directory that is given is checked before
// the viewer starts.
int ViewLibrary(const ParsedArgs& args, HostMachine&) {
  if (args.positional.size() > 1) return UsageError("view", "one directory at most");
  std::string dir;
  if (!args.positional.empty()) {
    dir = args.positional[0];
    std::error_code ec;
    // With ec, a path that cannot be examined counts as no directory instead of throwing.
    if (!std::filesystem::is_directory(dir, ec)) {
      ReportFailure(dir, "not a directory");
      return kExitFailed;
    }
  }
  return browser::RunViewer(dir);
}

}  // namespace velm::tools
