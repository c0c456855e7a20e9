// A whole update, headless, as a user's machine runs it: a generated library
// of 59 topic archives holding 12,000 snippets and an update of 1,000
// snippets of which 100 are already there. Reports the wall time of the run,
// the bytes the program wrote and its peak resident memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kTopics = 59;
constexpr int kLibrarySnippets = 12000;
constexpr int kUpdateSnippets = 1000;
constexpr int kAlreadyPresent = 100;

std::string SnippetText(int n) {
  std::string body = testing::PascalLikeText(600 + (n * 7919) % 2400, static_cast<std::uint32_t>(n + 1));
  std::string out;
  for (char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + '\x1a';
}

std::string Topic(int t) {
  char name[16];
  std::snprintf(name, sizeof name, "TOPIC%02d.VLM", t);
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
    char member[16];
    std::snprintf(member, sizeof member, "%04d.PAS", static_cast<int>(i % 10000) + 1);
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
  Fixture() {
    root_ = fs::temp_directory_path() / ("velm-update-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "library");
    fs::create_directories(root_ / "stage");
    auto previous = platform::InstallDos(std::make_unique<platform::Dos>(
        platform::DriveTable::Default(root_.string()), root_.string()));
    int n = 0;
    std::vector<int> firstOfTopic;
    for (int t = 0; t < kTopics; ++t) {
      const int count = kLibrarySnippets / kTopics + (t < kLibrarySnippets % kTopics ? 1 : 0);
      std::vector<Fields> fields;
      firstOfTopic.push_back(n);
      for (int i = 1; i <= count; ++i, ++n) {
        const std::string text = SnippetText(n);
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
    for (int i = 1; i <= kUpdateSnippets; ++i) {
      // The first 100 are copies of library snippets; the rest are new.
      const int source = i <= kAlreadyPresent ? firstOfTopic[i % kTopics] : kLibrarySnippets + i;
      const std::string text = SnippetText(source);
      char member[16];
      std::snprintf(member, sizeof member, "%04d.PAS", i);
      std::ofstream(root_ / "stage" / member, std::ios::binary) << text;
      fields.push_back({Topic(i % kTopics), "Update snippet " + std::to_string(i),
                        archive::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size())});
    }
    Pack("C:\\STAGE\\", "C:\\PAYLOAD.VLM", fields, "BENCH UPDATE");
    fs::remove_all(root_ / "stage");
    platform::InstallDos(std::move(previous));

    std::ifstream updater(VELM_UPDATER, std::ios::binary);
    std::ifstream payload(root_ / "PAYLOAD.VLM", std::ios::binary);
    std::ofstream out(root_ / "velm9611", std::ios::binary);
    out << updater.rdbuf() << payload.rdbuf();
    out.close();
    fs::permissions(root_ / "velm9611", fs::perms::owner_all);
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

 private:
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

void BM_WholeUpdate(benchmark::State& state) {
  static Fixture fixture;
  const fs::path run = fixture.Root() / "run";
  std::uint64_t written = 0;
  long peakKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(run);
    fs::create_directories(run / "tmp");
    fs::copy(fixture.Root() / "library", run / "library");
    state.ResumeTiming();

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
      const std::string program = (fixture.Root() / "velm9611").string();
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    written = WrittenBytes(pid);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the update did not end with exit code 0");
      break;
    }
  }
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
