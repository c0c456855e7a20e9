// A private directory that cannot be locked is not handed out: it is
// removed again and the call fails. The lock failure is injected by
// standing in for flock(2) in this test program.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/temp_directory.h"
#include "tests/common/temp_drive.h"

namespace {
std::atomic<bool> gRefuseLocks{false};
// The next lock is found held by another process, as when another run's
// sweep has just taken the directory made a moment before.
std::atomic<bool> gHeldOnce{false};
}  // namespace

// Every flock of this program passes through here; off, it is the host's.
extern "C" int flock(int fd, int operation) {
  if (gRefuseLocks) {
    errno = ENOLCK;
    return -1;
  }
  if (gHeldOnce.exchange(false)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}

namespace velm::testing {
namespace {

namespace fs = std::filesystem;

class TempDirectoryLockFailure : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    // Under the drive the directory is made in TMPDIR; a TMPDIR too deep for
    // an 8.3 name within 79 characters sends it to the fallback directory.
    tmp_ = drive_.Root() / (GetParam() ? std::string("tmp") : std::string(90, 'd'));
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    fs::create_directories(drive_.Root() / "LIB");
  }
  void TearDown() override {
    gRefuseLocks = false;
    if (hadTmpdir_) ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  static int Entries(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }

  TempDrive drive_;
  fs::path tmp_;
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

TEST_P(TempDirectoryLockFailure, FailsAndLeavesNothingBehind) {
  gRefuseLocks = true;
  std::string dir;
  EXPECT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), platform::kGeneralFailure);
  gRefuseLocks = false;
  EXPECT_EQ(dir, "");
  EXPECT_EQ(Entries(tmp_), 0);
  EXPECT_EQ(Entries(drive_.Root() / "LIB"), 0);

  // With locks back the same call succeeds in the same place.
  ASSERT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), platform::kOk);
  EXPECT_EQ(Entries(GetParam() ? tmp_ : drive_.Root() / "LIB"), 1);
  platform::RemoveTempDirectory(drive_.Dos(), dir);
  EXPECT_EQ(Entries(tmp_) + Entries(drive_.Root() / "LIB"), 0);
}

// Another run's sweep that holds the directory just made is removing it:
// the call goes on with another name instead of failing, and leaves that
// one to the sweep.
TEST_P(TempDirectoryLockFailure, ADirectoryASweepHoldsIsLeftToItAndAnotherIsMade) {
  gHeldOnce = true;
  std::string dir;
  ASSERT_EQ(platform::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), platform::kOk);
  EXPECT_FALSE(gHeldOnce);
  const fs::path where = GetParam() ? tmp_ : drive_.Root() / "LIB";
  EXPECT_EQ(Entries(where), 2);  // the one being swept, and ours
  platform::RemoveTempDirectory(drive_.Dos(), dir);
  EXPECT_EQ(Entries(where), 1);
}

INSTANTIATE_TEST_SUITE_P(InTmpdirAndInFallback, TempDirectoryLockFailure, ::testing::Bool());

}  // namespace
}  // namespace velm::testing
