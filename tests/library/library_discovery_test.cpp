/*
 * Checks how the library directory is picked from the VELM variable, the configured setting, the
 * current directory, PATH and the rest of the drive. Each test starts on a temporary drive seen as
 * C:, with discovery, settings and screen state reset and PATH emptied, so the outcome rests on
 * what the test itself sets up. Environment changes are scoped objects that put the old value
 * back, and proposals are compared as the DOS path that FindLibraryDirectory writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "library/library_discovery.h"
#include "library/reader_settings.h"
#include "platform/screen_kit.h"
#include "tests/common/temp_drive.h"

namespace velm::library {
namespace {

// The environment is read through the DOS machine, which takes it from the
// host when it is asked.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv and unsetenv may invalidate the pointer from getenv.
    // had_ keeps an unset variable apart from an empty one, so the destructor restores either
    // exactly.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object, which the string literals used here do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDiscoveryForTesting();
    ResetSettingsForTesting();
    platform::kit::ResetForTesting();
  }
  std::string Propose() {
    std::string result;
    FindLibraryDirectory(result);
    return result;
  }
  testing::TempDrive drive_;
  ScopedEnv path_{"PATH", ""};
};

TEST_F(DiscoveryTest, VelmDirectoryGetsItsBackslash) {
  drive_.MakeDir("MYLIB");
  ScopedEnv velm("VELM", "C:\\MYLIB");
  EXPECT_EQ(Propose(), "C:\\MYLIB\\");
}

TEST_F(DiscoveryTest, APathMustNameADirectoryOrAFile) {
  drive_.MakeDir("LIB");
  drive_.WriteFile("LIB/CRT.VLM", "x");
  const struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"C:\\LIB", true},          {"C:\\LIB\\", true},         {"C:\\lib", true},
      {"C:\\LIB\\CRT.VLM", true}, {"C:", true},                  {"C:\\", true},
      {"C:\\NOPE.X", false},      {"C:\\LIB\\NOPE.VLM", false}, {"C:\\NOPE", false},
      {"C:\\LIB\\*.VLM", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryPathExists(c.path), c.exists) << c.path;
}

TEST_F(DiscoveryTest, AVelmValueWhoseLastComponentNamesNothingIsIgnored) {
  // Its directory part exists, but the value does not mean it.
  ScopedEnv velm("VELM", "C:\\NOPE.X");
  drive_.MakeDir("WORK");
  ASSERT_EQ(drive_.Dos().ChangeDir("C:\\WORK"), 0);
  ApplyVelmVariable();
  EXPECT_EQ(LibraryDirSetting(), "");
  EXPECT_EQ(Propose(), "C:\\WORK");
}

TEST_F(DiscoveryTest, NothingFoundProposesTheCurrentDirectory) {
  ScopedEnv velm("VELM", "C:\\MISSING");
  drive_.MakeDir("WORK/DEEP");
  ASSERT_EQ(drive_.Dos().ChangeDir("C:\\WORK"), 0);
  EXPECT_EQ(Propose(), "C:\\WORK");
}

TEST_F(DiscoveryTest, SearchTakesTheCurrentDirectoryThenPathThenTheDrive) {
  ScopedEnv velm("VELM", nullptr);
  drive_.WriteFile("A/DEEPER/ONE.VLM", "x");
  drive_.WriteFile("ONPATH/TWO.VLM", "x");
  drive_.MakeDir("WORK");
  ASSERT_EQ(drive_.Dos().ChangeDir("C:\\WORK"), 0);
  // WORK holds no archive and PATH is empty, so the search goes down the drive into
  // subdirectories.
  EXPECT_EQ(Propose(), "C:\\A\\DEEPER\\");
  {
    ScopedEnv path("PATH", drive_.Host("ONPATH").string().c_str());
    EXPECT_EQ(Propose(), "C:\\ONPATH\\");
  }
  drive_.WriteFile("WORK/HERE.VLM", "x");
  EXPECT_EQ(Propose(), "C:\\WORK\\");
}

TEST_F(DiscoveryTest, ConfiguredDirectoryCountsOnlyWithItsMarkerArchive) {
  ScopedEnv velm("VELM", nullptr);
  drive_.MakeDir("CONF");
  drive_.WriteFile("OTHER/DOS.VLM", "x");
  LibraryDirSetting() = "C:\\CONF\\";
  // CONF exists but is empty, so the search passes on to OTHER. Once CRT.VLM is in CONF the
  // setting wins, although OTHER still has its archive.
  EXPECT_EQ(Propose(), "C:\\OTHER\\");
  drive_.WriteFile("CONF/CRT.VLM", "x");
  EXPECT_EQ(Propose(), "C:\\CONF\\");
}

TEST_F(DiscoveryTest, ViewerStartWithoutSettingsReducesTheCurrentDirectory) {
  ScopedEnv velm("VELM", nullptr);
  drive_.MakeDir("WORK");
  ASSERT_EQ(drive_.Dos().ChangeDir("C:\\WORK"), 0);
  LocateAndReadSettings();
  // C:\WORK is cut back to its parent.
  EXPECT_EQ(LibraryDirSetting(), "C:\\");
}

#ifndef _WIN32  // VELM as a POSIX host path
TEST_F(DiscoveryTest, VelmVariableWinsOverTheSettings) {
  drive_.MakeDir("FROMENV");
  ScopedEnv velm("VELM", drive_.Host("FROMENV").string().c_str());
  LibraryDirSetting() = "C:\\";
  ApplyVelmVariable();
  EXPECT_EQ(LibraryDirSetting(), "C:\\FROMENV\\");
}
#endif

}  // namespace
}  // namespace velm::library
