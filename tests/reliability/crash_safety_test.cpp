// The update killed with SIGKILL at many moments of its run, each kill
// followed by a complete run: the library must end exactly as after an
// uninterrupted update. The moments are counted in calls that change a
// file: the run is stopped right before its k-th such call, with k drawn
// from a seed over the whole run, so every stretch of the withdrawal and
// the merge is hit, inside rewrites too.
//
// CI runs 40 kills; VELM_CRASH_KILLS=200 (and VELM_CRASH_SEED) runs more.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;


// Where the run stood when it was killed, judged from the files present.
enum class Moment { kOutsideRewrite, kInsideRewrite, kAfterCommit };

Moment MomentOf(const std::string& libDir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(libDir)) names.insert(UpperAscii(e.path().filename().string()));
  Moment m = Moment::kOutsideRewrite;
  for (const std::string& n : names) {
    if (!n.ends_with(".)1(")) continue;
    // The archive moved to NAME.)1(: inside its rewrite until the new file
    // has taken its name, after the commit while the old copy remains.
    const std::string archive = n.substr(0, n.size() - 4) + ".VLM";
    if (names.count(archive) == 0) return Moment::kInsideRewrite;
    m = Moment::kAfterCommit;
  }
  return m;
}

class CrashSafety : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (IsSkipped()) return;
    WriteLibrary(plan_, root_.File("pristine"));
  }

  // A run directory of its own, as before the first update.
  RunSpec Fresh(const std::string& name) {
    const RunSpec spec{program_, root_.File(name), root_.File(name + "/LIB"), root_.File(name + "/tmp")};
    fs::remove_all(spec.cwd);
    fs::create_directories(spec.tmpdir);
    fs::copy(root_.File("pristine"), spec.library);
    return spec;
  }

  // Runs trial(i, spec) for every i < n. The runs spend most of their time
  // in the screen's pauses, so trials run side by side, each in a run
  // directory of its own (named from name) and in a thread of its own (the
  // thread that starts a traced program is its tracer).
  void SideBySide(std::size_t n, const std::string& name,
                  const std::function<void(std::size_t, const RunSpec&)>& trial) {
    const long jobs = std::max(1L, EnvNumber("VELM_CRASH_JOBS", 8));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (long w = 0; w < jobs; ++w) {
      workers.emplace_back([&, w] {
        for (std::size_t i; (i = next++) < n;) trial(i, Fresh(name + std::to_string(w)));
      });
    }
    for (std::thread& t : workers) t.join();
  }

  // A complete run after a killed one: what it left wrong, "" for nothing.
  std::string Completed(const RunSpec& spec) {
    const RunResult rerun = RunUpdate(spec);
    return rerun.exitCode == 0 ? Verdict(spec)
                               : "rerun ended with " + std::to_string(rerun.exitCode) + ": " + rerun.errors;
  }

  std::string Verdict(const RunSpec& spec) {
    std::string problem = CheckLibrary(plan_, spec.cwd, "LIB");
    for (const std::string& left : Leftovers(spec.cwd, spec.library, spec.tmpdir)) {
      problem += (problem.empty() ? "left behind: " : ", ") + left;
    }
    return problem;
  }
};

struct Trial {
  std::vector<long> at;  // kill before these calls, one run each
  long landed = 0;
  long inside = 0, afterCommit = 0;
  std::string verdict;
};

