/*
 * Checks how the text of READER.INI becomes settings and how settings become text again. Read
 * stores a text on the temporary drive and has it parsed; the results land in shared objects
 * reached through ColorScheme, Settings and LibraryDirSetting, while the list order can also reach
 * the archive directory registered with SetSettingsDirectory. SetUp therefore resets the shared
 * state first and only then points it at this fixture's file and directory.
 */
#include <gtest/gtest.h>

#include "archive/directory.h"
#include "library/library_discovery.h"
#include "library/reader_settings.h"
#include "platform/screen_kit.h"
#include "tests/common/temp_drive.h"

namespace velm::library {
namespace {

class ReaderSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsForTesting();
    ResetDiscoveryForTesting();
    platform::kit::ResetForTesting();
    SetSettingsDirectory(&main_);
    SettingsFilePath() = "C:\\READER.INI";
    LibraryDirSetting() = "C:\\";
  }
  // main_ dies with the fixture, so the registered pointer has to be dropped before that.
  void TearDown() override { SetSettingsDirectory(nullptr); }

  void Read(const std::string& text) {
    drive_.WriteFile("READER.INI", text);
    ReadSettings();
  }

  testing::TempDrive drive_;
  archive::ArchiveDirectory main_;
};

// Colour names match in any case, but spaces around the equals sign make the line miss and leave
// CYAN. An unknown SORT value keeps the order set before it: Date gives 3, and X does not change
// that.
TEST_F(ReaderSettingsTest, LinesAreReadAsTheReaderWritesThem) {
  const struct {
    const char* file;
    SchemeBytes scheme;
    std::uint8_t order;
  } cases[] = {
      // Without a COLOR line the reader's default is CYAN.
      {"", kNamedSchemes[2].bytes, 0},
      {"COLOR=blue\r\n", kNamedSchemes[1].bytes, 0},
      {"COLOR = BLUE\r\n", kNamedSchemes[2].bytes, 0},
      {"COLOR=PURPLE\r\n", kNamedSchemes[2].bytes, 0},
      {"[Reader]\r\n; COLOR=RED\r\nCOLOR=GREEN ;comment\r\n", kNamedSchemes[3].bytes, 0},
      {"SORT=Date\r\n", kNamedSchemes[2].bytes, 3},
      {"SORT=Date\r\nSORT=X\r\n", kNamedSchemes[2].bytes, 3},
  };
  for (const auto& c : cases) {
    // Starting from the defaults keeps a value of the previous case from standing in for a line
    // that was ignored.
    ResetSettingsForTesting();
    SetSettingsDirectory(&main_);
    Read(c.file);
    EXPECT_EQ(ColorScheme(), c.scheme) << c.file;
    EXPECT_EQ(Settings().listOrder, c.order) << c.file;
  }
}

// The list order is handed on when a COLOR line is taken, so the order of the lines matters: SORT
// before COLOR gives the directory 2, SORT after it comes too late.
TEST_F(ReaderSettingsTest, ListOrderReachesTheDirectoryOnlyWithAScheme) {
  Read("SORT=SUBJECT\r\nCOLOR=BLUE\r\n");
  EXPECT_EQ(main_.sortOrder, 2);
  // Wipes the 2 of the first read, so that the last check sees only what the second read does.
  main_.sortOrder = 0;
  Read("COLOR=BLUE\r\nSORT=SUBJECT\r\n");
  EXPECT_EQ(main_.sortOrder, 0);
}

TEST_F(ReaderSettingsTest, FlagsOnlyLeaveTheirDefaults) {
  // VELMADDS starts as YES. The first NO turns it off, and the later YES in the same file cannot
  // turn it back on.
  Read("SHOWSTATS=NO\r\nVELMADDS=NO\r\nVELMADDS=YES\r\n");
  EXPECT_FALSE(Settings().statsFlag);
  EXPECT_FALSE(Settings().addFlag);
  // This text does not mention VELMADDS, yet the flag is on again below: a new read starts the
  // flags from their defaults.
  Read("SHOWSTATS=TRUE\r\n");
  EXPECT_TRUE(Settings().statsFlag);
  EXPECT_TRUE(Settings().addFlag);
}

TEST_F(ReaderSettingsTest, TextExtensionLosesStarsAndDots) {
  Read("TEXTEXT=.TXT\r\nPRINTER=lpt2xx\r\n");
  // The printer name is put in capitals and cut to its four-character port name, so lpt2xx becomes
  // LPT2.
  TidySettings();
  EXPECT_EQ(Settings().textExt, "TXT");
  EXPECT_EQ(Settings().printer, "LPT2");
}

TEST_F(ReaderSettingsTest, DirectoriesMustExistOrFallBackToTheCurrentOne) {
  drive_.MakeDir("LIB");
  // The existing directory is stored in capitals without a closing backslash; the missing one
  // gives way to the current directory, here the root.
  Read("VELMDIR=c:\\lib\r\nEXTRACTDIR=C:\\NOWHERE\r\n");
  EXPECT_EQ(LibraryDirSetting(), "C:\\LIB");
  EXPECT_EQ(Settings().extractDir, "C:\\");
}

TEST_F(ReaderSettingsTest, WrittenFileHoldsTheNineLines) {
  drive_.MakeDir("LIB");
  // USEPKUNZIP and JUNK have no place in the written file and vanish from it. Settings absent from
  // this text are written with their defaults, and VELMDIR gains its closing backslash only on
  // writing.
  Read("COLOR=RED\r\nSORT=FROM\r\nVELMDIR=C:\\LIB\r\nUSEPKUNZIP=NO\r\nJUNK=1\r\n");
  Settings().extractDir = "C:\\";
  WriteSettings();
  EXPECT_EQ(drive_.ReadFile("READER.INI"),
            "COLOR=RED\r\n43/50=NO\r\nSORT=FROM\r\nTEXTEXT=PAS\r\nEXTRACTDIR=C:\\\r\n"
            "PRINTER=LPT1\r\nVELMDIR=C:\\LIB\\\r\nVELMADDS=YES\r\nSHOWSTATS=NO\r\n");
}

TEST_F(ReaderSettingsTest, MonochromeSchemeIsWrittenUnderNoSchemeName) {
  ColorScheme() = kMonochromeScheme;
  WriteSettings();
  const std::string text = drive_.ReadFile("READER.INI");
  const std::string first = text.substr(0, text.find("\r\n"));
  // Searching backwards from position 0 can match only at the start, so this asks whether the line
  // begins with COLOR=.
  ASSERT_EQ(first.rfind("COLOR=", 0), 0u);
  for (const NamedScheme& s : kNamedSchemes) EXPECT_NE(first, std::string("COLOR=") + s.name);
}

}  // namespace
}  // namespace velm::library
