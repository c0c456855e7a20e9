// Directory locks: held against other processes, counted within this one,
// and gone with the process that held them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include "platform/directory_lock.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;

namespace {

// Whether another process gets the lock (a child, which locks afresh: the
// parent's count is no lock of its own).
bool OtherProcessLocks(const std::string& host) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(p::LockHostDirectory(host, true) >= 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DirectoryLock, HeldAgainstOthersCountedWithinAndReleased) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.MakeDir("Lib");
  const std::string host = drive.Host("Lib").string();
  ASSERT_EQ(p::LockDirectory(dos, "C:\\LIB\\"), p::kOk);
  EXPECT_FALSE(OtherProcessLocks(host));
  // The same directory by another name: counted, not refused.
  ASSERT_EQ(p::LockDirectory(dos, "C:\\.\\lib"), p::kOk);
  p::UnlockDirectory(dos, "C:\\LIB");
  EXPECT_FALSE(OtherProcessLocks(host));
  p::UnlockDirectory(dos, "C:\\LIB");
  EXPECT_TRUE(OtherProcessLocks(host));
  // Held by another process: refused with the reason, until that process
  // is killed outright.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const char held = p::LockHostDirectory(host, true) >= 0 ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_EQ(p::LockDirectory(dos, "C:\\LIB"), p::kLockViolation);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(p::LockDirectory(dos, "C:\\LIB"), p::kOk);
  p::UnlockDirectory(dos, "C:\\LIB");
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(p::LockDirectory(dos, "C:\\MISSING"), p::kPathNotFound);
  // Nothing is written into the directory.
  EXPECT_TRUE(std::filesystem::is_empty(drive.Host("Lib")));
}

}  // namespace
