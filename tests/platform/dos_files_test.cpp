// Handles on real files: open modes, byte counts, positions, truncation,
// times, attributes, and the name operations that never replace.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <thread>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary drive and the machine that belongs to it. drive must stay
// declared before dos, which is a reference initialised from it.
class DosFiles : public ::testing::Test {
 protected:
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();

  // Rewinds first and reads with a single call, so it returns at most 256 bytes and moves the
  // handle's position. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::string ReadAll(p::Handle h) {
    std::int64_t pos = 0;
    EXPECT_EQ(dos.Seek(h, 0, p::SeekFrom::Start, pos), p::kOk);
    std::string out(256, '\0');
    std::uint32_t got = 0;
    EXPECT_EQ(dos.Read(h, out.data(), static_cast<std::uint32_t>(out.size()), got), p::kOk);
    out.resize(got);
    return out;
  }
  // Writes at the current position and checks the count as well as the code, since a write that
  // stores too little can still return kOk. A failed ASSERT leaves this helper but not the test
  // that called it.
  void Put(p::Handle h, std::string_view bytes) {
    std::uint32_t put = 0;
    ASSERT_EQ(dos.Write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), put), p::kOk);
    ASSERT_EQ(put, bytes.size());
  }
};

TEST_F(DosFiles, ReadWriteSeekTruncateAndSize) {
  drive.WriteFile("data.bin", "0123456789");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Open("DATA.BIN", h), p::kOk);
  // DOS keeps 0 to 4 for the standard devices, so files start at 5.
  EXPECT_GE(h, 5);
  std::int64_t pos = -1;
  ASSERT_EQ(dos.Seek(h, 4, p::SeekFrom::Start, pos), p::kOk);
  EXPECT_EQ(pos, 4);
  ASSERT_EQ(dos.Seek(h, 2, p::SeekFrom::Current, pos), p::kOk);
  EXPECT_EQ(pos, 6);
  char buf[8];
  std::uint32_t got = 0;
  ASSERT_EQ(dos.Read(h, buf, 8, got), p::kOk);  // short only at the end of the file
  // From position 6 of ten bytes four are left, so a request for 8 yields "6789". The next read
  // starts at the end and succeeds with a count of 0.
  EXPECT_EQ(std::string(buf, got), "6789");
  ASSERT_EQ(dos.Read(h, buf, 8, got), p::kOk);
  EXPECT_EQ(got, 0u);
  // The offset is added to the size, 10 - 3 = 7. "AB" then overwrites bytes 7 and 8 and leaves
  // "0123456AB9".
  ASSERT_EQ(dos.Seek(h, -3, p::SeekFrom::End, pos), p::kOk);
  EXPECT_EQ(pos, 7);
  Put(h, "AB");
  // Truncate cuts at the current position, so this seek decides the new size of 5.
  ASSERT_EQ(dos.Seek(h, 5, p::SeekFrom::Start, pos), p::kOk);
  ASSERT_EQ(dos.Truncate(h), p::kOk);
  std::int64_t size = 0;
  ASSERT_EQ(dos.FileSize(h, size), p::kOk);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(ReadAll(h), "01234");
  ASSERT_EQ(dos.Seek(h, 8, p::SeekFrom::Start, pos), p::kOk);  // past the end, as DOS allows
  Put(h, "Z");
  // The gap from 5 to 7 reads as zeros and Z lands at 8, which makes nine bytes. The explicit
  // length is needed because the literal contains zero bytes.
  EXPECT_EQ(ReadAll(h), std::string("01234\0\0\0Z", 9));
  EXPECT_EQ(dos.Seek(h, -1, p::SeekFrom::Start, pos), p::kInvalidFunction);
  ASSERT_EQ(dos.Commit(h), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(dos.OpenHandleCount(), 0);
}

