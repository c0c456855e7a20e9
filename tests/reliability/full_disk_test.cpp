// The update on a real, small file system that fills up: a tmpfs mounted
// in a private mount namespace holds the library, the start directory and
// the temporary directory, and a ballast file leaves a different amount of
// room each time. A run that meets the full disk must stop with its message
// and exit code 1, leave every archive exactly as it stood before or after
// one of its steps and nothing of its own behind; a later run with room
// must complete the update. The run collects each archive's snippets into
// one rewrite; the states it may leave are those of a run that writes each
// snippet at once, which the reference run is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_names.h"
#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

// Every state an archive passes through in an uninterrupted run that is a
// sound archive, by upper-case name; "absent" is one state too.
struct ArchiveStates {
  std::map<std::string, std::set<std::string>> sound;
  std::map<std::string, bool> absentSeen;
  // Committed by a rewrite, its trailer not yet written.
  std::map<std::string, std::set<std::string>> awaitingTrailer;
};

const std::string kAbsent = "<absent>";

class FullDisk : public ::testing::Test {
 protected:
  static constexpr int kDisks = 8;

  void SetUp() override {
    std::string reason;
    if (!TracingAvailable(reason)) GTEST_SKIP() << reason;
    // A mount namespace of this test's own: the mounts vanish with it even
    // if the test is killed.
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "cannot make a private mount namespace (" << std::strerror(errno)
                   << "); a full disk needs a small file system of its own";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "cannot make the mounts private (" << std::strerror(errno) << ")";
    }
    for (int d = 0; d < kDisks; ++d) {
      const std::string disk = root_.File("disk" + std::to_string(d));
      fs::create_directories(disk);
      if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << ")";
      }
      disks_.push_back(disk);
    }
    plan_ = MakeLibraryPlan();
    program_ = root_.File("velm9611");
    MakeUpdateProgram(PayloadBytes(plan_.payload), program_);
    WriteLibrary(plan_, root_.File("pristine"));
  }
  void TearDown() override {
    for (const std::string& d : disks_) ::umount2(d.c_str(), MNT_DETACH);
  }

  RunSpec SpecIn(const std::string& dir) const { return {program_, dir, dir + "/LIB", dir + "/tmp"}; }

  void Fresh(const RunSpec& spec) const {
    for (const auto& e : fs::directory_iterator(spec.cwd)) fs::remove_all(e.path());
    fs::create_directories(spec.tmpdir);
    fs::copy(root_.File("pristine"), spec.library);
  }

  // The library's archives as they stand (absent ones included).
  std::map<std::string, std::string> Archives(const std::string& lib) const {
    std::map<std::string, std::string> out;
    for (const auto& [topic, unused] : plan_.expected) out[topic] = kAbsent;
    for (const auto& e : fs::directory_iterator(lib)) {
      const std::string name = UpperAscii(e.path().filename().string());
      if (name.ends_with(".VLM")) out[name] = ReadHostFile(e.path().string());
    }
    return out;
  }

  // The states of an uninterrupted run that writes every snippet at once,
  // seen before each of its calls that change a file; and the calls of an
  // uninterrupted run as the trials make it.
  ArchiveStates ReferenceStates(std::vector<FileEvent>& events) {
    RunSpec ref = SpecIn(root_.File("reference"));
    fs::create_directories(ref.cwd);
    Fresh(ref);
    const RunResult batched = RunTraced(ref, [&](const FileEvent& ev) {
      events.push_back(ev);
      // Paths relative to the run's directory, to be told apart later.
      for (std::string& p : events.back().paths) {
        if (p.starts_with(ref.cwd + "/")) p = p.substr(ref.cwd.size() + 1);
      }
      return Verdict::kProceed;
    });
    EXPECT_EQ(batched.exitCode, 0) << batched.errors;
    EXPECT_EQ(CheckLibrary(plan_, ref.cwd, "LIB"), "");
    Fresh(ref);
    ref.environment.push_back("VELM_MERGE_BATCH=1");
    ArchiveStates states;
    std::map<std::string, std::set<std::string>> judged;
    auto snapshot = [&] {
      for (const auto& [name, bytes] : Archives(ref.library)) {
        // An archive in the middle of its rewrite is in no state of its own.
        if (fs::exists(ref.library + "/" + name.substr(0, name.size() - 4) + ".)1(")) continue;
        if (bytes == kAbsent) {
          states.absentSeen[name] = true;
        } else if (judged[name].insert(bytes).second) {
          // Judged under its upper-case name, in a probe directory.
          WriteHostFile(root_.File("probe/LIB/" + name), bytes);
          const ArchiveContents c = ReadArchive(root_.File("probe"), "C:\\LIB\\" + name);
          if (c.problem.empty()) {
            states.sound[name].insert(bytes);
          } else if (c.problem.starts_with("no valid trailer") && !bytes.empty() && bytes.back() == '\0') {
            states.awaitingTrailer[name].insert(bytes);
          }
          fs::remove(root_.File("probe/LIB/" + name));
        }
      }
    };
    const RunResult r = RunTraced(ref, [&](const FileEvent&) {
      snapshot();
      return Verdict::kProceed;
    });
    snapshot();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(CheckLibrary(plan_, ref.cwd, "LIB"), "");
    return states;
  }

  static std::int64_t FreeBytes(const std::string& disk) {
    struct statvfs st {};
    ::statvfs(disk.c_str(), &st);
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  }

  // Fills a disk until about `room` bytes are free.
  static void LeaveRoom(const std::string& disk, std::int64_t room) {
    const std::int64_t fill = FreeBytes(disk) - room;
    if (fill <= 0) return;
    const int fd = ::open((disk + "/ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string block(64 * 1024, 'B');
    for (std::int64_t left = fill; left > 0;) {
      const ssize_t n = ::write(fd, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 65536)));
      if (n <= 0) break;
      left -= n;
    }
    ::close(fd);
  }

  ScratchRoot root_;
  std::vector<std::string> disks_;
  LibraryPlan plan_;
  std::string program_;
};

