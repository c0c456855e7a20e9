// The exit codes and messages of every verb for the faults a script meets:
// one code and one wording for one fault, whichever verb met it.
#include <string>
#include <vector>

#include "tests/tools/vlm_fixture.h"

namespace velm::testing {
namespace {

using VlmExitTest = VlmTest;

TEST_F(VlmExitTest, EveryVerbGivesTheCodeAndWordsOfTheFault) {
  Write("src/0001.pas", "program One;\nbegin\nend.\n");
  Write("src/0002.pas", "program Two;\nbegin\nend.\n");
  Add({"lib.vlm", "src/0001.pas", "src/0002.pas", "--text"});
  const std::string good = Read("lib.vlm");
  Write("notes.vlm", "just notes, no archive\n");
  Write("empty.vlm", "");
  Write("cut.vlm", good.substr(0, good.size() / 2));
  // The entries whole, the file ending after the end byte.
  Write("notrailer.vlm", good.substr(0, good.size() - archive::kTrailerSize));
  std::string bad = ArchiveBytes({{"0001.PAS", "one\r\n"}, {"0002.PAS", "two\r\n"}}, "HAND MADE");
  bad[bad.find("two")] = 'T';  // no longer the data its CRC was made of
  Write("badcrc.vlm", bad);
  Write("ls", ElfImage(false));
  const std::string velmupd = VELM_BIN_DIR "/velmupd";

  constexpr int kFault = 1, kUsage = 2, kNotFound = 3, kBad = 4, kFailed = 5;
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // what standard error must hold
  } cases[] = {
      // A file that is not there: named, the same words in every verb.
      {{"l", "missing.vlm"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"v", "missing.vlm"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"t", "missing.vlm"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"p", "missing.vlm"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"x", "missing.vlm", "-C", "out"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"d", "missing.vlm", "0001.PAS"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"a", "lib.vlm", "src/missing.pas"}, kNotFound, "vlm: src/missing.pas: File not found"},
      {{"bundle", "missing", "lib.vlm", "upd"}, kNotFound, "vlm: missing: File not found"},
      {{"bundle", velmupd, "missing.vlm", "upd"}, kNotFound, "vlm: missing.vlm: File not found"},
      {{"grep", "begin", "missing.vlm"}, kNotFound, "vlm: missing.vlm: File not found"},
      // A member that is not there: named as a member.
      {{"p", "lib.vlm", "NOPE.PAS"}, kNotFound, "vlm: lib.vlm: no member NOPE.PAS in the archive"},
      {{"x", "lib.vlm", "NOPE.PAS", "-C", "out"}, kNotFound, "vlm: lib.vlm: no member NOPE.PAS in the archive"},
      {{"d", "lib.vlm", "NOPE.PAS"}, kNotFound, "vlm: lib.vlm: no member NOPE.PAS in the archive"},
      // Not a snippet archive, and an empty file is none either.
      {{"l", "notes.vlm"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"v", "empty.vlm"}, kBad, "vlm: empty.vlm: not a snippet archive"},
      {{"t", "notes.vlm"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"t", "empty.vlm"}, kBad, "vlm: empty.vlm: not a snippet archive"},
      {{"p", "notes.vlm"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"x", "empty.vlm", "-C", "out"}, kBad, "vlm: empty.vlm: not a snippet archive"},
      {{"a", "notes.vlm", "src/0001.pas"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"d", "notes.vlm", "0001.PAS"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"bundle", velmupd, "notes.vlm", "upd"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      {{"grep", "begin", "notes.vlm"}, kBad, "vlm: notes.vlm: not a snippet archive"},
      // Damaged: t finds the fault (1); the others meet it (4).
      {{"l", "cut.vlm"}, kBad, "vlm: cut.vlm: "},
      {{"t", "cut.vlm"}, kFault, ""},
      {{"p", "cut.vlm"}, kBad, "vlm: cut.vlm: "},
      {{"grep", "begin", "cut.vlm"}, kBad, "vlm: cut.vlm"},
      {{"l", "notrailer.vlm"}, kBad, "vlm: warning: notrailer.vlm: no trailer after the entries"},
      {{"v", "notrailer.vlm"}, kBad, "vlm: warning: notrailer.vlm: no trailer after the entries"},
      {{"t", "notrailer.vlm"}, kFault, ""},
      {{"t", "badcrc.vlm"}, kFault, ""},
      {{"p", "badcrc.vlm", "0002.PAS"}, kBad, "vlm: badcrc.vlm: 0002.PAS: Bad CRC"},
      {{"x", "badcrc.vlm", "-C", "out"}, kBad, "vlm: badcrc.vlm: 0002.PAS: Bad CRC"},
      {{"grep", "o", "badcrc.vlm"}, kBad, "vlm: badcrc.vlm:0002.PAS: Bad CRC"},
      // A program that is not the update program.
      {{"bundle", "ls", "lib.vlm", "upd"}, kBad, "vlm: ls: not an update program"},
      {{"bundle", "src/0001.pas", "lib.vlm", "upd"}, kBad, "vlm: src/0001.pas: not a program image"},
      // The system refuses.
      {{"x", "lib.vlm", "-C", "/proc/velm-no-such-dir"}, kFailed,
       "vlm: /proc/velm-no-such-dir: the directory cannot be made: "},
      {{"bundle", velmupd, "lib.vlm", "lib.vlm"}, kFailed, "vlm: lib.vlm: file already exists"},
      // Bad usage, in every verb.
      {{"l"}, kUsage, "no archive given"},
      {{"t", "--frobnicate", "lib.vlm"}, kUsage, "unknown option"},
      {{"p"}, kUsage, "no archive given"},
      {{"x", "lib.vlm", "-C"}, kUsage, "needs a value"},
      {{"a", "lib.vlm"}, kUsage, "at least one file"},
      {{"d", "lib.vlm"}, kUsage, "at least one member"},
      {{"bundle", "a", "b"}, kUsage, "bundle takes UPDATER PAYLOAD OUT"},
      {{"grep"}, kUsage, "no pattern given"},
      {{"view", "a", "b"}, kUsage, "one directory at most"},
      // view's directory: not there, or a file.
      {{"view", "no-such-dir"}, kNotFound, "vlm: no-such-dir: Path not found"},
      {{"view", "lib.vlm"}, kFailed, "vlm: lib.vlm: Not a directory"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << shown << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.find("Not an LZH file"), std::string::npos) << shown << "\n" << r.err;
    EXPECT_FALSE(Exists("upd")) << shown;
    fs::remove_all(Path("out"));
  }
  EXPECT_TRUE(Read("lib.vlm") == good) << "no fault changes the archive";

  // Several faults in one run: the highest code.
  const RunResult r = Run({"l", "missing.vlm", "notes.vlm", "lib.vlm"});
  EXPECT_EQ(r.exit, kBad) << r.err;
  EXPECT_NE(r.out.find("Archive: lib.vlm"), std::string::npos) << "the good archive is still listed";
  EXPECT_EQ(Run({"t", "missing.vlm", "cut.vlm"}).exit, kNotFound);
}

}  // namespace
}  // namespace velm::testing
