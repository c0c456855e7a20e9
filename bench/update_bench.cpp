// A whole update, headless, as a user's machine runs it: a generated library
// of 59 topic archives holding 12,209 snippets (about 37 MB) and an update of
// 1,000 snippets of which 100 are already there. Reports the wall time of
// the run, the bytes the program wrote and its peak resident memory, and
// beside it, in the same iterations, the bare I/O floor of one durable
// rewrite per added snippet (update_io_floor) and the ratio of the two.
// A first install as well: 12,000 snippets into an empty library of 60
// topics. VELM_BENCH_BASELINE=PATH names another build of the update
// program, run in the same iterations on the same payload, for ratios
// against it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/checksums.h"
#include "archive/insertion.h"
#include "archive/name_list.h"
#include "platform/dos.h"
#include "tests/archive/lzhuf_sample_text.h"

namespace {

namespace fs = std::filesystem;
using namespace velm;

// What a fixture holds. Snippet texts run from textMin to textMin +
// textSpread bytes.
struct Setup {
  int topics;
  int librarySnippets;
  int updateSnippets;
  int alreadyPresent;
  int textMin;
  int textSpread;
};
constexpr Setup kUpdate{59, 12209, 1000, 100, 1200, 14000};
constexpr Setup kFirstInstall{60, 0, 12000, 0, 600, 2400};

std::string SnippetText(const Setup& setup, int n) {
  std::string body = testing::PascalLikeText(static_cast<std::size_t>(setup.textMin + (n * 7919) % setup.textSpread),
                                             static_cast<std::uint32_t>(n + 1));
  std::string out;
  for (char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + '\x1a';
}

std::string Topic(int t) {
  char name[24];
  std::snprintf(name, sizeof name, "TOPIC%02d.VLM", t % 100);
  return name;
}

struct Fields {
  std::string category, subject;
  std::uint32_t key = 0;
};

// Packs the files staged in dir into one archive in one rewrite, every entry
// with its topic and its key.
void Pack(const std::string& stageDos, const std::string& archiveDos, const std::vector<Fields>& fields,
          const std::string& title) {
  std::vector<archive::NewMember> members;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    char member[24];
    std::snprintf(member, sizeof member, "%04d.PAS", static_cast<int>(i % 100000) + 1);
    archive::EntryHeader h;
    h.fileTime = 0x6000;  // 12:00
    h.fileDate = 0x2161;  // 1996-11-01
    h.category.Set(fields[i].category);
    h.subject.Set(fields[i].subject);
    h.author.Set("Bench Author");
    h.keywords.Set("BENCH,SNIPPET");
    h.snippetKey = fields[i].key;
    members.push_back({stageDos + member, member, h});
  }
  archive::Archive archive(platform::TheDos());
  if (!archive::CreateArchive(archive, archiveDos).ok() || !archive::InsertMembers(archive, members).ok() ||
      !archive::OpenArchive(archive, archiveDos).ok()) {
    std::fprintf(stderr, "cannot build %s\n", archiveDos.c_str());
    std::exit(1);
  }
  archive::ArchiveTrailer t = archive::DefaultTrailer();
  t.title.Set(title);
  if (!archive::WriteTrailer(archive, t, 0).ok()) std::exit(1);
  archive::CloseArchive(archive);
}

class Fixture {
 public:
  explicit Fixture(const Setup& setup, const char* name) {
    root_ = fs::temp_directory_path() / ("velm-" + std::string(name) + "-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "library");
    fs::create_directories(root_ / "stage");
    auto previous = platform::InstallDos(std::make_unique<platform::Dos>(
        platform::DriveTable::Default(root_.string()), root_.string()));
    int n = 0;
    std::vector<int> firstOfTopic;
    for (int t = 0; t < setup.topics && setup.librarySnippets > 0; ++t) {
      const int count = setup.librarySnippets / setup.topics + (t < setup.librarySnippets % setup.topics ? 1 : 0);
      std::vector<Fields> fields;
      firstOfTopic.push_back(n);
      for (int i = 1; i <= count; ++i, ++n) {
        const std::string text = SnippetText(setup, n);
        char member[16];
        std::snprintf(member, sizeof member, "%04d.PAS", i);
        std::ofstream(root_ / "stage" / member, std::ios::binary) << text;
        fields.push_back({Topic(t), "Library snippet " + std::to_string(n),
                          archive::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size())});
      }
      Pack("C:\\STAGE\\", "C:\\LIBRARY\\" + Topic(t), fields, "TOPIC " + std::to_string(t));
      for (const auto& e : fs::directory_iterator(root_ / "stage")) fs::remove(e.path());
    }
    std::vector<Fields> fields;
    // The archive each new snippet goes to, in the update's order: what the
    // I/O floor rewrites.
    std::ofstream plan(root_ / "floor-plan.txt");
    for (int i = 1; i <= setup.updateSnippets; ++i) {
      // The first ones are copies of library snippets; the rest are new.
      const bool present = i <= setup.alreadyPresent;
      const int source = present ? firstOfTopic[static_cast<std::size_t>(i % setup.topics)] : setup.librarySnippets + i;
      const std::string text = SnippetText(setup, source);
      char member[24];
      std::snprintf(member, sizeof member, "%04d.PAS", i % 100000);
      std::ofstream(root_ / "stage" / member, std::ios::binary) << text;
      fields.push_back({Topic(i % setup.topics), "Update snippet " + std::to_string(i),
                        archive::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size())});
      if (!present) plan << Topic(i % setup.topics) << "\n";
    }
    plan.close();
    Pack("C:\\STAGE\\", "C:\\PAYLOAD.VLM", fields, "BENCH UPDATE");
    fs::remove_all(root_ / "stage");
    platform::InstallDos(std::move(previous));