// A call as every run makes it: its name, the file it changes relative to
// the run's directory (the temporary directory as "tmp", a private
// directory's random name as "*"), and for a write its size. Calls on
// nothing of the run's (the sanitizer's own pipe) are "".
std::string Signature(const FileEvent& ev, const std::string& cwd = "", const std::string& tmpdir = "") {
  if (ev.paths.empty()) return "";
  std::string path = ev.paths.front();
  if (!tmpdir.empty() && path.starts_with(tmpdir + "/")) path = "tmp" + path.substr(tmpdir.size());
  if (!cwd.empty() && path.starts_with(cwd + "/")) path = path.substr(cwd.size() + 1);
  if (path.starts_with("/") || path.find(':') != std::string::npos) return "";
  std::string out;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    out += (platform::detail::IsTempName(part) ? "*" : part) + (end < path.size() ? "/" : "");
    at = end + 1;
  }
  return ev.name + " " + out + (ev.name == "write" || ev.name == "pwrite64" ? " " + std::to_string(ev.bytes) : "");
}

struct Trial {
  long at = 0;             // the disk fills before this call of the reference run (0: before the run)
  // That call as the trial finds it: the nth call of that signature. The
  // trials' threads run in another order than the reference run's, and the
  // sanitizer's runtime makes calls of its own (a write to a pipe it
  // checks memory with), so a call's place in the whole run is no name for
  // it: a trial aimed by place alone once failed the sanitizer's own write.
  std::string signature;
  long occurrence = 0;
  std::int64_t room = 0;   // bytes left free then
  bool brief = false;      // the room comes back right after that call
  bool injected = false;   // that one call fails with ENOSPC, the disk keeps its room
  bool tempOnly = false;   // only the temporary directory is on the small disk
  const char* what = "";
  std::string call;        // the call the disk filled before, as this run made it
  int exitCode = -1;
  std::string errors;
  int awaitingTrailer = 0;
  std::vector<std::string> problems;
};

// Up to n of the events that pass the test, evenly spread.
std::vector<long> Pick(const std::vector<FileEvent>& events, std::size_t n,
                       const std::function<bool(const FileEvent&)>& pass) {
  std::vector<long> all;
  for (const FileEvent& ev : events) {
    if (pass(ev)) all.push_back(ev.index);
  }
  std::vector<long> out;
  for (std::size_t i = 0; i < n && i < all.size(); ++i) out.push_back(all[i * all.size() / std::min(n, all.size())]);
  return out;
}

bool Writes(const FileEvent& ev, const std::function<bool(const std::string&)>& path) {
  return (ev.name == "write" || ev.name == "pwrite64") && !ev.paths.empty() && path(UpperAscii(ev.paths[0]));
}

