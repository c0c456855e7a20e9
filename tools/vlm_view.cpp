// vlm view: the full-screen browser of a snippet library.
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/archive.h"
#include "browser/library_location.h"
#include "browser/viewer.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_exit.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {

int ViewLibrary(const ParsedArgs& args, HostMachine&) {
  if (args.positional.size() > 1) return UsageError("view", "one directory at most");
  std::string dir;
  if (!args.positional.empty()) {
    dir = args.positional[0];
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(dir, ec);
    if (!std::filesystem::exists(st)) {
      ReportFailure(dir, FailureText(dir, archive::kStatusPathNotFound));
      return kExitNotFound;
    }
    if (!std::filesystem::is_directory(st)) {
      ReportFailure(dir, "Not a directory");
      return kExitFailed;
    }
  }
  return browser::RunViewer(dir);
}

}  // namespace velm::tools
