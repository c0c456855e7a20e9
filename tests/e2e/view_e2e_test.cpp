// vlm view on a real terminal: the browser runs in a tmux pane on a library
// built byte by byte in a scratch directory; each test walks the levels
// with keys and reads the pane.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/common/archive_bytes.h"
#include "tests/e2e/tmux_session.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;
using testing::bytes::ArchiveBytes;

std::string Vlm() { return std::string(std::getenv("VELM_BIN_DIR")) + "/vlm"; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

using testing::bytes::PackedEntry;

// 300 numbered lines, the 200th marked for the searches.
std::string LongSnippet() {
  std::string text;
  for (int i = 1; i <= 300; ++i) {
    text += i == 200 ? "  Marker := 'needle';  { line 200 }\r\n" : "  X" + std::to_string(i) + " := " + std::to_string(i) + ";\r\n";
  }
  return text + "\x1A";
}

const char kHello[] =
    "program Hello;\r\n"
    "{ says hello }\r\n"
    "begin\r\n"
    "\tWriteLn('Hi', 42);\r\n"
    "end.\r\n\x1A";

class ViewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    WriteBytes(dir_.File("lib/CRT.VLM"),
               ArchiveBytes({PackedEntry("HELLO.PAS", kHello, "Say hello", "Ann Author"),
                             PackedEntry("LONG.PAS", LongSnippet(), "A long one", "Bob Writer")},
                            "Screen and keyboard", 2));
    WriteBytes(dir_.File("lib/DOS.VLM"),
               ArchiveBytes({PackedEntry("FILES.PAS", "uses Dos;\r\nbegin FindFirst; end.\r\n\x1A", "Find files",
                                     "Cy Coder")},
                            "Files and directories", 1));
    WriteBytes(dir_.File("lib/JUNK.VLM"), "no archive here\n");
  }

  void Start(int cols = 80, int rows = 25, const std::string& dir = "lib") {
    session_ = std::make_unique<TmuxSession>(
        "cd " + ShellQuote(dir_.Path()) + " && env TERM=xterm-256color " + ShellQuote(Vlm()) + " view " + dir +
            " 2>err; rc=$?; echo; echo R\"\"C=$rc; echo E\"\"ND; sleep 60",
        cols, rows);
    WaitFor("Topics");
  }

  void WaitFor(const std::string& text) {
    ASSERT_TRUE(session_->WaitForText(text)) << session_->ScreenText();
    session_->WaitUntilSettled();
  }
  bool Shows(const std::string& text) { return session_->ScreenText().find(text) != std::string::npos; }
  int Quit() {
    for (int i = 0; i < 6 && !Shows("END"); ++i) {
      session_->SendKeys({"Escape"});
      session_->WaitUntilSettled();
    }
    return WaitForShellExit(*session_);
  }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(ViewE2E, WalksTopicsSnippetsAndTextAndQuitsCleanly) {
  Start();
  // Topics sorted by file, with title and count; the foreign file listed
  // with its state.
  const int crt = session_->FindInRow(5, "CRT.VLM");
  EXPECT_GT(crt, 0) << session_->ScreenText();
  EXPECT_GT(session_->FindInRow(5, "Screen and keyboard"), 0);
  EXPECT_GT(session_->FindInRow(5, "2"), 0);
  EXPECT_GT(session_->FindInRow(6, "DOS.VLM"), 0);
  EXPECT_GT(session_->FindInRow(7, "JUNK.VLM"), 0);
  EXPECT_GT(session_->FindInRow(7, "(not an archive)"), 0);
  // A window with a frame and a shadow.
  EXPECT_EQ(session_->TextAt(2, 2, 1), Glyph(0xC9));
  EXPECT_EQ(session_->AttrAt(3, 79) & 0x0F, 0x08) << "shadow";

  // The foreign file opens to a notice, and the browser goes on.
  session_->SendKeys({"Down", "Down", "Enter"});
  WaitFor("not an archive ");
  session_->SendKeys({"Escape"});
  session_->WaitUntilSettled();

  session_->SendKeys({"Home", "Enter"});
  WaitFor("Say hello");
  EXPECT_TRUE(Shows("Ann Author")) << session_->ScreenText();
  EXPECT_TRUE(Shows("A long one"));
  session_->SendKeys({"Enter"});
  WaitFor("program Hello;");
  // Pascal colours: keyword, text, comment, string, number; tabs expanded.
  EXPECT_EQ(session_->AttrAt(4, 3), 0x1F);  // "program"
  EXPECT_EQ(session_->AttrAt(4, 11), 0x17);  // "Hello"
  EXPECT_EQ(session_->AttrAt(5, 3), 0x13);  // the comment
  EXPECT_EQ(session_->TextAt(7, 3, 16), "        WriteLn(");
  EXPECT_EQ(session_->AttrAt(7, 19), 0x1E);  // 'Hi'
  EXPECT_EQ(session_->AttrAt(7, 25), 0x1D);  // 42
  EXPECT_TRUE(Shows("Line 1-5 of 5"));

  // Back to the snippets, into the long one: pages and ends.
  session_->SendKeys({"Escape"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("X1 := 1;");
  session_->SendKeys({"PageDown"});
  WaitFor("Line 20-38 of 300");
  session_->SendKeys({"Down"});
  WaitFor("Line 21-39 of 300");
  session_->SendKeys({"End"});
  WaitFor("Line 282-300 of 300");
  EXPECT_TRUE(Shows("X300 := 300;"));
  session_->SendKeys({"Home"});
  WaitFor("Line 1-19 of 300");

  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
  EXPECT_EQ(ReadFile(dir_.File("err")), "");
}

TEST_F(ViewE2E, LibrarySearchOpensTheSnippetAtTheMatchingLine) {
  Start();
  session_->SendKeys({"f"});
  WaitFor("Find in library");
  session_->Type("NEEDLE");
  session_->SendKeys({"Enter"});
  WaitFor("Full text");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("1 found");
  EXPECT_TRUE(Shows("CRT.VLM")) << session_->ScreenText();
  EXPECT_TRUE(Shows("LONG.PAS"));
  EXPECT_TRUE(Shows("200: Marker := 'needle';"));
  session_->SendKeys({"Enter"});
  WaitFor("Marker := 'needle'");
  // The line is in view with a little before it, the match marked.
  EXPECT_TRUE(Shows("Line 197-215 of 300")) << session_->ScreenText();
  const int row = 4 + 3;
  const int col = session_->FindInRow(row, "needle");
  ASSERT_GT(col, 0) << session_->ScreenText();
  EXPECT_NE(session_->AttrAt(row, col), session_->AttrAt(row, col - 2));
  // Esc goes back to the results, then to the topics.
  session_->SendKeys({"Escape"});
  WaitFor("1 found");
  session_->SendKeys({"Escape"});
  WaitFor("Topics");

  // By subject, author or keywords: nothing unpacked, every field seen.
  session_->SendKeys({"f"});
  WaitFor("Find in library");
  session_->Type("coder");
  session_->SendKeys({"Enter"});
  WaitFor("Full text");
  session_->SendKeys({"Enter"});
  WaitFor("1 found");
  EXPECT_TRUE(Shows("FILES.PAS"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(ViewE2E, SearchesInTheOpenTextForwardAndBack) {
  Start();
  session_->SendKeys({"Enter"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("X1 := 1;");
  session_->SendKeys({"/"});
  WaitFor("Search text");
  session_->Type("x29");
  session_->SendKeys({"Enter"});
  WaitFor("Line 26-44 of 300");
  session_->SendKeys({"n"});
  WaitFor("Line 282-300 of 300");  // X290, on the last page
  session_->SendKeys({"p"});
  WaitFor("Line 26-44 of 300");
  session_->SendKeys({"/"});
  WaitFor("Search text");
  session_->Type("MARKER");
  session_->SendKeys({"Enter"});
  WaitFor("Line 197-215 of 300");
  session_->SendKeys({"n"});
  WaitFor("No more matches below");
  EXPECT_TRUE(Shows("Line 197-215 of 300"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(ViewE2E, ExtractsTheOpenSnippetAndAsksBeforeOverwriting) {
  Start();
  session_->SendKeys({"Enter"});
  WaitFor("Say hello");
  session_->SendKeys({"Enter"});
  WaitFor("program Hello;");
  session_->SendKeys({"x"});
  WaitFor("Extract");
  EXPECT_TRUE(Shows("HELLO.PAS")) << session_->ScreenText();
  session_->SendKeys({"Enter"});
  WaitFor("Written: HELLO.PAS");
  EXPECT_EQ(ReadFile(dir_.File("HELLO.PAS")), kHello);
  session_->SendKeys({"Enter"});
  session_->WaitUntilSettled();

  WriteBytes(dir_.File("HELLO.PAS"), "mine");
  session_->SendKeys({"x"});
  WaitFor("Extract");
  session_->SendKeys({"Enter"});
  WaitFor("exists. Overwrite it (Y/N)?");
  session_->SendKeys({"n"});
  session_->WaitUntilSettled();
  EXPECT_EQ(ReadFile(dir_.File("HELLO.PAS")), "mine");
  session_->SendKeys({"x"});
  WaitFor("Extract");
  session_->SendKeys({"Enter"});
  WaitFor("exists. Overwrite it (Y/N)?");
  session_->SendKeys({"y"});
  WaitFor("Written: HELLO.PAS");
  EXPECT_EQ(ReadFile(dir_.File("HELLO.PAS")), kHello);
  session_->SendKeys({"Enter"});
  EXPECT_EQ(Quit(), 0);
  // Nothing but the extracted file is left beside the library.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"HELLO.PAS", "err", "lib"}));
}

TEST_F(ViewE2E, TakesMouseClicksAndTheWheel) {
  Start();
  // The terminal was asked for SGR mouse reports.
  EXPECT_EQ(session_->Format("#{mouse_sgr_flag}"), "1");
  // A click puts the bar on DOS.VLM (row 6); a second one opens it.
  session_->Type("\x1b[<0;10;6M\x1b[<0;10;6m");
  WaitFor(" 2/3 ");
  session_->Type("\x1b[<0;10;6M\x1b[<0;10;6m");
  WaitFor("Find files");
  session_->SendKeys({"Escape"});
  WaitFor("Topics");
  session_->SendKeys({"Up", "Enter"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("Line 1-19 of 300");
  // A notch of the wheel: three lines.
  session_->Type("\x1b[<65;40;10M");
  WaitFor("Line 4-22 of 300");
  session_->Type("\x1b[<64;40;10M\x1b[<64;40;10M");
  WaitFor("Line 1-19 of 300");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(session_->Format("#{mouse_sgr_flag}"), "0");
}

TEST_F(ViewE2E, RedrawsAfterAResizeAndTakesRowsAndSchemeFromTheSettings) {
  Start();
  session_->Tmux("resize-window -t e2e -x 100 -y 30");
  session_->WaitUntilSettled();
  EXPECT_TRUE(Shows("CRT.VLM")) << session_->ScreenText();
  session_->SendKeys({"Down"});
  session_->WaitUntilSettled();
  session_->Tmux("resize-window -t e2e -x 80 -y 25");
  session_->WaitUntilSettled();
  EXPECT_GT(session_->FindInRow(6, "DOS.VLM"), 0) << session_->ScreenText();
  EXPECT_EQ(session_->TextAt(2, 2, 1), Glyph(0xC9));
  EXPECT_EQ(Quit(), 0);

  // READER.INI in the current directory: 50 rows and the BLUE scheme.
  WriteBytes(dir_.File("READER.INI"), "COLOR=BLUE\r\n43/50=YES\r\n");
  Start(80, 50);
  EXPECT_TRUE(Shows("Esc Quit")) << session_->ScreenText();
  EXPECT_GT(session_->FindInRow(50, "Quit"), 0) << session_->ScreenText();
  EXPECT_EQ(session_->AttrAt(2, 2), 0x1F);  // the frame in the scheme's colours
  EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace velm::e2e