TEST_F(DosFiles, HandlesAreTheLowestFreeNumbersAndDieWithClose) {
  drive.WriteFile("a", "a");
  p::Handle a = 0, b = 0, c = 0;
  ASSERT_EQ(dos.OpenRead("A", a), p::kOk);
  ASSERT_EQ(dos.OpenRead("A", b), p::kOk);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  ASSERT_EQ(dos.Close(a), p::kOk);
  ASSERT_EQ(dos.OpenRead("A", c), p::kOk);
  // Closing a freed 5, which is handed out again although 6 is still open.
  EXPECT_EQ(c, 5);
  EXPECT_EQ(dos.OpenHandleCount(), 2);
  char x;
  std::uint32_t n = 0;
  std::int64_t pos = 0;
  // These cover a negative number, both ends of the range 0 to 4, and 7, the first number above
  // the two open handles.
  for (p::Handle bad : {p::Handle{-1}, p::Handle{0}, p::Handle{4}, p::Handle{7}}) {
    EXPECT_EQ(dos.Read(bad, &x, 1, n), p::kInvalidHandle);
    EXPECT_EQ(dos.Write(bad, &x, 1, n), p::kInvalidHandle);
    EXPECT_EQ(dos.Seek(bad, 0, p::SeekFrom::Start, pos), p::kInvalidHandle);
    EXPECT_EQ(dos.Close(bad), p::kInvalidHandle);
  }
  ASSERT_EQ(dos.Close(b), p::kOk);
  EXPECT_EQ(dos.Close(b), p::kInvalidHandle);
  ASSERT_EQ(dos.Close(c), p::kOk);
}

TEST_F(DosFiles, OpenFallsBackToReadingWhenTheFileIsNotWritable) {
  drive.WriteFile("ro.vlm", "keep");
  fs::permissions(drive.Host("ro.vlm"), fs::perms::owner_read | fs::perms::group_read);
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Open("RO.VLM", h), p::kOk);
  EXPECT_EQ(ReadAll(h), "keep");
  // Starts at 9 so that the check for 0 proves a refused write resets the count.
  std::uint32_t put = 9;
  EXPECT_EQ(dos.Write(h, "x", 1, put), p::kAccessDenied);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(dos.Truncate(h), p::kAccessDenied);
  std::uint8_t attr = 0;
  // The handle itself reports that it fell back to reading, so a caller can find out before its
  // first write fails.
  ASSERT_EQ(dos.GetHandleAttributes(h, attr), p::kOk);
  EXPECT_EQ(attr, p::kAttrArchive | p::kAttrReadOnly);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(dos.Create("RO.VLM", h), p::kAccessDenied);  // not truncated through either
  // POSIX unlink asks for write permission on the directory, not on the file, so this refusal has
  // to come from the read-only state of the file.
  EXPECT_EQ(dos.Delete("RO.VLM"), p::kAccessDenied);
  EXPECT_EQ(drive.ReadFile("ro.vlm"), "keep");
}

// Linux may refuse to open a running program for writing (ETXTBSY). Open must then fall back to
// reading, as it does when the permissions forbid writing.
TEST_F(DosFiles, ARunningExecutableOpensForReading) {
  p::Dos& dos = drive.Dos();
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string dosName = dos.ToDos(self);  // on Z:
  ASSERT_FALSE(dosName.empty());
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Open(dosName, h), p::kOk);
  std::uint8_t attr = 0;
  ASSERT_EQ(dos.GetHandleAttributes(h, attr), p::kOk);
  // Tells which of the two opens took place. The write below is tried just on a read-only handle
  // and with no bytes, so it cannot alter the test program.
  const bool hostRefused = (attr & p::kAttrReadOnly) != 0;
  std::uint32_t put = 0;
  if (hostRefused) {
    EXPECT_EQ(dos.Write(h, "", 0, put), p::kAccessDenied);
  }
  ASSERT_EQ(dos.Close(h), p::kOk);
  if (!hostRefused) GTEST_SKIP() << "this kernel lets a running program be opened for writing";
}

TEST_F(DosFiles, CreateTruncatesAndCreateNewIsExclusive) {
  drive.WriteFile("old.txt", "old contents");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("OLD.TXT", h), p::kOk);
  std::int64_t size = -1;
  ASSERT_EQ(dos.FileSize(h, size), p::kOk);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(drive.ReadFile("old.txt"), "");

  ASSERT_EQ(dos.CreateNew("LIB.)1(", h), p::kOk);
  Put(h, "temp");
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(drive.ReadFile("LIB.)1("), "temp");
  EXPECT_EQ(dos.CreateNew("lib.)1(", h), p::kFileExists);  // any case of an existing name
  // h still held the number of the closed temporary file; a failed CreateNew overwrites it, so no
  // stale number is left to use.
  EXPECT_EQ(h, p::kNoHandle);

