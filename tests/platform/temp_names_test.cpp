// The new file beside another: its name is the other's with ".~" and ten
// hexadecimal digits, it is always a new file, and a directory that is not
// there is the DOS error it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/temp_names.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;

namespace {

// True when name is base, then ".~", then only hexadecimal digits up to the length
// kTempSuffixLength sets; lower-case digits are refused. The length is compared first, so the
// later offsets from base.size() stay inside name.
bool IsSuffixOf(const std::string& base, const std::string& name) {
  if (name.size() != base.size() + p::kTempSuffixLength || name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(base.size(), 2, ".~") != 0) return false;
  for (std::size_t i = base.size() + 2; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST(CreateTempBeside, MakesNewFilesBesideTheNameAndKeepsWhatIsThere) {
  velm::testing::TempDrive drive;
  p::Dos& dos = drive.Dos();
  drive.MakeDir("OUT");
  drive.WriteFile("OUT/PROG", "the user's own");
  std::set<std::string> names;
  // Nothing is deleted between rounds, so each call has to avoid the files the earlier ones left
  // as well as PROG.
  for (int i = 0; i < 8; ++i) {
    p::Handle h = p::kNoHandle;
    std::string name;
    ASSERT_EQ(p::CreateTempBeside(dos, "C:\\OUT\\PROG", h, name), p::kOk);
    EXPECT_TRUE(IsSuffixOf("C:\\OUT\\PROG", name)) << name;
    // The byte goes through the returned handle and is read back below under each new name, which
    // shows that the handle is open for writing.
    std::uint32_t put = 0;
    ASSERT_EQ(dos.Write(h, "x", 1, put), p::kOk);
    ASSERT_EQ(dos.Close(h), p::kOk);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 8u) << "a name came twice, so a file was opened again";
  EXPECT_EQ(drive.ReadFile("OUT/PROG"), "the user's own");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(drive.Host("OUT"))) {
    files += e.is_regular_file();
    if (e.path().filename() != "PROG") {
      EXPECT_EQ(velm::testing::ReadHostFile(e.path()), "x");
    }
  }
  // Eight new files and PROG itself.
  EXPECT_EQ(files, 9u);
  EXPECT_EQ(dos.OpenHandleCount(), 0);
}

TEST(CreateTempBeside, ADirectoryThatIsNotThereSetsNothing) {
  velm::testing::TempDrive drive;
  p::Handle h = p::kNoHandle;
  // A marker value, so that a name assigned before the failure would show.
  std::string name = "unchanged";
  EXPECT_EQ(p::CreateTempBeside(drive.Dos(), "C:\\NOWHERE\\PROG", h, name), p::kPathNotFound);
  EXPECT_EQ(h, p::kNoHandle);
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(drive.Dos().OpenHandleCount(), 0);
}

}  // namespace
