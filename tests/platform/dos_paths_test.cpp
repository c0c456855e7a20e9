// DOS paths against real temporary trees: absolute forms, the
// case-insensitive lookup, host paths back to DOS, current directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

std::string HostOf(p::Dos& dos, std::string_view dosPath) {
  std::string host;
  EXPECT_EQ(dos.ToHost(dosPath, host), p::kOk) << dosPath;
  return host;
}

TEST(DosAbsolute, ResolvesDriveCurrentDirectoryDotsAndSeparators) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.MakeDir("lib/sub");
  ASSERT_EQ(dos.ChangeDir("C:\\lib"), p::kOk);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"NAME.VLM", "C:\\lib\\NAME.VLM"},
      {"c:name", "C:\\lib\\name"},
      {"\\X\\Y", "C:\\X\\Y"},
      {"C:/a/b/", "C:\\a\\b"},
      {"sub\\.\\..\\..\\..\\..\\top", "C:\\top"},  // never above the root
      {"..", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:", "C:\\lib"},
      {"\\A\\\\B", "C:\\A\\B"},
      {"Z:FILE", "Z:\\FILE"},  // Z: keeps its own current directory (the root)
  };
  for (const Case& c : cases) EXPECT_EQ(dos.Absolute(c.in), c.out) << c.in;
  EXPECT_EQ(dos.Absolute(std::string_view("B\0C", 3)), "C:\\lib\\B");
}

TEST(DosToHost, FindsExistingComponentsInAnyCase) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("lib/crt.vlm", "old");
  const fs::path root = drive.Root();
  struct Case {
    const char* dos;
    fs::path host;
  } cases[] = {
      {"C:\\LIB\\CRT.VLM", root / "lib/crt.vlm"},
      {"c:\\Lib\\Crt.Vlm", root / "lib/crt.vlm"},
      {"C:\\LIB\\NEW.VLM", root / "lib/NEW.VLM"},          // missing: spelling kept
      {"C:\\NODIR\\SUB\\X.PAS", root / "NODIR/SUB/X.PAS"},  // everything below a miss too
      {"C:\\", root},
  };
  for (const Case& c : cases) EXPECT_EQ(fs::path(HostOf(dos, c.dos)), c.host) << c.dos;
}

TEST(DosToHost, RewritingAnUpperCaseNameKeepsTheHostsLowerCaseFile) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("lib/crt.vlm", "old contents");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("C:\\LIB\\CRT.VLM", h), p::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(dos.Write(h, "new", 3, put), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(drive.ReadFile("lib/crt.vlm"), "new");
  // The directory holds the one file under its own name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(drive.Host("lib"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"crt.vlm"});
}

#ifndef _WIN32  // one entry per name whatever its case there
TEST(DosToHost, TwoCaseVariantsResolveTheSameWayEveryTime) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  // Created in an order that differs from byte order on purpose.
  drive.WriteFile("lib/files.vlm", "lower");
  drive.WriteFile("lib/Files.vlm", "mixed");
  drive.WriteFile("lib/FILES.vlm", "upper");
  const std::string lib = drive.Host("lib").string();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HostOf(dos, "C:\\LIB\\FILES.VLM"), lib + "/FILES.vlm");  // first in byte order
    EXPECT_EQ(HostOf(dos, "C:\\lib\\files.VLM"), lib + "/FILES.vlm");
  }
  EXPECT_EQ(HostOf(dos, "C:\\lib\\files.vlm"), lib + "/files.vlm");  // an exact match wins
  EXPECT_EQ(HostOf(dos, "C:\\lib\\Files.vlm"), lib + "/Files.vlm");
}
#endif

TEST(DosToHost, TheNameAsStoredWinsOverTheSpellingAsked) {
  // A file system that ignores case opens "STRINGS.VLM" for "strings.vlm";
  // the lookup must still give the stored name, so that a rewrite keeps it.
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("lib/strings.vlm", "old");
  EXPECT_EQ(fs::path(HostOf(dos, "C:\\LIB\\STRINGS.VLM")).filename(), "strings.vlm");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.Create("C:\\LIB\\STRINGS.VLM", h), p::kOk);
  ASSERT_EQ(dos.Close(h), p::kOk);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(drive.Host("lib"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"strings.vlm"});
}

