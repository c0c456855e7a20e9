// vlm grep beside GNU grep: each option runs on a library and GNU grep runs
// on the same texts as files, named so that its file names read as the
// snippets' ARCHIVE:MEMBER; the two outputs and exit codes must be equal.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

struct Snippet {
  std::string archive;  // under lib/
  std::string member;
  std::string text;     // UTF-8 with LF line ends, as GNU grep reads it
};

// Member order in an archive is name order, as `vlm a` keeps it.
const std::vector<Snippet> kSnippets = {
    {"crt.vlm", "BOX.PAS",
     "{ \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 frame }\nprocedure Frame;\nconst Max_Len = 80;\nvar Max: Integer;\n"
     "begin\n\tMax := Max_Len; { caf\xC3\xA9 }\nend.\n"},
    {"crt.vlm", "CENTER.PAS",
     "procedure Center(S: string);\nbegin\n\n  GotoXY((80 - Length(S)) div 2, WhereY);\n  Write(S)\nend.\n\n"},
    {"crt.vlm", "NOEOL.PAS", "foo foobar\nfoo_bar  foo\nlast line without end"},
    {"dos.vlm", "DIR.PAS",
     "uses Dos;\nvar S: SearchRec;\nbegin\n  FindFirst('*.*', AnyFile, S);\n  while DosError = 0 do\n  begin\n"
     "    WriteLn(S.Name);\n    FindNext(S)\n  end\nend.\n"},
    {"dos.vlm", "EMPTY.PAS", ""},
};

class VlmGrepOptionsTest : public VlmTest {
 protected:
  void SetUp() override {
    VlmTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(Path("lib"));
    for (const Snippet& s : kSnippets) {
      Write("src/" + s.member, s.text);
      Add({"lib/" + s.archive, "src/" + s.member, "--text"});
      // GNU grep's file for the snippet: g/lib/ARCHIVE:MEMBER, so that from
      // g/ its name is the one vlm grep prints.
      Write("g/lib/" + s.archive + ":" + s.member, s.text);
      files_.push_back("lib/" + s.archive + ":" + s.member);
    }
  }

