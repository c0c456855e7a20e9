// The demo update as scripts/demo.sh runs it, headless: the demo library
// and program the build makes must show what the demo is for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

TEST(DemoUpdate, MergesEveryGeneratedSnippetAndShowsEachCase) {
  const std::string demo = VELM_DEMO_DIR;
  ScratchRoot root;
  const RunSpec spec{root.File("velm9611"), root.Path(), root.File("VELM"), root.File("tmp")};
  fs::copy(demo + "/library", spec.library);
  fs::copy(demo + "/velm9611", spec.program);
  fs::create_directories(spec.tmpdir);
  // Every instance of a family is filled in: no placeholder is left.
  EXPECT_EQ(ReadHostFile(demo + "/payload.vlm").find("@1@"), std::string::npos);

  const RunResult r = RunUpdate(spec);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_TRUE(r.errors.starts_with("velm9611: update done: 1220 snippets added to " + spec.library +
                                   ", 3 already present, 2 withdrawn, 11 topic archives changed, "))
      << r.errors;
  int entries = 0;
  for (const auto& e : fs::directory_iterator(spec.library)) {
    const std::string name = e.path().filename().string();
    const ArchiveContents a = ReadArchive(spec.cwd, "C:\\VELM\\" + name);
    EXPECT_EQ(a.problem, "") << name;
    entries += a.count;
  }
  EXPECT_EQ(entries, 1220 + 3 + 5 - 2);  // added, present, only in the library, withdrawn
  // The lower-case archive is updated in place, the untitled one retitled,
  // the emptied MISC.VLM made again, the topic outside the table titled so.
  EXPECT_TRUE(fs::exists(spec.library + "/strings.vlm"));
  EXPECT_FALSE(fs::exists(spec.library + "/STRINGS.VLM"));
  EXPECT_EQ(ReadArchive(spec.cwd, "C:\\VELM\\FILES.VLM").title, "FILE HANDLING ROUTINES");
  EXPECT_EQ(ReadArchive(spec.cwd, "C:\\VELM\\MISC.VLM").count, 2);
  EXPECT_EQ(ReadArchive(spec.cwd, "C:\\VELM\\GAMES.VLM").title, "UNKNOWN TITLE");
  EXPECT_TRUE(Leftovers(spec.cwd, spec.library, spec.tmpdir).empty());
}

}  // namespace
}  // namespace velm::reliability
