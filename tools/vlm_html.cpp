// vlm html: writes a library as a static web site that reads from file://.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "browser/library_location.h"
#include "browser/site_export.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

// The exit codes of this verb, in one place: 0 done, 2 bad usage, 3 the
// library directory is not there, 4 an archive of the library is damaged
// or no archive (the site is written all the same, showing it so), 1 any
// other failure (the output refused or not written; nothing is changed).
constexpr int kHtmlDone = kExitOk;
constexpr int kHtmlFailed = kExitFailed;
constexpr int kHtmlUsage = kExitUsage;
constexpr int kHtmlNotFound = 3;
constexpr int kHtmlDamaged = 4;

// Ctrl-C and the like stop the export, which then takes away what it had
// built; the signal then ends the program as it would have.
std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
extern "C" void StopExport(int sig) {
  gSignal.store(sig);
  gStop.store(true);
}

}  // namespace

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
      return kHtmlFailed;
    case browser::ExportOutcome::kLibraryMissing:
      ReportFailure(report.failedPath, report.error);
      return kHtmlNotFound;
    case browser::ExportOutcome::kLibraryUnreadable:
    case browser::ExportOutcome::kOutputRefused:
    case browser::ExportOutcome::kWriteFailed:
      ReportFailure(report.failedPath, report.error);
      return kHtmlFailed;
  }
  for (const browser::ExportProblem& p : report.problems) ReportFailure(p.file, p.reason);
  if (!args.Has("-q")) {
    std::cout << "wrote " << request.outDir << " (" << report.topics << (report.topics == 1 ? " topic, " : " topics, ")
              << report.snippets << (report.snippets == 1 ? " snippet, " : " snippets, ") << report.siteBytes
              << " bytes; search index " << report.searchIndexBytes << " bytes)\n";
  }
  return report.problems.empty() ? kHtmlDone : kHtmlDamaged;
}

}  // namespace velm::tools
