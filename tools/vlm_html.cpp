// vlm html: writes a library as a static web site that reads from file://.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "archive/archive.h"
#include "browser/library_location.h"
#include "browser/site_export.h"
#include "support/status_text.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_exit.h"
#include "tools/vlm_text.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

// Ctrl-C and the like stop the export, which then takes away what it had
// built; the signal then ends the program as it would have.
std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
extern "C" void StopExport(int sig) {
  gSignal.store(sig);
  gStop.store(true);
}

// Names a file or snippet the site shows as damaged, in the words the other
// verbs use, and answers the exit code it calls for: 4 for a file that is
// no archive or damaged, or a snippet that will not unpack; 5 for a file
// that cannot be read at all.
int ReportProblem(const browser::ExportProblem& p) {
  using browser::ArchiveState;
  if (!p.member.empty()) {
    ReportFailure(p.path + ":" + Cp437ForDisplay(p.member), support::StatusText(p.status));
    return WorseExit(kExitBadArchive, ExitForStatus(p.status));
  }
  switch (p.state) {
    case ArchiveState::kNotArchive: ReportFailure(p.path, "not a snippet archive"); return kExitBadArchive;
    case ArchiveState::kBadHeader:
      ReportFailure(p.path, FailureText(p.path, archive::kStatusBadHeader) +
                                " (the entries after it were not exported)");
      return kExitBadArchive;
    case ArchiveState::kNoTrailer:
      ReportWarning(p.path + ": no trailer after the entries; 'vlm t' tells more");
      return kExitBadArchive;
    case ArchiveState::kUnreadable: {
      constexpr std::uint16_t kAccessDenied = 5;
      std::error_code ec;
      const bool there = std::filesystem::exists(p.path, ec);
      ReportFailure(p.path, FailureText(p.path, there ? kAccessDenied : archive::kStatusFileNotFound));
      return there ? kExitFailed : kExitNotFound;
    }
    case ArchiveState::kGood:
    case ArchiveState::kPrefix: break;
  }
  return kExitOk;
}

}  // namespace

// The exit codes of this verb, all chosen here, from the tool's table: 0
// done; 2 bad usage; 3 the library directory is not there; 4 a file of the
// library is no archive or damaged (the site is written all the same,
// showing it so); 5 the output refused or not written (nothing changed).
int HtmlExport(const ParsedArgs& args, HostMachine&) {
  if (args.positional.empty()) return UsageError("html", "no output directory given");
  if (args.positional.size() > 2) return UsageError("html", "a library directory and an output directory at most");
  browser::ExportRequest request;
  request.outDir = args.positional.back();
  if (args.positional.size() == 2) {
    request.libraryDir = args.positional[0];
  } else {
    request.libraryDir = browser::DefaultLibraryHostDir();
    if (request.libraryDir.empty()) request.libraryDir = ".";
  }
  if (request.outDir.empty()) return UsageError("html", "the output directory is an empty name");
  if (const std::string* value = args.Value("--jobs")) {
    char* end = nullptr;
    const long n = std::strtol(value->c_str(), &end, 10);
    if (value->empty() || *end != '\0' || n < 1 || n > 256) return UsageError("html", "--jobs takes a number from 1 to 256");
    request.threads = static_cast<int>(n);
  }
  request.stop = &gStop;
  const int signals[] = {SIGINT, SIGTERM,
#ifdef SIGHUP
                         SIGHUP,
#endif
  };
  for (int sig : signals) std::signal(sig, StopExport);
  const browser::ExportReport report = browser::ExportSite(request);
  for (int sig : signals) std::signal(sig, SIG_DFL);
  switch (report.outcome) {
    case browser::ExportOutcome::kDone: break;
    case browser::ExportOutcome::kStopped:
      std::raise(gSignal.load());
      return kExitFailed;
    case browser::ExportOutcome::kLibraryMissing:
      ReportFailure(report.failedPath, FailureText(report.failedPath, archive::kStatusFileNotFound));
      return kExitNotFound;
    case browser::ExportOutcome::kLibraryUnreadable:
    case browser::ExportOutcome::kOutputRefused:
    case browser::ExportOutcome::kWriteFailed:
      ReportFailure(report.failedPath, report.error);
      return kExitFailed;
  }
  int exit = kExitOk;
  for (const browser::ExportProblem& p : report.problems) exit = WorseExit(exit, ReportProblem(p));
  if (!args.Has("-q")) {
    std::cout << "wrote " << request.outDir << " (" << report.topics << (report.topics == 1 ? " topic, " : " topics, ")
              << report.snippets << (report.snippets == 1 ? " snippet, " : " snippets, ") << report.siteBytes
              << " bytes; search index " << report.searchIndexBytes << " bytes)\n";
  }
  return exit;
}

}  // namespace velm::tools
