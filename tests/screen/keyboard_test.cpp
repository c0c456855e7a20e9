/*
 * Checks how BIOS key words become one-byte key codes, how keys are peeked at, taken and read
 * through a replaceable hook, and the beep and the on/off words. Keys are queued first and then
 * read in order. A hook stands between ReadKey and the queue, so it decides whether a queued key
 * is used up.
 */
#include "screen/keyboard.h"

#include "screen_fixture.h"

namespace velm::testing {
namespace {

class KeyboardTest : public ScreenTest {};

TEST_F(KeyboardTest, KeyCodesOfBiosWords) {
  // A nonzero low byte is the code itself; otherwise it is the scan code plus 128, kept to a byte:
  // 3Bh is 59, giving 187, while 85h is 133, and 261 wraps to 5.
  EXPECT_EQ(screen::KeyCodeOf(0x3B00), 187);  // F1
  EXPECT_EQ(screen::KeyCodeOf(0x5000), 208);  // Down
  EXPECT_EQ(screen::KeyCodeOf(0x1C0D), 13);   // Enter
  EXPECT_EQ(screen::KeyCodeOf(0x1E61), 'a');
  EXPECT_EQ(screen::KeyCodeOf(0x0E08), 8);    // Backspace
  EXPECT_EQ(screen::KeyCodeOf(0x8500), 5);    // F11: scan 85h + 128 wraps
  EXPECT_EQ(screen::KeyCodeOf(0x0000), 0);
}

TEST_F(KeyboardTest, TakeKeyIfTakesOnlyAMatchingFirstKey) {
  EXPECT_FALSE(screen::TakeKeyIf(27));
  EXPECT_EQ(screen::PeekKeyCode(), 0);
  EXPECT_FALSE(screen::KeyAvailable());

  Keys({0x1E61, kWordEsc});
  EXPECT_FALSE(screen::TakeKeyIf(27));  // a letter first hides the Esc behind it
  EXPECT_EQ(screen::PeekKeyCode(), 'a');
  EXPECT_EQ(screen::ReadKey(), 'a');
  EXPECT_TRUE(screen::TakeKeyIf(27));
  EXPECT_FALSE(screen::KeyAvailable());
}

TEST_F(KeyboardTest, ReadKeyGoesThroughTheHook) {
  Keys({0x4800});
  EXPECT_EQ(screen::ReadKey(), 200);
  const screen::ReadKeyHook previous = screen::CurrentReadKeyHook();
  screen::SetReadKeyHook([]() -> std::uint8_t { return 'z'; });
  // The hook answers without touching the queue, so this key is still there to be read as 'a' once
  // the previous hook is back.
  Keys({0x1E61});
  EXPECT_EQ(screen::ReadKey(), 'z');
  screen::SetReadKeyHook(previous);
  EXPECT_EQ(screen::ReadKey(), 'a');
  EXPECT_EQ(screen::ReadKey(), 27);  // nothing left to read: Esc, never a hang
  screen::SetReadKeyHook([]() -> std::uint8_t { return 'z'; });
  screen::InitKeyboard();
  EXPECT_EQ(screen::CurrentReadKeyHook(), &screen::ReadKeyCode);
}

TEST_F(KeyboardTest, BeepIsTwoTones) {
  RecordDelays();
  screen::Beep();
  EXPECT_EQ(RecordedDelays(), (std::vector<int>{100, 100}));
}

TEST_F(KeyboardTest, BoolWords) {
  struct Case {
    int value, kind;
    const char* word;
  };
  // Only the lowest bit of the value counts: 3 and -1 give "YES", 2 gives "NO".
  const Case cases[] = {
      {1, 0, "ON"},    {0, 0, "OFF"},        {3, 1, "YES"},   {2, 1, "NO"},
      {1, 2, "TRUE"},  {0, 2, "FALSE"},      {1, 3, "UP"},    {0, 3, "DOWN"},
      {1, 4, "START"}, {0, 4, "STOP"},       {1, 5, "RETRY"}, {0, 5, "ABORT"},
      {1, 6, "CONTINUE"}, {0, 6, "STOP"},    {1, 7, "~R~ight"}, {0, 7, "~L~eft"},
      {-1, 1, "YES"},
  };
  for (const auto& c : cases) {
    std::string text = "old";
    screen::BoolWord(text, c.value, c.kind);
    EXPECT_EQ(text, c.word) << c.value << " kind " << c.kind;
  }
  std::string text = "kept";
  // Kinds run from 0 to 7; any other leaves the text as it was.
  screen::BoolWord(text, 1, 8);
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace velm::testing
