// vlm view on a real terminal: the browser runs in a tmux pane on a library
// built byte by byte in a scratch directory; each test walks the levels
// with keys and reads the pane.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"
#include "tests/e2e/tmux_session.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBytes;

std::string Vlm() { return std::string(std::getenv("VELM_BIN_DIR")) + "/vlm"; }

using testing::PackedEntry;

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
    testing::WriteHostFile(dir_.File("lib/CRT.VLM"),
               ArchiveBytes({PackedEntry("HELLO.PAS", kHello, "Say hello", "Ann Author"),
                             PackedEntry("LONG.PAS", LongSnippet(), "A long one", "Bob Writer")},
                            "Screen and keyboard", 2));
    testing::WriteHostFile(dir_.File("lib/DOS.VLM"),
               ArchiveBytes({PackedEntry("FILES.PAS", "uses Dos;\r\nbegin FindFirst; end.\r\n\x1A", "Find files",
                                     "Cy Coder")},
                            "Files and directories", 1));
    testing::WriteHostFile(dir_.File("lib/JUNK.VLM"), "no archive here\n");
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
  // Polls until the pane shows what is wanted, within a generous bound.
  bool WaitUntil(const std::function<bool()>& shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      if (shown()) {
        session_->WaitUntilSettled();
        if (shown()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

  testing::WriteHostFile(dir_.File("HELLO.PAS"), "mine");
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

// The window whole at 120 x 40, again after each resize, and a line that
// asks for room below 80 x 25; the bar and the text keep their place.
TEST_F(ViewE2E, FillsTheWindowAtAnySizeAndLaysItOutAgainOnAResize) {
  testing::WriteHostFile(dir_.File("lib/notrailer.vlm"), ArchiveBytes({PackedEntry("A.PAS", "begin end.\r\n\x1A", "Alone")}));
  Start(120, 40);
  EXPECT_EQ(session_->TextAt(2, 2, 1), Glyph(0xC9)) << session_->ScreenText();
  EXPECT_EQ(session_->TextAt(2, 118, 1), Glyph(0xBB));  // the frame's right corner
  EXPECT_EQ(session_->AttrAt(3, 119) & 0x0F, 0x08) << "shadow";
  EXPECT_GT(session_->FindInRow(40, "Quit"), 0) << "the key row is the last";
  EXPECT_GT(session_->FindInRow(8, "notrailer.vlm "), 0) << "a long name is not cut";
  EXPECT_GT(session_->FindInRow(8, "no trailer"), 0);

  session_->SendKeys({"Down"});
  WaitFor(" 2/4 ");
  session_->Resize(80, 25);
  ASSERT_TRUE(WaitUntil([&] { return session_->TextAt(2, 78, 1) == Glyph(0xBB); })) << session_->ScreenText();
  EXPECT_GT(session_->FindInRow(25, "Quit"), 0) << session_->ScreenText();
  EXPECT_TRUE(Shows(" 2/4 ")) << "the bar stays on DOS.VLM";
  EXPECT_EQ(session_->AttrAt(6, 5), session_->AttrAt(6, 10)) << "the bar";
  EXPECT_NE(session_->AttrAt(6, 5), session_->AttrAt(5, 5));

  // In a text: the page takes the new height.
  session_->SendKeys({"Up", "Enter"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("Line 1-19 of 300");
  session_->Resize(100, 30);
  WaitFor("Line 1-24 of 300");
  EXPECT_EQ(session_->TextAt(2, 98, 1), Glyph(0xBB)) << session_->ScreenText();
  EXPECT_GT(session_->FindInRow(30, "Back"), 0);

  session_->Resize(60, 20);
  WaitFor("Make the window at least 80 x 25");
  session_->Resize(80, 25);
  WaitFor("Line 1-19 of 300");
  EXPECT_FALSE(Shows("Make the window"));
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(ReadFile(dir_.File("err")), "");
}

// F1 and ? show the keys; a letter moves the bar to the next entry that
// starts with it, round to the top; q quits from any level.
TEST_F(ViewE2E, HelpLetterJumpsAndQ) {
  Start();
  session_->SendKeys({"F1"});
  WaitFor("Any key goes back");
  EXPECT_TRUE(Shows("the next entry that starts with it")) << session_->ScreenText();
  session_->SendKeys({"Space"});
  ASSERT_TRUE(WaitUntil([&] { return !Shows("Any key goes back"); })) << session_->ScreenText();
  session_->Type("?");
  WaitFor("Any key goes back");
  session_->SendKeys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return !Shows("Any key goes back"); }));
  EXPECT_TRUE(Shows("Topics")) << "Esc left the help, not the browser";

  const struct {
    const char* key;
    const char* mark;
  } jumps[] = {{"d", " 2/3 "}, {"J", " 3/3 "}, {"c", " 1/3 "}, {"j", " 3/3 "}, {"z", " 3/3 "}};
  for (const auto& j : jumps) {
    session_->Type(j.key);
    WaitFor(j.mark);
  }
  session_->SendKeys({"Home", "Enter"});
  WaitFor("Say hello");
  session_->Type("a");  // by subject: "A long one"
  WaitFor(" 2/2 ");
  session_->Type("s");
  WaitFor(" 1/2 ");
  session_->SendKeys({"Enter"});
  WaitFor("program Hello;");
  session_->Type("q");
  EXPECT_EQ(WaitForShellExit(*session_), 0);
  EXPECT_EQ(session_->Format("#{alternate_on}"), "0");
}

// Down, Enter, Down, Enter, /frame, N four times (the last finds nothing
// more), P: the message of the last N is gone from the bottom edge; and
// Ctrl-L draws the screen anew.
TEST_F(ViewE2E, TheBottomEdgeKeepsNothingOfAnEarlierMessage) {
  std::string text = "{ Draws a single-line frame. }\r\n";
  for (int i = 2; i <= 26; ++i) {
    text += i == 5 || i == 20 || i == 24 ? "  Frame(" + std::to_string(i) + ");\r\n" : "  Line" + std::to_string(i) + ";\r\n";
  }
  testing::WriteHostFile(dir_.File("glitch/CRC.VLM"), ArchiveBytes({PackedEntry("0001.PAS", "x\r\n\x1A", "Sums")}, "CRC", 1));
  testing::WriteHostFile(dir_.File("glitch/CRT.VLM"),
             ArchiveBytes({PackedEntry("0001.PAS", "y\r\n\x1A", "First"),
                           PackedEntry("0002.PAS", text + "\x1A", "Single-line frame with box characters")},
                          "CRT ROUTINES", 2));
  Start(80, 25, "glitch");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("Single-line frame");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("Line 1-19 of 26");
  session_->Type("/");
  WaitFor("Search text");
  session_->Type("frame");
  session_->SendKeys({"Enter"});
  WaitFor("match 1 of 4");
  for (const char* counter : {"match 2 of 4", "match 3 of 4", "match 4 of 4"}) {
    session_->Type("N");
    WaitFor(counter);
  }
  session_->Type("N");
  WaitFor("No more matches below");
  session_->Type("P");
  WaitFor("match 3 of 4");
  const std::string edge = session_->Screen().at(22);
  const std::size_t mark = edge.find("Line ");
  ASSERT_NE(mark, std::string::npos) << edge;
  const std::size_t from = edge.find(' ', edge.find(" of 26") + 4);
  const std::size_t to = edge.find(" match 3 of 4");
  ASSERT_LT(from, to) << edge;
  std::string between = edge.substr(from + 1, to - from - 1);
  std::string rule;
  for (std::size_t i = 0; i < between.size(); i += Glyph(0xCD).size()) rule += Glyph(0xCD);
  EXPECT_EQ(between, rule) << edge;
  // A line up and down change nothing of it.
  session_->SendKeys({"Up", "Down"});
  session_->WaitUntilSettled();
  EXPECT_EQ(session_->Screen().at(22), edge);
  // Text another program wrote over the screen goes with Ctrl-L.
  const std::string tty = session_->Format("#{pane_tty}");
  std::ofstream(tty) << "\x1b[23;10HSTRAY WORDS";
  WaitFor("STRAY WORDS");
  session_->SendKeys({"C-l"});
  ASSERT_TRUE(WaitUntil([&] { return !Shows("STRAY"); })) << session_->ScreenText();
  EXPECT_EQ(session_->Screen().at(22), edge);
  EXPECT_EQ(Quit(), 0);
}

// The current match stands apart and is counted; the pattern stays for the
// next text opened.
TEST_F(ViewE2E, SearchCountsAndMarksTheCurrentMatchAndKeepsThePattern) {
  Start();
  session_->SendKeys({"Enter"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("X1 := 1;");
  session_->Type("/");
  WaitFor("Search text");
  session_->Type("x1");
  session_->SendKeys({"Enter"});
  WaitFor("match 1 of 111");  // X1, X10-X19, X100-X199
  // Line 1 on row 4 is the current match, line 10 on row 13 another.
  const std::uint8_t current = session_->AttrAt(4, 5), other = session_->AttrAt(13, 5), text = session_->AttrAt(4, 10);
  EXPECT_NE(current, other);
  EXPECT_NE(current, text);
  EXPECT_NE(other, text);
  session_->Type("n");
  WaitFor("match 2 of 111");
  EXPECT_EQ(session_->AttrAt(13, 5), current);
  EXPECT_EQ(session_->AttrAt(4, 5), other);
  session_->Type("p");
  WaitFor("match 1 of 111");

  session_->SendKeys({"Escape"});
  WaitFor("Say hello");
  session_->SendKeys({"Up", "Enter"});
  WaitFor("program Hello;");
  EXPECT_TRUE(Shows(" no match ")) << session_->ScreenText();
  session_->SendKeys({"Escape"});
  WaitFor("Say hello");
  session_->SendKeys({"Down", "Enter"});
  WaitFor(" 111 matches ");
  EXPECT_EQ(session_->AttrAt(13, 5), other) << "marked before any N";
  session_->Type("n");
  WaitFor("match 1 of 111");
  EXPECT_EQ(Quit(), 0);
}

// A cut archive and one with a damaged header say so beside the entries
// that can be read, against the trailer's count where there is one.
TEST_F(ViewE2E, TheTopicsTellADamagedOrCutArchiveFromAWholeOne) {
  const std::vector<testing::SnippetSpec> three = {PackedEntry("A.PAS", "a\r\n\x1A", "One"),
                                                        PackedEntry("B.PAS", "bb\r\n\x1A", "Two"),
                                                        PackedEntry("C.PAS", "ccc\r\n\x1A", "Three")};
  const std::string whole = ArchiveBytes(three, "WHOLE ONE", 3);
  const std::size_t first = testing::EntryBytes(three[0]).size();
  const std::size_t two = first + testing::EntryBytes(three[1]).size();
  std::string bad = whole;
  bad[first + 1] = static_cast<char>(bad[first + 1] ^ 0x55);  // B.PAS's header sum
  testing::WriteHostFile(dir_.File("damaged/BAD.VLM"), bad);
  testing::WriteHostFile(dir_.File("damaged/CUT.VLM"), whole.substr(0, two + 20));  // as head -c leaves it
  testing::WriteHostFile(dir_.File("damaged/WHOLE.VLM"), whole);
  Start(80, 25, "damaged");
  const std::vector<std::string> rows = session_->Screen();
  EXPECT_NE(rows.at(4).find("WHOLE ONE"), std::string::npos) << session_->ScreenText();
  EXPECT_NE(rows.at(4).find("1 of 3 bad header after entry 1"), std::string::npos) << rows.at(4);
  EXPECT_NE(rows.at(5).find("2 cut short after entry 2"), std::string::npos) << rows.at(5);
  EXPECT_NE(rows.at(6).find("WHOLE ONE"), std::string::npos) << rows.at(6);
  EXPECT_NE(rows.at(6).find("3 "), std::string::npos) << rows.at(6);
  EXPECT_EQ(rows.at(6).find("of"), std::string::npos) << rows.at(6);
  EXPECT_EQ(rows.at(6).find("after"), std::string::npos) << rows.at(6);
  // The snippets of the cut one say it too.
  session_->SendKeys({"Down", "Enter"});
  WaitFor("Two");
  EXPECT_GT(session_->FindInRow(23, "cut short after entry 2"), 0) << session_->ScreenText();
  EXPECT_EQ(Quit(), 0);
}

// Cut texts end in the cut mark; the results show as much of the subject as
// tells them apart.
TEST_F(ViewE2E, CutColumnsEndInAnEllipsisAndResultsKeepSubjectsApart) {
  testing::WriteHostFile(dir_.File("cut/FILES.VLM"),
             ArchiveBytes({PackedEntry("0001.PAS", "{ copy }\r\n\x1A", "Copy a file block by block: size 8 KB", "Ann"),
                           PackedEntry("0002.PAS", "{ copy }\r\n\x1A", "Copy a file block by block: size 16 KB", "Ann"),
                           PackedEntry("0003.PAS", "{ copy }\r\n\x1A", "Copy a file block by block: size 32 KB", "Ann"),
                           PackedEntry("0004.PAS", "x\r\n\x1A", "A subject that runs well past its column",
                                       "An author whose name is long")},
                          "FILES", 4));
  Start(80, 25, "cut");
  session_->SendKeys({"Enter"});
  // They share 33 characters: both lists show one more of each, the
  // author and the matching line giving way.
  const char* const apart[] = {"Copy a file block by block: size 8\xE2\x80\xA6", "Copy a file block by block: size 1\xE2\x80\xA6",
                               "Copy a file block by block: size 3\xE2\x80\xA6"};
  WaitFor(apart[0]);
  for (const char* shown : apart) EXPECT_TRUE(Shows(shown)) << shown << "\n" << session_->ScreenText();
  EXPECT_TRUE(Shows("A subject that runs well past its \xE2\x80\xA6")) << session_->ScreenText();
  EXPECT_TRUE(Shows("An author \xE2\x80\xA6")) << session_->ScreenText();
  session_->SendKeys({"Escape"});
  WaitFor("Topics");
  session_->Type("f");
  WaitFor("Find in library");
  session_->Type("copy");
  session_->SendKeys({"Enter"});
  WaitFor("Full text");
  session_->SendKeys({"Down", "Enter"});
  WaitFor("3 found");
  for (const char* shown : apart) EXPECT_TRUE(Shows(shown)) << shown << "\n" << session_->ScreenText();
  EXPECT_EQ(Quit(), 0);
}

// The scheme and the list order of READER.INI; the window's size wins over
// its 43/50-line mode. In the author order a letter finds an author.
TEST_F(ViewE2E, TakesTheSchemeAndTheOrderFromTheSettings) {
  testing::WriteHostFile(dir_.File("READER.INI"), "COLOR=BLUE\r\n43/50=YES\r\nSORT=FROM\r\n");
  Start(80, 30);
  EXPECT_GT(session_->FindInRow(30, "Quit"), 0) << session_->ScreenText();
  EXPECT_EQ(session_->AttrAt(2, 2), 0x1F);  // the frame in the scheme's colours
  session_->SendKeys({"Enter"});
  WaitFor("Ann Author");
  session_->Type("b");  // Bob Writer's "A long one", though "A" is its subject's letter
  WaitFor(" 2/2 ");
  session_->Type("a");
  WaitFor(" 1/2 ");
  EXPECT_EQ(Quit(), 0);
}

// With no terminal to draw on or to read keys from, it says so and fails.
TEST_F(ViewE2E, WithoutATerminalItEndsWithAMessage) {
  session_ = std::make_unique<TmuxSession>("cd " + ShellQuote(dir_.Path()) + " && setsid -w " + ShellQuote(Vlm()) +
                                               " view lib </dev/null 2>err; rc=$?; echo; echo R\"\"C=$rc; echo E\"\"ND; sleep 60",
                                           80, 25);
  EXPECT_EQ(WaitForShellExit(*session_), 1);
  EXPECT_NE(ReadFile(dir_.File("err")).find("vlm: view: needs a terminal"), std::string::npos)
      << ReadFile(dir_.File("err"));
  const std::string run = "cd " + ShellQuote(dir_.Path()) + " && setsid -w sh -c " +
                          ShellQuote(ShellQuote(Vlm()) + " view lib </dev/null >out 2>err2");
  const int status = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(dir_.File("out")), "");
  EXPECT_NE(ReadFile(dir_.File("err2")).find("vlm: view: needs a terminal"), std::string::npos)
      << ReadFile(dir_.File("err2"));
}

}  // namespace
}  // namespace velm::e2e
