#include <gtest/gtest.h>

#include "update/update_run.h"

namespace velm {
namespace {

TEST(PlainCategoryTest, OnlyPlainFileNamesOfTheLibraryPass) {
  const struct {
    const char* category;
    bool plain;
  } cases[] = {
      {"FILES.VLM", true},     {"WIN-OS2.VLM", true},   {"NEWTOPIC.VLM", true},
      {"", false},             {"..\\X.VLM", false},    {"..", false},
      {"\\ETC\\X", false},     {"/etc/passwd", false},  {"C:X.VLM", false},
      {"CON", false},          {"con.vlm", false},      {"LPT1.VLM", false},
      {"COM9", false},         {"LPT.VLM", true},       {"A\x01.VLM", false},
      {"ABCDEFGHIJKLM", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainCategory(c.category), c.plain) << c.category;
}

}  // namespace
}  // namespace velm
