#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/memory.h"
#include "tests/common/temp_drive.h"
#include "update/update_run.h"

namespace velm::update {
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
}  // namespace velm::update

namespace velm::update {
namespace {

TEST(UpdateStartTest, TooLittleMemoryForTheTextBufferIsFatal) {
  // The text buffer must leave 64000 bytes of heap; with no more than that
  // free the run cannot start.
  testing::TempDrive drive;
  EXPECT_EXIT(
      {
        ::setsid();  // headless, even when the tests run at a terminal
        platform::SetHeapBudgetForTesting(64000);
        UpdateMain();
      },
      ::testing::ExitedWithCode(1), "ERROR : out of memory");
}

}  // namespace
}  // namespace velm::update
