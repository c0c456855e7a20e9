// Path operations and searches on a real temporary tree mounted as C:.
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace velm::support {
namespace {

namespace fs = std::filesystem;

// Sets a host environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, which differs from leaving it empty.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test a fresh tree with C:\WORK as the current directory. PATH points at a directory
// that does not exist, so the searches cannot pick up files from the host's own PATH.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.MakeDir("WORK");
    drive.MakeDir("LIB/SUB");
    drive.MakeDir("LIB/DIR.VLM");
    drive.WriteFile("LIB/CRT.VLM", "crt");
    // Lower case on the host, so that finding it as FILES.VLM needs a lookup that ignores case.
    drive.WriteFile("LIB/files.vlm", "0123456789");
    // Relative names in the tests below resolve against this directory, so the test stops if the
    // change fails.
    ASSERT_EQ(drive.Dos().ChangeDir("C:\\WORK"), platform::kOk);
  }
  // A file whose DOS path is exactly 79 characters: C:\ + 72 + \ + 3.
  std::string Make79CharFile() {
    std::string dir(72, 'D');
    drive.WriteFile(dir + "/F79", "x");
    std::string dos = "C:\\" + dir + "\\F79";
    // The sum is 3 + 72 + 1 + 3 = 79; one character more and the file could not be reached by its
    // full path.
    EXPECT_EQ(dos.size(), 79u);
    return dos;
  }
  testing::TempDrive drive;
  // Set before SetUp runs. A test that needs a real PATH declares a second ScopedEnv, whose end
  // brings this value back.
  ScopedEnv path{"PATH", "/nonexistent-velm-path"};
};

// A drive without a backslash means that drive's current directory, so c:sub lands in C:\WORK.
// Dots are resolved from left to right: ..\lib\..\x goes up to C:\, into LIB, back up and ends at
// C:\X.
TEST_F(PathsTest, ExpandPathMakesAbsoluteUpperCase) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x.vlm", "C:\\WORK\\X.VLM"},
      {"\\lib\\crt.vlm", "C:\\LIB\\CRT.VLM"},
      {"c:sub", "C:\\WORK\\SUB"},
      {".\\a\\.\\b", "C:\\WORK\\A\\B"},
      {"..\\lib\\..\\x", "C:\\X"},
      {"\\..\\..\\x", "C:\\X"},  // never above the root
      {"..", "C:\\"},
      {"\\.", "C:\\"},
      {"C:\\", "C:\\"},
      {"\\caf\x82.txt", "C:\\CAF\x82.TXT"},  // a..z only
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.in), c.out) << c.in;
  // The root takes 3 characters, which leaves 76 of the 79 for the name.
  EXPECT_EQ(ExpandPath("\\" + std::string(100, 'a')), "C:\\" + std::string(76, 'A'));
}

TEST_F(PathsTest, CurrentDirectoryAndDrives) {
  EXPECT_EQ(CurrentDirectory(), "C:\\WORK");
  ASSERT_EQ(drive.Dos().ChangeDir("\\"), platform::kOk);
  EXPECT_EQ(CurrentDirectory(), "C:\\");
  EXPECT_EQ(HighestDriveLetter(), 'Z');  // Z: is the host root
}

TEST_F(PathsTest, DirectoryOf) {
  // With this file in the current directory, the name c could mean a file, yet a single letter is
  // still read as a drive.
  drive.WriteFile("WORK/c", "a file named like a drive letter");
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"c", "c:\\"},  // the letter keeps its case
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"C:\\LIB", "C:\\LIB\\"},
      {"C:\\LIB\\NEW", "C:\\LIB\\NEW\\"},  // no dot: a directory, existing or not
      {"C:\\LIB\\CRT.VLM", "C:\\LIB\\"},
      {"C:\\LIB\\NEW.VLM", "C:\\LIB\\"},
      {"C:\\LIB\\DIR.VLM", "C:\\LIB\\DIR.VLM\\"},  // an existing directory with a dot
      {"C:\\LIB\\*.VLM", "C:\\LIB\\"},
      {"C:\\LIB\\CRT?", "C:\\LIB\\"},
      {"CRT.VLM", ""},
      {"C:CRT.VLM", "C:"},
  };
  // The answer depends on the text first: a wildcard or a dot marks a file name, unless the dotted
  // path is an existing directory. That is why NEW counts as a directory and NEW.VLM as a file,
  // though neither exists.
  for (const Case& c : cases) EXPECT_EQ(DirectoryOf(c.in), c.out) << c.in;
  EXPECT_EQ(BareDirectoryOf("C:\\LIB\\CRT.VLM"), "C:\\LIB");
  // The root keeps its backslash even in the bare form.
  EXPECT_EQ(BareDirectoryOf("C:\\X.Y"), "C:\\");
}

