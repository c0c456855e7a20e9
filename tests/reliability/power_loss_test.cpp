// A power loss, not only a kill: the update's file-system calls are recorded
// (RunWatched follows every thread, the flushing one included), and at each
// point between two of them the states the disk may hold after a power loss
// are built on a copy of the library as it was before the run. On each the
// update runs again, as a user would once the power is back; then every
// archive must be sound and counted right, no snippet the library held may
// be lost or doubled, the library must be the one an uninterrupted run
// leaves, and nothing of either run may be left behind.
//
// What the disk may keep (FileSystemLog holds the same rules):
// - ext4 in its ordered mode, or rather a superset of it: a file's writes
//   and truncations that no fsync of the file covered survive as a prefix
//   in the order they were made, the last one kept possibly cut halfway
//   through; a directory's creates, removals and renames that no fsync of
//   the directory covered survive each or not, independently (ext4's
//   journal keeps a prefix of them in order, which is one of these states;
//   POSIX promises no order at all without the fsync); files and
//   directories are independent of one another (ext4 would keep a single
//   prefix of all the metadata, and write back data on a commit); what an
//   fsync covered survives whole. An fsync covers what had returned when it
//   began, not a call running beside it in another thread.
// - Nothing unsynced survives: every file and directory as its last fsync
//   left it. This is the first state explored at every point.
// - Everything survives: the state a kill leaves, explored at every point
//   too where the states are sampled.
// At a point where the rules allow at most 2^k states (k from
// VELM_POWER_LOSS_LOG2, 2 by default) all of them are explored; beyond, the
// two above and a sample drawn from VELM_POWER_LOSS_SEED (9611), 2^k in
// all. States equal to one explored already, at any point, run once.
//
// Not covered: torn or scrambled sectors (a write is cut only at its end
// and what is kept holds the written bytes, never garbage or zeros in its
// middle); pages of one file written back out of order (a later part kept,
// an earlier one lost); a disk that lies about flushing (acknowledges an
// fsync before the data is on the medium, or reorders across it); file
// times and attributes; other file systems' rules (a rename that is not
// atomic, a directory entry that an fsync of the file alone makes durable).
//
// CI runs k = 2; VELM_POWER_LOSS_LOG2=6 runs the longer exploration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/power_loss_states.h"
#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

// One state to run: a point and the choice made there.
struct StateAt {
  long point = 0;
  StateChoice choice;
  bool strict = false;  // nothing unsynced survives
};

struct Exploration {
  long calls = 0;
  long points = 0;
  long fileSyncs = 0, fileSyncsBeside = 0;
  std::uint64_t allowed = 0;    // states the rules allow, summed over the points (saturated)
  std::size_t explored = 0;     // states built, summed over the points
  std::size_t mostAtAPoint = 0;
  std::vector<StateAt> distinct;  // the states run
  std::vector<std::string> failures;
};

