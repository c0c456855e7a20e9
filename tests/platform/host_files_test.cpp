// The DOS rules over the host's files, written once for every host: the
// answers given for host failures, and the private temporary directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/dos_internal.h"
#include "platform/host_files.h"
#include "platform/temp_directory.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
namespace p = platform;
using p::host::Error;

TEST(HostErrors, EachHasItsDosCode) {
  const struct {
    Error error;
    p::DosError code;
  } cases[] = {
      {Error::None, p::kOk},
      {Error::NotFound, p::kFileNotFound},
      {Error::PathNotFound, p::kPathNotFound},
      {Error::TooManyOpen, p::kTooManyOpenFiles},
      {Error::Denied, p::kAccessDenied},
      {Error::Busy, p::kAccessDenied},
      {Error::IsDirectory, p::kAccessDenied},
      {Error::NotEmpty, p::kAccessDenied},
      {Error::DiskFull, p::kAccessDenied},
      {Error::BadHandle, p::kInvalidHandle},
      {Error::NoMemory, p::kOutOfMemory},
      {Error::InvalidDrive, p::kInvalidDrive},
      {Error::CrossDevice, p::kNotSameDevice},
      {Error::Exists, p::kFileExists},
      {Error::ReadOnlyMount, p::kWriteProtected},
      {Error::NoMedium, p::kDriveNotReady},
      {Error::Invalid, p::kInvalidFunction},
      {Error::Failure, p::kGeneralFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(p::host::DosCode(c.error), c.code) << static_cast<int>(c.error);
}

// Making a directory and renaming answer by lists of their own: a taken
// name is "access denied" for both, but only a rename turns a refused
// argument (a directory moved into itself) into it.
TEST(HostErrors, MakeDirAndRenameAnswerByTheirOwnLists) {
  TempDrive drive;
  drive.MakeDir("LIB");
  const std::string inLib = (drive.Root() / "LIB" / "NEW").generic_string();
  const std::string nowhere = (drive.Root() / "NONE" / "NEW").generic_string();
  const std::string source = (drive.Root() / "LIB" / "OLD").generic_string();
  const struct {
    const char* what;
    p::DosError got, want;
  } cases[] = {
      {"make: taken", p::detail::MakeDirError(Error::Exists, inLib), p::kAccessDenied},
      {"make: no parent", p::detail::MakeDirError(Error::NotFound, nowhere), p::kPathNotFound},
      {"make: refused argument", p::detail::MakeDirError(Error::Invalid, inLib), p::kInvalidFunction},
      {"make: in use", p::detail::MakeDirError(Error::Busy, inLib), p::kAccessDenied},
      {"make: read-only mount", p::detail::MakeDirError(Error::ReadOnlyMount, inLib), p::kWriteProtected},
      {"rename: taken", p::detail::RenameError(Error::Exists, source, inLib), p::kAccessDenied},
      {"rename: not empty", p::detail::RenameError(Error::NotEmpty, source, inLib), p::kAccessDenied},
      {"rename: into itself", p::detail::RenameError(Error::Invalid, source, inLib), p::kAccessDenied},
      {"rename: in use", p::detail::RenameError(Error::Busy, source, inLib), p::kAccessDenied},
      {"rename: target's directory missing", p::detail::RenameError(Error::NotFound, source, nowhere),
       p::kPathNotFound},
      {"rename: gone", p::detail::RenameError(Error::NotFound, source, inLib), p::kFileNotFound},
      {"rename: across devices", p::detail::RenameError(Error::CrossDevice, source, inLib), p::kNotSameDevice},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The temporary directories with the host's temporary directory inside the
// test's drive.
class TempDirectoryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("tmp");
    drive_.MakeDir("LIB");
    Point(drive_.Host("tmp").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.has_value) ::setenv(name.c_str(), value.text.c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // The host's temporary directory becomes dir.
  void Point(const std::string& dir) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      if (saved_.count(name) == 0) {
        const char* old = std::getenv(name);
        saved_[name] = Saved{old != nullptr, old != nullptr ? old : ""};
      }
      ::setenv(name, dir.c_str(), 1);
    }
  }
  std::string HostOf(const std::string& dosPath) {
    std::string host;
    EXPECT_EQ(drive_.Dos().ToHost(dosPath, host), p::kOk);
    return host;
  }

  struct Saved {
    bool has_value = false;
    std::string text;
  };
  TempDrive drive_;
  std::map<std::string, Saved> saved_;
};

// A member file left read-only does not keep its directory on the disk.
TEST_F(TempDirectoryFiles, ARemovedDirectoryTakesItsReadOnlyFilesWithIt) {
  for (const bool inFallback : {false, true}) {
    SCOPED_TRACE(inFallback ? "beside the library" : "in the temporary directory");
    if (inFallback) Point(drive_.Host(std::string(90, 'd')).string());
    std::string dir;
    ASSERT_EQ(p::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), p::kOk);
    p::Handle h = p::kNoHandle;
    ASSERT_EQ(drive_.Dos().Create(dir + "0001.PAS", h), p::kOk);
    drive_.Dos().Close(h);
    const std::string host = HostOf(dir);
    fs::permissions(fs::path(host) / "0001.PAS", fs::perms::owner_read);
    p::RemoveTempDirectory(drive_.Dos(), dir);
    EXPECT_FALSE(fs::exists(host));
  }
}

// The sweep of what killed runs left removes a directory of this user's
// with its files, and nothing a link of such a name leads to; on POSIX, where
// a test may make one, another user's directory stays as well.
TEST_F(TempDirectoryFiles, TheSweepTakesOnlyThisUsersOwnDirectories) {
  const fs::path tmp = drive_.Host("tmp");
  fs::create_directories(tmp / "VELM0123ABCD");
  std::ofstream(tmp / "VELM0123ABCD" / "0001.PAS") << "left by a killed run";
#ifndef _WIN32
  fs::create_directories(drive_.Host("keep"));
  std::ofstream(drive_.Host("keep/0002.PAS")) << "the user's";
  fs::create_directory_symlink(drive_.Host("keep"), tmp / "VELM89ABCDEF");
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_directories(tmp / "VELM4567CDEF");
    ASSERT_EQ(::chown((tmp / "VELM4567CDEF").c_str(), 65534, 65534), 0);
  }
#endif

  std::string dir;
  ASSERT_EQ(p::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), p::kOk);
  EXPECT_FALSE(fs::exists(tmp / "VELM0123ABCD" / "0001.PAS"));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(tmp / "VELM89ABCDEF"));
  EXPECT_TRUE(fs::exists(drive_.Host("keep/0002.PAS")));
  if (root) {
    EXPECT_TRUE(fs::is_directory(tmp / "VELM4567CDEF"));
  }
#endif
  p::RemoveTempDirectory(drive_.Dos(), dir);
}

#ifndef _WIN32
// Beside the library too the directory is this user's alone.
TEST_F(TempDirectoryFiles, AFallbackDirectoryIsPrivate) {
  Point(drive_.Host(std::string(90, 'd')).string());
  std::string dir;
  ASSERT_EQ(p::MakeTempDirectory(drive_.Dos(), "C:\\LIB", dir), p::kOk);
  ASSERT_EQ(dir.rfind("C:\\LIB\\VELM", 0), 0u) << dir;
  EXPECT_EQ(fs::status(HostOf(dir)).permissions() & fs::perms::all, fs::perms::owner_all);
  p::RemoveTempDirectory(drive_.Dos(), dir);
}
#endif

}  // namespace
}  // namespace velm::testing
