// Find first / find next: DOS masks over host names, attribute masks,
// order, and what directory walks are told about links and mounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

// Feeds the fd that FindFirst filled into FindNext until a call returns something other than kOk.
// The names keep the order in which they came, so a comparison with an expected list checks order
// as well as content.
std::vector<std::string> FindAll(p::Dos& dos, std::string_view mask, std::uint8_t attr,
                                 p::DosError* first = nullptr) {
  std::vector<std::string> names;
  p::FindData fd;
  p::DosError e = dos.FindFirst(mask, attr, fd);
  if (first) *first = e;
  for (; e == p::kOk; e = dos.FindNext(fd)) names.push_back(fd.name);
  // A search that ends on a path or drive error is reported here, so an empty result cannot pass
  // for a mask that matched nothing.
  EXPECT_EQ(e, p::kNoMoreFiles) << mask;
  return names;
}

using Names = std::vector<std::string>;

// A name ending in a dot: Windows drops that dot from every name.
#ifdef _WIN32
#define VELM_DOTTED "a"
#else
// With or without the dot the name sorts before "a.b.c" and has no extension, so the same expected
// lists serve both platforms.
#define VELM_DOTTED "a."
#endif

// The expected lists are in byte order of the host names: digits, then capitals, then small
// letters, which puts "LongFileName.Text" before "a.b.c". The masks differ in case from many of
// the names and must match all the same.
TEST(DosFind, MasksOverNameAndExtension) {
  velm::testing::TempDrive drive;
  for (const char* n : {"0095.PAS", "crt.vlm", "Files.VLM", "readme", "a.b.c", "ab.c", VELM_DOTTED, "LongFileName.Text",
                        "x.pas.bak"}) {
    drive.WriteFile(std::string("lib/") + n, "x");
  }
  p::Dos& dos = drive.Dos();
  struct Case {
    const char* mask;
    Names names;
  } cases[] = {
      {"C:\\LIB\\*.*", {"0095.PAS", "Files.VLM", "LongFileName.Text", VELM_DOTTED, "a.b.c", "ab.c", "crt.vlm", "readme",
                        "x.pas.bak"}},
      {"C:\\LIB\\*.VLM", {"Files.VLM", "crt.vlm"}},
      {"C:\\LIB\\0095.pas", {"0095.PAS"}},
      {"C:\\LIB\\*", {VELM_DOTTED, "readme"}},  // no extension in the mask: none in the name
      {"C:\\LIB\\A.", {VELM_DOTTED}},
      {"C:\\LIB\\??.C", {"ab.c"}},
      {"C:\\LIB\\A??.C", {"a.b.c", "ab.c"}},  // '?' also stands for nothing at the end
      {"C:\\LIB\\A.B.*", {"a.b.c"}},     // split at the last dot
      {"C:\\LIB\\*.C", {"a.b.c", "ab.c"}},
      {"C:\\LIB\\C*X.VLM", {"crt.vlm"}},  // what follows '*' in its part is ignored
      {"C:\\LIB\\LONG*.T?XT", {"LongFileName.Text"}},
      {"C:\\LIB\\*.PAS", {"0095.PAS"}},
      {"C:\\LIB\\X.PAS", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAll(dos, c.mask, p::kAttrArchive), c.names) << c.mask;
  // From here on C: has lib as its current directory. A bare mask, one with only a drive, and one
  // that climbs out through ".." and comes back must all resolve from there.
  ASSERT_EQ(dos.ChangeDir("LIB"), p::kOk);
  EXPECT_EQ(FindAll(dos, "*.vlm", 0), (Names{"Files.VLM", "crt.vlm"}));
  EXPECT_EQ(FindAll(dos, "C:*.vlm", 0), (Names{"Files.VLM", "crt.vlm"}));
  EXPECT_EQ(FindAll(dos, "..\\lib\\c*.*", 0), (Names{"crt.vlm"}));
}

// The hidden and directory bits widen a search rather than filter it: ordinary and read-only files
// come back even for mask 0. The volume bit alone is the exception and yields nothing.
TEST(DosFind, AttributeMasksFollowDos) {
  velm::testing::TempDrive drive;
  drive.WriteFile("plain.txt", "12345");
  drive.WriteFile(".hidden", "x");
  drive.WriteFile("ro.txt", "x");
  // Replaces all permissions with owner read. The missing write permission is what shows up as
  // kAttrReadOnly further down.
  fs::permissions(drive.Host("ro.txt"), fs::perms::owner_read);
  drive.MakeDir("sub");
  // A leading dot makes an entry hidden, so this directory needs both the hidden and the directory
  // bit. It is missing from the kAttrDirectory case and appears only for 0x3F.
  drive.MakeDir(".git");
  p::Dos& dos = drive.Dos();
  struct Case {
    std::uint8_t mask;
    Names names;
  } cases[] = {
      {0x00, {"plain.txt", "ro.txt"}},
      {p::kAttrReadOnly | p::kAttrArchive, {"plain.txt", "ro.txt"}},
      {p::kAttrHidden, {".hidden", "plain.txt", "ro.txt"}},
      {p::kAttrDirectory, {"plain.txt", "ro.txt", "sub"}},
      {0x3F, {".git", ".hidden", "plain.txt", "ro.txt", "sub"}},  // no "." or ".." entries
      {p::kAttrVolume, {}},                                        // there is no volume label
  };
  // The mask is widened to int because a uint8_t would be printed as a character in the failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(FindAll(dos, "*.*", c.mask), c.names) << int{c.mask};

  p::FindData fd;
  ASSERT_EQ(dos.FindFirst("PLAIN.TXT", 0, fd), p::kOk);
  EXPECT_EQ(fd.name, "plain.txt");
  EXPECT_EQ(fd.size, 5u);
  EXPECT_EQ(fd.attributes, p::kAttrArchive);
  // The date depends on when the test runs, so only its presence is checked. A packed DOS date is
  // never 0, as month and day start at 1.
  EXPECT_NE(fd.date, 0);
  ASSERT_EQ(dos.FindFirst("RO.TXT", 0, fd), p::kOk);
  EXPECT_EQ(fd.attributes, p::kAttrArchive | p::kAttrReadOnly);
  ASSERT_EQ(dos.FindFirst("SUB", p::kAttrDirectory, fd), p::kOk);
  EXPECT_EQ(fd.attributes, p::kAttrDirectory);
  EXPECT_FALSE(fd.noDescend);
}

// A directory that exists but holds no match gives kNoMoreFiles. If the part before the mask is
// missing, or is a file as in FILE.TXT\*.*, the answer is kPathNotFound.
TEST(DosFind, FailuresTellWhatIsMissing) {
  velm::testing::TempDrive drive;
  drive.WriteFile("file.txt", "x");
  p::Dos& dos = drive.Dos();
  p::FindData fd;
  EXPECT_EQ(dos.FindFirst("*.VLM", 0x3F, fd), p::kNoMoreFiles);
  EXPECT_EQ(dos.FindFirst("NODIR\\*.*", 0x3F, fd), p::kPathNotFound);
  EXPECT_EQ(dos.FindFirst("FILE.TXT\\*.*", 0x3F, fd), p::kPathNotFound);
  EXPECT_EQ(dos.FindFirst("Q:\\*.*", 0x3F, fd), p::kInvalidDrive);
  // Nothing follows the last backslash, so there is no name to look for, and file.txt in the root
  // is not reported.
  EXPECT_EQ(dos.FindFirst("C:\\", 0x3F, fd), p::kNoMoreFiles);
  ASSERT_EQ(dos.FindFirst("*.*", 0, fd), p::kOk);
  // The only file was already returned by FindFirst. The second call checks that a finished search
  // stays finished.
  EXPECT_EQ(dos.FindNext(fd), p::kNoMoreFiles);
  EXPECT_EQ(dos.FindNext(fd), p::kNoMoreFiles);
}

TEST(DosFind, EntriesThatVanishDuringTheSearchAreLeftOut) {
  velm::testing::TempDrive drive;
  for (const char* n : {"a.pas", "b.pas", "c.pas"}) drive.WriteFile(n, "x");
  p::Dos& dos = drive.Dos();
  p::FindData fd;
  ASSERT_EQ(dos.FindFirst("*.PAS", 0, fd), p::kOk);
  EXPECT_EQ(fd.name, "a.pas");
  // The search is already under way when b.pas goes, so FindNext has to step over it and go on to
  // c.pas instead of failing or returning a stale entry.
  fs::remove(drive.Host("b.pas"));
  ASSERT_EQ(dos.FindNext(fd), p::kOk);
  EXPECT_EQ(fd.name, "c.pas");
}

#ifndef _WIN32  // symbolic links, which wine cannot make
TEST(DosFind, LinksAndOtherFileSystemsAreNotToBeEntered) {
  velm::testing::TempDrive drive;
  drive.MakeDir("real/inner");
  drive.WriteFile("file.txt", "12");
  fs::create_directory_symlink(drive.Host("real"), drive.Host("dirlink"));
  fs::create_symlink(drive.Host("file.txt"), drive.Host("filelink.txt"));
  fs::create_symlink(drive.Host("none"), drive.Host("dangling"));
  // The temporary tree itself lies below "/", so a walk that entered this link would come round to
  // it again. noDescend is how the walker learns to stay out.
  fs::create_directory_symlink("/", drive.Host("up"));
  p::Dos& dos = drive.Dos();
  struct Want {
    std::string name;
    std::uint8_t attr;
    bool noDescend;
  };
  const std::vector<Want> want = {
      {"dirlink", p::kAttrDirectory, true},
      {"file.txt", p::kAttrArchive, false},
      {"filelink.txt", p::kAttrArchive, true},  // a link to a file reads as the file
      {"real", p::kAttrDirectory, false},
      {"up", p::kAttrDirectory, true},  // a dangling link is not offered at all
  };
  std::vector<Want> got;
  p::FindData fd;
  for (p::DosError e = dos.FindFirst("*.*", p::kAttrDirectory, fd); e == p::kOk; e = dos.FindNext(fd)) {
    got.push_back({fd.name, fd.attributes, fd.noDescend});
    if (fd.name == "filelink.txt") {
      // The size is that of the target's two bytes, not the length of the path stored in the link.
      EXPECT_EQ(fd.size, 2u);
    }
  }
  // Must be an ASSERT: the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].attr, want[i].attr) << want[i].name;
    EXPECT_EQ(got[i].noDescend, want[i].noDescend) << want[i].name;
  }

  // The host root's mounts: /proc is another file system than "/".
  struct stat root {}, proc {};
  ASSERT_EQ(::stat("/", &root), 0);
  // st_dev tells file systems apart. Where /proc shares the root's, the flag expected below has no
  // reason to be set, so only this last part is skipped.
  if (::stat("/proc", &proc) != 0 || proc.st_dev == root.st_dev) GTEST_SKIP() << "no separate /proc";
  ASSERT_EQ(dos.FindFirst("Z:\\PROC", p::kAttrDirectory, fd), p::kOk);
  // Only the directory bit is compared, because the test does not control the host's permissions
  // on /proc.
  EXPECT_EQ(fd.attributes & p::kAttrDirectory, p::kAttrDirectory);
  EXPECT_TRUE(fd.noDescend);
  ASSERT_EQ(dos.FindFirst("Z:\\USR", p::kAttrDirectory, fd), p::kOk);
  EXPECT_FALSE(fd.noDescend);
}
#endif

}  // namespace
