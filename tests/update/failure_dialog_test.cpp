/*
 * Drives the failure dialog on an in-memory text screen and checks its layout, return value, exit
 * codes and log. StartScreen installs a key hook in place of the keyboard. While the dialog waits
 * for its key, the hook copies the cells into globals and returns an answer, so the tests inspect
 * that copy afterwards through Shown and ShownText. Cases that end the program run in a child
 * process, whose exit code and stderr are what the parent can check. Screen, runtime and failure
 * trap are process-wide, so the fixture resets them around each test.
 */
#include "update/failure_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/failure_signals.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/paths.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace kit = velm::platform::kit;

namespace {

// What the screen showed while the dialog waited for its key.
std::vector<kit::Cell> shown;
// This and the cursor shape start at values the layout test rejects, so a dialog that never asked
// for a key cannot pass on them.
bool blinkWhileShown = true;
std::uint16_t cursorWhileShown = 0;
int keyReads = 0;
std::uint8_t nextKey = 'r';

// Runs inside the dialog's key read, the one moment its window is on the screen: by the time
// ShowFailureDialog returns, the old cells are back. Cells are stored row after row, which Shown
// relies on.
std::uint8_t CaptureAndAnswer() {
  shown.clear();
  for (int r = 0; r < kit::ScreenRows(); ++r) {
    for (int c = 0; c < kit::kScreenCols; ++c) shown.push_back(kit::GetCell(r, c));
  }
  blinkWhileShown = kit::BlinkOn();
  cursorWhileShown = kit::CursorShape();
  ++keyReads;
  return nextKey;
}

// 1-based, as the dialog places things.
kit::Cell Shown(int row, int col) {
  // With 80 columns, row 10, column 19 is cell 9 * 80 + 18 = 738. at() throws when nothing was
  // captured, where [] would read outside the vector.
  return shown.at(static_cast<std::size_t>((row - 1) * kit::kScreenCols + (col - 1)));
}

// The count must stay within the row: past the last column the text would go on with the first
// cells of the next row.
std::string ShownText(int row, int col, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(Shown(row, col + i).ch);
  return text;
}

// Reads the live screen, not the captured copy, so a picture taken before the dialog can be
// compared with one taken after it.
std::vector<kit::Cell> ScreenNow() {
  std::vector<kit::Cell> cells;
  for (int r = 0; r < kit::ScreenRows(); ++r) {
    for (int c = 0; c < kit::kScreenCols; ++c) cells.push_back(kit::GetCell(r, c));
  }
  return cells;
}

// Comparing the sizes first keeps b[i] in range.
bool SameCells(const std::vector<kit::Cell>& a, const std::vector<kit::Cell>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) return false;
  }
  return true;
}

velm::support::ErrorContextRecord Context(std::string source, std::string action, bool retry,
                                 std::uint16_t code) {
  velm::support::ErrorContextRecord c;
  c.errorSource = std::move(source);
  c.errorAction = std::move(action);
  c.retryAllowed = retry;
  c.errorCode = code;
  return c;
}

// Also called in the middle of a test to get a fresh screen. It leaves keyReads and nextKey alone;
// SetUp sets those. The fill attribute 0x17 differs from the dialog's own, so cells left behind by
// a window would show in SameCells.
void StartScreen() {
  kit::ResetForTesting();
  velm::screen::InitScreen();
  velm::screen::InitWindows();
  velm::screen::SetReadKeyHook(CaptureAndAnswer);
  kit::ClearScreen(0x17);
}

class FailureDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p::ResetRuntimeForTesting();
    velm::support::ResetFailureTrapForTesting();
    velm::update::SetErrorLogEnabled(false);
    StartScreen();
    keyReads = 0;
    nextKey = 'r';
  }
  void TearDown() override {
    velm::update::SetErrorLogEnabled(false);
    velm::support::ResetFailureTrapForTesting();
    p::ResetRuntimeForTesting();
    // The clock is a plain function pointer set by the log test; dropping it here keeps later
    // tests off the fixed date.
    p::SetDosClock(nullptr);
    kit::ResetForTesting();
  }
  velm::testing::TempDrive drive_;
};