class PowerLoss : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (IsSkipped()) return;
    // Titles of the library's own, not the topic table's, on an archive the
    // merge adds to and on one the withdrawal takes from: a state that lost
    // a trailer would lose them.
    plan_.titles["FILES.VLM"] = "FILE ROUTINES OF OUR OWN";
    plan_.titles["SORTING.VLM"] = "SORTS WE KEEP";
    WriteLibrary(plan_, root_.File("pristine"));
    // What the library holds before the run and keeps: no state may lose it.
    for (const TopicArchive& a : plan_.archives) {
      for (const SnippetSpec& s : a.snippets) {
        if (plan_.expected[a.topic].count({s.key, s.text}) != 0) kept_[a.topic].insert({s.key, s.text});
      }
    }
  }

  RunSpec Spec(const std::string& dir) { return {program_, dir, dir + "/LIB", dir + "/tmp"}; }

  // A run directory of its own, as before the first update.
  RunSpec Fresh(const std::string& name) {
    const RunSpec spec = Spec(root_.File(name));
    fs::remove_all(spec.cwd);
    fs::create_directories(spec.tmpdir);
    fs::copy(root_.File("pristine"), spec.library);
    return spec;
  }

  std::string Judge(const RunSpec& spec) {
    std::string problem = CheckLibrary(plan_, spec.cwd, "LIB");
    for (const std::string& left : Leftovers(spec.cwd, spec.library, spec.tmpdir)) {
      problem += (problem.empty() ? "left behind: " : ", ") + left;
    }
    return problem;
  }

  // Snippets of the library a power loss has lost, before any recovery: an
  // archive's snippets are in the copy the next run takes (the archive, or
  // its old copy NAME.)1( while the archive is missing).
  std::string Lost(const RunSpec& spec) {
    std::map<std::string, std::string> byUpper;
    for (const auto& e : fs::directory_iterator(spec.library)) {
      byUpper[UpperAscii(e.path().filename().string())] = e.path().filename().string();
    }
    std::string problem;
    for (const auto& [topic, snippets] : kept_) {
      const std::string stem = topic.substr(0, topic.find('.'));
      const auto in = byUpper.count(topic) != 0 ? byUpper.find(topic) : byUpper.find(stem + ".)1(");
      std::multiset<std::pair<std::uint32_t, std::string>> held;
      if (in != byUpper.end()) held = ReadArchive(spec.cwd, "C:\\LIB\\" + in->second).snippets;
      std::size_t missing = 0;
      for (const auto& s : snippets) missing += held.count(s) == 0;
      if (missing != 0) problem += topic + " lost " + std::to_string(missing) + " snippets; ";
    }
    return problem;
  }

  // Records a run (hook as for RunWatched), then explores the states from
  // point `from` to its end.
  Exploration Explore(const std::string& name, RunSpec spec, const EventHook& hook,
                      const std::function<long(const FileSystemLog&)>& from, RunResult& run) {
    const std::size_t limit = std::size_t{1} << std::clamp(EnvNumber("VELM_POWER_LOSS_LOG2", 2), 0L, 16L);
    const auto seed = static_cast<std::uint64_t>(EnvNumber("VELM_POWER_LOSS_SEED", 9611));
    FileSystemLog log(spec.cwd);
    run = RunWatched(spec, hook, [&log](const ReturnedCall& c) { log.Follow(c); });
    Exploration x;
    x.calls = log.Calls();
    x.fileSyncs = log.FileSyncs();
    x.fileSyncsBeside = log.FileSyncsBeside();
    EXPECT_EQ(log.Unmodelled(), std::vector<std::string>{}) << name;
    const long first = from(log);
    // States are compared by their bytes; their hash stands for them.
    std::set<std::size_t> seen;
    for (long p = first; p <= log.Calls(); ++p) {
      ++x.points;
      std::uint64_t total = 0;
      const std::vector<StateChoice> choices = log.ChoicesAt(p, limit, seed, total);
      x.allowed = x.allowed + total < x.allowed ? ~std::uint64_t{0} : x.allowed + total;
      x.explored += choices.size();
      x.mostAtAPoint = std::max(x.mostAtAPoint, choices.size());
      for (std::size_t i = 0; i < choices.size(); ++i) {
        std::string image;
        for (const auto& [path, bytes] : log.Build(p, choices[i])) {
          image += path + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
        }
        if (seen.insert(std::hash<std::string>{}(image)).second) x.distinct.push_back({p, choices[i], i == 0});
      }
    }
    // The reruns spend much of their time in the screen's pauses: side by
    // side, each in a directory of its own.
    const long jobs = std::max(1L, EnvNumber("VELM_POWER_LOSS_JOBS", 8));
    std::vector<std::string> verdicts(x.distinct.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (long w = 0; w < jobs; ++w) {
      workers.emplace_back([&, w] {
        const RunSpec rerun = Spec(root_.File(name + "-state" + std::to_string(w)));
        for (std::size_t i; (i = next++) < x.distinct.size();) {
          fs::remove_all(rerun.cwd);
          WriteTreeState(log.Build(x.distinct[i].point, x.distinct[i].choice), rerun.cwd);
          std::string problem = Lost(rerun);
          const RunResult r = RunUpdate(rerun);
          if (r.exitCode != 0) {
            problem += "rerun ended with " + std::to_string(r.exitCode) + ": " + r.errors;
          } else {
            problem += Judge(rerun);
          }
          verdicts[i] = problem;
        }
      });
    }
    for (std::thread& t : workers) t.join();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      if (verdicts[i].empty()) continue;
      const StateAt& s = x.distinct[i];
      std::string files;
      for (const auto& [path, bytes] : log.Build(s.point, s.choice)) {
        if (path.starts_with("LIB/") && path != "LIB/") files += " " + path.substr(4) + ":" + std::to_string(bytes.size());
      }
      x.failures.push_back("power lost after call " + std::to_string(s.point) + " of " +
                           std::to_string(log.Calls()) + " (" +
                           (s.point > 0 ? log.Described()[static_cast<std::size_t>(s.point - 1)] : "before the run") +
                           (s.strict ? "; nothing unsynced kept" : "") + "), library" + files + ": " + verdicts[i]);
    }
    std::printf(
        "power loss %s: %ld calls recorded (%ld file syncs, %ld directory syncs), %ld points from %ld, "
        "%llu states allowed, %zu explored (at most %zu at a point, limit %zu), %zu distinct run, %zu failed\n",
        name.c_str(), x.calls, log.FileSyncs(), log.DirectorySyncs(), x.points, first,
        static_cast<unsigned long long>(x.allowed), x.explored, x.mostAtAPoint, limit, x.distinct.size(),
        x.failures.size());
    EXPECT_EQ(log.CrossDirectoryRenames(), 0) << "a rename between directories is modelled as two operations";
    return x;
  }

  void ExpectNoFailure(const Exploration& x) {
    std::size_t shown = 0;
    for (const std::string& f : x.failures) {
      if (++shown > 10) break;
      ADD_FAILURE() << f;
    }
  }

  std::map<std::string, std::multiset<std::pair<std::uint32_t, std::string>>> kept_;
};