TEST(DosToHost, DirectoriesTheProgramChangesAreLookedUpAgain) {
  // The spelling of a directory is learnt at its first lookup; every change
  // of the program's own to directories makes it look again.
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("lib/crt.vlm", "x");
  const fs::path root = drive.Root();
  EXPECT_EQ(fs::path(HostOf(dos, "C:\\LIB\\CRT.VLM")), root / "lib/crt.vlm");
  struct Step {
    const char* what;
    std::function<p::DosError()> change;
    const char* dos;
    fs::path host;
  } steps[] = {
      {"rename", [&] { return dos.Rename("C:\\LIB", "C:\\Books"); }, "C:\\BOOKS\\CRT.VLM", root / "Books/crt.vlm"},
      {"renamed away", [] { return p::kOk; }, "C:\\LIB\\CRT.VLM", root / "LIB/CRT.VLM"},
      {"make", [&] { return dos.MakeDir("C:\\lib"); }, "C:\\LIB\\CRT.VLM", root / "lib/CRT.VLM"},
      {"remove", [&] { return dos.RemoveDir("C:\\LIB"); }, "C:\\LIB\\X", root / "LIB/X"},
      {"make another spelling", [&] { return dos.MakeDir("C:\\Lib"); }, "C:\\LIB\\X", root / "Lib/X"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.change(), p::kOk) << s.what;
    EXPECT_EQ(fs::path(HostOf(dos, s.dos)), s.host) << s.what;
  }
}

TEST(DosToHost, ReservedDeviceNamesAreRefusedAndMakeNoFile) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.MakeDir("lib");
  for (const char* name : {"AUX", "NUL", "COM1", "CON", "LPT1", "prn", "nul.txt", "Con.Pas", "LPT9.VLM",
                           "AUX\\X.PAS"}) {
    const std::string path = std::string("C:\\LIB\\") + name;
    p::Handle h = p::kNoHandle;
    EXPECT_EQ(dos.Create(path, h), p::kAccessDenied) << name;
    EXPECT_EQ(dos.CreateNew(path, h), p::kAccessDenied) << name;
    EXPECT_EQ(dos.Open(path, h), p::kAccessDenied) << name;
    EXPECT_EQ(h, p::kNoHandle) << name;
    EXPECT_EQ(dos.MakeDir(path), p::kAccessDenied) << name;
  }
  EXPECT_TRUE(fs::is_empty(drive.Host("lib")));
  // Names that only begin like a device are files like any other.
  for (const char* name : {"CONFIG.SYS", "COM10", "NULL.PAS", "LPT0", "AUXI.VLM"}) {
    p::Handle h = p::kNoHandle;
    EXPECT_EQ(dos.Create(std::string("C:\\LIB\\") + name, h), p::kOk) << name;
    dos.Close(h);
  }
}

TEST(DosToHost, UnmappedDriveIsInvalid) {
  velm::testing::TempDrive drive;
  std::string host = "unchanged";
  EXPECT_EQ(drive.Dos().ToHost("Q:\\X", host), p::kInvalidDrive);
  EXPECT_EQ(drive.Dos().ToHost("1:\\X", host), p::kInvalidDrive);
  EXPECT_EQ(host, "unchanged");
}

#ifndef _WIN32  // POSIX host paths ("/usr/bin", Z: as "/")
TEST(DosToDos, LongestDrivePrefixWithBackslashes) {
  velm::testing::TempDrive drive;
  drive.MakeDir("cd/disc");
  p::DriveTable table = p::DriveTable::Default(drive.Root().string());
  table.Map('D', drive.Host("cd").string());
  p::Dos dos(table, drive.Root().string());
  const std::string root = drive.Root().string();
  EXPECT_EQ(dos.ToDos(root + "/cd/disc/Read.Me"), "D:\\disc\\Read.Me");
  EXPECT_EQ(dos.ToDos(root + "/cd"), "D:\\");
  EXPECT_EQ(dos.ToDos(root + "/cdx/a"), "C:\\cdx\\a");  // a prefix must end at a component
  EXPECT_EQ(dos.ToDos(root + "//lib/./x/../y"), "C:\\lib\\y");
  EXPECT_EQ(dos.ToDos("/usr/bin"), "Z:\\usr\\bin");
  EXPECT_EQ(dos.ToDos("relative/path"), "");

  p::DriveTable noZ;
  noZ.Map('C', root);
  p::Dos narrow(noZ, root);
  EXPECT_EQ(narrow.ToDos("/usr/bin"), "");
  p::Dos offDrive(noZ, "/usr");  // started outside every drive: the root of C:
  EXPECT_EQ(offDrive.CurrentDrive(), 2);
  EXPECT_EQ(offDrive.Absolute("X"), "C:\\X");
  std::string rest;
  EXPECT_EQ(noZ.DriveOfHostPath("/usr", rest), 0);
  EXPECT_EQ(table.DriveOfHostPath(root + "/cd/disc", rest), 'D');
  EXPECT_EQ(rest, "disc");
}
#endif

