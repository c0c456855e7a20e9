// The power-loss states of a small program whose outcomes are known by
// hand: it replaces a file "f" holding "old text" by writing "f.new" and
// renaming it over "f", with or without the fsyncs that make this safe.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/reliability/power_loss_states.h"
#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;

// What "f" may hold after a power loss at any point of a run: its bytes,
// or "(none)".
struct Outcomes {
  long calls = 0;
  std::set<std::string> f;
  std::set<std::string> fNew;  // of "f.new" while it has that name
  std::set<std::string> strictF;  // "f" where nothing unsynced survives
};

Outcomes Replace(const std::string& syncs) {
  Outcomes out;
  ScratchRoot root;
  RunSpec spec{VELM_REPLACE_BY_RENAME, root.File("run"), root.File("run"), root.File("run")};
  spec.environment = {"VELM_SYNCS=" + syncs};
  fs::create_directories(spec.cwd);
  WriteHostFile(root.File("run/f"), "old text");
  FileSystemLog log(spec.cwd);
  const RunResult r = RunWatched(spec, nullptr, [&log](const ReturnedCall& c) { log.Follow(c); });
  EXPECT_EQ(r.exitCode, 0) << syncs;
  EXPECT_EQ(log.Unmodelled(), std::vector<std::string>{});
  out.calls = log.Calls();
  for (long p = 0; p <= log.Calls(); ++p) {
    std::uint64_t total = 0;
    const std::vector<StateChoice> choices = log.ChoicesAt(p, 1024, 1, total);
    EXPECT_EQ(choices.size(), total) << "every state is explored at point " << p;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const TreeState s = log.Build(p, choices[i]);
      const std::string f = s.count("f") != 0 ? s.at("f") : "(none)";
      out.f.insert(f);
      if (s.count("f.new") != 0) out.fNew.insert(s.at("f.new"));
      if (i == 0) out.strictF.insert(f);
    }
  }
  return out;
}

TEST(PowerLossStates, ReplacingAFileIsSafeOnlyWithBothFsyncs) {
  std::string reason;
  if (!TracingAvailable(reason)) GTEST_SKIP() << reason;
  // open, write, rename: a power loss may keep the new name without the
  // data the write gave it, or half of it.
  const Outcomes none = Replace("");
  EXPECT_EQ(none.calls, 3);
  EXPECT_EQ(none.f, (std::set<std::string>{"old text", "", "new ", "new text"}));
  EXPECT_EQ(none.fNew, (std::set<std::string>{"", "new ", "new text"}));
  EXPECT_EQ(none.strictF, std::set<std::string>{"old text"});
  // The file's fsync before the rename: "f" holds one text or the other.
  const Outcomes file = Replace("file");
  EXPECT_EQ(file.calls, 4);
  EXPECT_EQ(file.f, (std::set<std::string>{"old text", "new text"}));
  EXPECT_EQ(file.strictF, std::set<std::string>{"old text"});
  // And the directory's after it: once the run has ended, nothing unsynced
  // is lost either.
  const Outcomes both = Replace("file,dir");
  EXPECT_EQ(both.calls, 5);
  EXPECT_EQ(both.f, (std::set<std::string>{"old text", "new text"}));
  EXPECT_EQ(both.strictF, (std::set<std::string>{"old text", "new text"}));
  // The directory's alone keeps the name and may lose the data under it.
  const Outcomes dir = Replace("dir");
  EXPECT_EQ(dir.calls, 4);
  EXPECT_EQ(dir.strictF, (std::set<std::string>{"old text", ""}));
}

}  // namespace
}  // namespace velm::reliability