  // GNU grep in g/, in the C locale (bytes are characters, case folds A-Z
  // only, as vlm grep takes code page 437).
  RunResult Gnu(const std::vector<std::string>& args) const {
    const fs::path outFile = dir_ / ".gout", errFile = dir_ / ".gerr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir((dir_ / "g").c_str()) != 0) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("LC_ALL", "C", 1);
      ::unsetenv("GREP_COLORS");
      ::unsetenv("GREP_COLOR");
      std::vector<std::string> all{"grep"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("grep", argv.data());
      ::_exit(127);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    r.out = ReadBytes(outFile);
    r.err = ReadBytes(errFile);
    return r;
  }

  std::vector<std::string> files_;
};

TEST_F(VlmGrepOptionsTest, EveryOptionAsGnuGrepHasIt) {
  const RunResult version = Gnu({"--version"});
  ASSERT_EQ(version.exit, 0) << "GNU grep is needed for this test";
  ASSERT_NE(version.out.find("GNU grep"), std::string::npos) << version.out;

  const std::vector<std::vector<std::string>> cases = {
      {"Max"},
      {"-w", "Max"},  // not Max_Len: the underscore is a word character
      {"-w", "-E", "Max|foo"},
      {"-i", "max"},
      {"-F", "("},
      {"-n", "begin"},
      {"-v", "e"},
      {"-c", "begin"},
      {"-c", "-v", "begin"},
      {"-l", "foo"},
      {"-l", "-v", "begin"},
      {"-h", "begin"},
      {"-H", "-w", "foo"},
      {"-o", "foo"},
      {"-o", "-w", "foo"},
      {"-o", "-i", "-E", "f[a-z]*"},
      {"-o", "-E", "fo|foobar"},  // the longest of the leftmost matches
      {"-o", "-v", "foo"},
      {"-e", "Max", "-e", "WriteLn"},
      {"-o", "-e", "foo", "-e", "foo_"},
      {"-e", "Dos\nFrame"},  // a pattern of two lines is two patterns
      {""},
      {"-c", ""},
      {"-w", ""},
      {"-v", ""},
      {"-A", "1", "begin"},
      {"-B", "2", "end"},
      {"-C", "1", "Max"},
      {"-A", "0", "begin"},
      {"-C", "2", "-v", "e"},
      {"-m", "1", "begin"},
      {"-m", "1", "-A", "2", "foo"},
      {"-m", "2", "-c", "S"},
      {"-m", "1", "-l", "S"},
      {"-q", "Max"},
      {"-q", "nowhere"},
      {"nowhere"},
      {"-c", "nowhere"},
      {"\xE2\x94\x8C\xE2\x94\x80"},  // code page 437 box drawing
      {"-o", "caf\xC3\xA9"},
      {"-i", "CAF\xC3\xA9"},
      {"--color=always", "Max"},
      {"--color=always", "-w", "-i", "foo"},
      {"--color=always", "-o", "foo"},
      {"--color=always", "-C", "1", "Max"},
      {"--color=always", "-v", "-A", "1", "foo"},
      {"--color=always", "-c", "begin"},
      {"--color=always", "-l", "begin"},
      {"--color=always", "-h", "Write"},
      {"--color=never", "Max"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> ours{"grep"};
    ours.insert(ours.end(), options.begin(), options.end());
    ours.push_back("lib");
    std::vector<std::string> theirs{"-n"};
    theirs.insert(theirs.end(), options.begin(), options.end());
    theirs.insert(theirs.end(), files_.begin(), files_.end());
    std::string shown;
    for (const std::string& o : options) shown += "[" + o + "] ";
    const RunResult a = Run(ours);
    const RunResult b = Gnu(theirs);
    EXPECT_EQ(a.exit, b.exit) << shown << "\n" << a.err << b.err;
    EXPECT_EQ(a.out, b.out) << shown;
    EXPECT_EQ(a.err, "") << shown;
  }
}

// Where the two differ on purpose: an error's code says which error it was
// (3 a file not found, 4 not a snippet archive) where GNU grep says 2, but
// -q and -s mean what they mean there.
TEST_F(VlmGrepOptionsTest, ErrorsKeepGrepsConventionWithCodesOfTheirOwn) {
  Write("lib/notes.vlm", "no archive\n");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // a text standard error must hold, "" for nothing at all
  } cases[] = {
      {{"grep", "Max", "missing.vlm"}, 3, "vlm: missing.vlm: File not found"},
      {{"grep", "-s", "Max", "missing.vlm"}, 3, ""},
      {{"grep", "-s", "Max", "lib"}, 4, "vlm: lib/notes.vlm: not a snippet archive"},
      {{"grep", "-q", "Max", "missing.vlm", "lib"}, 0, "vlm: missing.vlm: File not found"},
      {{"grep", "-q", "-s", "Max", "missing.vlm", "lib"}, 0, ""},
      {{"grep", "-q", "nowhere", "missing.vlm", "lib"}, 4, "not a snippet archive"},
      {{"grep", "-m", "0", "Max", "missing.vlm"}, 1, ""},  // nothing is read
      {{"grep", "-A", "x", "Max", "lib"}, 2, "-A takes a number"},
      {{"grep", "-m", "many", "Max", "lib"}, 2, "-m takes a number"},
      {{"grep", "-E", "-F", "Max", "lib"}, 2, "-E and -F"},
      {{"grep", "--color=sometimes", "Max", "lib"}, 2, "--color takes always, never or auto"},
      {{"grep", "-E", "(", "lib"}, 2, "bad pattern"},
      {{"grep", "-h"}, 2, "no pattern given"},  // -h is grep's, not help
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exit, c.exit) << shown << "\n" << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
    }
  }
  // The only help flag is --help.
  const RunResult help = Run({"grep", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("Usage: vlm grep ", 0), 0u) << help.out;
}

// What vlm grep writes to a terminal of its own (a pseudo-terminal), with
// the environment given.
std::string OnATerminal(const fs::path& dir, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> all{std::string(VELM_BIN_DIR) + "/vlm"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  // Read until the program is gone: then the terminal's other side reads
  // as ended (EIO).
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

// Colour by default on a terminal, not in a file, not with NO_COLOR or a
// dumb terminal, unless asked for.
TEST_F(VlmGrepOptionsTest, ColourOnATerminalUnlessNoColour) {
  const std::string red = "\33[01;31m\33[KFrame";
  for (const char* colour : {"--color=auto", "--colour=auto", "-F"}) {
    EXPECT_EQ(Run({"grep", colour, "Frame", "lib"}).out.find('\33'), std::string::npos) << colour;
  }
  EXPECT_NE(Run({"grep", "--color", "Frame", "lib"}).out.find(red), std::string::npos);
  const std::vector<std::string> plain{"grep", "Frame", "lib"};
  EXPECT_NE(OnATerminal(dir_, plain, {}).find(red), std::string::npos);
  EXPECT_EQ(OnATerminal(dir_, plain, {{"NO_COLOR", "1"}}).find('\33'), std::string::npos);
  EXPECT_EQ(OnATerminal(dir_, plain, {{"TERM", "dumb"}}).find('\33'), std::string::npos);
  EXPECT_NE(OnATerminal(dir_, plain, {{"NO_COLOR", ""}}).find(red), std::string::npos) << "empty: not set";
  EXPECT_NE(OnATerminal(dir_, {"grep", "--color=always", "Frame", "lib"}, {{"NO_COLOR", "1"}}).find(red),
            std::string::npos);
  EXPECT_EQ(OnATerminal(dir_, {"grep", "--color=never", "Frame", "lib"}, {}).find('\33'), std::string::npos);
}

}  // namespace
}  // namespace velm::testing
