// Private directories of runs that were killed: the next run removes them,
// and never one that a live run still holds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/temp_directory.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;

class TempDirectorySweep : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    fs::create_directories(drive_.Host("tmp"));
    ::setenv("TMPDIR", drive_.Host("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir_) ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // The host path of a private directory made in a child process, with a
  // member file in it. The child ends without removing it (as a killed run
  // does) unless it is told to wait; then it holds it until released.
  std::string MakeInChild(bool wait, int& releaseFd, pid_t& pid) {
    int report[2], release[2];
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::close(release[1]);
      std::string dir;
      if (platform::MakeTempDirectory(drive_.Dos(), "C:\\", dir) != 0) ::_exit(1);
      platform::Handle h = platform::kNoHandle;
      drive_.Dos().Create(dir + "0001.PAS", h);
      std::string host;
      drive_.Dos().ToHost(dir, host);
      host += '\n';
      if (::write(report[1], host.data(), host.size()) < 0) ::_exit(2);
      char c = 0;
      if (wait && ::read(release[0], &c, 1) < 0) ::_exit(3);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    std::string host;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n') host += c;
    ::close(report[0]);
    releaseFd = release[1];
    if (!wait) ::waitpid(pid, nullptr, 0);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
  }

  TempDrive drive_;
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

TEST_F(TempDirectorySweep, AbandonedDirectoriesGoHeldOnesStay) {
  int releaseKilled = -1, releaseLive = -1;
  pid_t killed = 0, live = 0;
  const std::string held = MakeInChild(true, releaseLive, live);
  const std::string abandoned = MakeInChild(false, releaseKilled, killed);
  ASSERT_TRUE(fs::exists(abandoned + "/0001.PAS"));
  ASSERT_TRUE(fs::exists(held + "/0001.PAS"));
  // Names that are not of the kind the program makes stay.
  fs::create_directories(drive_.Host("tmp/VELMNOTOURS"));
  fs::create_directories(drive_.Host("tmp/velm0123abcd"));
  std::ofstream(drive_.Host("tmp/VELM0123ABCD")) << "a file, not a directory";

  std::string mine;
  ASSERT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\", mine), 0);
  // (Forked children draw the same names as this process, so the new
  // directory may take the abandoned one's name; its member file is gone.)
  EXPECT_FALSE(fs::exists(abandoned + "/0001.PAS"));
  EXPECT_TRUE(fs::exists(held + "/0001.PAS"));
  EXPECT_TRUE(fs::exists(drive_.Host("tmp/VELMNOTOURS")));
  EXPECT_TRUE(fs::exists(drive_.Host("tmp/velm0123abcd")));
  EXPECT_TRUE(fs::is_regular_file(drive_.Host("tmp/VELM0123ABCD")));

  // Our own directory is held too: another run's sweep leaves it.
  std::string host;
  drive_.Dos().ToHost(mine, host);
  const pid_t other = ::fork();
  if (other == 0) {
    std::string dir;
    ::_exit(platform::MakeTempDirectory(drive_.Dos(), "C:\\", dir) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(fs::is_directory(host));

  ::close(releaseKilled);
  ::close(releaseLive);
  ::waitpid(live, nullptr, 0);
  platform::RemoveTempDirectory(drive_.Dos(), mine);
  EXPECT_FALSE(fs::exists(host));
}

// Names in the directory are cut with the rest of a path at 79 characters:
// a temporary directory too deep for a member name goes beside the
// library, and where that too leaves no room nothing is made.
TEST_F(TempDirectorySweep, ATemporaryDirectoryTooDeepForAMemberNameIsNotUsed) {
  // C:\TMP and 7 levels below it: a directory made there would end at
  // column 75, leaving no room for a member name.
  std::string deep = "tmp";
  for (int i = 0; i < 7; ++i) deep += "/LEVEL0" + std::to_string(i);
  fs::create_directories(drive_.Host(deep));
  ::setenv("TMPDIR", drive_.Host(deep).c_str(), 1);
  fs::create_directories(drive_.Host("LIB"));

  std::string dir;
  ASSERT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), 0);
  EXPECT_EQ(dir.rfind("C:\\LIB\\VELM", 0), 0u) << dir;
  EXPECT_LE(dir.size() + 12, 79u);
  EXPECT_TRUE(fs::is_empty(drive_.Host(deep)));
  platform::RemoveTempDirectory(drive_.Dos(), dir);
  EXPECT_TRUE(fs::is_empty(drive_.Host("LIB")));

  const std::string lib = deep.substr(4);  // the same depth under C:\.
  fs::create_directories(drive_.Host(lib));
  std::string dosLib = "C:\\" + lib;
  for (char& c : dosLib) c = c == '/' ? '\\' : c;
  dir.clear();
  EXPECT_EQ(platform::MakeTempDirectory(drive_.Dos(), dosLib, dir), platform::kPathNotFound);
  EXPECT_TRUE(dir.empty());
  EXPECT_TRUE(fs::is_empty(drive_.Host(lib)));
}

}  // namespace
}  // namespace velm::testing