#ifndef _WIN32  // symbolic links, which wine cannot make
  // A link under the name is never followed, not even a dangling one.
  drive.WriteFile("victim", "precious");
  // The link's own entry counts as an existing name. Following DANGLE would create "nowhere", and
  // following LINK would reach "victim".
  fs::create_symlink(drive.Host("victim"), drive.Host("LINK.)2("));
  fs::create_symlink(drive.Host("nowhere"), drive.Host("DANGLE.)2("));
  EXPECT_EQ(dos.CreateNew("LINK.)2(", h), p::kFileExists);
  EXPECT_EQ(dos.CreateNew("DANGLE.)2(", h), p::kFileExists);
  EXPECT_FALSE(fs::exists(drive.Host("nowhere")));
  EXPECT_EQ(drive.ReadFile("victim"), "precious");
#endif
}

// A full disk is provoked with a POSIX file size limit.
#ifndef _WIN32
TEST_F(DosFiles, AFullDiskStoresWhatFitsWithoutAnError) {
  // /dev/full refuses every byte with ENOSPC.
  p::DriveTable table;
  // Mapping /dev as a drive makes /dev/full reachable under the DOS name D:\FULL.
  table.Map('D', "/dev");
  p::Dos devices(table, "/dev");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(devices.Open("D:\\FULL", h), p::kOk);
  std::uint32_t put = 99;
  // As in DOS, a full disk shows in the count and not in the code, so callers must compare put
  // with the length they asked for.
  EXPECT_EQ(devices.Write(h, "abc", 3, put), p::kOk);
  EXPECT_EQ(put, 0u);
  ASSERT_EQ(devices.Close(h), p::kOk);

  // A file size limit lets part of a write through, then refuses the rest.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write over the limit fails with an error instead of ending the
  // process.
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_EQ(dos.Create("BIG.DAT", h), p::kOk);
  // Just the soft limit is lowered, because an unprivileged process could not raise a lowered hard
  // limit again.
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string block(10000, 'x');
  // The result is held until the limit and the signal are restored, since the limit covers any
  // file the process writes, test output included.
  const p::DosError e = dos.Write(h, block.data(), static_cast<std::uint32_t>(block.size()), put);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(e, p::kOk);
  // Of 10000 bytes the first 4096 are stored and the other 5904 refused, still with kOk.
  EXPECT_EQ(put, 4096u);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(fs::file_size(drive.Host("BIG.DAT")), 4096u);
}
#endif

TEST_F(DosFiles, FileTimesAreLocalDosWords) {
  drive.WriteFile("t.pas", "x");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Open("T.PAS", h), p::kOk);
  // Years count from 1980 in the top seven bits, then four bits of month and five of day: 43, 7
  // and 14 give 0x56EE.
  const std::uint16_t date = ((2023 - 1980) << 9) | (7 << 5) | 14;  // 14 Jul 2023
  // Hours, minutes and seconds take five, six and five bits. Seconds are stored halved, so an even
  // value such as 30 comes back unchanged while an odd one would lose a second.
  const std::uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);     // 13:45:30
  ASSERT_EQ(dos.SetFileTime(h, time, date), p::kOk);
  std::uint16_t t = 0, d = 0;
  ASSERT_EQ(dos.GetFileTime(h, t, d), p::kOk);
  EXPECT_EQ(t, time);
  EXPECT_EQ(d, date);
  ASSERT_EQ(dos.Close(h), p::kOk);
  std::tm local {};
  // Read from the host after Close, so the time must survive closing the handle. Comparing through
  // localtime_r shows that the words were taken as local time, not UTC.
  const std::time_t mtime = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(drive.Host("t.pas"))));
  ::localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2023);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
}

TEST_F(DosFiles, AttributesOfEntries) {
  drive.WriteFile("plain.txt", "x");
  drive.WriteFile(".hidden", "x");
  drive.MakeDir("dir");
  drive.MakeDir(".hdir");
  drive.WriteFile("ro.txt", "x");
  fs::permissions(drive.Host("ro.txt"), fs::perms::owner_read);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(drive.Host("pipe").c_str(), 0666), 0);
