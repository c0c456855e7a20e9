// What the reliability tests share: a generated library with its payload,
// the update program run headless (optionally under a tracer that stops it
// at every call that changes a file), and checks of a library through the
// archive layer.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"

namespace velm::reliability {

using testing::FileTree;
using testing::ReadHostFile;
using testing::SnippetSpec;  // category: the topic archive, upper case: "FILES.VLM"
using testing::UpperAscii;
using testing::WriteHostFile;

// --- Host files --------------------------------------------------------------

// True when path lies below the directory dir.
bool Under(const std::string& path, const std::string& dir);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchRoot {
 public:
  ScratchRoot();
  ~ScratchRoot();
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};
// Every entry below dir (relative names, directories with a trailing '/').
std::vector<std::string> EntryNames(const std::string& dir);

// --- The library and its payload ----------------------------------------------

struct TopicArchive {
  std::string topic;     // "FILES.VLM"
  std::string hostName;  // its name on disk (may differ in case)
  std::vector<SnippetSpec> snippets;
};

struct LibraryPlan {
  std::vector<TopicArchive> archives;
  std::vector<SnippetSpec> payload;
  // What each topic must hold after the update, in no particular order:
  // key and text of every snippet. Topics left without snippets are absent.
  std::map<std::string, std::multiset<std::pair<std::uint32_t, std::string>>> expected;
  std::map<std::string, std::string> titles;  // topic -> its title
};

// Several topic archives holding withdrawn snippets (one archive holds
// nothing else), and a payload of new snippets for existing and missing
// topics besides copies of snippets the library already holds.
LibraryPlan MakeLibraryPlan();
// Writes the library's archives into libDir (host path).
void WriteLibrary(const LibraryPlan& plan, const std::string& libDir);
// The payload archive as bytes: stored entries, end byte, trailer.
std::string PayloadBytes(const std::vector<SnippetSpec>& payload);
// Writes velmupd with the payload appended to path, executable.
void MakeUpdateProgram(const std::string& payload, const std::string& path);

// --- Running the update --------------------------------------------------------

struct RunSpec {
  std::string program;   // host path of the update program
  std::string cwd;       // the run's start directory (drive C:)
  std::string library;   // host path given in VELM
  std::string tmpdir;    // host path given in TMPDIR
  std::string input = "\r";  // standard input
  int timeoutSeconds = 300;  // a run still going then is killed: a hang
  int faultSignal = SIGSEGV;  // what Verdict::kFault sends
  std::vector<std::string> environment = {};  // NAME=value set for the run besides
  // Typed at a Verdict::kType of a traced run, after input; standard input
  // ends only then. Empty: it ends after input.
  std::string lateInput = {};
};

struct RunResult {
  bool killed = false;   // stopped by the tracer's SIGKILL
  bool faulted = false;  // sent SIGSEGV by the tracer
  bool typed = false;    // given RunSpec::lateInput by the tracer
  int exitCode = -1;     // when it ended by itself; -1 after a signal
  int signal = 0;        // the signal that ended it, if any
  std::string errors;    // what it wrote to standard error
  long events = 0;       // file-changing calls it began (traced runs)
  bool timedOut = false; // killed because it did not end in time
};

// A call that changes a file, stopped at its entry, before it acts.
struct FileEvent {
  long index = 0;     // 1-based among the run's file-changing calls
  long number = 0;    // the system call number
  std::string name;   // its name ("write", "renameat2", ...)
  std::vector<std::string> paths;  // host paths it changes (a write: its file)
  std::uint64_t bytes = 0;         // a write's byte count
};
// What happens to the call an event stopped.
enum class Verdict {
  kProceed,  // it runs
  kKill,     // the program is killed with SIGKILL before the call acts
  kNoSpace,  // the call does not run and fails with ENOSPC
  kFault,    // the call runs, and the program is sent RunSpec::faultSignal (kill -SEGV)
  kType,     // the call runs, and RunSpec::lateInput reaches standard input, which ends
};
using EventHook = std::function<Verdict(const FileEvent&)>;

// True when this machine lets a test trace a program's system calls; the
// reason otherwise.
bool TracingAvailable(std::string& reason);
// A run whose standard error holds a sanitizer's report fails the test
// that made it (with the first line of the report), in both ways to run.
// Runs the update to its end without tracing.
RunResult RunUpdate(const RunSpec& spec);
// A number from the environment, for the sizes of the longer runs; the
// fallback when the variable is unset or empty.
long EnvNumber(const char* name, long fallback);
// Runs it under the tracer, calling hook at every file-changing call.
RunResult RunTraced(const RunSpec& spec, const EventHook& hook);

// A traced call seen again as it returns, for a watcher that follows what
// the run did to its files. The tracee is stopped meanwhile, so its memory
// and its descriptors (/proc/PROCESS/fd) still read as the call left them.
struct ReturnedCall {
  pid_t process = 0;  // the program
  pid_t thread = 0;   // the thread that made the call
  int memory = -1;    // the program's memory, open for reading
  long number = 0;    // the system call number
  std::string name;
  std::uint64_t args[6] = {};
  long result = 0;    // what it returned: -errno on failure
  std::vector<std::string> paths;  // as FileEvent::paths, resolved at its entry
  // How many traced calls had returned when this one began: a sync covers
  // what they did, not what a call running beside it in another thread does.
  long returnedAtEntry = 0;
};
using ReturnWatcher = std::function<void(const ReturnedCall&)>;
// Runs it under the tracer with the syncs (fsync, fdatasync, ...) stopped
// as well: hook at every stopped call's entry, as RunTraced does (its
// indices count the syncs too), then watch as each of them returns, in the
// order they return.
RunResult RunWatched(const RunSpec& spec, const EventHook& hook, const ReturnWatcher& watch);

// --- Checks --------------------------------------------------------------------

struct ArchiveContents {
  std::string problem;  // empty when the archive is sound
  std::vector<std::string> members;
  std::multiset<std::pair<std::uint32_t, std::string>> snippets;  // key, text
  std::string title;
  int count = -1;
};

// Reads a library archive through the archive layer on a DOS machine whose
// drive C: is root: every header, every entry unpacked with its CRC checked,
// the end byte followed directly by a valid trailer that ends the file, and
// a trailer count equal to the entries.
ArchiveContents ReadArchive(const std::string& root, const std::string& dosPath);
// The problem with a library after a complete run, or "" when it holds
// exactly the plan's expected snippets, each archive sound, titled by its
// topic and counted right, with no other file in it.
std::string CheckLibrary(const LibraryPlan& plan, const std::string& root, const std::string& libRel);
// Files a run leaves behind that it should not have: rewrite temporaries,
// member files, the payload copy, private directories under tmpdir.
std::vector<std::string> Leftovers(const std::string& cwd, const std::string& libDir,
                                   const std::string& tmpdir);

// The fixture of the traced runs: skipped where tracing is refused; a
// scratch root holding the update program "velm9611" made of the library
// plan's payload.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override;

  ScratchRoot root_;
  LibraryPlan plan_;
  std::string program_;
};

}  // namespace velm::reliability