// The first recorded call whose description starts with what.
long FirstCall(const FileSystemLog& log, const std::string& what) {
  const std::vector<std::string>& d = log.Described();
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i].find(what) != std::string::npos) return static_cast<long>(i) + 1;
  }
  return 0;
}

TEST_F(PowerLoss, EveryStateOfAnUpdateRunIsBroughtBackWholeByTheNextRun) {
  // The whole run: the withdrawal's rewrites, the merge's with their
  // overlapping commits, the trailers written after them, the end.
  RunResult run;
  const RunSpec spec = Fresh("whole");
  long withdrawal = 0, merge = 0;
  const Exploration x = Explore("whole run", spec, nullptr, [&](const FileSystemLog& log) {
    withdrawal = FirstCall(log, "LIB/");
    merge = FirstCall(log, "PENDING.DAT");
    return 0L;
  }, run);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(Judge(spec), "");
  EXPECT_GT(withdrawal, 0);
  EXPECT_GT(merge, withdrawal);
  // The new files are flushed on a thread beside the main one: followed too.
  EXPECT_GT(x.fileSyncs, 0);
  EXPECT_EQ(x.fileSyncsBeside, x.fileSyncs);
  std::printf("power loss whole run: the withdrawal from call %ld, the merge from call %ld\n", withdrawal, merge);
  RecordProperty("calls", static_cast<int>(x.calls));
  RecordProperty("states", static_cast<int>(x.distinct.size()));
  ExpectNoFailure(x);
}

TEST_F(PowerLoss, StatesAfterAStopWhileOneArchiveFlushesAndTheNextIsBuilt) {
  // The run is stopped while one archive's new file goes to the disk and the
  // next archive's rewrite begins: by Esc typed then, or by a fatal fault;
  // the states from that archive's flush to the end of the run are explored.
  // Each topic's snippets go in one rewrite at the end of the merge, after
  // its last look for Esc; rewrites of a few snippets each come while the
  // merge still reads the keyboard.
  const struct {
    const char* what;
    Verdict stop;
    std::vector<std::string> environment;
  } cases[] = {{"Esc", Verdict::kType, {"VELM_MERGE_BATCH=2"}},
               {"fault", Verdict::kFault, {}},
               {"fault in a small batch", Verdict::kFault, {"VELM_MERGE_BATCH=2"}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSpec spec = Fresh("stop" + std::to_string(++n));
    spec.environment = c.environment;
    // Two, as a lone Esc is told from the start of a sequence only by what
    // follows it or by a wait.
    if (c.stop == Verdict::kType) spec.lateInput = "\x1b\x1b";
    bool merging = false;
    std::string flushing;
    bool stopped = false;
    RunResult run;
    auto stem = [](const std::string& path) {
      const std::string n = UpperAscii(fs::path(path).filename().string());
      return n.substr(0, n.find('.'));
    };
    const Exploration x = Explore(std::string("stop by ") + c.what, spec, [&](const FileEvent& ev) {
      if (ev.paths.empty()) return Verdict::kProceed;
      const std::string p = UpperAscii(ev.paths.front());
      if (p.ends_with("/PENDING.DAT")) merging = true;
      if (!merging || stopped || !Under(ev.paths.front(), spec.library)) return Verdict::kProceed;
      if (ev.name == "ftruncate" && p.ends_with(".)2(") && flushing.empty()) flushing = stem(p);
      if (!flushing.empty() && ev.name.starts_with("rename") && ev.paths.size() == 2 &&
          stem(ev.paths.front()) != flushing && UpperAscii(ev.paths.back()).ends_with(".)1(")) {
        stopped = true;
        return c.stop;
      }
      return Verdict::kProceed;
    }, [&](const FileSystemLog& log) {
      // From the flushed archive's truncation on.
      const std::vector<std::string>& d = log.Described();
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i].starts_with("ftruncate LIB/") && UpperAscii(d[i]).find(flushing + ".)2(") != std::string::npos) {
          return static_cast<long>(i);
        }
      }
      return 0L;
    }, run);
    ASSERT_TRUE(stopped) << "the run never came to the moment";
    if (c.stop == Verdict::kType) {
      EXPECT_TRUE(run.typed);
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      EXPECT_NE(run.errors.find("stopped by Esc"), std::string::npos) << run.errors;
    } else {
      EXPECT_TRUE(run.faulted);
      EXPECT_EQ(run.exitCode, 204) << run.errors;
    }
    ExpectNoFailure(x);
  }
}

}  // namespace
}  // namespace velm::reliability
