// Whole processes over a generated library of 60 topics, 12,000 snippets
// and about 37 MB of text: `vlm grep` on every core against the same
// search on one thread (the plain sequential scan), `vlm view` opening the
// library, and paging through a 70,000-byte snippet. Every figure is the
// wall time of whole runs; "x_sequential" is the ratio to the sequential
// scan measured in the same run, "peak_MB" the child's peak resident memory.
//
// The browser runs on a pseudo-terminal of 80 x 25 that the benchmark reads
// and throws away; its keys are typed there once its first screen is out
// (keys typed before it starts are thrown away, as type-ahead).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/snippet_library.h"

namespace {

namespace fs = std::filesystem;

class Library {
 public:
  Library() {
    root_ = fs::temp_directory_path() / ("velm-library-bench-" + std::to_string(::getpid()));
    if (!velm::bench::MakeSnippetLibrary((root_ / "lib").string(), velm::bench::LibraryShape{})) std::exit(1);
  }
  ~Library() {
    // VELM_BENCH_KEEP keeps the generated library for timing by hand.
    if (std::getenv("VELM_BENCH_KEEP") != nullptr) {
      std::fprintf(stderr, "kept %s\n", Dir().c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Dir() const { return (root_ / "lib").string(); }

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

// Runs vlm with args; standard output to /dev/null, or the pseudo-terminal
// for all three when withTerminal: then script is typed once the first
// screen has come, and q after it.
Run RunVlm(const std::vector<std::string>& args, bool withTerminal, const std::string& script = "") {
  int master = -1, slave = -1;
  if (withTerminal) {
    winsize size{25, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    if (master >= 0) ::close(master);
    ::dup2(withTerminal ? slave : devnull, 0);
    ::dup2(withTerminal ? slave : devnull, 1);
    ::dup2(devnull, 2);
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("VELM");
    std::vector<char*> argv{const_cast<char*>(VELM_VLM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELM_VLM, argv.data());
    ::_exit(127);
  }
  if (withTerminal) {
    ::close(slave);
    // The topics' title is in the first screen.
    std::string seen;
    char buf[65536];
    bool typed = false;
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      if (typed) continue;
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find("Topics") == std::string::npos) continue;
      const std::string keys = script + "q";
      if (::write(master, keys.data(), keys.size()) < 0) std::exit(1);
      typed = true;
    }
    ::close(master);
  }
  Run run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.peakKb = usage.ru_maxrss;
  return run;
}

// Mean seconds per run of each benchmark so far, for the ratios.
std::map<std::string, double>& Means() {
  static std::map<std::string, double> means;
  return means;
}

void Measure(benchmark::State& state, const char* name, const std::vector<std::string>& args, bool withTerminal,
             const std::string& script, const char* baseline) {
  TheLibrary();
  Run run;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run = RunVlm(args, withTerminal, script);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int worst = withTerminal ? 0 : 1;  // grep's 1 is "no match"
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) > worst) state.SkipWithError("vlm failed");
  }
  const double mean = total / static_cast<double>(state.iterations());
  Means()[name] = mean;
  state.counters["peak_MB"] = static_cast<double>(run.peakKb) / 1024.0;
  if (baseline != nullptr && Means().count(baseline) != 0) {
    state.counters["x_sequential"] = mean / Means()[baseline];
  }
}

const char kPattern[] = "BlockWrite(Handle";

void BM_GrepSequential(benchmark::State& state) {
  Measure(state, "BM_GrepSequential", {"grep", "-j", "1", kPattern, TheLibrary().Dir()}, false, "", nullptr);
}
void BM_GrepParallel(benchmark::State& state) {
  Measure(state, "BM_GrepParallel", {"grep", kPattern, TheLibrary().Dir()}, false, "", "BM_GrepSequential");
}
void BM_GrepParallelIgnoreCase(benchmark::State& state) {
  Measure(state, "BM_GrepParallelIgnoreCase", {"grep", "-i", "-w", "blockwrite", TheLibrary().Dir()}, false, "", "BM_GrepSequential");
}
void BM_GrepParallelRegex(benchmark::State& state) {
  Measure(state, "BM_GrepParallelRegex", {"grep", "-E", "Block(Read|Write)\\(Handle[0-9]", TheLibrary().Dir()}, false, "",
          "BM_GrepSequential");
}
// Opens the library (the directory, and each archive's headers) and quits.
void BM_ViewOpen(benchmark::State& state) {
  Measure(state, "BM_ViewOpen", {"view", TheLibrary().Dir()}, true, "", "BM_GrepSequential");
}
// Opens the 70,000-byte snippet (the last of the first topic) and ends.
const std::string kOpenBig = "\r\x1b[F\r";
void BM_ViewOpenBigSnippet(benchmark::State& state) {
  Measure(state, "BM_ViewOpenBigSnippet", {"view", TheLibrary().Dir()}, true, kOpenBig, "BM_GrepSequential");
}
// The same, paging 100 pages down and 100 up on the way: the difference to
// the one before, over 200, is the time of a page.
void BM_ViewPageBigSnippet200(benchmark::State& state) {
  std::string script = kOpenBig;
  for (int i = 0; i < 100; ++i) script += "\x1b[6~";
  for (int i = 0; i < 100; ++i) script += "\x1b[5~";
  Measure(state, "BM_ViewPageBigSnippet200", {"view", TheLibrary().Dir()}, true, script, "BM_GrepSequential");
}

BENCHMARK(BM_GrepSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GrepParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GrepParallelIgnoreCase)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GrepParallelRegex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ViewOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ViewOpenBigSnippet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ViewPageBigSnippet200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
