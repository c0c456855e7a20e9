// cmake --install into a temporary prefix: the programs, the manual pages
// as man renders them, and the bash completions of vlm and velmupd.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/host_files.h"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;



// Single quotes for the shell.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  // Inside single quotes the shell takes every character as it stands except the quote itself, so
  // each quote closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Shell {
  // Stays -1 when the shell could not be started or did not exit normally, so no expected exit
  // code matches it.
  int exit = -1;
  std::string out, err;
};

// One installation serves all the tests of the suite, which share its prefix; the completion tests
// also make their working directories under it.
class InstallTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. A failed install is only recorded here; SetUp then reports
  // it with the output for each test.
  static void SetUpTestSuite() {
    std::random_device rd;
    prefix_ = new fs::path(fs::temp_directory_path() /
                           ("velm-install-" + std::to_string(::getpid()) + "-" + std::to_string(rd())));
    const Shell r = Sh(std::string(VELM_CMAKE_COMMAND) + " --install " + Quoted(VELM_BUILD_DIR) + " --prefix " +
                       Quoted(prefix_->string()));
    installOutput_ = new std::string(r.out + r.err);
    installed_ = r.exit == 0;
  }
  // The error_code overload keeps a failed removal from throwing.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*prefix_, ec);
    delete prefix_;
    delete installOutput_;
  }
  // A fatal failure in SetUp makes gtest skip the test's body, so no test works on a half-made
  // prefix.
  void SetUp() override { ASSERT_TRUE(installed_) << *installOutput_; }

  // The output files are named by the process id alone, so two calls must not overlap within one
  // process. The redirections are put after the command and bind to its last part only: of "cd dir
  // && vlm a ..." just the output of vlm is caught.
  static Shell Sh(const std::string& command) {
    const fs::path out = fs::temp_directory_path() / ("velm-install-out-" + std::to_string(::getpid()));
    const fs::path err = fs::temp_directory_path() / ("velm-install-err-" + std::to_string(::getpid()));
    Shell r;
    const int status = std::system((command + " >" + Quoted(out.string()) + " 2>" + Quoted(err.string())).c_str());
    if (status != -1 && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    r.out = ReadHostFile(out);
    r.err = ReadHostFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  static fs::path Installed(const std::string& rel) { return *prefix_ / rel; }

  static fs::path* prefix_;
  static std::string* installOutput_;
  static bool installed_;
};

// Null until SetUpTestSuite allocates them, so Installed cannot be called before that.
fs::path* InstallTest::prefix_ = nullptr;
std::string* InstallTest::installOutput_ = nullptr;
bool InstallTest::installed_ = false;

TEST_F(InstallTest, ProgramsGoToBinUnchanged) {
  for (const char* program : {"vlm", "velmupd"}) {
    const fs::path p = Installed(std::string("bin/") + program);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << p;
    // velmupd reads its payload after its own image: the installed file
    // must be the built one, byte for byte.
    EXPECT_TRUE(ReadHostFile(p) == ReadHostFile(fs::path(VELM_BIN_DIR) / program)) << program;
  }
  const Shell v = Sh(Quoted(Installed("bin/vlm").string()) + " --version");
  EXPECT_EQ(v.exit, 0);
  // VELM_VERSION is a string literal joined to its neighbours, and the comparison is exact: one
  // line and nothing else.
  EXPECT_EQ(v.out, "vlm " VELM_VERSION "\n");
}

TEST_F(InstallTest, BothManualPagesRenderWithMan) {
  // A missing man fails the test instead of skipping it.
  if (Sh("command -v man").exit != 0) FAIL() << "man is missing: scripts/deps.sh installs man-db";
  struct Page {
    std::string name;
    std::vector<std::string> texts;
  } pages[] = {
      {"vlm",
       {"vlm - list, test, extract and build", "SYNOPSIS", "EXIT STATUS", "velmupd(1)", "--strict", "--json",
        "bundle updater payload out", "-C dir, --directory dir"}},
      {"velmupd",
       {"velmupd - install an update", "SYNOPSIS", "EXIT STATUS", "vlm(1)", "VELM_DRIVES", "255", "200", "204",
        "--version"}},
  };
  const Shell help = Sh(Quoted(Installed("bin/vlm").string()) + " --help");
  for (const Page& page : pages) {
    const fs::path file = Installed("share/man/man1/" + page.name + ".1");
    ASSERT_TRUE(fs::exists(file)) << file;
    // Written to a pipe, man gives plain text.
    const Shell r = Sh("MANWIDTH=80 man --warnings -l " + Quoted(file.string()));
    EXPECT_EQ(r.exit, 0) << r.err;
    // Checked apart from the exit code, since a warning need not change that.
    EXPECT_EQ(r.err, "") << "groff warnings for " << page.name;
    // Justified lines have runs of blanks between words.
    std::string words;
    // A blank is dropped when the last character kept is a blank, so "a   b" becomes "a b".
    // Newlines stay, so a text that man breaks over two lines is not found.
    for (char c : r.out) {
      if (c != ' ' || words.empty() || words.back() != ' ') words += c;
    }
    for (const std::string& text : page.texts) {
      EXPECT_NE(words.find(text), std::string::npos) << page.name << ": " << text << "\n" << r.out;
    }
    EXPECT_NE(words.find("velm-update " VELM_VERSION), std::string::npos) << "the version is filled in";
    EXPECT_EQ(r.out.find("@PROJECT_VERSION@"), std::string::npos);
    // Every line fits the width asked for.
    std::size_t start = 0;
    while (start < r.out.size()) {
      const std::size_t end = r.out.find('\n', start);
      const std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::size_t columns = 0;
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: a two-byte
      // character such as C3 A9 takes one column.
      for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << page.name << ": " << line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // The page of vlm has an entry for every verb its help lists.
  const Shell page = Sh("MANWIDTH=80 man -l " + Quoted(Installed("share/man/man1/vlm.1").string()));
  std::size_t at = help.out.find("Verbs:\n");
  ASSERT_NE(at, std::string::npos) << help.out;
  int verbs = 0;
  // Starts on the line below "Verbs:" and goes on while lines begin with two blanks. When the help
  // ends with the last verb's newline, compare sees an empty string and the loop ends.
  for (at = help.out.find('\n', at) + 1; help.out.compare(at, 2, "  ") == 0; at = help.out.find('\n', at) + 1) {
    const std::string verb = help.out.substr(at + 2, help.out.find(' ', at + 2) - at - 2);
    // Searched in the raw output, where the indentation is still whole. The blank after the verb
    // keeps a short one from matching a longer word that begins with it.
    EXPECT_NE(page.out.find("\n       " + verb + " "), std::string::npos) << verb;
    ++verbs;
  }
  // Without the count, a loop that ended early would pass unnoticed.
  EXPECT_EQ(verbs, 11) << help.out;
}

TEST_F(InstallTest, BashCompletesVerbsOptionsAndMembers) {
  const fs::path completion = Installed("share/bash-completion/completions/vlm");
  ASSERT_TRUE(fs::exists(completion));
  // A small archive to complete the members of.
  const fs::path work = Installed("work");
  fs::create_directories(work);
  std::ofstream(work / "0001.pas") << "one";
  std::ofstream(work / "0002.pas") << "two";
  const std::string vlm = Quoted(Installed("bin/vlm").string());
  ASSERT_EQ(Sh("cd " + Quoted(work.string()) + " && " + vlm + " a lib.vlm 0001.pas 0002.pas").exit, 0);
  // Calls the completion function as bash does: COMP_WORDS holds the command line, COMP_CWORD the
  // index of the word being completed, COMPREPLY the answers. The words go in unquoted so that
  // bash splits them, with '' as an empty word. For no answers printf still prints one newline, so
  // "\n" means none.
  auto complete = [&](const std::string& words, int index) {
    const std::string script = "PATH=" + Quoted(Installed("bin").string()) + ":$PATH; cd " +
                               Quoted(work.string()) + "; source " + Quoted(completion.string()) +
                               "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(index) +
                               "; _vlm; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The arrays need bash, while std::system runs sh. Paths already quoted in the script are
    // quoted a second time here.
    const Shell r = Sh("bash -c " + Quoted(script));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  EXPECT_EQ(complete("vlm ''", 1), "l\nv\nt\np\nx\ne\na\nd\nbundle\ngrep\nview\nhtml\n--help\n--version\n");
  // The files on disk have lower-case names, so upper-case answers can only come from the archive.
  EXPECT_EQ(complete("vlm x lib.vlm ''", 3), "0001.PAS\n0002.PAS\n");
  EXPECT_EQ(complete("vlm xf lib.vlm 0002", 3), "0002.PAS\n");
  EXPECT_EQ(complete("vlm a lib.vlm --st", 3), "--strict\n");
  EXPECT_EQ(complete("vlm l --j", 2), "--json\n");
  EXPECT_EQ(complete("vlm x --te", 2), "--text\n");
  EXPECT_EQ(complete("vlm grep --inv", 2), "--invert-match\n");
  fs::create_directories(work / "sub");
  // Only the directory is offered, not the archive or the .pas files beside it.
  EXPECT_EQ(complete("vlm x lib.vlm -C ''", 4), "sub\n");
  EXPECT_EQ(complete("vlm grep -C ''", 3), "\n") << "grep's -C takes a number, not a directory";
  EXPECT_EQ(complete("vlm grep --color=al", 2), "--color=always\n");
  // Bash splits words at "=" by default, so the option, the sign and the value arrive as words 2,
  // 3 and 4, and the answer is the value alone. The line before has it all in one word and gets
  // the whole option back.
  EXPECT_EQ(complete("vlm grep --colour = n", 4), "never\n");
  EXPECT_EQ(complete("vlm html --q", 2), "--quiet\n");
}

TEST_F(InstallTest, BashCompletesTheUpdateProgramsOptions) {
  const fs::path completion = Installed("share/bash-completion/completions/velmupd");
  ASSERT_TRUE(fs::exists(completion));
  const fs::path work = Installed("upd");
  fs::create_directories(work / "library");
  // Shares the prefix "lib" with the directory, so completing --library shows that plain files are
  // left out.
  std::ofstream(work / "library.txt") << "not a directory";
  auto complete = [&](const std::string& words, int index) {
    const std::string script = "cd " + Quoted(work.string()) + "; source " + Quoted(completion.string()) +
                               "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(index) +
                               "; _velmupd; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Shell r = Sh("bash -c " + Quoted(script));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  EXPECT_EQ(complete("velmupd ''", 1), "--library\n--yes\n--dry-run\n--help\n--version\n");
  EXPECT_EQ(complete("velmupd --library lib", 2), "library\n");
  // Options already given are not offered again, and neither are --help and --version once others
  // are present.
  EXPECT_EQ(complete("velmupd --yes --library library --", 4), "--dry-run\n");
  EXPECT_EQ(complete("velmupd --help ''", 2), "\n");
}

}  // namespace
}  // namespace velm::testing