TEST_F(FailureDialogTest, LaysOutTheFullDialogWithAdviceAndRetry) {
  const std::vector<kit::Cell> before = ScreenNow();
  ASSERT_TRUE(velm::update::ShowFailureDialog(
      Context("C:\\LIB\\FILES.VLM", "Check the drive", true, 152)));
  ASSERT_EQ(keyReads, 1);

  // w = 16 (the source), so the window is 41 wide at column 19, 11 high.
  EXPECT_EQ(Shown(10, 19).ch, 218);
  // The corners follow from the size: left (80 - 41) / 2 = 19, right 19 + 41 - 1 = 59, bottom 10 +
  // 11 - 1 = 20.
  EXPECT_EQ(Shown(10, 19).attr, 0xB8);
  EXPECT_EQ(Shown(10, 59).ch, 191);
  EXPECT_EQ(Shown(20, 19).ch, 192);
  EXPECT_EQ(Shown(20, 59).ch, 217);
  // The title is centred with one column added to its length: 19 + 1 + (41 - 12 - 1) / 2 = 34.
  EXPECT_EQ(ShownText(10, 34, 12), " Disk Error ");
  EXPECT_EQ(Shown(10, 34).attr, 0x7E);

  const struct {
    int row;
    const char* label;
    const char* value;
  } rows[] = {
      {12, "Error Source      : ", "C:\\LIB\\FILES.VLM"},
      {13, "Error Code        : ", "152 - $0098"},
      {14, "Error Description : ", "Drive not ready"},
      {16, "Action To Take    : ", "Check the drive"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const int n = static_cast<int>(std::string(r.value).size());
    // Labels start 2 columns right of the frame's left edge and values 23, here 21 and 42.
    EXPECT_EQ(ShownText(r.row, 21, 20), r.label);
    EXPECT_EQ(Shown(r.row, 21).attr, 0xB6);
    EXPECT_EQ(ShownText(r.row, 42, n), r.value);
    EXPECT_EQ(Shown(r.row, 42).attr, 0xB8);
  }

  // The first letter of each button is brighter (7F) than the rest (7E), marking the key to press.
  EXPECT_EQ(ShownText(18, 30, 5), "Retry");
  EXPECT_EQ(Shown(18, 30).attr, 0x7F);
  EXPECT_EQ(Shown(18, 31).attr, 0x7E);
  EXPECT_EQ(ShownText(18, 40, 5), "Abort");
  EXPECT_EQ(Shown(18, 40).attr, 0x7F);
  EXPECT_EQ(Shown(18, 41).attr, 0x7E);

  // Attributes such as B8 have the top bit set. It gives a bright background only with blinking
  // off; otherwise the text would blink. Blinking must be on again after the dialog.
  EXPECT_FALSE(blinkWhileShown);
  // Bit 2000h of the cursor shape hides the cursor.
  EXPECT_NE(cursorWhileShown & 0x2000, 0);
  EXPECT_TRUE(kit::BlinkOn());
  EXPECT_TRUE(SameCells(ScreenNow(), before));
  EXPECT_FALSE(velm::support::FileExists("LAST.ERR"));  // the log is off
}

TEST_F(FailureDialogTest, WithoutAdviceTheWindowIsNineRowsHigh) {
  ASSERT_TRUE(velm::update::ShowFailureDialog(Context("0000:1234", "", true, 201)));
  // w = 18 ("Range check error "): 43 wide at column 18.
  EXPECT_EQ(ShownText(10, 18 + 1 + (43 - 15) / 2, 14), " Memory Error ");
  // Nine rows from row 10 end at 18, where the eleven-row window ends at 20.
  EXPECT_EQ(Shown(18, 18).ch, 192);
  EXPECT_EQ(Shown(18, 60).ch, 217);
  // Row 16 holds the action label in the full dialog; without advice it must be blank.
  EXPECT_EQ(ShownText(16, 20, 20), std::string(20, ' '));
  EXPECT_EQ(ShownText(14, 41, 18), "Range check error ");
}

// Reports the button row to the parent, then answers a key that is not A.
std::uint8_t ReportButtonsAndAnswer() {
  CaptureAndAnswer();
  // This runs in the child, whose globals the parent cannot see, so the row goes out on stderr for
  // the parent's pattern. Column 38 is the C of Continues, 8 columns after the A at 30.
  std::fprintf(stderr, "buttons [%s] hot %02X\n", ShownText(18, 30, 17).c_str(),
               static_cast<unsigned>(Shown(18, 38).attr));
  return 'x';
}

TEST_F(FailureDialogTest, WithoutRetryAnyKeyContinuesAndEndsTheProgram) {
  EXPECT_EXIT(
      {
        velm::screen::SetReadKeyHook(ReportButtonsAndAnswer);
        velm::update::ShowFailureDialog(Context("0000:1234", "", false, 201));
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(201), "buttons \\[Any Key Continues\\] hot 7F");
}

// The child's fallback exit is 0 here, because 1 is the code expected: a dialog that returned must
// not look like a pass.
TEST_F(FailureDialogTest, AFailureWhoseCodeHasALowByteOfZeroEndsWithANonZeroCode) {
  // 10240 is 2800h: an exit code of 10240 would reach the shell as 0.
  EXPECT_EXIT(
      {
        velm::screen::SetReadKeyHook([]() -> std::uint8_t { return 'x'; });
        velm::update::ShowFailureDialog(Context("C:\\LIB", "", false, 10240));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(FailureDialogTest, ACodeBelow98IsReplacedByTheExtendedErrorAnd98IsNot) {
  const struct {
    std::uint16_t code;
    const char* codeText;
    const char* description;
  } cases[] = {
      {97, "5 - $0005", "File access denied "},
      {2, "5 - $0005", "File access denied "},
      {98, "98 - $0062", "Disk Full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    StartScreen();
    // Recorded before each case, 98 included, so 98 keeps its own code although an extended error
    // is at hand.
    p::RecordExtendedError(p::kAccessDenied);
    ASSERT_TRUE(velm::update::ShowFailureDialog(Context("C:\\X", "", true, c.code)));
    const std::string codeText = c.codeText;
    const std::string description = c.description;
    // w = 19 for code 5 (the description: window at 18); 10 for 98 (the
    // code text: window at 22).
    const int valueCol = (c.code == 98 ? 22 : 18) + 23;
    EXPECT_EQ(ShownText(13, valueCol, static_cast<int>(codeText.size())), codeText);
    EXPECT_EQ(ShownText(14, valueCol, static_cast<int>(description.size())), description);
  }
  // The title of a replaced code follows the extended error's locus.
  StartScreen();
  p::RecordExtendedError(p::kAccessDenied);
  ASSERT_TRUE(velm::update::ShowFailureDialog(Context("C:\\X", "", true, 2)));
  const std::string title = velm::update::FailureTitle(p::LastExtendedError().locus);
  const int width = 19 + 25;
  EXPECT_EQ(ShownText(10, 18 + 1 + (width - static_cast<int>(title.size()) - 1) / 2,
                      static_cast<int>(title.size())),
            title);
}

TEST_F(FailureDialogTest, WithoutExtendedErrorsTheCodeIsShownAsItIs) {
  // Code 5 is below 98 and would be replaced, but DOS 2 has no extended error to replace it with.
  velm::support::SetDosVersionMajorForTesting(2);
  ASSERT_TRUE(velm::update::ShowFailureDialog(Context("C:\\X", "", true, 5)));
  // "File access denied " (19): 44 wide at column 18; class 0.
  EXPECT_EQ(ShownText(13, 41, 9), "5 - $0005");
  EXPECT_EQ(ShownText(10, 18 + 1 + (44 - 22) / 2, 21), " Unrecoverable Error ");
}

TEST_F(FailureDialogTest, ACodeThatResolvesToZeroShowsNothing) {
  const std::vector<kit::Cell> before = ScreenNow();
  // The exit code is 0 too, and before DOS 3 there is nothing to replace it.
  velm::support::SetDosVersionMajorForTesting(2);
  EXPECT_FALSE(velm::update::ShowFailureDialog(Context("C:\\X", "Advice", true, 0)));
  // No key read and an unchanged screen show that the window was not opened at all, rather than
  // opened and closed.
  EXPECT_EQ(keyReads, 0);
  EXPECT_TRUE(SameCells(ScreenNow(), before));
  EXPECT_TRUE(kit::BlinkOn());
}

TEST_F(FailureDialogTest, TextsTooWideForTheScreenStayInsideIt) {
  const std::string source(70, 'S');
  const std::string action =
      "Free some space on the drive, then start the update program once again please";
  ASSERT_TRUE(velm::update::ShowFailureDialog(Context(source, action, true, 10322)));
  // The window takes the whole width; the values get 55 columns from 24.
  EXPECT_EQ(Shown(10, 1).ch, 218);
  // 70 + 25 would make 95 columns, so the width stops at 80 and the values keep 80 - 25 = 55.
  EXPECT_EQ(Shown(10, 80).ch, 191);
  EXPECT_EQ(Shown(20, 1).ch, 192);
  EXPECT_EQ(Shown(20, 80).ch, 217);
  // Asks for one column more than the value has: column 79 must stay blank between the text and
  // the frame at 80.
  EXPECT_EQ(ShownText(12, 24, 56), std::string(55, 'S') + " ");
  EXPECT_EQ(Shown(12, 80).ch, 179);
  // Long texts break between words: "removeable" would end at column 59 of 55, so it moves to the
  // next row.
  EXPECT_EQ(ShownText(14, 24, 49), "Close of fileblock not possible because of a not ");
  EXPECT_EQ(ShownText(15, 24, 16), "removeable lock ");
  EXPECT_EQ(ShownText(16, 24, 52), "Free some space on the drive, then start the update ");
  EXPECT_EQ(ShownText(17, 24, 25), "program once again please");
  for (int row = 11; row <= 19; ++row) EXPECT_EQ(Shown(row, 80).ch, 179) << row;
}

TEST_F(FailureDialogTest, AShortDescriptionNeverLetsTheCodeReachTheFrame) {
  // "Index empty" (11) is shorter than "10280 - $2828" (13).
  ASSERT_TRUE(velm::update::ShowFailureDialog(Context("", "", true, 10280)));
  const int width = 13 + 25;
  const int left = (80 - width) / 2;
  EXPECT_EQ(ShownText(13, left + 23, 13), "10280 - $2828");
  // Width 38 puts the left edge at 21; the code fills columns 44 to 56 and the frame stands at 58.
  // A width taken from the 11-letter description would be too narrow.
  EXPECT_EQ(Shown(13, left + width - 1).ch, 179);
  EXPECT_EQ(ShownText(10, left + 1 + (width - 16) / 2, 15), " Filer Problem ");
}

// The padding spaces belong to the titles, and the network error has two at its end. 7 has no
// title of its own and gets the same one as 0.
TEST(FailureTitleTest, NamesEachLocusAndClass) {
  const struct {
    std::uint8_t value;
    const char* title;
  } cases[] = {
      {0, " Unrecoverable Error "},  {1, " Disk Error "},
      {2, " Disk Error "},           {3, " Network Error  "},
      {4, " Serial Device Error "},  {5, " Memory Error "},
      {10, " Network Problem "},     {15, " Program Problem "},
      {50, " Filer Problem "},       {100, " Unrecoverable Error "},
      {7, " Unrecoverable Error "},
  };
  // The cast prints the value as a number; a uint8_t would be printed as a character.
  for (const auto& c : cases) EXPECT_EQ(velm::update::FailureTitle(c.value), c.title) << int(c.value);
}

// The one-digit day, hour and minute show the log's padding: 4 and 9 stay as they are, 5 becomes
// 05.
p::DosDateTime FixedClock() {
  p::DosDateTime t;
  t.year = 1996;
  t.month = 3;
  t.day = 4;
  t.dayOfWeek = 1;
  t.hour = 9;
  t.minute = 5;
  return t;
}

// Written after the raise so that the raise cannot become a tail call. With one, the return
// address would be the caller's, and the two calls in the test would give two addresses.
volatile int afterRaise = 0;

// One place, so both failures have one address.
[[gnu::noinline]] void RaiseDriveNotReady() {
  p::RaiseIoFailure(152);
  afterRaise = 1;
}

// The hook answers r, so each raise returns and the second can follow. The context names no
// source, so the record's Source line shows the failure address instead.
TEST_F(FailureDialogTest, WithTheLogOnEachDialogAppendsARecordToLastErr) {
  velm::update::SetErrorLogEnabled(true);
  p::SetDosClock(FixedClock);
  velm::support::InstallFailureTrap();
  velm::update::InitFailureDialog();
  velm::support::SetErrorContext("", "", true);  // so that the handler's dialog comes back

  RaiseDriveNotReady();
  RaiseDriveNotReady();

  ASSERT_EQ(keyReads, 2);
  const std::string address = velm::support::FailureAddressText();
  const std::string record = "Date   : Monday  March 4, 1996 9:05 am\r\n"
                             "Prog   : " + velm::support::ProgramFileName() + "\r\n"
                             "Source : " + address + "\r\n"
                             "Error  : 152 ,$0098\r\n"
                             "Addr   : " + address + "\r\n"
                             "\r\n";
  // The same record twice: the second dialog must append to the log, not replace it.
  EXPECT_EQ(drive_.ReadFile("LAST.ERR"), record + record);
}

// --- Ending the program ---------------------------------------------------

void SayExitProcedure() { std::fputs("exit procedure ran\n", stderr); }

TEST_F(FailureDialogTest, AOrLowerCaseAAbortsWithTheCodeShownAfterTheExitProcedures) {
  for (std::uint8_t key : {std::uint8_t{'A'}, std::uint8_t{'a'}}) {
    SCOPED_TRACE(key);
    // The pattern needs the dialog's line on stderr first and the exit procedure's line after it,
    // with anything between them. The fallback exit of 1 differs from 152, so a dialog that
    // returned would fail the test.
    EXPECT_EXIT(
        {
          nextKey = key;
          p::SetExitProc(SayExitProcedure);
          velm::update::ShowFailureDialog(Context("C:\\LIB", "", true, 152));
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(152),
        "Disk Error: Error Source: C:\\\\LIB; Error Code: 152 - \\$0098; "
        "Error Description: Drive not ready\n(.|\n)*exit procedure ran");
  }
}

// Address 16 lies in the lowest page, which the usual systems leave unmapped, so a write there
// faults. Both volatiles keep the compiler from working out the address or dropping the write.
volatile int* volatile invalidPointer = reinterpret_cast<int*>(16);

// The sanitizers would report the write themselves and end the child before the failure trap could
// handle it.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void TouchInvalidPointer() {
  *invalidPointer = 1;
}

TEST_F(FailureDialogTest, ARunTimeFailureShowsTheDialogAndEndsWithItsCode) {
  EXPECT_EXIT(
      {
        nextKey = 27;
        velm::support::InstallFailureTrap();
        velm::update::InitFailureDialog();
        TouchInvalidPointer();
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(204),
      "Memory Error: Error Source: [0-9A-F]{4}:[0-9A-F]{4}; Error Code: 204 - \\$00CC; "
      "Error Description: Invalid pointer operation\n");
}

// A dialog that should not show: its key read ends the process.
std::uint8_t ExitIfAsked() { std::_Exit(99); }

// Code 2 is below 98, so the last extended error stands in for it, and with none recorded that is
// 0. The threadsafe style starts the program anew; a forked child would inherit what earlier tests
// left behind. Exit codes tell the outcomes apart: 2 is the standard ending, 99 a dialog that
// asked for a key, 1 a raise that returned.
TEST_F(FailureDialogTest, ARunTimeFailureWhoseCodeResolvesToZeroEndsTheStandardWay) {
  // A fresh process, in which no DOS call has failed yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child ends without running destructors: its own temporary
        // drive, which the failure path never uses, goes first.
        std::error_code ec;
        std::filesystem::remove_all(drive_.Root(), ec);
        velm::screen::SetReadKeyHook(ExitIfAsked);
        velm::support::InstallFailureTrap();
        velm::update::InitFailureDialog();
        p::RaiseIoFailure(2);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(2), "Runtime error 2 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
}

}  // namespace
