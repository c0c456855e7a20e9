// The update program on a real terminal: velmupd with a payload runs in a
// tmux pane on a library in a scratch directory; the screen is checked where
// the run places things, and the library's files afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "platform/dos.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/archive_reading.h"
#include "tests/common/host_files.h"
#include "tests/e2e/open_gate.h"
#include "tests/e2e/tmux_session.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBytes;
using testing::SnippetSpec;
using testing::SnippetText;

std::string Velmupd() { return std::string(std::getenv("VELM_BIN_DIR")) + "/velmupd"; }

struct Listing {
  std::vector<std::string> members;
  std::vector<std::string> texts;
  std::string title;
  int count = -1;
};

// Reads a library archive through the archive layer, on a DOS machine whose
// drive C: is the scratch directory. A directory that cannot be read lists
// as empty and a damaged entry as a text the tests do not expect, which the
// tests see.
Listing List(const std::string& root, const std::string& dosPath) {
  const testing::ArchiveReadBack read = testing::ReadBack(root, dosPath);
  Listing out;
  out.members = read.Members();
  out.texts = read.Texts();
  if (read.trailerStatus.ok()) {
    out.title = read.trailer.title.str();
    out.count = read.trailer.entryCount;
  }
  return out;
}

// Text that a regular expression matches as it stands.
std::string RegexQuote(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

SnippetSpec Work(const std::string& category, const std::string& body, const std::string& subject) {
  return {"0001.PAS", SnippetText(body), category, subject};
}

class UpdateRunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    fs::create_directories(dir_.File("LIB"));
    fs::create_directories(dir_.File("tmp"));
  }

  // The update program: velmupd with the payload appended (none for "").
  // A new file renamed over the old one: a program that has just ended can
  // keep its file busy a moment, and writing it in place would then fail.
  void MakeProgram(const std::string& payload, const std::string& name = "velm9611") {
    const std::string fresh = dir_.File(name + ".new");
    testing::WriteHostFile(fresh, ReadFile(Velmupd()) + payload);
    ::chmod(fresh.c_str(), 0755);
    fs::rename(fresh, dir_.File(name));
  }

  // The program started in the pane (Start), held by ptrace at the first
  // open of the topic archive `name` during the merge, once Enter confirms
  // the path; the gate lets it go on (Release, or its end).
  std::unique_ptr<OpenGate> HoldInTheMerge(const std::string& program, const std::string& name) {
    const pid_t pid = FindProgram(fs::canonical(dir_.File(program)).string());
    auto gate = std::make_unique<OpenGate>(pid);
    EXPECT_TRUE(gate->attached()) << "ptrace cannot attach to the program";
    session_->SendKeys({"Enter"});
    EXPECT_TRUE(gate->HoldAtOpen(name)) << session_->ScreenText();
    return gate;
  }

  // Polls until ready() holds; false after the generous bound.
  static bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Bytes typed at the pane that the program has not read yet.
  int PaneInput() { return PendingInput(session_->Format("#{pane_tty}")); }

  // Runs the program in a pane of a shell started in the scratch directory.
  void Start(const std::string& env = "VELM='C:\\LIB'", const std::string& name = "velm9611",
             int rows = 25, int cols = 80) {
    session_ = std::make_unique<TmuxSession>(
        "cd " + ShellQuote(dir_.Path()) + " && env TERM=xterm-256color TMPDIR=" +
            ShellQuote(dir_.File("tmp")) + " " + env + " ./" + name + " 2>err; echo rc=$? > rc; echo DONE; sleep 60",
        cols, rows);
  }

  // Runs the program with no terminal at all, as cron does: a session of
  // its own, standard input from /dev/null. Its exit code.
  int RunWithoutTerminal(const std::string& args, const std::string& out = "/dev/null") {
    const std::string cmd = "cd " + ShellQuote(dir_.Path()) + " && TMPDIR=" + ShellQuote(dir_.File("tmp")) +
                            " VELM='C:\\LIB' setsid -w ./velm9611 " + args + " </dev/null >" + ShellQuote(out) +
                            " 2>err";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int WaitForExit() {
    EXPECT_TRUE(session_->WaitForText("DONE")) << session_->ScreenText();
    return std::atoi(ReadFile(dir_.File("rc")).c_str() + 3);
  }

  void WaitFor(const std::string& text) {
    ASSERT_TRUE(session_->WaitForText(text)) << session_->ScreenText();
  }

  // Runs the update once and confirms the proposed path.
  int RunAndConfirm() {
    Start();
    if (!session_->WaitForText("VELM Files Path")) return -1;
    session_->SendKeys({"Enter"});
    return WaitForExit();
  }

  // Nothing of the run is left: no work archive, no temporary files.
  void ExpectNothingLeftBehind() {
    EXPECT_FALSE(fs::exists(dir_.File("VELM9611.DDD")));
    EXPECT_TRUE(fs::is_empty(dir_.File("tmp")));
    for (const auto& [name, bytes] : testing::FileTree(dir_.File("LIB"))) {
      EXPECT_EQ(name.find(")"), std::string::npos) << name;
      EXPECT_NE(name.find(".VLM") == std::string::npos && name.find(".vlm") == std::string::npos, true)
          << name;
    }
  }

  ScratchDir dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(UpdateRunE2E, ScreensOfTheRunStandWhereTheyBelong) {
  // The last entry's data is damaged, so the run stops with a message box
  // over the progress box as it stood for that entry.
  std::vector<SnippetSpec> work = {Work("FILES.VLM", "one", "First file"),
                               Work("CRT.VLM", "two", "Has ~hot~ word"),
                               Work("MATH.VLM", "three", "Damaged")};
  std::string payload = ArchiveBytes(work, "UPDATE");
  const std::string third = "three";
  const auto at = payload.rfind(SnippetText(third));
  payload[at] = 'T';  // the stored CRC no longer matches
  MakeProgram(payload);
  Start();
  WaitFor("VELM Files Path");
  EXPECT_EQ(session_->TextAt(1, 28, 26), " VELM Disk Update Program ");
  EXPECT_EQ(session_->TextAt(4, 5, 30), "This program will install the ");
  EXPECT_EQ(session_->AttrAt(4, 5), 0x78);
  EXPECT_EQ(session_->TextAt(4, 39, 4), "VELM");
  EXPECT_EQ(session_->AttrAt(4, 39), 0x70);  // highlighted
  EXPECT_EQ(session_->TextAt(13, 5, 10), Glyphs("          "));
  EXPECT_EQ(session_->TextAt(14, 9, 1), Glyph(218));
  EXPECT_EQ(session_->TextAt(16, 73, 1), Glyph(217));
  EXPECT_EQ(session_->TextAt(14, 35, 13), " Update VELM ");
  EXPECT_EQ(session_->TextAt(15, 11, 19), " VELM Files Path : ");
  EXPECT_EQ(session_->TextAt(15, 30, 7), "C:\\LIB\\");
  EXPECT_EQ(session_->AttrAt(15, 30), 0x3F);

  session_->SendKeys({"Enter"});
  WaitFor("Bad CRC");
  EXPECT_EQ(session_->TextAt(15, 5, 1), Glyph(218));
  EXPECT_EQ(session_->TextAt(19, 72, 1), Glyph(217));
  EXPECT_EQ(session_->TextAt(15, 27, 24), " Update VELM : VELM9611 ");
  EXPECT_EQ(session_->TextAt(16, 7, 22), "3   MATH.VLM Damaged  ");
  EXPECT_EQ(session_->TextAt(16, 59, 12), "Time : 00:00");
  EXPECT_EQ(session_->TextAt(17, 7, 64), Glyphs(std::string(64, '\xB1')));
  EXPECT_EQ(session_->TextAt(18, 7, 2), "0%");
  EXPECT_EQ(session_->TextAt(18, 38, 3), "50%");
  EXPECT_EQ(session_->TextAt(18, 67, 4), "100%");
  const int pathCol = session_->FindInRow(22, "VELM Path : C:\\LIB");
  EXPECT_GT(pathCol, 4);
  EXPECT_EQ(session_->AttrAt(22, pathCol), 0x78);
  EXPECT_EQ(session_->AttrAt(22, pathCol + 12), 0x7E);  // the path is highlighted
  EXPECT_NE(session_->ScreenText().find("ERROR : VELM file. Bad CRC, file is probably corrupted"),
            std::string::npos);
  session_->SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 1);

  const Listing crt = List(dir_.Path(), "C:\\LIB\\CRT.VLM");
  EXPECT_EQ(crt.members, std::vector<std::string>{"0001.PAS"});
  EXPECT_EQ(crt.title, "CRT ROUTINES");
  EXPECT_FALSE(fs::exists(dir_.File("LIB/MATH.VLM")));
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, SubjectWithTildeIsHighlightedInTheSnippetLine) {
  std::string payload = ArchiveBytes({Work("CRT.VLM", "two", "Has ~hot~ word")}, "UPDATE");
  payload[payload.rfind(SnippetText("two"))] = 'T';
  MakeProgram(payload);
  Start();
  WaitFor("VELM Files Path");
  session_->SendKeys({"Enter"});
  WaitFor("Bad CRC");
  EXPECT_EQ(session_->TextAt(16, 7, 20), "1   CRT.VLM Has hot ");
  EXPECT_EQ(session_->AttrAt(16, 7), 0x70);
  EXPECT_EQ(session_->AttrAt(16, 23), 0x78);  // "hot" in the highlight attribute
  EXPECT_EQ(session_->AttrAt(16, 27), 0x70);
  session_->SendKeys({"x"});
  EXPECT_EQ(WaitForExit(), 1);
}

