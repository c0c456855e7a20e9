// Suspend and quit of the update program in a terminal: Ctrl-Z under an
// interactive shell with job control gives the shell its terminal back, fg
// brings the screen back as it was; SIGQUIT ends the run as a break does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/common/archive_bytes.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;

std::string Velmupd() { return std::string(std::getenv("VELM_BIN_DIR")) + "/velmupd"; }

class SuspendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    fs::create_directories(dir_.File("LIB"));
    fs::create_directories(dir_.File("tmp"));
    const std::string payload = testing::ArchiveBytes(
        {{"0001.PAS", testing::SnippetText("begin end."), "CRT.VLM", "A snippet"}}, "UPDATE");
    std::ofstream(dir_.File("velm9611"), std::ios::binary) << ReadFile(Velmupd()) + payload;
    ::chmod(dir_.File("velm9611").c_str(), 0755);
  }

  // An interactive shell with job control, no start files, in the scratch
  // directory; commands are typed into it. bash puts back the terminal's
  // modes of a job that stops; dash does not, so under it the program must.
  void StartShell(const std::string& shell = "bash --norc --noprofile -i") {
    session_ = std::make_unique<TmuxSession>(
        "cd " + ShellQuote(dir_.Path()) + " && env -i PATH=/usr/bin:/bin TERM=xterm-256color PS1='$ ' " +
        "TMPDIR=" + ShellQuote(dir_.File("tmp")) + " VELM='C:\\LIB' " + shell);
    ASSERT_TRUE(session_->WaitForText("$")) << session_->ScreenText();
  }

  void Command(const std::string& line) {
    session_->Type(line);
    session_->SendKeys({"Enter"});
  }

  // The shell's terminal is in line mode with echo and its signal keys.
  void ExpectLineMode() {
    Command("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e isig; echo STTY''DONE");
    ASSERT_TRUE(session_->WaitForText("STTYDONE")) << session_->ScreenText();
    const std::string shell = session_->ScreenText();
    for (const char* flag : {"\nicanon\n", "\necho\n", "\nisig\n"}) {
      EXPECT_NE(shell.find(flag), std::string::npos) << flag << shell;
    }
  }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(SuspendE2E, CtrlZGivesTheShellALineModeTerminalAndFgRedrawsTheScreen) {
  StartShell();
  // Alone on its line: a stopped job lets the shell go on with the rest.
  Command("./velm9611");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  // The path edited a little, so that the field and the cursor to come back
  // are not the start ones.
  session_->SendKeys({"End", "BSpace", "BSpace"});
  ASSERT_TRUE(session_->WaitForText("Path : C:\\LI ")) << session_->ScreenText();
  ASSERT_TRUE(session_->WaitUntilSettled());
  const std::vector<std::vector<PaneCell>> before = session_->Cells();
  const std::string cursorBefore = session_->Format("#{cursor_x},#{cursor_y},#{cursor_flag}");

  session_->SendKeys({"C-z"});
  ASSERT_TRUE(session_->WaitForText("Stopped")) << session_->ScreenText();
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  EXPECT_EQ(session_->Format("#{cursor_flag}"), "1");
  ExpectLineMode();

  Command("fg; echo RC=$? ; echo EN''D");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  ASSERT_TRUE(session_->WaitUntilSettled());
  EXPECT_EQ(session_->Format("#{alternate_on}"), "1");
  const std::vector<std::vector<PaneCell>> after = session_->Cells();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t r = 0; r < before.size(); ++r) {
    for (std::size_t c = 0; c < before[r].size(); ++c) {
      ASSERT_EQ(after[r][c].glyph, before[r][c].glyph) << "row " << r + 1 << " col " << c + 1;
      ASSERT_EQ(DosAttr(after[r][c]), DosAttr(before[r][c])) << "row " << r + 1 << " col " << c + 1;
    }
  }
  EXPECT_EQ(session_->Format("#{cursor_x},#{cursor_y},#{cursor_flag}"), cursorBefore);

  // Raw mode is back: the keys reach the field again.
  session_->SendKeys({"Escape"});
  EXPECT_EQ(WaitForShellExit(*session_), 0);
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
}

TEST_F(SuspendE2E, UnderAShellThatKeepsTheModesAsTheyAreCtrlZStillGivesALineModeTerminal) {
  if (std::system("command -v dash >/dev/null 2>&1") != 0) GTEST_SKIP() << "dash is not installed";
  StartShell("dash -i");
  Command("./velm9611");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  session_->SendKeys({"C-z"});
  ASSERT_TRUE(session_->WaitForText("Stopped")) << session_->ScreenText();
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  ExpectLineMode();

  Command("fg; echo RC=$? ; echo EN''D");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  session_->SendKeys({"Escape"});
  EXPECT_EQ(WaitForShellExit(*session_), 0);
  ExpectLineMode();
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
}

TEST_F(SuspendE2E, SigtstpFromOutsideSuspendsAndSigquitEndsAsABreak) {
  StartShell();
  Command("sh -c 'echo $$ > pid; exec ./velm9611'");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
  const int pid = std::atoi(ReadFile(dir_.File("pid")).c_str());
  ASSERT_GT(pid, 0);

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(session_->WaitForText("Stopped")) << session_->ScreenText();
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  Command("fg; echo RC=$? ; echo EN''D");
  ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();

  ASSERT_EQ(::kill(pid, SIGQUIT), 0);
  EXPECT_EQ(WaitForShellExit(*session_), 255);
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  ExpectLineMode();
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
}

}  // namespace
}  // namespace velm::e2e