    WithPayload(VELM_UPDATER, "velm9611");
    if (const char* baseline = std::getenv("VELM_BENCH_BASELINE")) WithPayload(baseline, "baseline");
  }
  ~Fixture() {
    // VELM_BENCH_KEEP keeps the generated library for profiling by hand.
    if (std::getenv("VELM_BENCH_KEEP") != nullptr) {
      std::fprintf(stderr, "kept %s\n", root_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& Root() const { return root_; }
  bool HasBaseline() const { return fs::exists(root_ / "baseline"); }

 private:
  // The update program with the payload appended, as it is shipped.
  void WithPayload(const std::string& updater, const std::string& name) {
    std::ifstream program(updater, std::ios::binary);
    std::ifstream payload(root_ / "PAYLOAD.VLM", std::ios::binary);
    std::ofstream out(root_ / name, std::ios::binary);
    out << program.rdbuf() << payload.rdbuf();
    out.close();
    fs::permissions(root_ / name, fs::perms::owner_all);
  }

  fs::path root_;
};

std::uint64_t WrittenBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

struct Finished {
  int status = 0;
  long peakKb = 0;
  std::uint64_t written = 0;
};

// Starts a program headless in run (standard input "\r", output dropped)
// and waits for it.
Finished RunProgram(const fs::path& run, const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // headless: no controlling terminal to draw on
    const std::string tmp = (run / "tmp").string();
    const std::string velm = (run / "library").string();
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("VELM", velm.c_str(), 1);
    if (::chdir(run.c_str()) != 0) ::_exit(127);
    int in[2];
    if (::pipe(in) != 0) ::_exit(127);
    if (::write(in[1], "\r", 1) != 1) ::_exit(127);
    ::close(in[1]);
    ::dup2(in[0], 0);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Finished f;
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  f.written = WrittenBytes(pid);
  rusage usage{};
  ::wait4(pid, &f.status, 0, &usage);
  f.peakKb = usage.ru_maxrss;
  return f;
}

bool Succeeded(const Finished& f) { return WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0; }

// A fresh copy of the fixture's library in run, outside the timing.
void FreshRun(const Fixture& fixture, const fs::path& run) {
  fs::remove_all(run);
  fs::create_directories(run / "tmp");
  fs::copy(fixture.Root() / "library", run / "library");
}

// Runs a program on a fresh copy of the library, adding its wall time to
// seconds; false when it did not end with exit code 0.
bool TimedRun(const Fixture& fixture, const fs::path& run, const std::string& program,
              const std::vector<std::string>& args, double& seconds, Finished& finished) {
  FreshRun(fixture, run);
  const auto start = std::chrono::steady_clock::now();
  finished = RunProgram(run, program, args);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Succeeded(finished);
}

// The baseline build on the same fixture, when there is one.
bool BaselineRun(benchmark::State& state, const Fixture& fixture, double& seconds) {
  if (!fixture.HasBaseline()) return true;
  Finished baseline;
  if (!TimedRun(fixture, fixture.Root() / "run", (fixture.Root() / "baseline").string(), {}, seconds, baseline)) {
    state.SkipWithError("the baseline did not end with exit code 0");
    return false;
  }
  state.counters["baseline_peak_rss_MB"] = static_cast<double>(baseline.peakKb) / 1024.0;
  return true;
}

void Report(benchmark::State& state, const Finished& update, double updateSeconds, double baselineSeconds) {
  state.counters["written_MB"] = static_cast<double>(update.written) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(update.peakKb) / 1024.0;
  if (baselineSeconds > 0) state.counters["to_baseline"] = updateSeconds / baselineSeconds;
}

// Each iteration runs the I/O floor on a copy of the library and then the
// update on another, both as whole processes (and the baseline before
// them); the ratios are of the times summed over the iterations. The
// copies are made outside the timing.
void BM_WholeUpdate(benchmark::State& state) {
  static Fixture fixture(kUpdate, "update");
  const fs::path floorRun = fixture.Root() / "floor";
  const std::vector<std::string> floorArgs{(floorRun / "library").string(),
                                           (fixture.Root() / "floor-plan.txt").string()};
  Finished update;
  Finished floor;
  double updateSeconds = 0, floorSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    if (!BaselineRun(state, fixture, baselineSeconds)) break;
    if (!TimedRun(fixture, floorRun, VELM_IO_FLOOR, floorArgs, floorSeconds, floor)) {
      state.SkipWithError("the I/O floor did not end with exit code 0");
      break;
    }
    const double before = updateSeconds;
    if (!TimedRun(fixture, fixture.Root() / "run", (fixture.Root() / "velm9611").string(), {}, updateSeconds,
                  update)) {
      state.SkipWithError("the update did not end with exit code 0");
      break;
    }
    state.SetIterationTime(updateSeconds - before);
  }
  state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["update_to_floor"] = floorSeconds > 0 ? updateSeconds / floorSeconds : 0;
  if (baselineSeconds > 0 && floorSeconds > 0) state.counters["baseline_to_floor"] = baselineSeconds / floorSeconds;
  Report(state, update, updateSeconds, baselineSeconds);
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// 12,000 snippets into a library directory without archives.
void BM_FirstInstall(benchmark::State& state) {
  static Fixture fixture(kFirstInstall, "install");
  Finished install;
  double installSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    if (!BaselineRun(state, fixture, baselineSeconds)) break;
    const double before = installSeconds;
    if (!TimedRun(fixture, fixture.Root() / "run", (fixture.Root() / "velm9611").string(), {}, installSeconds,
                  install)) {
      state.SkipWithError("the install did not end with exit code 0");
      break;
    }
    state.SetIterationTime(installSeconds - before);
  }
  Report(state, install, installSeconds, baselineSeconds);
}
BENCHMARK(BM_FirstInstall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
