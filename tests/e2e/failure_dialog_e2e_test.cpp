// The failure trap on a real terminal: the demo program fails in each way
// the trap knows, in a tmux pane under a shell. The failures the dialog
// handles must show it over the program's screen and end with the failure's
// code, as the run-time error line would (never with the 0 of success); the
// others must end with their "Runtime error" line and their own code.
// Every end must give the shell its terminal back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/tmux_session.h"

namespace velm::e2e {
namespace {

// With blinking off the dialog's bit 7 selects a bright background.
std::uint8_t BrightBackgroundAttr(TmuxSession& s, int row, int col) {
  const auto cells = s.Cells();
  const PaneCell& cell = cells.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(col - 1));
  return static_cast<std::uint8_t>(DosAttr(cell) | (cell.bg >= 8 ? 0x80 : 0));
}

// "0A3C:01F2"
bool IsAddressText(const std::string& text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && std::string("0123456789ABCDEF").find(text[i]) == std::string::npos) return false;
  }
  return true;
}

// The exit procedure's note, then the line, and nothing after it.
bool EndsWithRuntimeErrorLine(const std::string& err, int code) {
  const std::string head = "exit procedure ran\nRuntime error " + std::to_string(code) + " at ";
  const auto at = err.rfind(head);
  if (at == std::string::npos) return false;
  const std::string tail = err.substr(at + head.size());
  return tail.size() == 11 && IsAddressText(tail.substr(0, 9)) && tail.substr(9) == ".\n";
}

class FailureDemoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  }

  // A shell in the pane records the terminal settings, runs the demo with
  // its standard error in a file, and records them again.
  void StartDemo(const std::string& kind) {
    session_ = std::make_unique<TmuxSession>("env PS1='$ ' sh");
    ASSERT_TRUE(session_->WaitForText("$")) << session_->ScreenText();
    // Leak checking means nothing for a process that ends from a failure;
    // heap exhaustion must reach it as std::bad_alloc.
    const std::string line = "stty -g > " + dir_.File("before") + "; echo SHELL-\"MARK\"; " +
                             "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 " + VELM_FAILURE_DEMO + " " + kind +
                             " 2>" + dir_.File("stderr") + "; echo \"R\"\"C=$?\"; stty -g > " +
                             dir_.File("after") + "; echo \"EN\"\"D\"";
    session_->Type(line);
    session_->SendKeys({"Enter"});
  }

  int WaitForExit() {
    return WaitForShellExit(*session_);
  }

  void ExpectTerminalRestored() {
    EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
    EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
    EXPECT_EQ(session_->Format("#{cursor_flag}"), "1");
    const std::string screen = session_->ScreenText();
    EXPECT_NE(screen.find("\nSHELL-MARK"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Failure demo"), std::string::npos) << screen;
  }

  std::string Stderr() { return ReadFile(dir_.File("stderr")); }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

struct DialogCase {
  const char* kind;
  const char* title;
  const char* codeText;
  const char* description;
  int exitCode;
};

TEST_F(FailureDemoE2E, EachTrappedFailureShowsTheDialogAndEndsWithTheFailuresCode) {
  const DialogCase cases[] = {
      {"divide", " Unrecoverable Error ", "200 - $00C8", "Division by zero ", 200},
      {"range", " Memory Error ", "201 - $00C9", "Range check error ", 201},
      {"pointer", " Memory Error ", "204 - $00CC", "Invalid pointer operation ", 204},
      {"uncaught", " Memory Error ", "204 - $00CC", "Invalid pointer operation ", 204},
      {"io", " Disk Error ", "3 - $0003", "Path not found ", 3},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.kind);
    StartDemo(c.kind);
    TmuxSession& s = *session_;
    ASSERT_TRUE(s.WaitForText("Any Key Continues")) << s.ScreenText() << Stderr();

    // The window's width follows the longest text; it stands at row 10.
    const std::string description = c.description;
    const std::string codeText = c.codeText;
    const int w = static_cast<int>(std::max({description.size(), codeText.size(), std::size_t{9}}));
    const int width = w + 25;
    const int left = (80 - width) / 2;
    const int labelCol = left + 2;
    const int valueCol = labelCol + 21;
    const std::string title = c.title;
    const int titleCol = left + 1 + (width - static_cast<int>(title.size()) - 1) / 2;

    EXPECT_EQ(s.TextAt(10, left, 1), Glyph(0xDA)) << s.ScreenText();
    EXPECT_EQ(s.TextAt(10, left + width - 1, 1), Glyph(0xBF));
    EXPECT_EQ(s.TextAt(10, titleCol, static_cast<int>(title.size())), title);
    EXPECT_EQ(s.AttrAt(10, titleCol), 0x7E);
    EXPECT_EQ(s.TextAt(12, labelCol, 20), "Error Source      : ");
    EXPECT_EQ(BrightBackgroundAttr(s, 12, labelCol), 0xB6);
    EXPECT_TRUE(IsAddressText(s.TextAt(12, valueCol, 9))) << s.TextAt(12, valueCol, 9);
    EXPECT_EQ(BrightBackgroundAttr(s, 12, valueCol), 0xB8);
    // The labels' 20 columns, one blank, the value.
    EXPECT_EQ(s.TextAt(13, labelCol, 21 + static_cast<int>(codeText.size())),
              "Error Code        :  " + codeText);
    EXPECT_EQ(s.TextAt(14, labelCol, 21 + static_cast<int>(description.size())),
              "Error Description :  " + description);
    EXPECT_EQ(s.TextAt(16, labelCol, 20), std::string(20, ' '));  // no advice
    EXPECT_EQ(s.TextAt(18, 30, 17), "Any Key Continues");
    EXPECT_EQ(s.AttrAt(18, 38), 0x7F);  // the hot letter C
    EXPECT_EQ(s.AttrAt(18, 30), 0x7E);
    EXPECT_EQ(s.TextAt(18, left, 1), Glyph(0xC0));  // nine rows high
    // The program's own window stays underneath.
    EXPECT_NE(s.ScreenText().find("Failure demo: " + std::string(c.kind)), std::string::npos);

    s.SendKeys({"x"});
    EXPECT_EQ(WaitForExit(), c.exitCode) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("exit procedure ran"), std::string::npos) << err;
    EXPECT_EQ(err.find("Runtime error"), std::string::npos) << err;
    ExpectTerminalRestored();
  }
}

struct StandardCase {
  const char* kind;
  int code;
};

TEST_F(FailureDemoE2E, OverflowsAndFloatingPointFaultsEndWithTheRuntimeErrorLine) {
  const StandardCase cases[] = {
      {"heap", 203},
      {"stack", 202},
      {"float", 205},
      {"io-zero", 2},  // a DOS code with no DOS error behind it shows nothing
  };
  for (const StandardCase& c : cases) {
    SCOPED_TRACE(c.kind);
    StartDemo(c.kind);
    EXPECT_EQ(WaitForExit(), c.code) << Stderr();
    const std::string err = Stderr();
    EXPECT_TRUE(EndsWithRuntimeErrorLine(err, c.code)) << err;
    ExpectTerminalRestored();
  }
}

}  // namespace
}  // namespace velm::e2e