#endif
  // Hidden follows from a leading dot and read-only from missing write permission. Directories and
  // the FIFO do not carry the archive bit.
  struct Case {
    const char* name;
    std::uint8_t attr;
  } cases[] = {
      {"PLAIN.TXT", p::kAttrArchive},
      {".HIDDEN", p::kAttrArchive | p::kAttrHidden},
      {"DIR", p::kAttrDirectory},
      {".HDIR", p::kAttrDirectory | p::kAttrHidden},
      {"RO.TXT", p::kAttrArchive | p::kAttrReadOnly},
#ifndef _WIN32
      {"PIPE", p::kAttrSystem},  // Windows has no FIFOs in its directories
#endif
      {"C:\\", p::kAttrDirectory},
  };
  for (const Case& c : cases) {
    // Starts with all bits set, so a call that left attr untouched could not pass.
    std::uint8_t attr = 0xFF;
    ASSERT_EQ(dos.GetAttributes(c.name, attr), p::kOk) << c.name;
    EXPECT_EQ(attr, c.attr) << c.name;
  }
  std::uint8_t attr = 0;
  // A missing last component and a missing directory before it give different codes.
  EXPECT_EQ(dos.GetAttributes("NONE.TXT", attr), p::kFileNotFound);
  EXPECT_EQ(dos.GetAttributes("NODIR\\NONE.TXT", attr), p::kPathNotFound);
}

#ifndef _WIN32  // symbolic links, which wine cannot make
TEST_F(DosFiles, DeleteTakesFilesAndLinksButNoDirectories) {
  drive.WriteFile("gone.txt", "x");
  drive.MakeDir("dir");
  drive.WriteFile("target", "t");
  fs::create_symlink(drive.Host("target"), drive.Host("link"));
  EXPECT_EQ(dos.Delete("GONE.TXT"), p::kOk);
  EXPECT_FALSE(fs::exists(drive.Host("gone.txt")));
  EXPECT_EQ(dos.Delete("GONE.TXT"), p::kFileNotFound);
  EXPECT_EQ(dos.Delete("DIR"), p::kAccessDenied);
  EXPECT_TRUE(fs::is_directory(drive.Host("dir")));
  // The link itself is removed; the file it points to keeps its contents.
  EXPECT_EQ(dos.Delete("LINK"), p::kOk);
  EXPECT_EQ(drive.ReadFile("target"), "t");
}
#endif

TEST_F(DosFiles, RenameNeverReplaces) {
  drive.WriteFile("lib/files.vlm", "archive");
  drive.WriteFile("lib/FILES.)2(", "rewritten");
  drive.MakeDir("lib/sub");
  // POSIX rename would silently replace an existing file, so each taken target has to be refused,
  // whichever case it is written in. The pairs run before the successful renames below, which
  // change these names.
  const struct {
    const char* from;
    const char* to;
  } refused[] = {
      {"C:\\LIB\\FILES.)2(", "C:\\LIB\\FILES.VLM"},  // the target exists in another case
      {"C:\\LIB\\FILES.)2(", "C:\\LIB\\files.vlm"},
      {"C:\\LIB\\FILES.)2(", "C:\\LIB\\SUB"},        // nor over a directory
      {"C:\\LIB\\SUB", "C:\\LIB\\FILES.VLM"},
      {"C:\\LIB\\files.vlm", "C:\\LIB\\FILES.VLM"},  // a name onto itself
      {"C:\\LIB", "C:\\LIB\\SUB\\INNER"},               // a directory into itself
  };
  for (const auto& r : refused) EXPECT_EQ(dos.Rename(r.from, r.to), p::kAccessDenied) << r.from << " -> " << r.to;
  EXPECT_EQ(drive.ReadFile("lib/files.vlm"), "archive");
  EXPECT_EQ(drive.ReadFile("lib/FILES.)2("), "rewritten");

  EXPECT_EQ(dos.Rename("C:\\LIB\\FILES.)2(", "C:\\LIB\\SUB\\NEW.VLM"), p::kOk);
  EXPECT_EQ(drive.ReadFile("lib/sub/NEW.VLM"), "rewritten");
  EXPECT_FALSE(fs::exists(drive.Host("lib/FILES.)2(")));
  // A directory moves as a whole, so NEW.VLM, just placed inside it, goes along.
  EXPECT_EQ(dos.Rename("C:\\LIB\\SUB", "C:\\LIB\\MOVED"), p::kOk);
  EXPECT_TRUE(fs::is_directory(drive.Host("lib/MOVED")));
  EXPECT_EQ(dos.Rename("C:\\LIB\\NONE", "C:\\LIB\\X"), p::kFileNotFound);
  EXPECT_EQ(dos.Rename("C:\\LIB\\files.vlm", "C:\\NODIR\\X"), p::kPathNotFound);
  // A move to another drive is refused, not carried out as a copy and a delete, and the source
  // stays as it was.
  EXPECT_EQ(dos.Rename("C:\\LIB\\files.vlm", "Z:\\tmp\\X"), p::kNotSameDevice);
  EXPECT_EQ(drive.ReadFile("lib/files.vlm"), "archive");
}