TEST_F(FullDisk, StopsCleanlyAndALaterRunCompletes) {
  std::vector<FileEvent> events;
  const ArchiveStates states = ReferenceStates(events);
  ASSERT_FALSE(HasFailure());
  const long calls = static_cast<long>(events.size());
  const std::int64_t payload = static_cast<std::int64_t>(PayloadBytes(plan_.payload).size());

  // The disk fills up, another program taking the room, at moments spread
  // over the run and at the writes that matter most: the payload copy, the
  // snippets written to the spool, the rewrites of the withdrawal and the trailers. Where
  // the room comes back at once, only that one call meets the full disk.
  std::vector<Trial> trials;
  auto add = [&trials](long at, std::int64_t room, bool brief, const char* what) {
    Trial t;
    t.at = at;
    t.room = room;
    t.brief = brief;
    t.what = what;
    trials.push_back(t);
    return &trials.back();
  };
  const std::int64_t rooms[] = {0, 512, 4096, 12288};
  const int spread = 24;
  for (int i = 0; i < spread; ++i) add(1 + (calls - 1) * i / (spread - 1), rooms[i % 4], false, "spread");
  for (long at : Pick(events, 2, [](const FileEvent& ev) {
         return Writes(ev, [](const std::string& p) { return p == "VELM9611.DDD"; });
       })) {
    add(at, 0, false, "payload copy");
  }
  for (long at : Pick(events, 10, [](const FileEvent& ev) {
         return Writes(ev, [](const std::string& p) { return p.starts_with("TMP/") && p.ends_with("/PENDING.DAT"); });
       })) {
    add(at, 4096, false, "spool");
  }
  // The temporary directory on a small disk of its own, the library with
  // room: a snippet cut short in the spool must not go in. The program reaches that
  // disk through Z: and uses it only where "Z:" + its path, a private
  // directory and a member name fit in 79 characters.
  const bool tempDiskReachable = 2 + disks_.front().size() + 4 + 13 + 13 <= 79;
  if (!tempDiskReachable) {
    std::printf("the temporary disk lies too deep for member names (%s): its trials are left out\n",
                disks_.front().c_str());
  }
  for (long at : Pick(events, tempDiskReachable ? 6 : 0, [](const FileEvent& ev) {
         return Writes(ev, [](const std::string& p) { return p.starts_with("TMP/") && p.ends_with("/PENDING.DAT"); });
       })) {
    add(at, 4096, false, "spool, temporary disk")->tempOnly = true;
  }
  const long firstMember = Pick(events, 1, [](const FileEvent& ev) {
                             return Writes(ev, [](const std::string& p) { return p.ends_with("/PENDING.DAT"); });
                           }).front();
  for (long at : Pick(events, 8, [&](const FileEvent& ev) {
         return ev.index < firstMember && Writes(ev, [](const std::string& p) { return p.ends_with(".)2("); });
       })) {
    add(at, 0, true, "withdrawal rewrite");
  }
  // A trailer is written right after its archive's commit, into room the
  // old copy has just freed; it meets a full disk only when another
  // program takes that room at once. The file system's page size would
  // hide most of those moments, so the call itself fails with ENOSPC.
  for (long at : Pick(events, 12, [](const FileEvent& ev) {
         return ev.bytes == 129 && Writes(ev, [](const std::string& p) { return p.starts_with("LIB/") && p.ends_with(".VLM"); });
       })) {
    add(at, 0, true, "trailer")->injected = true;
  }
  add(0, 2 * payload - 8192, false, "start");
  add(0, 2 * payload + 8192, false, "start");
  for (Trial& t : trials) {
    if (t.at == 0) continue;
    // A call on nothing of the run's is no call to aim at: the next one is,
    // or at the end the one before.
    while (t.at < calls && Signature(events[t.at - 1], "", "tmp").empty()) ++t.at;
    while (t.at > 1 && Signature(events[t.at - 1], "", "tmp").empty()) --t.at;
    t.signature = Signature(events[t.at - 1], "", "tmp");
    for (long i = 1; i <= t.at; ++i) t.occurrence += Signature(events[i - 1], "", "tmp") == t.signature;
  }

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (const std::string& disk : disks_) {
    workers.emplace_back([&, disk] {
      const std::string side = disk + "-side";
      fs::create_directories(side);
      for (std::size_t i; (i = next++) < trials.size();) {
        Trial& t = trials[i];
        RunSpec spec = SpecIn(t.tempOnly ? side : disk);
        if (t.tempOnly) {
          fs::remove_all(disk + "/tmp");
          spec.tmpdir = disk + "/tmp";
        }
        auto problem = [&t](const std::string& p) { t.problems.push_back(p); };
        Fresh(spec);
        if (t.at == 0) LeaveRoom(disk, t.room);
        const std::map<std::string, std::string> before = Archives(spec.library);
        long seen = 0;
        bool aimedPassed = false;
        const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
          if (aimedPassed && t.brief) {
            aimedPassed = false;
            fs::remove(disk + "/ballast");
          }
          if (t.at == 0 || Signature(ev, spec.cwd, spec.tmpdir) != t.signature || ++seen != t.occurrence) {
            return Verdict::kProceed;
          }
          t.call = ev.name + (ev.paths.empty() ? "" : " " + ev.paths.front());
          aimedPassed = true;
          if (t.injected) return Verdict::kNoSpace;
          LeaveRoom(disk, t.room);
          return Verdict::kProceed;
        });
        if (t.at != 0 && t.call.empty() && r.exitCode == 0) problem("never made the call " + t.signature);
        t.exitCode = r.exitCode;
        t.errors = r.errors;
        const std::map<std::string, std::string> after = Archives(spec.library);
        if (r.exitCode == 0) {
          const std::string verdict = CheckLibrary(plan_, spec.cwd, "LIB");
          if (!verdict.empty()) problem("ended with 0 but " + verdict);
        } else {
          if (r.exitCode != 1) problem("exit code " + std::to_string(r.exitCode));
          if (r.errors.find("We Need AT LEAST ") != std::string::npos) {
            if (after != before) problem("the library changed before the free-space check");
          } else if (r.errors.find("ERROR : ") == std::string::npos) {
            problem("no message: " + r.errors);
          }
          for (const auto& [name, bytes] : after) {
            if (bytes == kAbsent) {
              if (states.absentSeen.count(name) == 0) problem(name + " is gone");
            } else if (t.injected && states.awaitingTrailer.count(name) != 0 &&
                       states.awaitingTrailer.at(name).count(bytes) != 0 &&
                       r.errors.find("Disk is full") != std::string::npos) {
              // Its new entry committed, its trailer refused: reported, and
              // the run with room below must give the trailer back.
              ++t.awaitingTrailer;
            } else if (states.sound.count(name) == 0 || states.sound.at(name).count(bytes) == 0) {
              const ArchiveContents c = ReadArchive(spec.cwd, "C:\\LIB\\" + name);
              problem(name + " is in no state an uninterrupted run passes through" +
                      (c.problem.empty() ? "" : " (" + c.problem + ")"));
            }
          }
        }
        for (const std::string& left : Leftovers(spec.cwd, spec.library, spec.tmpdir)) problem("left " + left);

        fs::remove(disk + "/ballast");
        const RunResult rerun = RunUpdate(spec);
        if (rerun.exitCode != 0) problem("the run with room ended with " + std::to_string(rerun.exitCode) + ": " + rerun.errors);
        const std::string verdict = CheckLibrary(plan_, spec.cwd, "LIB");
        if (!verdict.empty()) problem("after the run with room: " + verdict);
        for (const std::string& left : Leftovers(spec.cwd, spec.library, spec.tmpdir)) {
          problem("the run with room left " + left);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();

  int atCheck = 0, stopped = 0, completed = 0, awaiting = 0;
  std::map<std::string, std::pair<int, int>> byKind;  // stopped, completed
  for (const Trial& t : trials) {
    if (t.exitCode == 0) ++completed;
    else if (t.errors.find("We Need AT LEAST ") != std::string::npos) ++atCheck;
    else ++stopped;
    (t.exitCode == 0 ? byKind[t.what].second : byKind[t.what].first)++;
    awaiting += t.awaitingTrailer;
    for (const std::string& p : t.problems) {
      ADD_FAILURE() << t.what << ": disk full before call " << t.at << " of " << calls << " with " << t.room
                    << " bytes left" << (t.brief ? " for that call" : "") << " (" << t.call << "; exit " << t.exitCode << ", \""
                    << t.errors << "\"): " << p;
    }
  }
  std::string kinds;
  for (const auto& [what, n] : byKind) {
    kinds += "; " + what + ": " + std::to_string(n.first) + " stopped, " + std::to_string(n.second) + " completed";
  }
  std::printf(
      "full disk: %zu runs, %ld file-changing calls per run: %d stopped at the free-space check, %d stopped "
      "by the full disk during the update, %d completed%s; %d archives left awaiting their trailer\n",
      trials.size(), calls, atCheck, stopped, completed, kinds.c_str(), awaiting);
  EXPECT_GT(stopped, 0) << "the disk never filled up during an update";
}

}  // namespace
}  // namespace velm::reliability
