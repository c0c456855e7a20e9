// The screen layer on a real terminal: the demo program runs in a tmux pane
// under a shell, for each TERM the program meets, and the pane, the
// program's own report and the shell's terminal settings are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux_session.h"

namespace velm::e2e {
namespace {

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kOwnSignals =
    "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";

struct KeyRead {
  int code;
  long long ns;
};

class ScreenDemoE2E : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  }

  // A shell in a pane of the given size with TERM set; it records the
  // terminal settings, runs the demo and records them again.
  void StartDemo(const std::string& args, int cols = 80, int rows = 25) {
    session_ = std::make_unique<TmuxSession>(
        std::string("env TERM=") + GetParam() + " PS1='$ ' sh", cols, rows);
    ASSERT_TRUE(session_->WaitForText("$")) << session_->ScreenText();
    // Under the sanitizers the crash signals must reach the program's own
    // handlers, which are what these tests are about.
    const std::string line = "stty -g > " + dir_.File("before") + "; echo SHELL-\"MARK\"; " +
                             "ASAN_OPTIONS=\"$ASAN_OPTIONS:" + kOwnSignals + "\" UBSAN_OPTIONS=\"$UBSAN_OPTIONS:" +
                             kOwnSignals + "\" " + VELM_SCREEN_DEMO + " --report " + dir_.File("report") + " " + args +
                             " 2>" + dir_.File("stderr") + "; echo \"R\"\"C=$?\"; stty -g > " +
                             dir_.File("after") + "; stty -a > " + dir_.File("stty") +
                             "; echo \"EN\"\"D\"";
    session_->Type(line);
    session_->SendKeys({"Enter"});
  }

  void WaitForInputLine() {
    ASSERT_TRUE(session_->WaitForText("VELM Files Path")) << session_->ScreenText();
    ASSERT_TRUE(session_->WaitUntilSettled());
  }

  // Waits for the shell to report the demo's exit code. The markers are
  // quoted apart on the command line so that only the output matches them.
  int WaitForExit() {
    return WaitForShellExit(*session_);
  }