// The first argument may itself name a file, in which case its directory is used, as with
// UPDATE.EXE. A bare C: means the root here and not the current directory, and spaces and line
// ends around the name are dropped.
TEST_F(PathsTest, JoinPath) {
  drive.MakeDir("UPD");
  struct Case {
    std::string dir, name, out;
  };
  const Case cases[] = {
      {"C:\\LIB", "CRT.VLM", "C:\\LIB\\CRT.VLM"},
      {"C:\\LIB\\", "\\crt.vlm", "C:\\LIB\\CRT.VLM"},
      {"C:\\UPD\\UPDATE.EXE", "X.DAT", "C:\\UPD\\X.DAT"},
      {"C:", "x.vlm", "C:\\X.VLM"},
      {"C:\\LIB", "SUB\\CRT.VLM", "C:\\LIB\\CRT.VLM"},  // a name with a dot drops its directory
      {"C:\\LIB", "A:CRT.VLM", "C:\\LIB\\CRT.VLM"},
      {"C:\\LIB", "SUB\\CRT", "C:\\LIB\\SUB\\CRT"},
      {"lib", " new.vlm\r\n", "C:\\WORK\\LIB\\NEW.VLM"},
      {"C:\\LIB", "LONGFILENAME.VLMX", "C:\\LIB\\LONGFILE.VLM"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.out) << c.dir << " + " << c.name;
  std::string longDir = "C:\\" + std::string(90, 'L');
  // The directory alone has 3 + 90 = 93 characters, so the joined path is cut to 79.
  EXPECT_EQ(JoinPath(longDir, "X.VLM").size(), 79u);
}

// The three queries differ on purpose. DirectoryExists also accepts a path whose directory part
// exists, so it is true for a missing file in C:\LIB; IsDirectoryOrDrive wants the path itself to
// be a directory or a mapped drive.
TEST_F(PathsTest, ExistenceTests) {
  struct Case {
    std::string path;
    bool file, dir, dirOrDrive;
  };
  const Case cases[] = {
      {"C:\\LIB\\CRT.VLM", true, true, false},
      {"c:\\lib\\crt.vlm", true, true, false},
      {"C:\\LIB\\FILES.VLM", true, true, false},  // found case-insensitively
      {"C:\\LIB\\MISSING.VLM", false, true, false},  // the directory part exists
      {"C:\\LIB", false, true, true},
      {"C:\\LIB\\", false, true, true},
      {"C:\\LIB\\DIR.VLM", false, true, true},
      {"C:\\NOPE\\X.VLM", false, false, false},
      {"C:\\NOPE", false, false, false},
      {"C:", false, true, true},
      {"C:\\", false, true, true},
      {"Z:\\", false, true, true},
      // Not mapped, but below the highest drive: only the drive query knows.
      {"Y:\\", false, true, false},
      {"Y:", false, true, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(DirectoryExists(c.path), c.dir) << c.path;
    EXPECT_EQ(IsDirectoryOrDrive(c.path), c.dirOrDrive) << c.path;
  }
}

// The tail after the 79th character is dropped before the lookup, so the longer text finds the
// same file. The size of 1 is the single x written into it.
TEST_F(PathsTest, LongPathsAreTheirFirst79Characters) {
  std::string f79 = Make79CharFile();
  EXPECT_TRUE(FileExists(f79));
  EXPECT_TRUE(FileExists(f79 + "IGNORED.TXT"));
  EXPECT_EQ(FileSizeOf(f79 + "IGNORED"), 1u);
  EXPECT_EQ(ExpandPath(f79 + "IGNORED"), f79);
  EXPECT_EQ(LocateFile(f79 + "IGNORED"), f79);
}

TEST_F(PathsTest, EraseFile) {
  drive.WriteFile("WORK/GONE.PAS", "x");
  EXPECT_TRUE(EraseFile("gone.pas"));
  EXPECT_FALSE(fs::exists(drive.Host("WORK/GONE.PAS")));
  EXPECT_FALSE(EraseFile("gone.pas"));
  // A directory is refused and stays in place, as the next check confirms.
  EXPECT_FALSE(EraseFile("C:\\LIB"));
  EXPECT_TRUE(fs::is_directory(drive.Host("LIB")));
  EXPECT_FALSE(EraseFile(""));
}

TEST_F(PathsTest, EraseFileLeavesAFileItCannotOpenForWriting) {
  drive.WriteFile("WORK/RO.PAS", "x");
  // On POSIX, deleting depends on the directory's permissions and not on the file's, so a plain
  // unlink would succeed here. The refusal has to come from EraseFile.
  fs::permissions(drive.Host("WORK/RO.PAS"), fs::perms::owner_read | fs::perms::group_read);
  std::uint8_t attr = 0;
  ASSERT_EQ(drive.Dos().GetAttributes("RO.PAS", attr), platform::kOk);
  // Checked first, so that a platform that reports the file as writable shows up as its own
  // failure and not as one of EraseFile.
  ASSERT_NE(attr & platform::kAttrReadOnly, 0) << "the platform reports the file as writable";
  EXPECT_FALSE(EraseFile("RO.PAS"));
  EXPECT_TRUE(fs::exists(drive.Host("WORK/RO.PAS")));
}

TEST_F(PathsTest, FileSizeOfFirstMatch) {
  EXPECT_EQ(FileSizeOf("C:\\LIB\\FILES.VLM"), 10u);
  // FILES.VLM is the one name in LIB that begins with F, so the wildcard gives its 10 bytes.
  EXPECT_EQ(FileSizeOf("C:\\LIB\\F*.*"), 10u);
  // A missing file gives 0, the same answer as an empty one.
  EXPECT_EQ(FileSizeOf("C:\\LIB\\NONE.VLM"), 0u);
  EXPECT_EQ(FileSizeOf(""), 0u);
}

#ifndef _WIN32  // a POSIX PATH
TEST_F(PathsTest, FindOnPathTriesCurrentThenProgramDirectoryThenPath) {
  drive.WriteFile("UPD/UPDATE.EXE", "MZ");
  drive.WriteFile("UPD/BESIDE.DAT", "b");
  drive.WriteFile("BIN/ONPATH.DAT", "p");
  drive.WriteFile("WORK/HERE.DAT", "h");
  // Sets the program directory, the second place searched, to C:\UPD.
  drive.Dos().SetProgramHostPath(drive.Host("UPD/UPDATE.EXE").string());
  ScopedEnv onPath("PATH", "/nonexistent-velm-path:" + drive.Host("BIN").string());

  struct Case {
    std::string name;
    bool found;
    std::string full;
  };
  const Case cases[] = {
      {"here.dat", true, "C:\\WORK\\HERE.DAT"},
      {"beside.dat", true, "C:\\UPD\\BESIDE.DAT"},
      {"onpath.dat", true, "C:\\BIN\\ONPATH.DAT"},
      {"nowhere.dat", false, "nowhere.dat"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // The old text shows that the output is written on failure too: it then holds the name as
    // given, with its case unchanged.
    std::string full = "old";
    EXPECT_EQ(FindOnPath(c.name, full), c.found) << c.name;
    EXPECT_EQ(full, c.full) << c.name;
  }
  // The current directory wins over the program directory.
  drive.WriteFile("WORK/BESIDE.DAT", "h");
  std::string full;
  EXPECT_TRUE(FindOnPath("BESIDE.DAT", full));
  EXPECT_EQ(full, "C:\\WORK\\BESIDE.DAT");
}
#endif

// The name is tried by itself first and then behind each entry of the list, with a backslash added
// where one is missing. An empty entry between two semicolons does no harm, and a directory called
// TOOL.DAT does not count as a find.
TEST_F(PathsTest, SearchPathListSkipsDirectoriesAndKeepsTheCandidateUnexpanded) {
  drive.WriteFile("BIN/TOOL.DAT", "t");
  drive.MakeDir("BIN2/TOOL.DAT");
  EXPECT_EQ(SearchPathList("TOOL.DAT", "C:\\BIN2;;C:\\BIN"), "C:\\BIN\\TOOL.DAT");
  EXPECT_EQ(SearchPathList("TOOL.DAT", "C:\\BIN\\"), "C:\\BIN\\TOOL.DAT");
  // The relative entry and the lower case come back as given, unlike the results of FindOnPath.
  EXPECT_EQ(SearchPathList("tool.dat", "..\\bin"), "..\\bin\\tool.dat");
  EXPECT_EQ(SearchPathList("TOOL.DAT", "C:\\BIN2"), "");
  EXPECT_EQ(SearchPathList("T*.DAT", "C:\\BIN"), "");  // no wildcards through attributes
  ASSERT_EQ(drive.Dos().ChangeDir("C:\\BIN"), platform::kOk);
  EXPECT_EQ(SearchPathList("TOOL.DAT", "C:\\BIN2"), "TOOL.DAT");  // the name itself first
}

TEST_F(PathsTest, SearchesNeverTryACandidateCutTo79Characters) {
  // Files named as the candidates below would read once cut to 79 characters.
  drive.WriteFile(std::string(76, 'F'), "cut");
  drive.WriteFile("BIN/" + std::string(72, 'G'), "cut");
  std::string name78 = std::string(77, 'F') + "X";
  std::string name73 = std::string(72, 'G') + "X";
  ASSERT_EQ(drive.Dos().ChangeDir("\\"), platform::kOk);
  EXPECT_EQ(LocateFile(name78), "");
  EXPECT_EQ(SearchPathList(name73, "C:\\BIN"), "");
  // Takes the same candidate through the PATH branch of both searches.
  ScopedEnv onPath("PATH", drive.Host("BIN").string());
  std::string full;
  EXPECT_FALSE(FindOnPath(name73, full));
  EXPECT_EQ(LocateFile(name73), "");
}

// A drive laid out for the searches: T.VLM lies in several places.
class LocateTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    // Created in descending order, so an ascending walk cannot come from the order of creation.
    drive.WriteFile("ZED/T.VLM", "z");
    drive.WriteFile("BETA/T.VLM", "b");
    drive.WriteFile("ALPHA/SUB/T.VLM", "a");
    drive.MakeDir("ALPHA/EMPTY");
    drive.WriteFile("$$FM$$/T.VLM", "skipped");
    // The marker counts anywhere in a name and, as the next line shows, in either case. A skipped
    // directory hides what lies below it, so DEEP is not visited.
    drive.WriteFile("A$$FM$$B/T.VLM", "skipped");
    drive.WriteFile("A/X$$fm$$/DEEP/T.VLM", "skipped");
    drive.WriteFile(".HIDDEN/T.VLM", "skipped");
  }
};

TEST_F(LocateTest, WalkOffersEveryDirectoryInAscendingOrder) {
  DirectoryWalk walk;
  // A walk is reset, started and then advanced until walkPath is empty. The reset puts the start
  // at the root, and the start makes the first directory current.
  WalkReset(walk);
  EXPECT_EQ(walk.walkPath, "C:\\");
  WalkStart(walk);
  std::vector<std::string> seen;
  for (; !walk.walkPath.empty(); WalkNext(walk)) seen.push_back(walk.walkPath);
  const std::vector<std::string> expected = {
      "C:\\",           "C:\\A\\",        "C:\\ALPHA\\", "C:\\ALPHA\\EMPTY\\", "C:\\ALPHA\\SUB\\",
      "C:\\BETA\\",     "C:\\LIB\\",      "C:\\LIB\\DIR.VLM\\", "C:\\LIB\\SUB\\", "C:\\WORK\\",
      "C:\\ZED\\",
  };
  EXPECT_EQ(seen, expected);
  // Counts the directories offered, with the starting directory included: 11 here.
  EXPECT_EQ(walk.foundCount, expected.size());
  WalkNext(walk);  // past the end it stays over
  EXPECT_EQ(walk.walkPath, "");
  WalkReset(walk);
  EXPECT_EQ(walk.dirList.count, 0);
  EXPECT_EQ(walk.foundCount, 0);
}

TEST_F(LocateTest, WalkFromASubdirectoryAndFromAMissingOne) {
  DirectoryWalk walk;
  WalkReset(walk);
  // A different start is set between the reset and the start, because the reset would overwrite it
  // with the root.
  walk.walkPath = "C:\\ALPHA\\";
  WalkStart(walk);
  std::vector<std::string> seen;
  for (; !walk.walkPath.empty(); WalkNext(walk)) seen.push_back(walk.walkPath);
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\ALPHA\\", "C:\\ALPHA\\EMPTY\\", "C:\\ALPHA\\SUB\\"}));

  WalkReset(walk);
  walk.walkPath = "C:\\NOPE\\";  // falls back to the root
  WalkStart(walk);
  EXPECT_EQ(walk.walkPath, "C:\\");
  // The walk was left at its first directory, so the reset drops the entries still in its list.
  WalkReset(walk);
}

TEST_F(LocateTest, TriesCurrentDirectoryThenPathThenTheWalk) {
  // Only the walk holds it: the smallest directory that does.
  // The walk's find is returned as tested: walk path and name unchanged.
  EXPECT_EQ(LocateFile("t.vlm"), "C:\\ALPHA\\SUB\\t.vlm");

  drive.WriteFile("BIN/T.VLM", "p");
  // Stays in force to the end of the test, so the copy in WORK must win against this one.
  ScopedEnv onPath("PATH", drive.Host("BIN").string());
  EXPECT_EQ(LocateFile("t.vlm"), "C:\\BIN\\T.VLM");

  drive.WriteFile("WORK/T.VLM", "h");
  EXPECT_EQ(LocateFile("t.vlm"), "C:\\WORK\\T.VLM");

  // With all three stages tried in vain the result is empty, where FindOnPath would hand back the
  // name.
  EXPECT_EQ(LocateFile("nowhere.vlm"), "");
  EXPECT_EQ(LocateFile(""), "");
}

TEST_F(LocateTest, FindsDirectoriesAndWildcards) {
  // LIB\SUB exists as well, but ALPHA comes first in the walk. A directory is returned without a
  // closing backslash.
  EXPECT_EQ(LocateFile("SUB"), "C:\\ALPHA\\SUB");
  EXPECT_EQ(LocateFile("EMPTY"), "C:\\ALPHA\\EMPTY");
  // The pattern itself comes back behind the directory that holds a match, so a caller can take
  // the directory part from it, as the next line does.
  EXPECT_EQ(LocateFile("*.VLM"), "C:\\ALPHA\\SUB\\*.VLM");
  EXPECT_EQ(DirComponent(LocateFile("*.VLM")), "C:\\ALPHA\\SUB\\");
  EXPECT_EQ(LocateFile("CRT.*"), "C:\\LIB\\CRT.*");
  drive.WriteFile("WORK/W.VLM", "w");
  EXPECT_EQ(LocateFile("*.VLM"), "C:\\WORK\\*.VLM");
}

TEST_F(LocateTest, SkipsFileManagerAndDotDirectories) {
  // After these removals T.VLM remains just in directories that the walk skips.
  fs::remove_all(drive.Host("ZED"));
  fs::remove_all(drive.Host("BETA"));
  fs::remove_all(drive.Host("ALPHA"));
  EXPECT_EQ(LocateFile("T.VLM"), "");
  // Proves that the empty answer came from skipping and that the walk still goes on past those
  // directories.
  drive.WriteFile("ZZ/T.VLM", "found");
  EXPECT_EQ(LocateFile("T.VLM"), "C:\\ZZ\\T.VLM");
}

#ifndef _WIN32  // symbolic links, which wine cannot make
TEST_F(LocateTest, DoesNotFollowASymbolicLinkToADirectory) {
  // The process number keeps test runs at the same time out of each other's directory.
  fs::path outside = fs::temp_directory_path() / ("velm-outside-" + std::to_string(::getpid()));
  fs::create_directories(outside / "IN");
  std::ofstream(outside / "IN" / "L.VLM") << "x";
  fs::create_directory_symlink(outside, drive.Host("LINK"));
  // Following this link would lead back to the root and from there into LIB again without end.
  fs::create_directory_symlink(drive.Root(), drive.Host("LIB/LOOP"));  // a loop back to the root

  EXPECT_EQ(LocateFile("L.VLM"), "");
  DirectoryWalk walk;
  WalkReset(walk);
  WalkStart(walk);
  for (; !walk.walkPath.empty(); WalkNext(walk)) {
    EXPECT_EQ(walk.walkPath.find("LINK"), std::string::npos);
    EXPECT_EQ(walk.walkPath.find("LOOP"), std::string::npos);
  }
  WalkReset(walk);
  // Lies outside the temporary drive, so the test has to remove it itself.
  fs::remove_all(outside);
}
#endif

TEST_F(LocateTest, DirectoriesTooDeepForA79CharacterPathAreLeftOut) {
  // From 39 levels down a directory's path and backslash pass 79
  // characters; the walk must neither cut such paths into other names nor
  // recurse on a cut path.
  std::string rel;
  // A path of n levels has 3 + 2n characters with its closing backslash: 38 levels give exactly 79
  // and 39 give 81, so the file 45 levels down is out of reach.
  for (int i = 0; i < 45; ++i) rel += "N/";
  drive.WriteFile(rel + "T2.VLM", "too deep");
  drive.WriteFile("N/N/T2.VLM", "shallow");
  EXPECT_EQ(LocateFile("T2.VLM"), "C:\\N\\N\\T2.VLM");
  // With the shallow copy gone, an empty answer shows that the deep file was not found under a
  // shortened path.
  fs::remove(drive.Host("N/N/T2.VLM"));
  EXPECT_EQ(LocateFile("T2.VLM"), "");

  DirectoryWalk walk;
  WalkReset(walk);
  WalkStart(walk);
  for (; !walk.walkPath.empty(); WalkNext(walk)) {
    EXPECT_LE(walk.walkPath.size(), 79u);
    // The closing backslash shows that a path near the limit is whole and has not lost its end.
    EXPECT_EQ(walk.walkPath.back(), '\\');
  }
  WalkReset(walk);
}

}  // namespace
}  // namespace velm::support
