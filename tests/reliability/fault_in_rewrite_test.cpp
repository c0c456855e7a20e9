// A run-time failure that arrives while an archive is being rewritten (a
// memory fault, also one sent with kill -SEGV): after the failure dialog the
// exit procedures must leave the library whole and nothing of the run
// behind, and the run must end with the failure's code. The tracer stops
// the program at a chosen file-changing call and sends the signal there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

class FaultInRewrite : public UpdateTest {
 protected:
  RunSpec Fresh(const std::string& name) {
    RunSpec spec{program_, root_.File(name), root_.File(name + "/LIB"), root_.File(name + "/tmp")};
    fs::create_directories(spec.tmpdir);
    WriteLibrary(plan_, spec.library);
    return spec;
  }

  // Every file of the library is a sound archive: each entry unpacks with
  // its CRC, the trailer follows the end byte and counts the entries.
  std::string Soundness(const RunSpec& spec) {
    std::string problem;
    for (const auto& e : fs::directory_iterator(spec.library)) {
      const std::string name = e.path().filename().string();
      const ArchiveContents a = ReadArchive(spec.cwd, "C:\\LIB\\" + name);
      if (!a.problem.empty()) problem += name + ": " + a.problem + "; ";
    }
    for (const std::string& left : Leftovers(spec.cwd, spec.library, spec.tmpdir)) {
      problem += "left behind: " + left + "; ";
    }
    return problem;
  }
};

TEST_F(FaultInRewrite, LibraryStaysWholeAndTheRunEndsWithTheFailuresCode) {
  // Where the fault arrives: the n-th call of a kind on a file whose host
  // path ends as given.
  const struct {
    const char* what;
    const char* call;     // "write", "renameat2" (the first path is tested)
    const char* pathEnd;  // upper case
    int nth;
    int signal;
    int exitCode;
  } cases[] = {
      {"inside the withdrawal's rewrite", "write", "SORTING.)2(", 1, SIGSEGV, 204},
      {"inside an insertion into an existing archive", "write", "FILES.)2(", 2, SIGSEGV, 204},
      {"inside the first insertion into a new archive", "write", "CRT.)2(", 1, SIGSEGV, 204},
      {"after a commit, before the trailer", "rename", "STRINGS.)2(", 1, SIGSEGV, 204},
      {"a division fault inside an insertion", "write", "CRC.)2(", 1, SIGFPE, 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    RunSpec spec = Fresh("run" + std::to_string(++n));
    spec.faultSignal = c.signal;
    int seen = 0;
    const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
      if (!ev.name.starts_with(c.call) || ev.paths.empty()) return Verdict::kProceed;
      if (!UpperAscii(ev.paths.front()).ends_with(c.pathEnd)) return Verdict::kProceed;
      return ++seen == c.nth ? Verdict::kFault : Verdict::kProceed;
    });
    ASSERT_TRUE(r.faulted) << c.what << ": the run never reached the moment";
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.errors;
    EXPECT_NE(r.errors.find("Error Code: " + std::to_string(c.exitCode)), std::string::npos)
        << c.what << ": no failure dialog\n" << r.errors;
    EXPECT_EQ(Soundness(spec), "") << c.what;
    // What was undone is done by the next run.
    const RunResult rerun = RunUpdate(spec);
    EXPECT_EQ(rerun.exitCode, 0) << c.what << "\n" << rerun.errors;
    EXPECT_EQ(CheckLibrary(plan_, spec.cwd, "LIB"), "") << c.what;
  }
}

// The library keeps strings.vlm under its lower-case host name. A kill in
// the middle of its rewrite leaves it under its temporary names, which take
// that spelling; the rerun brings it back as strings.vlm, not as a second
// spelling STRINGS.VLM.
TEST_F(FaultInRewrite, KillInTheRewriteOfALowerCaseArchiveKeepsItsName) {
  RunSpec spec = Fresh("lower");
  ASSERT_TRUE(fs::exists(fs::path(spec.library) / "strings.vlm"));
  std::set<std::string> during;
  const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
    if (!ev.name.starts_with("write") || ev.paths.empty()) return Verdict::kProceed;
    if (!UpperAscii(ev.paths.front()).ends_with("STRINGS.)2(")) return Verdict::kProceed;
    for (const auto& e : fs::directory_iterator(spec.library)) during.insert(e.path().filename().string());
    return Verdict::kKill;
  });
  ASSERT_TRUE(r.killed) << "the run never wrote the new copy of strings.vlm\n" << r.errors;
  EXPECT_TRUE(during.count("strings.)1(") == 1 && during.count("strings.)2(") == 1)
      << "the temporary copies do not follow the archive's spelling";
  const RunResult rerun = RunUpdate(spec);
  EXPECT_EQ(rerun.exitCode, 0) << rerun.errors;
  EXPECT_TRUE(fs::exists(fs::path(spec.library) / "strings.vlm"));
  EXPECT_FALSE(fs::exists(fs::path(spec.library) / "STRINGS.VLM"));
  EXPECT_EQ(CheckLibrary(plan_, spec.cwd, "LIB"), "");
}

}  // namespace
}  // namespace velm::reliability
