// A damaged packed snippet brought into the text buffer: the buffer gets no
// more than the entry declares before the run stops on the bad CRC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/lzhuf_codec.h"
#include "tests/common/archive_bytes.h"
#include "platform/runtime.h"
#include "screen/keyboard.h"
#include "tests/common/host_files.h"
#include "tests/update/merge_fixture.h"
#include "update/error_report.h"
#include "update/text_buffer_fill.h"

namespace velm::testing {
namespace {

// What the buffer must hold: the first `size` bytes the damaged stream
// decodes to. Set before the child process forks off.
std::string gExpected;
// The buffer's memory, for the exit procedure.
const std::uint8_t* gMemory = nullptr;

std::uint8_t AnswerAnyKey() { return ' '; }

// Runs at the fatal stop: tells the parent whether the buffer holds exactly
// the expected bytes and nothing beyond them (the buffer starts zeroed; the
// byte right after the text is the end-of-text mark the extraction adds).
void ReportTextBuffer() {
  const bool same = std::memcmp(gMemory, gExpected.data(), gExpected.size()) == 0;
  std::size_t beyond = 0;
  for (std::size_t i = gExpected.size() + 1; i < gExpected.size() + archive::kLzhufMaxMatch; ++i) {
    if (gMemory[i] != 0) ++beyond;
  }
  std::fprintf(stderr, "text buffer: %s, %zu bytes beyond\n", same ? "as declared" : "differs", beyond);
}

using TextBufferExtractionTest = MergeFixture;

// A real stream shifted by two bytes (its first two lost) decodes to
// garbage whose last match runs 17 bytes past the declared 2202.
TEST_F(TextBufferExtractionTest, ShiftedStreamFillsNoMoreThanTheDeclaredSize) {
  const std::string pascal = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  const std::string packed = ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.packed");
  ASSERT_EQ(pascal.size(), 2202u);
  const std::string shifted = packed.substr(2);
  gExpected = Unpack(shifted, static_cast<std::int32_t>(pascal.size()));
  ASSERT_EQ(gExpected.size(), pascal.size());
  SnippetSpec e{.member = "0001.PAS", .text = pascal, .method = '1', .packed = shifted};
  e.category = "FILES.VLM";
  drive_.WriteFile("WORK.VLM", EntryBytes(e) + '\0' + TrailerBytes("WORK", 1));
  EXPECT_EXIT(
      {
        archive::ArchiveDirectory dir;
        archive::Archive work(drive_.Dos());
        if (archive::ReadDirectory(work, "C:\\WORK.VLM", dir) != archive::kStatusOk) std::_Exit(3);
        screen::SetReadKeyHook(AnswerAnyKey);
        platform::SetExitProc(ReportTextBuffer);
        gMemory = memory_.data();
        update::ReportArcStatus(update::ExtractToTextBuffer(Text(), work, *dir.first));
        std::_Exit(4);  // the bad CRC must stop the run
      },
      ::testing::ExitedWithCode(1), "text buffer: as declared, 0 bytes beyond");
}

}  // namespace
}  // namespace velm::testing
