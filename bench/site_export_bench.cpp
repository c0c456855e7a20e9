// The whole `vlm html` export of a generated library of 60 topics, 12,000
// snippets and about 37 MB of text, against one full-text `vlm grep` over
// the same library, both as whole processes on every core, in one run: into
// a directory that is not there yet, and over the site it wrote before
// (which it then takes away).
// "x_grep" is the export's time over the search's, "peak_MB" the child's
// peak resident memory, "site_MB" the site's size on the disk (its files'
// bytes) and "search_index_MB" that of the search's data file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/snippet_library.h"

namespace {

namespace fs = std::filesystem;

class Library {
 public:
  Library() {
    root_ = fs::temp_directory_path() / ("velm-site-bench-" + std::to_string(::getpid()));
    if (!velm::bench::MakeSnippetLibrary((root_ / "lib").string(), velm::bench::LibraryShape{})) std::exit(1);
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Dir() const { return (root_ / "lib").string(); }
  std::string Site() const { return (root_ / "site").string(); }

 private:
  fs::path root_;
};

const Library& TheLibrary() {
  static Library library;
  return library;
}

struct Run {
  int status = -1;
  long peakKb = 0;
};

Run RunVlm(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::unsetenv("VELM");
    std::vector<char*> argv{const_cast<char*>(VELM_VLM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELM_VLM, argv.data());
    ::_exit(127);
  }
  Run run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.peakKb = usage.ru_maxrss;
  return run;
}

double gGrepSeconds = 0;

enum class Kind { kGrep, kFresh, kReplace };

void Measure(benchmark::State& state, const std::vector<std::string>& args, Kind kind) {
  const bool site = kind != Kind::kGrep;
  const Library& library = TheLibrary();
  Run run;
  double total = 0;
  for (auto _ : state) {
    std::error_code ec;
    // A fresh export each time, the removal outside the time; or one over
    // the site made the time before.
    if (kind == Kind::kFresh) fs::remove_all(library.Site(), ec);
    const auto start = std::chrono::steady_clock::now();
    run = RunVlm(args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) > 1) state.SkipWithError("vlm failed");
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = static_cast<double>(run.peakKb) / 1024.0;
  if (!site) {
    gGrepSeconds = mean;
    return;
  }
  if (gGrepSeconds > 0) state.counters["x_grep"] = mean / gGrepSeconds;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(library.Site(), ec)) {
    if (e.is_regular_file(ec)) bytes += e.file_size(ec);
  }
  state.counters["site_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["search_index_MB"] = static_cast<double>(fs::file_size(library.Site() + "/search.js", ec)) / 1e6;
}

void BM_GrepFullText(benchmark::State& state) {
  Measure(state, {"grep", "-i", "-w", "blockwrite", TheLibrary().Dir()}, Kind::kGrep);
}
void BM_HtmlExport(benchmark::State& state) {
  Measure(state, {"html", "-q", TheLibrary().Dir(), TheLibrary().Site()}, Kind::kFresh);
}
void BM_HtmlExportOverTheOldSite(benchmark::State& state) {
  Measure(state, {"html", "-q", TheLibrary().Dir(), TheLibrary().Site()}, Kind::kReplace);
}

// The export's time is its own: removing the site before it is not counted.
BENCHMARK(BM_GrepFullText)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_HtmlExport)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);
BENCHMARK(BM_HtmlExportOverTheOldSite)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