TEST_F(DosFiles, DirectoriesAreMadeAndRemoved) {
  EXPECT_EQ(dos.MakeDir("VELM"), p::kOk);
  EXPECT_TRUE(fs::is_directory(drive.Host("VELM")));
  EXPECT_EQ(dos.MakeDir("velm"), p::kAccessDenied);  // taken, in any case
  EXPECT_EQ(dos.MakeDir("NODIR\\SUB"), p::kPathNotFound);
  // The missing FILES directory is made along with the file, which leaves RemoveDir something that
  // is not empty. The file has to be deleted before the removal can succeed.
  drive.WriteFile("VELM/FILES/X.VLM", "x");
  EXPECT_EQ(dos.RemoveDir("VELM\\FILES"), p::kAccessDenied);  // not empty
  EXPECT_EQ(dos.Delete("VELM\\FILES\\X.VLM"), p::kOk);
  EXPECT_EQ(dos.RemoveDir("velm\\files"), p::kOk);
  EXPECT_FALSE(fs::exists(drive.Host("VELM/FILES")));
  // A missing directory gives kPathNotFound here, where Delete gives kFileNotFound for a missing
  // file.
  EXPECT_EQ(dos.RemoveDir("VELM\\FILES"), p::kPathNotFound);
  EXPECT_EQ(dos.RemoveDir("C:\\"), p::kAccessDenied);
  // Takes the name of an entry and flushes the directory that holds it. Just the directory must
  // exist: there is no ANY.VLM.
  EXPECT_EQ(dos.FlushDirectoryOf("VELM\\ANY.VLM"), p::kOk);
  EXPECT_EQ(dos.FlushDirectoryOf("NODIR\\ANY.VLM"), p::kPathNotFound);
}

TEST_F(DosFiles, AnOpenDirectoryIsRefused) {
  drive.MakeDir("dir");
  p::Handle h = p::kNoHandle;
  EXPECT_EQ(dos.Open("DIR", h), p::kAccessDenied);
  // POSIX open accepts a directory for reading, so success on the host is not enough. The handle
  // count below shows that the refused opens leave nothing behind.
  EXPECT_EQ(dos.OpenRead("DIR", h), p::kAccessDenied);
  EXPECT_EQ(dos.Create("DIR", h), p::kAccessDenied);
  EXPECT_EQ(dos.OpenHandleCount(), 0);
}

}  // namespace

namespace {

TEST_F(DosFiles, CommitInTheBackgroundGivesWhatCommitGives) {
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("BIG.DAT", h), p::kOk);
  const std::string bytes(300000, 'x');
  Put(h, bytes);
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  // The handle stays usable while the disk writes.
  Put(h, "tail");
  // Waits for the flush that StartCommit began and returns its result.
  EXPECT_EQ(dos.FinishCommit(h), p::kOk);
  // Nothing started: flushed there and then.
  EXPECT_EQ(dos.FinishCommit(h), p::kOk);
  // A second start waits for the first.
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  // Two starts need just one FinishCommit.
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  EXPECT_EQ(dos.FinishCommit(h), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(drive.ReadFile("BIG.DAT"), bytes + "tail");

#ifndef _WIN32
  // A device has nothing to flush, in either form.
  p::Handle null = p::kNoHandle;
  // Z: leads to the host's root, so this is /dev/null. fsync on it fails with EINVAL on Linux,
  // which must not reach the caller as an error.
  ASSERT_EQ(dos.Open("Z:\\DEV\\NULL", null), p::kOk);
  EXPECT_EQ(dos.Commit(null), p::kOk);
  ASSERT_EQ(dos.StartCommit(null), p::kOk);
  EXPECT_EQ(dos.FinishCommit(null), p::kOk);
  ASSERT_EQ(dos.Close(null), p::kOk);
#endif

  // h still holds its old number, which the device handle may have reused and given back, so
  // nothing is open under it.
  EXPECT_EQ(dos.StartCommit(h), p::kInvalidHandle);
  EXPECT_EQ(dos.FinishCommit(h), p::kInvalidHandle);
}

#ifdef __linux__
// /proc/self/task has one entry for each thread, and directory_iterator leaves out "." and "..",
// so the distance is the thread count.
std::size_t ThreadsOfTheProcess() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}
#endif