TEST_F(CrashSafety, EveryKilledRunIsCompletedByTheNextRun) {
  // An uninterrupted run first: it must give the expected library, and it
  // tells how many file-changing calls a run makes and where its phases
  // begin (the first change in the library starts the withdrawal, the
  // spool of the snippets in line the merge).
  const RunSpec clean = Fresh("clean");
  long firstLibrary = 0, firstMember = 0, lastLibrary = 0;
  const RunResult cleanRun = RunTraced(clean, [&](const FileEvent& ev) {
    for (const std::string& p : ev.paths) {
      if (Under(p, clean.library)) {
        if (firstLibrary == 0) firstLibrary = ev.index;
        lastLibrary = ev.index;
      }
      if (Under(p, clean.tmpdir) && UpperAscii(p).ends_with("/PENDING.DAT") && firstMember == 0 &&
          (ev.name == "openat" || ev.name == "open" || ev.name == "creat")) {
        firstMember = ev.index;
      }
    }
    return Verdict::kProceed;
  });
  ASSERT_EQ(cleanRun.exitCode, 0) << cleanRun.errors;
  ASSERT_EQ(Verdict(clean), "");
  ASSERT_GT(firstLibrary, 0);
  ASSERT_GT(firstMember, firstLibrary);
  const long calls = cleanRun.events;

  // The kill moments come from the seed alone, whatever the scheduling of
  // the trials. Every third trial its first rerun is killed as well.
  const long kills = EnvNumber("VELM_CRASH_KILLS", 40);
  const long seed = EnvNumber("VELM_CRASH_SEED", 9611);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  std::uniform_int_distribution<long> moment(1, calls);
  std::vector<Trial> trials;
  for (long drawn = 0; drawn < kills;) {
    Trial t;
    const int n = trials.size() % 3 == 2 ? 2 : 1;
    for (int k = 0; k < n && drawn < kills; ++k, ++drawn) t.at.push_back(moment(rng));
    trials.push_back(t);
  }

  SideBySide(trials.size(), "run", [&](std::size_t i, const RunSpec& spec) {
    Trial& t = trials[i];
    for (long at : t.at) {
      Moment m = Moment::kOutsideRewrite;
      const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
        if (ev.index != at) return Verdict::kProceed;
        m = MomentOf(spec.library);
        return Verdict::kKill;
      });
      if (!r.killed) continue;  // a rerun with less to do ended before the moment
      ++t.landed;
      t.inside += m == Moment::kInsideRewrite;
      t.afterCommit += m == Moment::kAfterCommit;
    }
    t.verdict = Completed(spec);
  });

  long landed = 0, inside = 0, afterCommit = 0, inWithdrawal = 0, inMerge = 0, elsewhere = 0;
  int failures = 0;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const Trial& t = trials[i];
    landed += t.landed;
    inside += t.inside;
    afterCommit += t.afterCommit;
    const long first = t.at.front();
    if (first >= firstLibrary && first < firstMember) ++inWithdrawal;
    else if (first >= firstMember && first <= lastLibrary) ++inMerge;
    else ++elsewhere;
    if (!t.verdict.empty() && ++failures <= 10) {
      std::string where;
      for (long at : t.at) where += (where.empty() ? "" : ", then ") + std::to_string(at);
      ADD_FAILURE() << "seed " << seed << ", trial " << i + 1 << ", killed before call " << where << " of "
                    << calls << ": " << t.verdict;
    }
  }
  std::printf(
      "crash safety: seed %ld, %ld file-changing calls per run (withdrawal from %ld, merge from %ld to %ld); "
      "%ld kills landed in %zu trials; first kills: %ld in the withdrawal, %ld in the merge, %ld before or "
      "after them; %ld kills inside a rewrite, %ld between a commit and the removal of the old copy; "
      "%d trials failed\n",
      seed, calls, firstLibrary, firstMember, lastLibrary, landed, trials.size(), inWithdrawal, inMerge,
      elsewhere, inside, afterCommit, failures);
  RecordProperty("kills", static_cast<int>(landed));
  RecordProperty("inside_rewrite", static_cast<int>(inside));
  EXPECT_GT(inside, 0) << "no kill landed inside a rewrite";
}

// The archives inside their rewrites: moved to NAME.)1(, not back yet.
int ArchivesInRewrite(const std::string& libDir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(libDir)) names.insert(UpperAscii(e.path().filename().string()));
  int n = 0;
  for (const std::string& name : names) {
    n += name.ends_with(".)1(") && names.count(name.substr(0, name.size() - 4) + ".VLM") == 0;
  }
  return n;
}

