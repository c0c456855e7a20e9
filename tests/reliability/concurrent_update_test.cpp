// Two updates of one library at once. The first run is held by the tracer
// in the middle of its withdrawal while a second one starts, from another
// directory or from the first one's, with the same or another update
// program: the second must stop at once with its reason and exit code 1,
// and change nothing, neither in the library nor the first run's work
// archive copy; the first then completes the update undisturbed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

class ConcurrentUpdate : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (IsSkipped()) return;
    // Another update: the first three snippets of this one.
    other_ = root_.File("velm9612");
    MakeUpdateProgram(PayloadBytes({plan_.payload.begin(), plan_.payload.begin() + 3}), other_);
  }

  std::string other_;
};

TEST_F(ConcurrentUpdate, ASecondRunStopsAtOnceAndChangesNothing) {
  const struct {
    const char* what;
    bool sameDirectory;
    bool otherProgram;
    const char* message;
  } cases[] = {
      {"from another directory", false, false, "ERROR : VELM files in use by another update"},
      {"from the same directory", true, false, "ERROR : VELM9611.DDD in use by another update"},
      {"with another update program", false, true, "ERROR : VELM files in use by another update"},
      {"another program, same directory", true, true, "ERROR : VELM9611.DDD in use by another update"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = root_.File("case" + std::to_string(++n));
    const RunSpec first{program_, base + "/first", base + "/LIB", base + "/tmp1"};
    fs::create_directories(first.cwd);
    fs::create_directories(first.tmpdir);
    WriteLibrary(plan_, first.library);
    RunSpec second{c.otherProgram ? other_ : program_, c.sameDirectory ? first.cwd : base + "/second",
                   first.library, base + "/tmp2"};
    fs::create_directories(second.cwd);
    fs::create_directories(second.tmpdir);

    bool secondRan = false;
    RunResult secondRun;
    std::map<std::string, std::string> before, after;
    const RunResult firstRun = RunTraced(first, [&](const FileEvent& ev) {
      if (secondRan || ev.paths.empty() || !Under(ev.paths.front(), first.library)) return Verdict::kProceed;
      // The first run stands before its first change of the library, its
      // work archive copy made and read.
      secondRan = true;
      before = FileTree(base);
      secondRun = RunUpdate(second);
      after = FileTree(base);
      return Verdict::kProceed;
    });
    ASSERT_TRUE(secondRan);
    EXPECT_EQ(secondRun.exitCode, 1) << secondRun.errors;
    EXPECT_NE(secondRun.errors.find(c.message), std::string::npos) << secondRun.errors;
    EXPECT_TRUE(before == after) << "the second run changed files";
    EXPECT_EQ(before.count("first/VELM9611.DDD"), 1u);

    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.errors;
    EXPECT_EQ(CheckLibrary(plan_, base, "LIB"), "");
    EXPECT_TRUE(Leftovers(first.cwd, first.library, first.tmpdir).empty());
    EXPECT_TRUE(Leftovers(second.cwd, second.library, second.tmpdir).empty());
  }
}

}  // namespace
}  // namespace velm::reliability