TEST_F(UpdateRunE2E, SecondRunAddsNothing) {
  MakeProgram(ArchiveBytes({Work("FILES.VLM", "a", "A"), Work("CRT.VLM", "b", "B"),
                            Work("FILES.VLM", "c", "C")},
                           "UPDATE"));
  ASSERT_EQ(RunAndConfirm(), 0);
  const auto first = testing::FileTree(dir_.File("LIB"));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(List(dir_.Path(), "C:\\LIB\\FILES.VLM").count, 2);
  ASSERT_EQ(RunAndConfirm(), 0);
  EXPECT_EQ(testing::FileTree(dir_.File("LIB")), first);
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, EveryEndSaysWhatItDidWithItsExitCode) {
  // The library: CRT.VLM holds the snippet "x", SORTING.VLM a withdrawn
  // one. velm9611 brings one new FILES snippet, the "x" again and a new
  // SORTING snippet; velm9612 brings 2000 snippets, stopped by Esc.
  testing::WriteHostFile(dir_.File("LIB/CRT.VLM"), ArchiveBytes({{"0001.PAS", SnippetText("x"), "CRT.VLM", "X"}}, "CRT"));
  testing::WriteHostFile(dir_.File("LIB/SORTING.VLM"),
             ArchiveBytes({{"0001.PAS", SnippetText("bubble"), "SORTING.VLM", "Bubble"},
                           {"0002.PAS", SnippetText("old shell"), "SORTING.VLM", "Shell", 0xEE2ECC1E}},
                          "SORTING ROUTINES"));
  MakeProgram(ArchiveBytes({Work("FILES.VLM", "a", "A"), Work("CRT.VLM", "x", "X again"),
                            Work("SORTING.VLM", "quick", "Q")},
                           "UPDATE"));
  std::vector<SnippetSpec> many;
  const char* const topics[] = {"MATH.VLM", "DOS.VLM", "TIMING.VLM", "SOUND.VLM"};
  // TIMING.VLM first comes at entry 1002: where the merge is held while a
  // key is sent, halfway.
  for (int i = 0; i < 2000; ++i) {
    const char* topic = i < 1000 ? topics[i % 4 == 2 ? 3 : i % 4] : topics[i % 4];
    many.push_back({"0001.PAS", SnippetText("procedure P" + std::to_string(i) + ";"), topic,
                    "Generated " + std::to_string(i)});
  }
  MakeProgram(ArchiveBytes(many, "UPDATE"), "velm9612");

  const std::string time = "[0-9]{2}:[0-9]{2} elapsed\n";
  const std::string lib = RegexQuote(dir_.File("LIB"));
  const struct {
    const char* what;
    std::string command;  // after "./"
    std::vector<std::string> keys;  // "merging": once the pane shows a generated snippet
    int exitCode;
    std::string line;  // what standard error holds, a regular expression
    const char* pane;  // what the shell shows afterwards, or ""
  } cases[] = {
      {"help", "velm9611 --help", {}, 0, "", "pointer, 200 a division by zero)."},
      {"version", "velm9611 --version", {}, 0, "", "velm9611 (velmupd " VELM_VERSION ")"},
      {"an unknown argument", "velm9611 -x", {}, 2, "velm9611: unknown argument '-x'\nTry 'velm9611 --help'.\n", ""},
      {"Esc", "velm9611", {"Escape"}, 0, "velm9611: update cancelled: nothing was changed\n", ""},
      {"empty path", "velm9611", {"C-y", "Enter"}, 0, "velm9611: update cancelled: nothing was changed\n", ""},
      {"missing directory", "velm9611", {"C-y", "C:\\NOPE", "Enter"}, 1,
       "velm9611: C:\\\\NOPE does not exist: nothing was changed\n", ""},
      // Its directory part, C:\, exists: the typo must not mean it.
      {"a last component that names nothing", "velm9611", {"C-y", "C:\\NOPE.X", "Enter"}, 1,
       "velm9611: C:\\\\NOPE\\.X does not exist: nothing was changed\n", ""},
      {"a named directory that does not exist", "velm9611 --library NOPE.X", {}, 1,
       "velm9611: NOPE\\.X does not exist: nothing was changed\n", ""},
      {"a bare option", "velm9611 --library", {}, 2,
       "velm9611: option '--library' needs a directory\nTry 'velm9611 --help'.\n", ""},
      {"merge", "velm9611", {"Enter"}, 0,
       "velm9611: update done: 2 snippets added to " + lib +
           ", 1 already present, 1 withdrawn, 2 topic archives changed, " + time, ""},
      {"second merge", "velm9611", {"Enter"}, 0,
       "velm9611: update done: 0 snippets added to " + lib +
           ", 3 already present, 0 withdrawn, 0 topic archives changed, " + time, ""},
      // Held halfway, at its first test of TIMING.VLM, while Esc is typed:
      // two, as a lone Esc is told from the start of a sequence only by a
      // wait or by what follows it.
      {"Esc in the merge", "velm9612", {"merging", "Escape", "Escape"}, 0,
       "velm9612: update stopped by Esc after ([0-9]+) of 2000 snippets: ([0-9]+) snippets? added to " + lib +
           ", 0 already present, 0 withdrawn, [0-4] topic archives? changed, " + time, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = testing::FileTree(dir_.File("LIB"));
    Start("VELM='C:\\LIB'", c.command);
    if (!c.keys.empty()) WaitFor("VELM Files Path");
    // "merging": the keys after it are typed while the merge is held
    // halfway, and it goes on once they wait to be read.
    std::unique_ptr<OpenGate> gate;
    int held = 0;
    for (const std::string& k : c.keys) {
      if (k == "merging") {
        gate = HoldInTheMerge(c.command, "TIMING.VLM");
      } else if (k.find('\\') != std::string::npos) {
        session_->Type(k);
      } else {
        session_->SendKeys({k});
        if (gate) ++held;
      }
    }
    if (gate) {
      EXPECT_TRUE(WaitUntil([&] { return PaneInput() >= held; })) << "the keys typed never reached the terminal";
      gate->Release();
    }
    EXPECT_EQ(WaitForExit(), c.exitCode);
    const std::string err = ReadFile(dir_.File("err"));
    std::smatch m;
    EXPECT_TRUE(std::regex_match(err, m, std::regex(c.line))) << err;
    if (*c.pane != 0) {
      EXPECT_NE(session_->ScreenText().find(c.pane), std::string::npos) << session_->ScreenText();
    }
    if (c.exitCode != 0 || std::string(c.line).find("nothing was changed") != std::string::npos ||
        c.line.empty()) {
      EXPECT_EQ(testing::FileTree(dir_.File("LIB")), before);
    }
    if (m.size() == 3) {
      // The numbers are true: the visited entries were all added, and the
      // library holds them.
      EXPECT_EQ(m[1], m[2]);
      int added = 0;
      for (const char* t : topics) {
        if (fs::exists(dir_.File(std::string("LIB/") + t))) {
          added += static_cast<int>(List(dir_.Path(), std::string("C:\\LIB\\") + t).members.size());
        }
      }
      EXPECT_EQ(std::to_string(added), m[2].str());
      EXPECT_LT(added, 2000) << "the merge ended before the Esc";
      EXPECT_GT(std::stoi(m[1]), 1000) << "the merge stopped before it was held";
    }
    ExpectNothingLeftBehind();
  }
}

TEST_F(UpdateRunE2E, CorruptWorkArchiveIsReported) {
  MakeProgram(std::string(300, 'x'));
  Start();
  WaitFor("ERROR : BAD VELM file format");
  session_->SendKeys({"Enter"});
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, ProgramWithoutPayloadUsesTheFallbackArchiveAndKeepsIt) {
  MakeProgram("");
  Start();
  WaitFor("ERROR : \\VELM\\FILES\\DIDIDERO.VLM file not found !!");
  session_->SendKeys({"Enter"});
  EXPECT_EQ(WaitForExit(), 1);

  const std::string fallback = ArchiveBytes({Work("CRT.VLM", "from the fallback", "F")}, "FALLBACK");
  testing::WriteHostFile(dir_.File("VELM/FILES/DIDIDERO.VLM"), fallback);
  ASSERT_EQ(RunAndConfirm(), 0);
  EXPECT_EQ(ReadFile(dir_.File("VELM/FILES/DIDIDERO.VLM")), fallback);
  EXPECT_EQ(List(dir_.Path(), "C:\\LIB\\CRT.VLM").members.size(), 1u);
}

TEST_F(UpdateRunE2E, LibraryIsMendedWithdrawnAndRetitled) {
  // SORTING.VLM holds a withdrawn snippet, MISC.VLM nothing but one, the
  // untitled files.vlm keeps its lower-case host name.
  testing::WriteHostFile(dir_.File("LIB/SORTING.VLM"),
             ArchiveBytes({{"0001.PAS", SnippetText("bubble"), "SORTING.VLM", "Bubble"},
                           {"0002.PAS", SnippetText("old shell"), "SORTING.VLM", "Shell", 0xEE2ECC1E}},
                          "SORTING ROUTINES"));
  testing::WriteHostFile(dir_.File("LIB/MISC.VLM"),
             ArchiveBytes({{"0001.PAS", SnippetText("beep"), "MISC.VLM", "Beep", 0xEAC4C320}}, "MISC"));
  testing::WriteHostFile(dir_.File("LIB/files.vlm"),
             ArchiveBytes({{"0001.PAS", SnippetText("exists"), "FILES.VLM", "E"},
                           {"0002.PAS", SnippetText("size"), "FILES.VLM", "S"}},
                          "UNTITLED", 9));
  const std::string longBody(70000, 'L');
  MakeProgram(ArchiveBytes({Work("SORTING.VLM", "quick", "Q"), Work("FILES.VLM", "copy", "C"),
                            Work("GAMES.VLM", "dice", "D"), {"0009.PAS", longBody, "CRT.VLM", "Long"}},
                           "UPDATE"));
  ASSERT_EQ(RunAndConfirm(), 0);

  const Listing sorting = List(dir_.Path(), "C:\\LIB\\SORTING.VLM");
  EXPECT_EQ(sorting.members, (std::vector<std::string>{"0001.PAS", "0002.PAS"}));
  EXPECT_EQ(sorting.texts[1], SnippetText("quick"));
  EXPECT_EQ(sorting.count, 2);
  EXPECT_FALSE(fs::exists(dir_.File("LIB/MISC.VLM")));
  EXPECT_FALSE(fs::exists(dir_.File("LIB/FILES.VLM")));
  const Listing files = List(dir_.Path(), "C:\\LIB\\FILES.VLM");
  EXPECT_EQ(files.members, (std::vector<std::string>{"0001.PAS", "0002.PAS", "0003.PAS"}));
  EXPECT_EQ(files.title, "FILE HANDLING ROUTINES");
  EXPECT_EQ(files.count, 3);
  EXPECT_EQ(List(dir_.Path(), "C:\\LIB\\GAMES.VLM").title, "UNKNOWN TITLE");
  const Listing crt = List(dir_.Path(), "C:\\LIB\\CRT.VLM");
  ASSERT_EQ(crt.texts.size(), 1u);
  EXPECT_EQ(crt.texts[0], longBody.substr(0, 63999) + "\x1a");
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, ReaderWithFiftyLinesKeepsItsSettings) {
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"), "READER");
  testing::WriteHostFile(dir_.File("READER.INI"), "[Reader]\r\n43/50=YES\r\nSORT=Date\r\n; a comment\r\n");
  Start("VELM='C:\\LIB'", "READER", 50);
  WaitFor("VELM Files Path");
  EXPECT_EQ(session_->TextAt(50, 1, 1), Glyph(192));  // the panel reaches row 50
  EXPECT_EQ(session_->TextAt(27, 9, 1), Glyph(218));  // the input box follows the rows
  session_->SendKeys({"Escape"});
  EXPECT_EQ(WaitForExit(), 0);
  const std::string ini = ReadFile(dir_.File("READER.INI"));
  EXPECT_NE(ini.find("COLOR=CYAN\r\n43/50=YES\r\nSORT=DATE\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("VELMDIR=C:\\LIB\\\r\n"), std::string::npos) << ini;
}

TEST_F(UpdateRunE2E, ScriptedRunConfirmsAndMerges) {
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"));
  const std::string cmd = "cd " + ShellQuote(dir_.Path()) + " && printf '\\r' | TMPDIR=" +
                          ShellQuote(dir_.File("tmp")) + " VELM=" + ShellQuote(dir_.File("LIB")) +
                          " ./velm9611 >/dev/null 2>err";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(List(dir_.Path(), "C:\\LIB\\CRT.VLM").members.size(), 1u);
  ExpectNothingLeftBehind();

  MakeProgram("garbage, no archive");
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_NE(ReadFile(dir_.File("err")).find("ERROR : BAD VELM file format"), std::string::npos);
}

TEST_F(UpdateRunE2E, AHostPathAtThePromptKeepsItsCase) {
  // Typed whole or from the home directory, a host path is shown as typed,
  // is updated, and is named by the closing line.
  fs::create_directories(dir_.File("Host/velm"));
  fs::create_directories(dir_.File("Host/more"));
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"));
  const struct {
    std::string typed;
    std::string updated;
  } cases[] = {{dir_.File("Host/velm"), "Host/velm"}, {"~/Host/more", "Host/more"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Start("VELM='C:\\LIB' HOME=" + ShellQuote(dir_.Path()));
    WaitFor("VELM Files Path");
    session_->Type(c.typed);
    // The field shows the end of a long path.
    const std::string tail = c.typed.substr(c.typed.size() - 9);
    ASSERT_TRUE(session_->WaitForText(tail)) << session_->ScreenText();
    EXPECT_GT(session_->FindInRow(15, tail), 29);
    session_->SendKeys({"Enter"});
    EXPECT_EQ(WaitForExit(), 0);
    const std::string err = ReadFile(dir_.File("err"));
    EXPECT_EQ(err.substr(0, err.find(',')),
              "velm9611: update done: 1 snippet added to " + dir_.File(c.updated) + " (a new library)");
    EXPECT_EQ(testing::FileTree(dir_.File(c.updated)).size(), 1u);
    EXPECT_TRUE(fs::exists(dir_.File(c.updated + "/CRT.VLM")));
  }
  EXPECT_TRUE(fs::is_empty(dir_.File("LIB")));
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, CtrlCInTheMergeSaysHowFarItGotAndARerunFinishes) {
  std::vector<SnippetSpec> many;
  // TIMING.VLM first comes at entry 1000, where the merge is held while the
  // break is sent.
  const char* const topics[] = {"DOS.VLM", "MATH.VLM", "TIMING.VLM"};
  for (int i = 0; i < 2000; ++i) {
    many.push_back({"0001.PAS", SnippetText("procedure P" + std::to_string(i) + ";"),
                    topics[i < 1000 ? i % 2 : (i - 1000) % 3 == 0 ? 2 : i % 2], "Generated " + std::to_string(i)});
  }
  MakeProgram(ArchiveBytes(many, "UPDATE"));
  auto members = [this, &topics] {
    int n = 0;
    for (const char* t : topics) {
      if (fs::exists(dir_.File(std::string("LIB/") + t)))
        n += static_cast<int>(List(dir_.Path(), std::string("C:\\LIB\\") + t).members.size());
    }
    return n;
  };
  const std::string lib = RegexQuote(dir_.File("LIB"));
  // A break lets the merge's workers go unjoined, as a kill would; a
  // sanitized build is not to count their memory as a leak.
  Start("VELM='C:\\LIB' ASAN_OPTIONS=detect_leaks=0");
  WaitFor("VELM Files Path");
  {
    std::unique_ptr<OpenGate> gate = HoldInTheMerge("velm9611", "TIMING.VLM");
    session_->SendKeys({"C-c"});
    // It waits for the held program as a byte to read, or as SIGINT where
    // the terminal makes one of it.
    EXPECT_TRUE(WaitUntil([&] { return PaneInput() > 0 || SignalPending(gate->pid(), SIGINT); }))
        << "the break never reached the program";
  }
  EXPECT_EQ(WaitForExit(), 255);
  EXPECT_NE(session_->ScreenText().find("^C"), std::string::npos) << session_->ScreenText();
  const std::string err = ReadFile(dir_.File("err"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, std::regex("velm9611: update interrupted after ([0-9]+) of 2000 snippets: "
                                                  "([0-9]+) snippets? added to " + lib +
                                                  ", 0 already present, 0 withdrawn, [0-3] topic archives? changed, "
                                                  "[0-9]{2}:[0-9]{2} elapsed; run it again to finish the update\n")))
      << err;
  const int added = std::stoi(m[2]);
  EXPECT_LE(added, std::stoi(m[1]));
  EXPECT_LT(std::stoi(m[1]), 2000) << "the merge ended before the break";
  EXPECT_GT(std::stoi(m[1]), 1000) << "the merge stopped before it was held";
  EXPECT_EQ(members(), added);  // the line's number is what the library holds
  ExpectNothingLeftBehind();

  ASSERT_EQ(RunAndConfirm(), 0);
  const std::string done = ReadFile(dir_.File("err"));
  // A break before the first archive was written left the library as empty
  // as it was: then the rerun starts it.
  EXPECT_NE(done.find(std::to_string(2000 - added) + " snippets added to " + dir_.File("LIB") +
                      (added == 0 ? " (a new library)" : "") + ", " + std::to_string(added) + " already present"),
            std::string::npos)
      << done;
  EXPECT_EQ(members(), 2000);
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, WithoutATerminalOnlyYesConfirms) {
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"));
  const auto before = testing::FileTree(dir_.File("LIB"));
  EXPECT_EQ(RunWithoutTerminal(""), 3);
  EXPECT_EQ(ReadFile(dir_.File("err")),
            "velm9611: standard input ended before the library directory was confirmed: nothing was changed "
            "(--yes confirms it without asking)\n");
  EXPECT_EQ(testing::FileTree(dir_.File("LIB")), before);
  ExpectNothingLeftBehind();

  EXPECT_EQ(RunWithoutTerminal("--yes"), 0);
  EXPECT_EQ(ReadFile(dir_.File("err")).find("velm9611: update done: 1 snippet added to " + dir_.File("LIB") +
                                            " (a new library), "),
            0u)
      << ReadFile(dir_.File("err"));
  EXPECT_EQ(List(dir_.Path(), "C:\\LIB\\CRT.VLM").members.size(), 1u);
  ExpectNothingLeftBehind();

  // --library wins over VELM, as a DOS path or a host one.
  const auto lib = testing::FileTree(dir_.File("LIB"));
  for (const std::string& dir : {std::string("ONE"), dir_.File("two")}) {
    SCOPED_TRACE(dir);
    const std::string name = fs::path(dir).filename().string();
    fs::create_directories(dir_.File(name));
    EXPECT_EQ(RunWithoutTerminal("--yes --library " + ShellQuote(dir)), 0) << ReadFile(dir_.File("err"));
    EXPECT_TRUE(fs::exists(dir_.File(name + "/CRT.VLM")));
  }
  EXPECT_EQ(testing::FileTree(dir_.File("LIB")), lib);
}

TEST_F(UpdateRunE2E, AVelmValueThatWasIgnoredIsNamed) {
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"));
  Start("VELM='C:\\NOPE'");
  WaitFor("VELM Files Path");
  session_->SendKeys({"Escape"});
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir_.File("err")),
            "velm9611: VELM=C:\\NOPE names nothing that exists; it was ignored\n"
            "velm9611: update cancelled: nothing was changed\n");
}

TEST_F(UpdateRunE2E, DryRunListsWhatTheRunThenDoes) {
  // CRT.VLM holds "x"; SORTING.VLM a withdrawn snippet beside another;
  // MISC.VLM nothing but a withdrawn one, so that it goes and is made
  // again. The update brings "x" again, FILES "a" twice, and topics new to
  // the library.
  testing::WriteHostFile(dir_.File("LIB/CRT.VLM"), ArchiveBytes({{"0001.PAS", SnippetText("x"), "CRT.VLM", "X"}}, "CRT"));
  testing::WriteHostFile(dir_.File("LIB/SORTING.VLM"),
             ArchiveBytes({{"0001.PAS", SnippetText("bubble"), "SORTING.VLM", "Bubble"},
                           {"0002.PAS", SnippetText("old shell"), "SORTING.VLM", "Shell", 0xEE2ECC1E}},
                          "SORTING ROUTINES"));
  testing::WriteHostFile(dir_.File("LIB/MISC.VLM"),
             ArchiveBytes({{"0001.PAS", SnippetText("beep"), "MISC.VLM", "Beep", 0xEAC4C320}}, "MISC"));
  MakeProgram(ArchiveBytes({Work("FILES.VLM", "a", "A"), Work("CRT.VLM", "x", "X again"),
                            Work("SORTING.VLM", "quick", "Q"), Work("MISC.VLM", "tone", "T"),
                            Work("GAMES.VLM", "dice", "D"), Work("FILES.VLM", "a", "A twice"),
                            Work("FILES.VLM", "b", "B")},
                           "UPDATE"));
  const auto before = testing::FileTree(dir_.File("LIB"));
  ASSERT_EQ(RunWithoutTerminal("--dry-run", dir_.File("plan")), 0) << ReadFile(dir_.File("err"));
  EXPECT_EQ(testing::FileTree(dir_.File("LIB")), before);
  ExpectNothingLeftBehind();
  const std::string plan = ReadFile(dir_.File("plan"));
  EXPECT_EQ(plan,
            "withdraw\tSORTING.VLM\t0002.PAS\tShell\n"
            "withdraw\tMISC.VLM\t0001.PAS\tBeep\n"
            "add\t2\tFILES.VLM\n"
            "add\t1\tGAMES.VLM\n"
            "add\t1\tMISC.VLM\n"
            "add\t1\tSORTING.VLM\n"
            "create\tFILES.VLM\n"
            "create\tMISC.VLM\n"
            "create\tGAMES.VLM\n"
            "skip\tCRT.VLM\t0001.PAS\tX again\n"
            "skip\tFILES.VLM\t0001.PAS\tA twice\n");
  EXPECT_EQ(ReadFile(dir_.File("err")),
            "velm9611: dry run: 5 snippets to add to " + dir_.File("LIB") +
                ", 2 already present, 2 to withdraw, 4 topic archives to change (3 to create); nothing was changed\n");

  // The real run on the same library does just that, as seen from outside:
  // the members gone from each archive (a removal keeps the others' names),
  // how many more it holds, and the archives made (new, or made again after
  // their last member went).
  // An entry is its member name and its text: a member withdrawn may be
  // the name of one added.
  auto members = [this](const std::string& name) {
    const Listing l = List(dir_.Path(), "C:\\LIB\\" + name);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < l.members.size(); ++i) out.push_back(l.members[i] + " " + l.texts[i]);
    return out;
  };
  std::map<std::string, std::vector<std::string>> was;
  for (const auto& [name, bytes] : before) was[name] = members(name);
  ASSERT_EQ(RunWithoutTerminal("--yes"), 0) << ReadFile(dir_.File("err"));
  std::vector<std::string> done;
  std::map<std::string, std::size_t> kept;
  for (const auto& [name, old] : was) {
    const std::vector<std::string> now = fs::exists(dir_.File("LIB/" + name)) ? members(name) : std::vector<std::string>{};
    for (const std::string& m : old) {
      if (std::find(now.begin(), now.end(), m) == now.end()) {
        done.push_back("withdraw " + name + " " + m.substr(0, m.find(' ')));
      } else {
        ++kept[name];
      }
    }
  }
  for (const auto& [name, bytes] : testing::FileTree(dir_.File("LIB"))) {
    const std::size_t added = members(name).size() - kept[name];
    if (added > 0) done.push_back("add " + std::to_string(added) + " " + name);
    if (added > 0 && kept[name] == 0) done.push_back("create " + name);
  }
  // The plan's lines in the same form: a withdrawal without its subject,
  // the skips aside (the run's line counts them).
  std::vector<std::string> planned;
  std::istringstream lines(plan);
  for (std::string line; std::getline(lines, line);) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (line.starts_with("withdraw")) line = line.substr(0, line.rfind(' '));
    if (!line.starts_with("skip")) planned.push_back(line);
  }
  std::sort(planned.begin(), planned.end());
  std::sort(done.begin(), done.end());
  EXPECT_EQ(planned, done);
  EXPECT_NE(ReadFile(dir_.File("err")).find(", 2 already present, 2 withdrawn, 4 topic archives changed"),
            std::string::npos)
      << ReadFile(dir_.File("err"));
  ExpectNothingLeftBehind();
}

