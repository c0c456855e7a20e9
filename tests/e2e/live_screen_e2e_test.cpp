// The update program's screen as a user watches it in a terminal: sampled
// while a long merge runs (not only where the program waits for a key), on
// the controlling terminal when standard output goes to a file, and with
// tones that never hold up the keys behind them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/e2e/merge_update.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kMergeSnippets = 2000;

// Rows of the progress box (1-based) as the run places it.
constexpr int kSnippetRow = 16;
constexpr int kGaugeRow = 17;

std::string Velmupd() { return std::string(std::getenv("VELM_BIN_DIR")) + "/velmupd"; }

// The number the snippet line starts with, or -1.
int SnippetNumber(const std::string& row) {
  // The row begins with the box's left side, a glyph of several bytes.
  std::size_t at = row.find_first_of("0123456789");
  if (at == std::string::npos) return -1;
  return std::atoi(row.c_str() + at);
}

class LiveScreenE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    fs::create_directories(dir_.File("LIB"));
    fs::create_directories(dir_.File("tmp"));
  }

  void MakeProgram(const std::string& payload) {
    const std::string path = dir_.File("velm9611");
    std::ofstream(path, std::ios::binary) << ReadFile(Velmupd()) + payload;
    ::chmod(path.c_str(), 0755);
  }

  // Runs the program in a pane; redirect goes after its name ("> log").
  void Start(const std::string& redirect = "") {
    session_ = std::make_unique<TmuxSession>(
        "cd " + ShellQuote(dir_.Path()) + " && env TERM=xterm-256color TMPDIR=" +
        ShellQuote(dir_.File("tmp")) + " VELM='C:\\LIB' ./velm9611 " + redirect +
        " 2>err; echo rc=$? > rc; echo DONE; sleep 60");
  }

  bool Ended() { return fs::exists(dir_.File("rc")); }
  int ExitCode() { return std::atoi(ReadFile(dir_.File("rc")).c_str() + 3); }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(LiveScreenE2E, MergeIsShownWhileItRuns) {
  MakeProgram(MergePayload(kMergeSnippets));
  Start();
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  session_->SendKeys({"Enter"});

  // Sampled as fast as tmux answers, and only counted while the program
  // has not ended yet.
  bool sawBox = false;
  std::set<int> numbers;
  std::set<std::string> gauges;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::vector<std::string> rows = session_->Screen();
    if (Ended()) break;
    if (rows.size() < kGaugeRow) continue;
    const std::string all = session_->ScreenText();
    if (rows[14].find(" Update VELM : VELM9611 ") == std::string::npos) continue;
    sawBox = true;
    const int n = SnippetNumber(rows[kSnippetRow - 1]);
    if (n > 0) numbers.insert(n);
    gauges.insert(rows[kGaugeRow - 1]);
  }
  ASSERT_TRUE(session_->WaitForText("DONE")) << session_->ScreenText();
  EXPECT_EQ(ExitCode(), 0) << ReadFile(dir_.File("err"));
  EXPECT_EQ(ReadFile(dir_.File("err")).find("Sanitizer"), std::string::npos) << ReadFile(dir_.File("err"));
  EXPECT_TRUE(sawBox);
  EXPECT_GE(numbers.size(), 2u) << "snippet numbers seen during the merge";
  EXPECT_GE(gauges.size(), 2u) << "gauge states seen during the merge";
  // The numbers count up through the update.
  if (!numbers.empty()) {
    EXPECT_GE(*numbers.begin(), 1);
    EXPECT_LE(*numbers.rbegin(), kMergeSnippets);
  }
  EXPECT_TRUE(fs::exists(dir_.File("LIB/TOPIC01.VLM")));
}

TEST_F(LiveScreenE2E, RedirectedOutputDrawsOnTheControllingTerminal) {
  MakeProgram(MergePayload(3));
  Start("> log");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  EXPECT_EQ(session_->Format("#{alternate_on}"), "1");
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(session_->WaitForText("DONE")) << session_->ScreenText();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(dir_.File("log")), "");  // nothing of the screen in the file
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
}

TEST_F(LiveScreenE2E, PastedTextIntoAFullFieldIsCutAndEscStillEndsTheRun) {
  // 100 characters into the 43-character path field: the ones past its end
  // are refused, each with the error tone, and Esc right behind them is
  // still handled. That no tone is waited for is the kit's own test
  // (TonesRingAtMostOneBellIn200MsAndNeverWait), on a clock of its own: a
  // limit on the time here would fail on a slow machine.
  MakeProgram(MergePayload(3));
  Start();
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  session_->Type(std::string(100, 'a'));
  // The first key replaces the proposed path; the field takes 43, upper case.
  ASSERT_TRUE(session_->WaitForText("Path : " + std::string(43, 'A') + Glyph(0xB3))) << session_->ScreenText();
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(session_->WaitForText("DONE")) << session_->ScreenText();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
}

}  // namespace
}  // namespace velm::e2e
