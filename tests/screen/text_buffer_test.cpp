/*
 * Checks how text held in a plain byte array is measured and saved, with byte 0x1A as its end
 * marker. InitTextBuffer has to come first: it finds the marker, sets the length and line count
 * and clears the modified flag. SaveTextBuffer then writes the measured bytes to a temporary
 * drive, where the tests read them back. A successful save clears the modified flag and a failed
 * one leaves it set.
 */
#include "screen/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/common/temp_drive.h"

namespace velm::testing {
namespace {

TEST(TextBufferTest, MeasuresUpToTheFirstEndOfText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t length, lines;
  };
  // The length counts the marker, and only CR followed by LF starts a new line: ab, CR, LF, c,
  // marker gives length 6 and 2 lines. The first literal is split because a and b are hex digits
  // and would otherwise be read as part of the \x1A escape.
  const Case cases[] = {
      {"marker first", std::string("\x1A" "ab\r\n\x1A", 6), 1, 1},
      {"two lines", "ab\r\nc\x1A", 6, 2},
      {"ends in a line break", "ab\r\nc\r\n\x1A", 8, 3},
      {"lone CR and LF", "a\rb\nc\n\rd\x1A", 9, 1},
      {"break after the marker", "ab\x1A\r\n", 3, 1},
      {"no marker", "abc", 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(32, 'x');
    std::memcpy(buffer.data(), c.bytes.data(), c.bytes.size());
    screen::TextBuffer tb;
    tb.modified = true;
    screen::InitTextBuffer(tb, 2, 8, 79, 20, 0x07, 0x70, true, true, true, 79, 0, 32, buffer.data());
    EXPECT_EQ(tb.textLength, c.length) << c.name;
    EXPECT_EQ(tb.lineCount, c.lines) << c.name;
    EXPECT_FALSE(tb.modified) << c.name;
    EXPECT_EQ(tb.lineLimit, 32767) << c.name;
    // Length 1 is an empty text, just the marker. For abc, where no marker is found in the 32
    // bytes, it has to be written over the first byte.
    if (c.length == 1) {
      EXPECT_EQ(buffer[0], screen::kEndOfText) << c.name;
    }
  }
}

TEST(TextBufferTest, RecordsTheViewSettings) {
  std::uint8_t text[4] = {'a', 0x1A, 0, 0};
  screen::TextBuffer tb;
  screen::InitTextBuffer(tb, 2, 8, 79, 20, 0x1E, 0x4F, true, false, true, 0, 500, 4, text);
  EXPECT_EQ(tb.lineWidth, 78);  // 0: the view's width
  EXPECT_EQ(tb.lineLimit, 500);
  EXPECT_EQ(tb.textAttr, 0x1E);
  EXPECT_EQ(tb.ctrlAttr, 0x4F);
  EXPECT_TRUE(tb.insertOn);
  EXPECT_FALSE(tb.indentOn);
  EXPECT_EQ(tb.topLine, 1);
  EXPECT_EQ(tb.cursorCol, 1);
  EXPECT_EQ(tb.leftCol, 0);
  // Settings out of range are replaced: width 200 becomes 127, and a limit of -3 becomes 32767, as
  // 0 does in the test above.
  screen::InitTextBuffer(tb, 2, 8, 79, 20, 0x1E, 0x4F, true, false, true, 200, -3, 4, text);
  EXPECT_EQ(tb.lineWidth, 127);
  EXPECT_EQ(tb.lineLimit, 32767);

  // No room at all: nothing is written, and a save would write nothing.
  std::uint8_t untouched = 'q';
  screen::InitTextBuffer(tb, 2, 8, 79, 20, 0x1E, 0x4F, true, false, true, 0, 0, 0, &untouched);
  EXPECT_EQ(tb.textLength, 0);
  EXPECT_EQ(untouched, 'q');
}

class TextBufferSave : public ::testing::Test {
 protected:
  TempDrive drive;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64, 0);
  screen::TextBuffer tb;
  // The text may be at most 64 bytes, the size of buffer. Zeroing first keeps a marker from an
  // earlier call from being found.
  void Fill(const std::string& text) {
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    screen::InitTextBuffer(tb, 2, 8, 79, 20, 0x07, 0x70, true, true, true, 79, 32767,
                   static_cast<std::uint16_t>(buffer.size()), buffer.data());
  }
};

TEST_F(TextBufferSave, WritesTheTextWithItsMarker) {
  Fill(std::string("one\r\ntwo\x1A", 9));
  tb.modified = true;
  EXPECT_EQ(screen::SaveTextBuffer(tb, "C:\\0095.PAS", false), screen::kSaveOk);
  EXPECT_EQ(drive.ReadFile("0095.PAS"), std::string("one\r\ntwo\x1A", 9));
  EXPECT_FALSE(tb.modified);

  Fill(std::string(1, '\0'));  // no marker at all: the empty text
  EXPECT_EQ(screen::SaveTextBuffer(tb, "EMPTY.PAS", false), screen::kSaveOk);
  EXPECT_EQ(drive.ReadFile("EMPTY.PAS"), "\x1A");
}

TEST_F(TextBufferSave, BackupReplacesAnOlderBackup) {
  drive.WriteFile("0095.PAS", "old text");
  drive.WriteFile("0095.BAK", "older backup");
  Fill("new\x1A");
  EXPECT_EQ(screen::SaveTextBuffer(tb, "0095.PAS", true), screen::kSaveOk);
  EXPECT_EQ(drive.ReadFile("0095.PAS"), "new\x1A");
  EXPECT_EQ(drive.ReadFile("0095.BAK"), "old text");

  // The extension is looked for only after the last backslash, so V.1\NOTE gains .BAK instead of
  // being cut at V.
  drive.MakeDir("V.1");
  drive.WriteFile("V.1/NOTE", "plain");
  Fill("x\x1A");
  EXPECT_EQ(screen::SaveTextBuffer(tb, "V.1\\NOTE", true), screen::kSaveOk);  // the dot is the directory's
  EXPECT_EQ(drive.ReadFile("V.1/NOTE.BAK"), "plain");

  Fill("y\x1A");  // no file yet: no backup either
  EXPECT_EQ(screen::SaveTextBuffer(tb, "FRESH.TXT", true), screen::kSaveOk);
  EXPECT_FALSE(std::filesystem::exists(drive.Host("FRESH.BAK")));
}

TEST_F(TextBufferSave, CreateFailureIsSix) {
  Fill("abc\x1A");
  tb.modified = true;
  // NODIR does not exist on the drive, so the file cannot be created and the text still counts as
  // unsaved.
  EXPECT_EQ(screen::SaveTextBuffer(tb, "NODIR\\X.PAS", false), screen::kSaveCannotCreate);
  EXPECT_TRUE(tb.modified);
}

}  // namespace
}  // namespace velm::testing