// The stem of a library path's file name, upper case: "C:/X/LIB/crt.)1(" gives "CRT".
std::string Stem(const std::string& path) {
  const std::string name = UpperAscii(fs::path(path).filename().string());
  return name.substr(0, name.find('.'));
}

TEST_F(CrashSafety, KillsWhileOneArchiveFlushesAndTheNextIsBuiltAreCompleted) {
  // One archive's new file goes to the disk while the next archive is
  // built. A clean run tells the stretch of the library's calls from the
  // first merge rewrite's end of its new file (the truncation after the
  // end byte) to the removal of its old copy; the run is killed before
  // each of those calls in turn.
  const RunSpec clean = Fresh("clean");
  std::vector<FileEvent> calls;  // the library's, from the merge on
  bool merging = false;
  const RunResult cleanRun = RunTraced(clean, [&](const FileEvent& ev) {
    for (const std::string& p : ev.paths) {
      if (Under(p, clean.tmpdir) && UpperAscii(p).ends_with("/PENDING.DAT")) merging = true;
    }
    if (merging && !ev.paths.empty() && Under(ev.paths.front(), clean.library)) calls.push_back(ev);
    return Verdict::kProceed;
  });
  ASSERT_EQ(cleanRun.exitCode, 0) << cleanRun.errors;
  const auto end = std::find_if(calls.begin(), calls.end(), [](const FileEvent& ev) {
    return ev.name == "ftruncate" && UpperAscii(ev.paths.front()).ends_with(".)2(");
  });
  ASSERT_NE(end, calls.end()) << "no rewrite in the merge";
  const std::string flushed = Stem(end->paths.front());
  const auto removal = std::find_if(end, calls.end(), [&](const FileEvent& ev) {
    return ev.name.starts_with("unlink") && Stem(ev.paths.front()) == flushed &&
           UpperAscii(ev.paths.front()).ends_with(".)1(");
  });
  ASSERT_NE(removal, calls.end()) << flushed << "'s old copy is never removed";
  // The next archive's rewrite starts inside the stretch.
  EXPECT_TRUE(std::any_of(end, removal, [&](const FileEvent& ev) {
    return ev.name.starts_with("rename") && ev.paths.size() == 2 && Stem(ev.paths.front()) != flushed &&
           UpperAscii(ev.paths.back()).ends_with(".)1(");
  })) << "no other archive is built while " << flushed << " goes to the disk";
  const long first = end - calls.begin();
  const long last = removal - calls.begin();

  struct Kill {
    long at = 0;  // among the library's calls from the merge on
    bool landed = false;
    int inRewrite = 0;
    std::string verdict;
  };
  std::vector<Kill> kills;
  for (long at = first; at <= last; ++at) kills.push_back({at, false, 0, ""});
  SideBySide(kills.size(), "window", [&](std::size_t i, const RunSpec& spec) {
    Kill& k = kills[i];
    bool inMerge = false;
    long seen = -1;
    const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
      for (const std::string& p : ev.paths) {
        if (Under(p, spec.tmpdir) && UpperAscii(p).ends_with("/PENDING.DAT")) inMerge = true;
      }
      if (!inMerge || ev.paths.empty() || !Under(ev.paths.front(), spec.library) || ++seen != k.at) {
        return Verdict::kProceed;
      }
      k.inRewrite = ArchivesInRewrite(spec.library);
      return Verdict::kKill;
    });
    k.landed = r.killed;
    k.verdict = Completed(spec);
  });
  int both = 0;
  for (const Kill& k : kills) {
    EXPECT_TRUE(k.landed) << "call " << k.at << " never came";
    EXPECT_EQ(k.verdict, "") << "killed before the library's call " << k.at << " of the merge";
    both += k.inRewrite == 2;
  }
  std::printf("flush overlap: %zu kills while %s went to the disk, %d with two archives inside their rewrites\n",
              kills.size(), flushed.c_str(), both);
  EXPECT_GT(both, 0) << "no kill found two archives inside their rewrites";
}

}  // namespace
}  // namespace velm::reliability
