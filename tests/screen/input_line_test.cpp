/*
 * Drives the field editor, the boxed prompt and the history lists by queuing keys first and then
 * making one blocking call, after which the value, the exit key and the screen are checked. What
 * shows only while a call runs is caught by a read-key hook, which looks at the screen before it
 * fetches the next key. The hooks are lambdas without captures, so they leave their findings in
 * static variables, and each test puts ReadKeyCode back afterwards. A refused character shows up
 * as a recorded delay, which is how refusals are counted.
 */
#include "screen/input_line.h"

#include "screen_fixture.h"

namespace velm::testing {
namespace {

class EditFieldTest : public ScreenTest {
 protected:
  // Edits value at (5, 10) with the given keys; Esc follows when they run out.
  std::uint8_t Edit(std::string& value, std::string_view picture, int mode,
                    std::initializer_list<std::uint16_t> keys) {
    // The queue must be filled before the call, which takes keys from it until one in exits_ ends
    // the edit.
    Keys(keys);
    std::uint8_t exitKey = 0;
    screen::EditField(value, 5, 10, support::CharRange(32, 168) | support::CharRange(224, 239), exits_, 0x1F,
                      picture, mode, exitKey);
    return exitKey;
  }
  // Enter (13) and Esc (27) end an edit.
  support::CharSet exits_ = [] {
    support::CharSet s;
    s.set(13);
    s.set(27);
    return s;
  }();
};

// The cast to an unsigned byte comes first because char may be signed: 0x87 would otherwise widen
// to 0xFF87 and no longer be a plain character code.
std::uint16_t K(char c) { return static_cast<std::uint8_t>(c); }

TEST_F(EditFieldTest, KeysOfTheEditor) {
  const std::string field(43, '#');
  struct Case {
    const char* name;
    std::string start;
    int mode;
    std::vector<std::uint16_t> keys;
    std::string value;
  };
  // A printable first key replaces the whole value, but any other key before it turns that rule
  // off, even one that does nothing: after F-key and Up, x is inserted and AB becomes xAB. Case
  // conversion touches typed characters only and looks at how the value starts at that moment. In
  // the last case /lib loses its l and takes c unchanged as a host path; once the slash is
  // deleted, z goes in as Z while the c stays lower case, giving Zcib.
  const Case cases[] = {
      {"first key replaces, upper-cased", "C:\\VELM\\", screen::kFilterUpper, {K('d')}, "D"},
      {"right first keeps the rest", "C:\\VELM", screen::kFilterAny, {kWordRight, K('x')}, "Cx:\\VELM"},
      {"left and backspace at the start do nothing", "ABC", screen::kFilterAny,
       {kWordLeft, kWordBackspace, K('z')}, "zABC"},
      {"ctrl-y empties", "ABC", screen::kFilterAny, {Ctrl('Y')}, ""},
      {"ctrl-r brings back the start and the first-key rule", "ABC", screen::kFilterAny,
       {kWordRight, K('x'), Ctrl('R'), K('q')}, "q"},
      {"del deletes under the cursor", "ABC", screen::kFilterAny, {kWordDel, K('x')}, "xBC"},
      {"ctrl-g is del", "ABC", screen::kFilterAny, {kWordRight, Ctrl('G')}, "AC"},
      {"backspace deletes before the cursor", "ABC", screen::kFilterAny,
       {kWordEnd, kWordBackspace, kWordLeft, kWordBackspace}, "B"},
      {"end and home", "ABC", screen::kFilterAny, {kWordEnd, K('x'), kWordHome, K('y')}, "yABCx"},
      {"ctrl-f, ctrl-a, ctrl-s, ctrl-d", "ABC", screen::kFilterAny,
       {Ctrl('F'), Ctrl('S'), K('1'), Ctrl('A'), Ctrl('D'), K('2')}, "A2B1C"},
      {"right stops at the end", "AB", screen::kFilterAny, {kWordRight, kWordRight, kWordRight, K('x')},
       "ABx"},
      {"other keys are ignored", "AB", screen::kFilterAny, {0x3B00, kWordUp, K('x')}, "xAB"},
      {"mode 3 lowers", "", screen::kFilterLower, {K('A'), K('b'), K('Z')}, "abz"},
      {"a host path keeps its case", "C:\\VELM\\", screen::kFilterUpper,
       {K('/'), K('h'), K('o'), K('M'), K('e'), K('/'), K('v')}, "/hoMe/v"},
      {"so does one from the home directory", "", screen::kFilterUpper, {K('~'), K('/'), K('v'), K('l')}, "~/vl"},
      {"a DOS path after a host one is upper-cased again", "/lib", screen::kFilterUpper,
       {kWordRight, kWordDel, K('c'), kWordHome, kWordDel, K('z')}, "Zcib"},
  };
  for (const auto& c : cases) {
    std::string value = c.start;
    for (auto k : c.keys) kit::PushKey(k);
    // Enter closes every case, so the exit key must be 13 whatever was typed before it.
    kit::PushKey(kWordEnter);
    std::uint8_t exitKey = 0;
    screen::EditField(value, 5, 10, support::CharRange(32, 168) | support::CharRange(224, 239), exits_, 0x1F,
                      field, c.mode, exitKey);
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(exitKey, 13) << c.name;
    // The padding matters: cells freed by a deletion have to be blanked out to the field's full
    // width.
    EXPECT_EQ(Text(5, 10, 43), support::PadRight(c.value, 43)) << c.name;
  }
}

TEST_F(EditFieldTest, CtrlYThenEscReturnsEscAndAnEmptyValue) {
  std::string value = "C:\\LIB";
  // Esc does not bring the starting value back, so a caller that wants to cancel has to look at
  // the exit key and keep its own copy.
  EXPECT_EQ(Edit(value, std::string(43, '#'), screen::kFilterUpper, {Ctrl('Y'), kWordEsc}), 27);
  EXPECT_EQ(value, "");
}

TEST_F(EditFieldTest, FullFieldReplacesTheLastCharacterThenRefuses) {
  RecordDelays();
  const std::string start(43, 'a');
  std::string value = start;
  // End puts the cursor behind the 43rd character, where x has no room; the refusal costs one
  // delay of 200.
  Edit(value, std::string(43, '#'), screen::kFilterAny, {kWordEnd, K('x'), kWordEnter});
  EXPECT_EQ(value, start);  // at the end of a full field nothing goes in
  EXPECT_EQ(RecordedDelays(), std::vector<int>{200});

  RecordedDelays().clear();
  // Left steps back onto the last character, so Z replaces it instead of pushing text along. The
  // cursor is then at the end again and Y is refused, which accounts for the single delay.
  Edit(value, std::string(43, '#'), screen::kFilterAny, {kWordEnd, kWordLeft, K('Z'), K('Y'), kWordEnter});
  EXPECT_EQ(value, std::string(42, 'a') + "Z");
  EXPECT_EQ(RecordedDelays(), std::vector<int>{200});
}

TEST_F(EditFieldTest, FilterModes) {
  struct Case {
    int mode;
    const char* typed;
    const char* value;
    int refused;
  };
  // Mode 9 has no named filter here and accepts what kFilterAny does. The letters filter lets the
  // space through, and the upper-case filter also converts accented letters of the DOS character
  // set, 0x87 to 0x80. A refused character is dropped and typing goes on: for the integer filter
  // -1a.2 loses the a and the point and leaves -12.
  const Case cases[] = {
      {screen::kFilterAny, "a1-!", "a1-!", 0},   {9, "a1-!", "a1-!", 0},
      {screen::kFilterLetters, "aB 1@", "aB ", 2}, {screen::kFilterUpper, "a\x87z", "A\x80Z", 0},
      {screen::kFilterInteger, "-1a.2", "-12", 2}, {screen::kFilterDecimal, "-1a.2/", "-1.2", 2},
      {screen::kFilterDate, "1/2-3.", "1/2-3", 1}, {screen::kFilterTime, "12:30pmAMx", "12:30pmAM", 1},
  };
  for (const auto& c : cases) {
    // The count has to start afresh for each case, or the two refusals of one would be added to
    // the next.
    RecordDelays();
    std::string value;
    for (const char* p = c.typed; *p; ++p) kit::PushKey(static_cast<std::uint8_t>(*p));
    kit::PushKey(kWordEnter);
    std::uint8_t exitKey = 0;
    screen::EditField(value, 5, 10, support::CharRange(32, 168) | support::CharRange(224, 239), exits_, 0x1F,
              std::string(20, '#'), c.mode, exitKey);
    EXPECT_EQ(value, c.value) << "mode " << c.mode;
    EXPECT_EQ(RecordedDelays().size(), static_cast<std::size_t>(c.refused)) << "mode " << c.mode;
  }
}

TEST_F(EditFieldTest, CharactersOutsideTheAllowedSetAreRefused) {
  RecordDelays();
  std::string value;
  Keys({K('a'), K('b'), K('c'), kWordEnter});
  // The range includes both ends. The allowed set applies on top of the filter mode: kFilterAny
  // would take c, but the set does not hold it.
  support::CharSet allowed = support::CharRange('a', 'b');
  std::uint8_t exitKey = 0;
  screen::EditField(value, 5, 10, allowed, exits_, 0x1F, "#####", screen::kFilterAny, exitKey);
  EXPECT_EQ(value, "ab");
  EXPECT_EQ(RecordedDelays().size(), 1u);
}

TEST_F(EditFieldTest, ExitKeysCompareUpperCased) {
  support::CharSet exits;
  exits.set('Q');
  std::string value = "AB";
  Keys({K('q')});
  std::uint8_t exitKey = 0;
  // q is also an allowed character, so the exit test must come before insertion; otherwise the
  // first-key rule would replace AB with q.
  screen::EditField(value, 5, 10, support::CharRange(32, 126), exits, 0x1F, "#####", screen::kFilterAny,
                    exitKey);
  EXPECT_EQ(exitKey, 'Q');
  EXPECT_EQ(value, "AB");
}

TEST_F(EditFieldTest, PictureLiteralsAreSkipped) {
  std::string value;
  static std::uint16_t cursorAtEnter;
  Keys({K('1'), K('2'), K('3'), K('1')});
  // The cursor is saved before every read, so the value that remains is the one from the last
  // read. With the queue empty the hook answers Enter itself.
  screen::SetReadKeyHook([]() -> std::uint8_t {
    cursorAtEnter = kit::CursorWord();
    return kit::KeyPressed() ? screen::ReadKeyCode() : 13;
  });
  std::uint8_t exitKey = 0;
  screen::EditField(value, 5, 10, support::CharRange(32, 126), exits_, 0x1F, "##/##", screen::kFilterAny,
                    exitKey);
  screen::SetReadKeyHook(screen::ReadKeyCode);
  // The value holds only what was typed; the slash of the picture exists on the screen alone.
  EXPECT_EQ(value, "1231");
  EXPECT_EQ(Text(5, 10, 5), "12/31");
  // The cursor word counts from zero, row in the high byte and column in the low one: 4 and 13
  // mean row 5, column 14.
  EXPECT_EQ(cursorAtEnter, 0x040D);  // held on the last place, column 14 of row 5

  // Backspace steps back over the literal.
  Edit(value, "##/##", screen::kFilterAny, {kWordEnd, kWordBackspace, kWordBackspace, kWordEnter});
  EXPECT_EQ(value, "12");
  EXPECT_EQ(Text(5, 10, 5), "12/  ");
}

TEST_F(EditFieldTest, TildePictureStartsAfterTheValue) {
  std::string value = "AB";
  // The leading tilde turns the first-key rule off: without it C would replace AB instead of
  // following it.
  Edit(value, "~#####", screen::kFilterAny, {K('C'), kWordEnter});
  EXPECT_EQ(value, "ABC");
}

TEST_F(EditFieldTest, LongProposedValueShowsOnlyTheField) {
  std::string value(50, 'v');
  // L is the 43rd character, the last that fits, and X the first that does not. Reading 44 cells
  // back shows that nothing spills into the cell after the field.
  value[42] = 'L';
  value[43] = 'X';
  kit::SetTextAttr(0x07);
  EXPECT_EQ(Edit(value, std::string(43, '#'), screen::kFilterAny, {kWordEsc}), 27);
  EXPECT_EQ(Text(5, 10, 44), std::string(42, 'v') + "L ");
  EXPECT_EQ(Attr(5, 52), 0x1F);
  EXPECT_EQ(kit::TextAttr(), 0x07);  // the editor's attribute is undone
}

class InputLineTest : public ScreenTest {};

TEST_F(InputLineTest, BoxLayoutAndFirstKeyReplacement) {
  Paint();
  // Taken before the box opens, to be compared with the whole screen once it has closed.
  const auto before = Cells();
  RecordDelays();
  static std::vector<std::string> shown;
  static std::uint16_t cursor, shape;
  shown.clear();
  screen::SetReadKeyHook([]() -> std::uint8_t {
    // Overwritten at each read, so what stays is the view before Enter, with the d already typed.
    // It has to be taken here because the box is gone when InputLine returns.
    shown = {Text(14, 9, 65), Text(15, 9, 65), Text(16, 9, 65)};
    cursor = kit::CursorWord();
    shape = kit::CursorShape();
    return screen::ReadKeyCode();
  });
  Keys({K('d'), kWordEnter});
  std::string value = "C:\\VELM\\";
  std::uint8_t exitKey = 0;
  screen::InputLine(value, " Update VELM ", " VELM Files Path : ", 0x78, 0x3F, 0x7E, screen::kFilterUpper, -1,
            exitKey);
  screen::SetReadKeyHook(screen::ReadKeyCode);
  EXPECT_EQ(exitKey, 13);
  EXPECT_EQ(value, "D");
  ASSERT_EQ(shown.size(), 3u);
  // Box rows 14 to 16, columns 9 to 73; the field at row 15, columns 30 to 72.
  EXPECT_EQ(shown[0].substr(0, 1), "\xDA");
  // The title is centred: (65 - 13) / 2 = 26 cells before it.
  EXPECT_EQ(shown[0].substr(26, 13), " Update VELM ");
  EXPECT_EQ(shown[0].substr(64, 1), "\xBF");
  // The border, a space and the 19 characters of the prompt take 21 cells, which puts the field at
  // column 9 + 21 = 30; its 43 cells and the right border fill the 65.
  EXPECT_EQ(shown[1], "\xB3  VELM Files Path : " + support::PadRight("D", 43) + "\xB3");
  EXPECT_EQ(shown[2].substr(64, 1), "\xD9");
  EXPECT_EQ(cursor, 0x0E1E);  // row 15, column 31, after the typed letter
  EXPECT_EQ(shape, kit::NormalCursorShape());
  // Closed again with its animation: the screen is back, the cursor hidden.
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(kit::CursorShape(), 0x2000);
  EXPECT_EQ(screen::Windows().count, 0);
}

TEST_F(InputLineTest, FieldAttributeAndDownWithoutHistory) {
  RecordDelays();
  static std::uint8_t fieldAttr, promptAttr;
  screen::SetReadKeyHook([]() -> std::uint8_t {
    fieldAttr = Attr(15, 30);
    promptAttr = Attr(15, 11);
    return screen::ReadKeyCode();
  });
  Keys({kWordDown});
  std::string value = "C:\\LIB";
  std::uint8_t exitKey = 0;
  screen::InputLine(value, " T ", " VELM Files Path : ", 0x78, 0x3F, 0x7E, screen::kFilterUpper, -1, exitKey);
  screen::SetReadKeyHook(screen::ReadKeyCode);
  // With -1 for the history list, Down ends the input like an exit key and leaves the value as it
  // was.
  EXPECT_EQ(exitKey, 208);
  EXPECT_EQ(value, "C:\\LIB");
  EXPECT_EQ(fieldAttr, 0x3F);
  EXPECT_EQ(promptAttr, 0x78);
}

TEST_F(InputLineTest, HistoryPickListFillsTheField) {
  RecordDelays();
  screen::HistoryAdd(3, "ONE");
  screen::HistoryAdd(3, "TWO");
  static std::string pickTitleRow;
  static char arrow;
  screen::SetReadKeyHook([]() -> std::uint8_t {
    // Two open windows mean the pick list lies over the input box; with one, only the box is there
    // and its right border can be read.
    if (screen::Windows().count == 2) pickTitleRow = Text(16, 14, 29);
    if (screen::Windows().count == 1) arrow = Ch(15, 73);
    return screen::ReadKeyCode();
  });
  // Down opens the list on the newest entry; Up and Enter take the older
  // one; Down and Esc leave the list with the value as it is; Enter ends.
  Keys({kWordDown, kWordUp, kWordEnter, kWordDown, kWordEsc, kWordEnter});
  std::string value = "START";
  std::uint8_t exitKey = 0;
  screen::InputLine(value, " T ", " Path : ", 0x78, 0x3F, 0x7E, screen::kFilterAny, 3, exitKey);
  screen::SetReadKeyHook(screen::ReadKeyCode);
  EXPECT_EQ(exitKey, 13);
  EXPECT_EQ(value, "ONE");
  EXPECT_EQ(arrow, '\x19');
  EXPECT_NE(pickTitleRow.find(" History List "), std::string::npos) << pickTitleRow;
  ASSERT_EQ(screen::HistoryCount(3), 2);
  EXPECT_EQ(screen::HistoryEntry(3, 0), "TWO");
  // Ending with Enter adds the accepted value to the list again; as an equal entry it moves
  // instead of being doubled, so the count stays 2.
  EXPECT_EQ(screen::HistoryEntry(3, 1), "ONE");  // moved up to the newest
  EXPECT_EQ(screen::Windows().count, 0);
}

class HistoryTest : public ScreenTest {};

TEST_F(HistoryTest, ListsShareTheStoreAndTheOldestGiveWay) {
  // An empty string is not stored.
  screen::HistoryAdd(1, "");
  EXPECT_EQ(screen::HistoryCount(1), 0);
  screen::HistoryAdd(1, "alpha");
  screen::HistoryAdd(2, "beta");
  screen::HistoryAdd(1, "gamma");
  screen::HistoryAdd(1, "alpha");  // an equal entry moves to the end
  EXPECT_EQ(screen::HistoryCount(1), 2);
  EXPECT_EQ(screen::HistoryEntry(1, 0), "gamma");
  EXPECT_EQ(screen::HistoryEntry(1, 1), "alpha");
  // An index past the last entry gives an empty string.
  EXPECT_EQ(screen::HistoryEntry(1, 2), "");
  EXPECT_EQ(screen::HistoryEntry(2, 0), "beta");

  // Fill the store with list 3; the oldest entries of any list go first.
  for (int i = 0; i < 10; ++i) screen::HistoryAdd(3, std::string(100, static_cast<char>('a' + i)));
  EXPECT_LE(screen::HistoryBytesUsed(), screen::kHistoryBytes);
  EXPECT_EQ(screen::HistoryCount(1), 0);
  EXPECT_EQ(screen::HistoryCount(2), 0);
  EXPECT_EQ(screen::HistoryCount(3), 10);
  screen::HistoryAdd(3, std::string(255, 'z'));
  // Whole entries go, never parts: the 255 new characters push out a, b and c, and the list now
  // begins with d.
  EXPECT_EQ(screen::HistoryEntry(3, 0), std::string(100, 'd'));
  EXPECT_EQ(screen::HistoryEntry(3, screen::HistoryCount(3) - 1), std::string(255, 'z'));
  EXPECT_LE(screen::HistoryBytesUsed(), screen::kHistoryBytes);
}

}  // namespace
}  // namespace velm::testing
