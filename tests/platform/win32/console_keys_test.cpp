// Console key events as BIOS key words (the Windows build only).
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/console_keys.h"

namespace k = velm::platform::kit;

namespace {

TEST(ConsoleKeyWord, ScanCodeAndCharacterAsTheBiosGivesThem) {
  const struct {
    WORD vk;
    WORD scan;
    char32_t ch;
    bool shift;
    std::uint16_t word;
  } cases[] = {
      {'A', 0x1E, U'a', false, 0x1E61},
      {VK_RETURN, 0x1C, U'\r', false, 0x1C0D},
      {VK_BACK, 0x0E, U'\b', false, 0x0E08},
      {VK_ESCAPE, 0x01, 0x1B, false, 0x011B},
      {'C', 0x2E, 0x03, false, 0x2E03},  // Ctrl-C, the user break
      {VK_TAB, 0x0F, U'\t', true, 0x0F00},  // Shift-Tab
      {VK_UP, 0x48, 0, false, 0x4800},
      {VK_DELETE, 0x53, 0, false, 0x5300},
      {VK_F1, 0x3B, 0, false, 0x3B00},
      {VK_F11, 0x57, 0, false, 0x8500},
      {VK_F12, 0x58, 0, false, 0x8600},
      {0, 0, U'x', false, 0x2D78},         // pasted text has no scan code
      {0xDC, 0x2B, U'\u00FC', false, 0x2B81},  // ü is 81h in code page 437
      {0xDC, 0x2B, U'\u20AC', false, 0},       // the euro sign is not
      {VK_SHIFT, 0x2A, 0, true, 0},        // a modifier alone is no key
      {VK_CONTROL, 0x1D, 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k::ConsoleKeyWord(c.vk, c.scan, c.ch, c.shift), c.word) << std::hex << c.vk << " " << c.scan;
  }
}

}  // namespace