  // The terminal is in the shell's mode again and the shell's screen is back.
  void ExpectTerminalRestored() {
    EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
    const std::string stty = ReadFile(dir_.File("stty"));
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_NE(stty.find(" icrnl"), std::string::npos) << stty;
    EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
    EXPECT_EQ(session_->Format("#{cursor_flag}"), "1");
    const std::string screen = session_->ScreenText();
    EXPECT_NE(screen.find("\nSHELL-MARK"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("VELM Disk Update Program"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(Glyph(0xB1)), std::string::npos) << screen;
  }

  std::vector<std::string> Report(const std::string& kind) {
    std::vector<std::string> lines;
    std::stringstream ss(ReadFile(dir_.File("report")));
    std::string line;
    while (std::getline(ss, line)) {
      if (line.rfind(kind + " ", 0) == 0) lines.push_back(line.substr(kind.size() + 1));
    }
    return lines;
  }

  std::vector<KeyRead> Keys() {
    std::vector<KeyRead> keys;
    for (const auto& line : Report("key")) {
      KeyRead k{};
      std::stringstream(line) >> k.code >> k.ns;
      keys.push_back(k);
    }
    return keys;
  }

  // Waits until the demo has read n keys in all.
  bool WaitForKeys(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Keys().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_P(ScreenDemoE2E, PanelInputProgressAndMessageBox) {
  StartDemo("");
  WaitForInputLine();
  TmuxSession& s = *session_;
  // The caption on the outer panel's top edge, the inner sunken box.
  EXPECT_EQ(s.TextAt(1, 28, 26), " VELM Disk Update Program ");
  EXPECT_EQ(s.AttrAt(1, 28), 0x7F);
  EXPECT_EQ(s.TextAt(1, 1, 1), Glyph(0xDA));
  EXPECT_EQ(s.AttrAt(1, 1), 0x7F);
  EXPECT_EQ(s.TextAt(2, 3, 1), Glyph(0xDA));
  EXPECT_EQ(s.AttrAt(2, 3), 0x70);
  EXPECT_EQ(s.TextAt(4, 5, 12), "This demo sh");
  EXPECT_EQ(s.AttrAt(4, 25), 0x70);  // "screen layer" highlighted
  // The input box: rows 14 to 16, columns 9 to 73; the field from column 30.
  EXPECT_EQ(s.TextAt(14, 9, 1), Glyph(0xDA));
  EXPECT_EQ(s.TextAt(16, 73, 1), Glyph(0xD9));
  EXPECT_EQ(s.TextAt(14, 35, 13), " Update VELM ");
  EXPECT_EQ(s.TextAt(15, 11, 19), " VELM Files Path : ");
  EXPECT_EQ(s.TextAt(15, 30, 9), "C:\\VELM\\ ");
  EXPECT_EQ(s.AttrAt(15, 30), 0x3F);
  EXPECT_EQ(s.AttrAt(15, 72), 0x3F);
  EXPECT_EQ(s.AttrAt(17, 8), 0x08);  // the left-hand shadow under the box

  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("Demo finished")) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntilSettled());
  // The progress box at rows 15 to 19, the full gauge and its scale.
  EXPECT_EQ(s.TextAt(15, 5, 1), Glyph(0xDA));
  EXPECT_EQ(s.TextAt(19, 72, 1), Glyph(0xD9));
  EXPECT_EQ(s.TextAt(15, 29, 20), " Update VELM : DEMO ");
  EXPECT_EQ(s.TextAt(17, 7, 64), Glyphs(std::string(64, '\xB1')));
  EXPECT_EQ(s.AttrAt(17, 7), 0x70);
  EXPECT_EQ(s.TextAt(18, 7, 64),
            "0%" + std::string(29, '.') + "50%" + std::string(26, '.') + "100%");
  EXPECT_EQ(s.TextAt(16, 7, 4), "20  ");
  EXPECT_EQ(s.TextAt(16, 59, 9), "Time : 00");
  const int pathCol = s.FindInRow(22, "VELM Path : C:\\VELM\\");
  ASSERT_GT(pathCol, 3);
  EXPECT_EQ(s.AttrAt(22, pathCol), 0x78);
  EXPECT_EQ(s.AttrAt(22, pathCol + 12), 0x7E);  // the path highlighted
  // The message box, raised, its text blinking; "~" takes no cell.
  EXPECT_EQ(s.TextAt(11, 22, 30), " Demo finished: press any key ");
  EXPECT_EQ(s.AttrAt(11, 22) & 0x7F, 0x4F);
  EXPECT_EQ(s.AttrAt(10, 20), 0x4F);

  s.SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(Report("input"), std::vector<std::string>{"13 C:\\VELM\\"});
  EXPECT_EQ(Report("message"), std::vector<std::string>{"120"});
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, EscAloneEndsTheInputLine) {
  StartDemo("");
  WaitForInputLine();
  const long long sent = NowNs();
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(WaitForKeys(1));
  const auto keys = Keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code, 27);
  // Judged from the program's own record, not asserted: the time from the
  // moment the key was sent to the moment the program had it.
  const double ms = static_cast<double>(keys[0].ns - sent) / 1e6;
  std::cout << "[ latency ] TERM=" << GetParam() << " lone Esc read after " << ms << " ms\n";
  RecordProperty("esc_latency_ms", std::to_string(ms));
  ASSERT_TRUE(session_->WaitForText("Demo finished")) << session_->ScreenText();
  session_->SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(Report("input"), std::vector<std::string>{"27 C:\\VELM\\"});
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, ArrowAndEditingKeysAreNeverEsc) {
  StartDemo("");
  WaitForInputLine();
  session_->SendKeys({"Right", "Home", "End", "Up", "Left", "PageUp", "Delete", "F1"});
  ASSERT_TRUE(WaitForKeys(8));
  session_->Type("a");
  session_->SendKeys({"Down"});
  ASSERT_TRUE(session_->WaitForText("Demo finished")) << session_->ScreenText();
  std::vector<int> codes;
  for (const auto& k : Keys()) codes.push_back(k.code);
  EXPECT_EQ(codes, (std::vector<int>{205, 199, 207, 200, 203, 201, 211, 187, 'a', 208}));
  // Delete took the last character; the letter went in, upper-cased, before it.
  EXPECT_EQ(Report("input"), std::vector<std::string>{"208 C:\\VELMA"});
  session_->SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 0);
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, FatalExitCodeOneRestoresTheTerminal) {
  StartDemo("--exit 1");
  WaitForInputLine();
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(session_->WaitForText("Demo finished")) << session_->ScreenText();
  session_->SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 1);
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, UserBreakEndsWith255) {
  StartDemo("");
  WaitForInputLine();
  session_->SendKeys({"C-c"});
  EXPECT_EQ(WaitForExit(), 255);
  EXPECT_TRUE(Report("input").empty());
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, TerminateSignalRestoresTheTerminal) {
  StartDemo("");
  WaitForInputLine();
  const auto pids = Report("pid");
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(std::stoi(pids[0]), SIGTERM), 0);
  EXPECT_EQ(WaitForExit(), 255);
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, CrashSignalRestoresTheTerminal) {
  StartDemo("--crash");
  WaitForInputLine();
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(session_->WaitForText("Demo finished")) << session_->ScreenText();
  session_->SendKeys({"x"});
  EXPECT_NE(WaitForExit(), 0);
  EXPECT_EQ(Report("message"), std::vector<std::string>{"120"});
  ExpectTerminalRestored();
}

TEST_P(ScreenDemoE2E, SmallPaneGetsOneLineAndCodeOne) {
  StartDemo("", 70, 20);
  EXPECT_EQ(WaitForExit(), 1);
  const std::string err = ReadFile(dir_.File("stderr"));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // exactly one line
  EXPECT_NE(err.find("80"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
}

INSTANTIATE_TEST_SUITE_P(Terms, ScreenDemoE2E, ::testing::Values("xterm-256color", "screen"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (auto& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace velm::e2e