TEST_F(UpdateRunE2E, TerminalSizes) {
  MakeProgram(ArchiveBytes({Work("CRT.VLM", "a", "A")}, "UPDATE"));
  Start("VELM='C:\\LIB'", "velm9611", 20, 70);
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(ReadFile(dir_.File("err")), "velm9611: needs a terminal of at least 80 x 25; this one is 70 x 20\n");

  // A larger window: the screen in its corner as at 80 x 25, the rest in
  // the screen's shade.
  Start("VELM='C:\\LIB'", "velm9611", 40, 120);
  WaitFor("VELM Files Path");
  ASSERT_TRUE(session_->WaitUntilSettled());
  EXPECT_EQ(session_->TextAt(1, 28, 26), " VELM Disk Update Program ");
  EXPECT_EQ(session_->TextAt(15, 11, 19), " VELM Files Path : ");
  EXPECT_EQ(session_->TextAt(25, 80, 1), Glyph(217));
  for (const auto& [row, col] : {std::pair{1, 81}, {25, 120}, {26, 1}, {40, 120}, {33, 60}}) {
    EXPECT_EQ(session_->TextAt(row, col, 1), Glyph(0xB1)) << row << "," << col;
    EXPECT_EQ(session_->AttrAt(row, col), 0x07) << row << "," << col;
  }
  session_->SendKeys({"Escape"});
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace velm::e2e