#ifndef _WIN32  // POSIX host paths ("/usr/bin", Z: as "/")
TEST(DosDrives, StartPlaceAndPerDriveCurrentDirectories) {
  velm::testing::TempDrive drive;
  drive.MakeDir("cd/disc/Sub");
  drive.MakeDir("Work/Deep");
  const std::string root = drive.Root().string();
  p::DriveTable table = p::DriveTable::Default(root);
  table.Map('D', root + "/cd");
  p::Dos dos(table, root + "/cd/disc");
  EXPECT_EQ(dos.CurrentDrive(), 3);  // D: holds the start directory by the longer prefix
  std::string dir;
  ASSERT_EQ(dos.GetCurrentDir(0, dir), p::kOk);
  EXPECT_EQ(dir, "disc");

  ASSERT_EQ(dos.ChangeDir("C:\\WORK\\deep"), p::kOk);  // another drive's directory
  EXPECT_EQ(dos.CurrentDrive(), 3);
  ASSERT_EQ(dos.GetCurrentDir(3, dir), p::kOk);
  EXPECT_EQ(dir, "Work\\Deep");  // in the host's spelling
  ASSERT_EQ(dos.GetCurrentDir(4, dir), p::kOk);
  EXPECT_EQ(dir, "disc");
  EXPECT_EQ(dos.Absolute("C:X"), "C:\\Work\\Deep\\X");
  EXPECT_EQ(dos.Absolute("X"), "D:\\disc\\X");

  EXPECT_EQ(dos.ChangeDir("sub"), p::kOk);
  ASSERT_EQ(dos.GetCurrentDir(0, dir), p::kOk);
  EXPECT_EQ(dir, "disc\\Sub");
  EXPECT_EQ(dos.ChangeDir("..\\..\\..\\.."), p::kOk);
  ASSERT_EQ(dos.GetCurrentDir(0, dir), p::kOk);
  EXPECT_EQ(dir, "");

  EXPECT_EQ(dos.ChangeDir("C:\\NONE"), p::kPathNotFound);
  drive.WriteFile("Work/file.txt", "x");
  EXPECT_EQ(dos.ChangeDir("C:\\WORK\\FILE.TXT"), p::kPathNotFound);
  EXPECT_EQ(dos.ChangeDir("Q:\\"), p::kInvalidDrive);
  EXPECT_EQ(dos.GetCurrentDir(17, dir), p::kInvalidDrive);

  ASSERT_EQ(dos.SelectDrive(2), p::kOk);
  EXPECT_EQ(dos.Absolute("X"), "C:\\Work\\Deep\\X");
  EXPECT_EQ(dos.SelectDrive(16), p::kInvalidDrive);
  EXPECT_EQ(dos.SelectDrive(26), p::kInvalidDrive);
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.Drives().HighestLetter(), 'Z');
}
#endif

TEST(DosDrives, FreeSpaceOfMappedAndUnmappedDrives) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  const std::int64_t free = dos.FreeSpace(0);
  EXPECT_GT(free, 0);
  // C: by number; tests running beside this one may take some space meanwhile.
  EXPECT_NEAR(static_cast<double>(dos.FreeSpace(3)), static_cast<double>(free), 256.0 * 1024 * 1024);
  EXPECT_EQ(dos.FreeSpace(4), -1);    // D: is not mapped
  EXPECT_EQ(dos.FreeSpace(27), -1);
}

TEST(DosProgram, NameIsTheUpperCaseDosFormAndTheFileOpensReadOnly) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.WriteFile("upd/velm9611.exe", "MZ program");
  dos.SetProgramHostPath(drive.Host("upd/velm9611.exe").string());
  EXPECT_EQ(dos.ProgramName(), "C:\\UPD\\VELM9611.EXE");
  p::Handle h = p::kNoHandle;
  ASSERT_EQ(dos.OpenProgramFile(h), p::kOk);
  char buf[16] = {};
  std::uint32_t n = 0;
  ASSERT_EQ(dos.Read(h, buf, sizeof buf, n), p::kOk);
  EXPECT_EQ(std::string(buf, n), "MZ program");
  EXPECT_EQ(dos.Write(h, "x", 1, n), p::kAccessDenied);
  EXPECT_EQ(dos.Close(h), p::kOk);
  EXPECT_EQ(drive.ReadFile("upd/velm9611.exe"), "MZ program");

  dos.SetProgramHostPath(drive.Host("upd/gone.exe").string());
  EXPECT_EQ(dos.OpenProgramFile(h), p::kFileNotFound);
  EXPECT_EQ(h, p::kNoHandle);
}

}  // namespace
