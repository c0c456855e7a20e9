// Host failures as DOS codes, provoked for real where the host allows it,
// and the extended error record that every failure leaves.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

// Several host errors share one DOS code: EACCES, EISDIR and ENOTEMPTY, for example, all become
// access denied. A caller that sees only the DOS code cannot tell them apart.
TEST(DosErrorMap, EveryHostErrorHasItsCode) {
  const struct {
    int err;
    p::DosError code;
  } cases[] = {
      {0, p::kOk},
      {ENOENT, p::kFileNotFound},
      {ENOTDIR, p::kPathNotFound},
      {ENAMETOOLONG, p::kPathNotFound},
      {ELOOP, p::kPathNotFound},
      {EMFILE, p::kTooManyOpenFiles},
      {ENFILE, p::kTooManyOpenFiles},
      {EACCES, p::kAccessDenied},
      {EPERM, p::kAccessDenied},
      {EISDIR, p::kAccessDenied},
      {ETXTBSY, p::kAccessDenied},
      {ENOTEMPTY, p::kAccessDenied},
      {EBADF, p::kInvalidHandle},
      {ENOMEM, p::kOutOfMemory},
      {EXDEV, p::kNotSameDevice},
      {EEXIST, p::kFileExists},
      {EROFS, p::kWriteProtected},
      {ENOMEDIUM, p::kDriveNotReady},
      {EIO, p::kGeneralFailure},
      {EINVAL, p::kInvalidFunction},
      {EPROTO, p::kGeneralFailure},  // anything unknown
  };
  for (const auto& c : cases) EXPECT_EQ(p::DosErrorFromErrno(c.err), c.code) << c.err;
}

// The calls run while the table is being built, in the order of its rows, and the loop only
// compares what they returned. A missing last name gives file not found, while a missing directory
// on the way to it gives path not found, also when creating.
TEST(DosErrorMap, ProvokedHostErrors) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("file.txt", "x");
  drive.MakeDir("dir");
  p::Handle h = p::kNoHandle;
  // Longer than the 255 bytes that host file systems commonly allow for one name.
  const std::string longName(300, 'N');
  const struct {
    const char* what;
    p::DosError got;
    p::DosError want;
  } cases[] = {
      {"ENOENT", dos.Open("NONE.TXT", h), p::kFileNotFound},
      {"ENOENT on the way", dos.Open("NODIR\\NONE.TXT", h), p::kPathNotFound},
      {"ENOENT on create", dos.Create("NODIR\\NEW.TXT", h), p::kPathNotFound},
      {"ENOTDIR", dos.Open("FILE.TXT\\X", h), p::kPathNotFound},
      {"ENAMETOOLONG", dos.Open(longName, h), p::kPathNotFound},
      {"EISDIR", dos.Create("DIR", h), p::kAccessDenied},
      {"EEXIST", dos.CreateNew("FILE.TXT", h), p::kFileExists},
      {"EBADF", dos.Close(77), p::kInvalidHandle},
      {"unmapped drive", dos.Open("Q:\\X", h), p::kInvalidDrive},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // None of the refused calls may leave a handle behind.
  EXPECT_EQ(dos.OpenHandleCount(), 0);
}

TEST(DosErrorMap, TooManyOpenFiles) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("file.txt", "x");
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, so an ordinary user can raise it again afterwards. With 64
  // descriptors allowed, the 100 attempts below are sure to run into it.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<p::Handle> handles;
  p::DosError e = p::kOk;
  for (int i = 0; i < 100 && e == p::kOk; ++i) {
    p::Handle h = p::kNoHandle;
    e = dos.OpenRead("FILE.TXT", h);
    if (e == p::kOk) handles.push_back(h);
  }
  // The handles are closed and the limit restored before the result is checked, so that the report
  // and the tests after this one have descriptors to work with.
  for (p::Handle h : handles) dos.Close(h);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(e, p::kTooManyOpenFiles);
}

TEST(DosErrorMap, RenameAcrossFileSystemsOfOneDrive) {
  // Z: is the host root; /dev/shm is usually a file system of its own.
  struct stat tmp {}, shm {};
  // Without two different devices the rename would simply succeed, so the test has nothing to show
  // there.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  velm::testing::TempDrive drive;
  drive.WriteFile("move.me", "x");
  // Mapping the whole host root to one letter puts both file systems on the same drive. Differing
  // drive letters thus cannot be the reason for the refusal; it has to come from the host's EXDEV.
  p::DriveTable table;
  table.Map('Z', "/");
  p::Dos dos(table, "/");
  const std::string from = dos.ToDos(drive.Host("move.me").string());
  // The process number keeps test runs at the same time from using one name.
  const std::string shmName = "velm-test-" + std::to_string(::getpid());
  ASSERT_EQ(from.substr(0, 3), "Z:\\");
  EXPECT_EQ(dos.Rename(from, "Z:\\dev\\shm\\" + shmName), p::kNotSameDevice);
  // The move is not replaced by a copy: the source keeps its contents and nothing appears at the
  // target.
  EXPECT_EQ(drive.ReadFile("move.me"), "x");
  EXPECT_FALSE(fs::exists("/dev/shm/" + shmName));
}

TEST(DosExtendedError, EveryFailureIsRecordedWithClassActionAndLocus) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Open("NONE.TXT", h), p::kFileNotFound);
  // The record is read through a free function, not through the machine, and so is taken right
  // after the failing call, before another failure can overwrite it.
  p::ExtendedError e = p::LastExtendedError();
  EXPECT_EQ(e.code, p::kFileNotFound);
  EXPECT_EQ(e.errorClass, 8);  // not found
  EXPECT_EQ(e.locus, 2);       // block device

  drive.WriteFile("x.txt", "x");
  ASSERT_EQ(dos.Open("X.TXT", h), p::kOk);  // success leaves the record alone
  EXPECT_EQ(p::LastExtendedError().code, p::kFileNotFound);
  ASSERT_EQ(dos.Close(h), p::kOk);

  EXPECT_EQ(dos.CreateNew("X.TXT", h), p::kFileExists);
  EXPECT_EQ(p::LastExtendedError().code, p::kFileExists);
  EXPECT_EQ(p::LastExtendedError().errorClass, 12);  // already exists

  // Recording a code directly fills in the other fields as well: the locus follows from the code,
  // 5 for memory where the missing file gave 2.
  p::RecordExtendedError(p::kOutOfMemory);
  EXPECT_EQ(p::LastExtendedError().code, p::kOutOfMemory);
  EXPECT_EQ(p::LastExtendedError().locus, 5);  // memory
}

}  // namespace
