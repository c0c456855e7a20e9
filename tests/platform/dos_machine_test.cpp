// The drive table from VELM_DRIVES, the start-up of the process-wide
// machine, and the environment as DOS shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable for the lifetime of the object, which lets a test cover the
  // unset case.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist before. It is then removed again, since a
    // variable set to "" is not the same as an unset one.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // object. The tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

#ifndef _WIN32  // POSIX host paths, links and PATH
TEST(DriveTableSpec, EntriesReplaceTheirLettersAndKeepTheOthers) {
  velm::testing::TempDrive drive;
  drive.MakeDir("srv");
  drive.MakeDir("cd");
  fs::create_directory_symlink(drive.Host("cd"), drive.Host("cdlink"));
  const std::string root = drive.Root().string();
  p::DriveTable t;
  std::string error;
  // The spec also covers a small drive letter, a trailing slash on the path and an empty entry
  // after the last semicolon.
  ASSERT_TRUE(p::DriveTable::FromSpec(root, "C=" + root + "/srv;d=" + root + "/cdlink/;", t, error)) << error;
  EXPECT_EQ(t.HostDir('C'), root + "/srv");
  EXPECT_EQ(t.HostDir('d'), root + "/cd");  // canonical: the start directory is a physical path
  EXPECT_EQ(t.HostDir('Z'), "/");
  EXPECT_EQ(t.HighestLetter(), 'Z');
  EXPECT_FALSE(t.IsMapped('E'));
  EXPECT_EQ(t.HostDir('E'), "");

  ASSERT_TRUE(p::DriveTable::FromSpec(root, "Z=" + root + ";E=srv ", t, error)) << error;
  EXPECT_EQ(t.HostDir('Z'), root);
  EXPECT_EQ(t.HostDir('E'), root + "/srv");  // relative to the start directory
  // C: is the start directory again although the first spec moved it to srv, so FromSpec begins
  // from the defaults and not from what t held.
  EXPECT_EQ(t.HostDir('C'), root);

  ASSERT_TRUE(p::DriveTable::FromSpec(root, "", t, error));
  EXPECT_EQ(t.HostDir('C'), root);
}
#endif

#ifndef _WIN32  // POSIX host paths, links and PATH
TEST(DriveTableSpec, AWrongEntryIsNamedInOneLine) {
  velm::testing::TempDrive drive;
  drive.WriteFile("plain.txt", "x");
  const std::string root = drive.Root().string();
  // In order: no "=", no path, no letter, two letters, a digit as letter, ":" for "=", a directory
  // that does not exist, and a path that is a file.
  const std::string bad[] = {"C", "C=", "=/tmp", "CD=/tmp", "1=/tmp", "C:/tmp", "C=" + root + "/none",
                             "D=" + root + "/plain.txt"};
  for (const std::string& entry : bad) {
    p::DriveTable t = p::DriveTable::Default(root);
    std::string error;
    // The wrong entry sits between two good ones, so a valid beginning must not be enough for
    // success.
    EXPECT_FALSE(p::DriveTable::FromSpec(root, "Z=/;" + entry + ";E=/", t, error)) << entry;
    EXPECT_NE(error.find('"' + entry + '"'), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(t.HostDir('C'), root) << "a failed spec leaves the table alone";
  }
}
#endif

#ifndef _WIN32  // POSIX host paths, links and PATH
TEST(StartDos, BuildsTheMachineFromTheHostAndRefusesABadTable) {
  velm::testing::TempDrive drive;
  drive.MakeDir("start/here");
  // Restores the working directory even when an ASSERT leaves the test early. Being declared after
  // drive it is destroyed first, so the process has left the temporary tree before drive goes
  // away.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } restoreCwd;
  fs::current_path(drive.Host("start/here"));
  {
    // C: is the parent of the working directory, so the machine should start on C: in \here. The
    // temporary string may die after this line, as setenv copies the value.
    ScopedEnv env("VELM_DRIVES", ("C=" + drive.Host("start").string()).c_str());
    std::string error;
    ASSERT_TRUE(p::StartDos("ignored", error)) << error;
    p::Dos& dos = p::TheDos();
    // Drives count from 0 for A:, so 2 is C:.
    EXPECT_EQ(dos.CurrentDrive(), 2);
    EXPECT_EQ(dos.Absolute("X"), "C:\\here\\X");
    const std::string exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(dos.ProgramHostPath(), exe);
    // The spec names only C:, so Z: still stands for "/" and the program's path is expected there:
    // /tmp/t would become Z:\TMP\T.
    std::string expected = "Z:";
    for (char c : exe) expected += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(dos.ProgramName(), expected);
  }
  {
    ScopedEnv env("VELM_DRIVES", "D=/no/such/dir");
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p::StartDos("ignored", error));
    // StartDos both returns the message and prints it, as exactly one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), error + "\n");
    EXPECT_NE(error.find("\"D=/no/such/dir\""), std::string::npos);
  }
}
#endif

#ifndef _WIN32  // wine gives a death test's child no standard error to read
TEST(StartDosDeathTest, FirstUseWithABadTableEndsTheProcess) {
  // The block runs in a child process, so the changed variable does not reach other tests. If
  // TheDos returned, _Exit(0) would give the wrong exit code and fail the test.
  EXPECT_EXIT(
      {
        ::setenv("VELM_DRIVES", "C=/tmp;X", 1);
        p::InstallDos(nullptr);
        p::TheDos();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "VELM_DRIVES: .*\"X\"");
}
#endif

#ifndef _WIN32  // POSIX host paths, links and PATH
TEST(DosEnvironment, PathAndVelmAsDosSeesThem) {
  velm::testing::TempDrive drive;
  drive.MakeDir("bin");
  const std::string root = drive.Root().string();
  // Built by hand without Z:, so that a host path such as /usr/bin has no DOS form.
  p::DriveTable table;
  table.Map('C', root);
  table.Map('D', root + "/bin");
  p::Dos dos(table, root);
  {
    ScopedEnv path("PATH", (root + "/bin::/usr/bin:" + root + "/tools:bin").c_str());
    EXPECT_EQ(dos.GetEnv("PATH"), "D:\\;C:\\tools;D:\\");  // /usr/bin lies on no drive
  }
  {
    ScopedEnv velm("VELM", (root + "/Lib/Snips").c_str());
    EXPECT_EQ(dos.GetEnv("VELM"), "C:\\Lib\\Snips");
  }
  {
    ScopedEnv velm("VELM", "c:\\velm\\files");
    // A value already in DOS form passes through unchanged, small letters included.
    EXPECT_EQ(dos.GetEnv("VELM"), "c:\\velm\\files");
  }
  {
    ScopedEnv velm("VELM", nullptr);
    EXPECT_EQ(dos.GetEnv("VELM"), "");
  }
  ScopedEnv other("VELM_TEST_OTHER", "a/b;c");
  // Variables other than PATH and VELM are not converted, even when they contain slashes or
  // semicolons.
  EXPECT_EQ(dos.GetEnv("VELM_TEST_OTHER"), "a/b;c");
}
#endif

}  // namespace