TEST_F(DosFiles, AFlushInFlightEndsWithItsHandle) {
#ifdef __linux__
  // Taken before the first StartCommit, so the baseline holds no flushing thread of this test.
  const std::size_t threadsBefore = ThreadsOfTheProcess();
#endif
  // Closed, or left open when the machine goes, without FinishCommit.
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("A.DAT", h), p::kOk);
  Put(h, std::string(100000, 'a'));
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(dos.OpenHandleCount(), 0);
  // Closing without FinishCommit must lose no data.
  EXPECT_EQ(drive.ReadFile("A.DAT"), std::string(100000, 'a'));
  {
    velm::testing::TempDrive other;
    p::Handle left = p::kNoHandle;
    ASSERT_EQ(other.Dos().Create("B.DAT", left), p::kOk);
    std::uint32_t put = 0;
    ASSERT_EQ(other.Dos().Write(left, "b", 1, put), p::kOk);
    // Neither FinishCommit nor Close follows. The end of the block destroys the machine with the
    // handle open and the flush possibly still running.
    ASSERT_EQ(other.Dos().StartCommit(left), p::kOk);
  }
#ifdef __linux__
  // The other machine's flushing thread went with it; this one's ends once
  // it has nothing to flush.
  for (int waited = 0; ThreadsOfTheProcess() != threadsBefore && waited < 10000; ++waited) {
    // The thread ends some time after Close, so the count is polled, for about ten seconds at
    // most; if it still differs then, the check below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ThreadsOfTheProcess(), threadsBefore);
#endif
}

#ifndef _WIN32
TEST_F(DosFiles, AForkedChildFinishesTheFlushesItInherits) {
  // The child has no flushing thread of its parent's; waiting must not
  // hang there.
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("A.DAT", h), p::kOk);
  Put(h, std::string(200000, 'a'));
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  // fork copies just the calling thread, so the child has the handle and the started flush but no
  // thread to complete it. It must finish that flush and then one of its own to exit with 0.
  // std::_Exit skips destructors, so the child does not tear down the parent's drive.
  EXPECT_EXIT(
      {
        const bool ok = dos.FinishCommit(h) == p::kOk && dos.StartCommit(h) == p::kOk &&
                        dos.FinishCommit(h) == p::kOk;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's flush is still its own to finish, whatever the child did with its copy.
  EXPECT_EQ(dos.FinishCommit(h), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
}
#endif

TEST_F(DosFiles, FailedFlushesAreReportedByWhicheverCallReportsThem) {
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("A.DAT", h), p::kOk);
  Put(h, "a");
  // The number counts flushes from here on: the first, in Commit, succeeds and the second, begun
  // by StartCommit, fails. StartCommit still returns kOk, and the error comes out of FinishCommit.
  dos.FailCommitForTesting(2, p::kDriveNotReady);
  EXPECT_EQ(dos.Commit(h), p::kOk);
  ASSERT_EQ(dos.StartCommit(h), p::kOk);
  EXPECT_EQ(dos.FinishCommit(h), p::kDriveNotReady);
  EXPECT_EQ(p::LastExtendedError().code, p::kDriveNotReady);
  // The failure is reported once and does not stick to the handle.
  EXPECT_EQ(dos.Commit(h), p::kOk);
  // With 1 the very next flush fails, this time in the direct Commit.
  dos.FailCommitForTesting(1, p::kGeneralFailure);
  EXPECT_EQ(dos.Commit(h), p::kGeneralFailure);
  ASSERT_EQ(dos.Close(h), p::kOk);
}

}  // namespace
