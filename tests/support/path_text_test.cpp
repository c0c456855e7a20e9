// Path texts that never touch the disk.
#include <gtest/gtest.h>

#include "support/paths.h"

namespace velm::support {
namespace {

TEST(PathText, StripAndAppendBackslash) {
  struct Case {
    std::string in, stripped, appended;
  };
  const Case cases[] = {
      {"\\", "\\", "\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"c:\\", "c:\\", "c:\\"},
      {"AB\\", "AB", "AB\\"},
      {"C:\\DIR\\", "C:\\DIR", "C:\\DIR\\"},
      {"C:\\DIR\\\\", "C:\\DIR\\", "C:\\DIR\\\\"},  // one backslash only
      {"C:\\DIR", "C:\\DIR", "C:\\DIR\\"},
      {"C:", "C:", "C:"},
      {"DIR", "DIR", "DIR\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripBackslash(c.in), c.stripped) << c.in;
    EXPECT_EQ(AppendBackslash(c.in), c.appended) << c.in;
  }
}

// The result holds at most 255 characters. 254 leave room for the backslash, 255 do not, and 300
// are cut with nothing appended.
TEST(PathText, AppendBackslashWorksUpTo255) {
  EXPECT_EQ(AppendBackslash(std::string(100, 'A')), std::string(100, 'A') + "\\");
  EXPECT_EQ(AppendBackslash(std::string(254, 'A')), std::string(254, 'A') + "\\");
  EXPECT_EQ(AppendBackslash(std::string(255, 'A')), std::string(255, 'A'));
  EXPECT_EQ(AppendBackslash(std::string(300, 'A')), std::string(255, 'A'));
}

TEST(PathText, SplitDirAndName) {
  struct Case {
    std::string path, dir, name;
  };
  const Case cases[] = {
      {"C:\\DIR\\FILE", "C:\\DIR", "FILE"},
      {"C:\\FILE", "C:\\", "FILE"},
      {"C:FILE", "C:", "FILE"},
      {"\\FILE", "\\", "FILE"},
      {"DIR\\SUB\\", "DIR\\SUB", ""},
      {"FILE.TXT", "", "FILE.TXT"},
      {"C", "C:", ""},   // a lone upper-case letter is a drive
      {"c", "", "c"},    // a lower-case one is not
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both arguments are outputs as well; the old text shows that name is overwritten even when
    // the result is empty.
    std::string path = c.path, name = "old";
    SplitDirAndName(path, name);
    EXPECT_EQ(path, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// The name keeps 8 characters and the extension 4 with its dot, which is the first dot after the
// directory. In the longest row the directory takes 3 + 70 + 1 = 74 of the 79 characters, leaving
// 5 for ABCDE; cutting it to 67 then drops its backslash.
TEST(PathText, SplitFileNameKeepsDosFieldWidths) {
  struct Case {
    std::string path, dir, name, ext;
  };
  const Case cases[] = {
      {"C:\\LIB\\CRT.VLM", "C:\\LIB\\", "CRT", ".VLM"},
      {"A:NAME.EXT", "A:", "NAME", ".EXT"},
      {"NOEXT", "", "NOEXT", ""},
      {"C:\\LIB\\", "C:\\LIB\\", "", ""},
      {"C:\\A.B\\FILE", "C:\\A.B\\", "FILE", ""},  // dots in the directory do not count
      {"FILE.TAR.GZ", "", "FILE", ".TAR"},
      {"LONGFILENAME.TEXT", "", "LONGFILE", ".TEX"},
      {".)1(", "", "", ".)1("},
      // The path is cut to 79 first, the directory then to 67.
      {"C:\\" + std::string(70, 'D') + "\\ABCDEFGHIJ.TXT", "C:\\" + std::string(64, 'D'), "ABCDE", ""},
  };
  for (const Case& c : cases) {
    FileNameParts parts = SplitFileName(c.path);
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
  // The wildcard plays no part here, since the text is split without a look at the disk.
  EXPECT_EQ(DirComponent("C:\\LIB\\*.VLM"), "C:\\LIB\\");
  EXPECT_EQ(NameExtComponent("C:\\LIB\\CRT.VLM"), "CRT.VLM");
  EXPECT_EQ(NameComponent("C:\\LIB\\CRT.VLM"), "CRT");
}

}  // namespace
}  // namespace velm::support
