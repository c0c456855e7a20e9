/*
 * Turns a failure into a boxed message and then into a decision to go on or to end the program.
 * InitFailureDialog arms the trap, whose handler puts the code and source into the shared error
 * context and passes it to ShowFailureDialog. That function settles the final code first, from the
 * context, the exit code or DOS, because the title, description, log record and exit status all
 * derive from it. It then sizes the window to the texts, draws it and waits for a key. Control
 * comes back to the caller only for code 0 or a retry; otherwise the program halts.
 */
#include "update/failure_dialog.h"

#include <algorithm>

#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/failure_texts.h"
#include "support/format.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm::update {

namespace {

namespace kit = platform::kit;

bool gErrorLogEnabled = false;

// Rows count from the top of the screen, not of the window. The description on 14 and the action
// on 16 leave 15 and 17 free for the second line WriteField may add, so keep that gap when moving
// a row.
constexpr int kTopRow = 10;
constexpr int kSourceRow = 12;
constexpr int kCodeRow = 13;
constexpr int kDescriptionRow = 14;
constexpr int kActionRow = 16;
constexpr int kButtonRow = 18;
constexpr int kFirstButtonCol = 30;
constexpr int kSecondButtonCol = 40;
// Labels take 20 columns and one more separates them from the values; the
// window adds two columns on the left, the labels, and a blank and the frame
// on the right.
constexpr int kValueOffset = 21;
constexpr int kWidthBeyondValues = 25;

constexpr std::uint8_t kWindowAttr = 0xB8;
constexpr std::uint8_t kLabelAttr = 0xB6;
constexpr std::uint8_t kValueAttr = 0xB8;
constexpr std::uint8_t kTitleAttr = 0x7E;
constexpr std::uint8_t kButtonAttr = 0x7E;
constexpr std::uint8_t kHotAttr = 0x7F;

constexpr char kLogName[] = "LAST.ERR";

// Gives the code in decimal and as four hex digits: 152 becomes "152 - $0098".
std::string CodeText(std::uint16_t code) {
  return support::NumberText(code, 0, false) + " - $" + support::HexDigits(code, 4);
}

// A value cut at the room it has; the part that did not fit, cut again, for
// the row below. Breaks after the last blank that fits when there is one.
void SplitValue(const std::string& value, std::size_t room, std::string& first,
                std::string& rest) {
  if (value.size() <= room) {
    first = value;
    rest.clear();
    return;
  }
  // The search starts at index room, one past the last character that fits, so a word ending
  // exactly at the limit stays whole. With room 10, "disk write error" breaks at index 10 into
  // "disk write" and "error".
  std::size_t cut = value.rfind(' ', room);
  // With no blank, or only a leading one, breaking there would leave the first row empty, so the
  // value is cut hard at room.
  if (cut == std::string::npos || cut == 0) cut = room;
  first = value.substr(0, cut);
  // The blanks at the break are skipped so that the second row starts flush with the first; what
  // exceeds the second row is lost.
  std::size_t next = cut;
  while (next < value.size() && value[next] == ' ') ++next;
  rest = support::Cut(value.substr(next), room);
}

// Without mayWrap the remainder is dropped, yet the value still breaks at a blank, so a long
// source can show fewer characters than room allows.
void WriteField(int row, int labelCol, std::string_view label, const std::string& value,
                std::size_t room, bool mayWrap) {
  screen::WriteAt(row, labelCol, kLabelAttr, label);
  std::string first;
  std::string rest;
  SplitValue(value, room, first, rest);
  screen::WriteAt(row, labelCol + kValueOffset, kValueAttr, first);
  if (mayWrap && !rest.empty()) screen::WriteAt(row + 1, labelCol + kValueOffset, kValueAttr, rest);
}

// Works from the full texts, so this line keeps what the window had to cut. Trim removes the
// blanks that pad the title for the frame.
std::string ReportText(const std::string& title, const support::ErrorContextRecord& c,
                       const std::string& codeText, const std::string& description) {
  std::string line = support::Trim(title) + ": Error Source: " + c.errorSource + "; Error Code: " +
                     codeText + "; Error Description: " + support::TrimTrailing(description);
  if (!c.errorAction.empty()) line += "; Action To Take: " + c.errorAction;
  return line;
}

}  // namespace

bool ErrorLogEnabled() { return gErrorLogEnabled; }
void SetErrorLogEnabled(bool on) { gErrorLogEnabled = on; }

void InitFailureDialog() {
  support::ClearErrorContext();
  if (kFailureTrapEnabled) support::ActivateFailureTrap(true, RunTimeFailureHandler);
}

// One numbering serves both the locus DOS reports and the class ErrorClass finds. Any number not
// listed, 0 included, gets the general title.
std::string FailureTitle(std::uint8_t locusOrClass) {
  switch (locusOrClass) {
    case 1:
    case 2: return " Disk Error ";
    case 3: return " Network Error  ";
    case 4: return " Serial Device Error ";
    case 5: return " Memory Error ";
    case 10: return " Network Problem ";
    case 15: return " Program Problem ";
    case 50: return " Filer Problem ";
    default: return " Unrecoverable Error ";
  }
}

bool ShowFailureDialog(const support::ErrorContextRecord& context) {
  // RunTimeFailureHandler passes the shared record itself; the copy keeps the texts and the retry
  // flag steady should a call below change that record.
  const support::ErrorContextRecord c = context;
  const std::string addressText = support::Cut(support::FailureAddressText(), 10);

  // A failure without an input/output result arrives with code 0, and the exit code stands in: a
  // run that failed with 204 is shown as 204.
  std::uint16_t code =
      c.errorCode != 0 ? c.errorCode : static_cast<std::uint16_t>(platform::ExitCode());
  std::uint8_t locus = 0;
  // Only codes below 98 are put to DOS, whose answer can replace the code and supply the locus for
  // the title. A code of 0 is asked about too, so it may still become a real one.
  if (code < 98) {
    std::uint8_t errorClass = 0;
    std::uint8_t action = 0;
    std::uint8_t extendedLocus = 0;
    const std::uint16_t extended = support::DosExtendedError(errorClass, action, extendedLocus);
    // Without extended errors the code stays what the failure said.
    if (extended != support::kNoExtendedError) {
      code = extended;
      locus = extendedLocus;
    }
  }
  // Tested before the cursor, blinking or windows are touched, so there is nothing to restore on
  // this way out.
  if (code == 0) return false;

  const std::string description = support::ErrorText(code);
  // A locus from DOS takes precedence; the class is looked up only when DOS gave none or was not
  // asked.
  if (locus == 0) support::ErrorClass(code, locus);
  const std::string title = FailureTitle(locus);
  const std::string codeText = CodeText(code);

  screen::HideCursor();
  // The window's attributes have the high bit set, which makes text blink while blinking is on. It
  // goes off before the window is drawn and back on, whatever it was before, after the window
  // closes.
  kit::SetBlink(false);

  // The code counts too, so that a short description never lets it reach the
  // frame. The window never grows past the screen: at full width the values
  // get 55 columns, and a longer description or action continues on the
  // free row below it (the source is cut).
  const std::size_t longest = std::max({c.errorAction.size(), c.errorSource.size(),
                                        description.size(), codeText.size()});
  const int screenCols = kit::kScreenCols;
  // On 80 columns a longest text of 30 gives width 55, left 12 and room 30; one of 70 would need
  // 95, so width stops at 80 and room at 55.
  const int width = std::min(static_cast<int>(longest) + kWidthBeyondValues, screenCols);
  // At full width the centring yields 0, which is raised to column 1.
  const int left = std::max(1, (screenCols - width) / 2);
  const std::size_t room = static_cast<std::size_t>(width - kWidthBeyondValues);
  const int labelCol = left + 2;
  const int height = c.errorAction.empty() ? 9 : 11;

  screen::OpenWindow(kTopRow, left, height, width, kWindowAttr, kWindowAttr, screen::kStyleSingle,
                     screen::kShadowLeft, screen::kEffectExplode);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, kTitleAttr, title);
  WriteField(kSourceRow, labelCol, "Error Source      : ", c.errorSource, room, false);
  WriteField(kCodeRow, labelCol, "Error Code        : ", codeText, room, false);
  WriteField(kDescriptionRow, labelCol, "Error Description : ", description, room, true);
  if (!c.errorAction.empty()) {
    WriteField(kActionRow, labelCol, "Action To Take    : ", c.errorAction, room, true);
  }
  if (c.retryAllowed) {
    // The literals are split because a hex escape swallows every hex digit after it: joined up,
    // the mark before "etry" would absorb the "e", and the one before "Abort" the "Ab".
    screen::DrawButton(kButtonRow, kFirstButtonCol, kButtonAttr, kLabelAttr, kHotAttr,
               "\x01" "R" "\x01" "etry");
    screen::DrawButton(kButtonRow, kSecondButtonCol, kButtonAttr, kLabelAttr, kHotAttr,
               "\x01" "A" "\x01" "bort");
  } else {
    screen::DrawButton(kButtonRow, kFirstButtonCol, kButtonAttr, kLabelAttr, kHotAttr,
               "Any Key \x01" "C" "\x01" "ontinues");
  }
  kit::ReportLine(ReportText(title, c, codeText, description));

  for (int i = 0; i < 3; ++i) {
    screen::Beep();
    kit::Delay(100);
  }
  // Lower-casing makes A and a both abort. When retry is allowed every other key, Esc included,
  // means retry.
  const char key = support::LoCaseChar(static_cast<char>(screen::ReadKey()));
  screen::CloseWindow();
  kit::SetBlink(true);

  // Logged before the choice is acted on, so a failure that is retried leaves a record too.
  if (gErrorLogEnabled) AppendFailureLog(code, c.errorSource, addressText);
  if (c.retryAllowed && key != 'a') return true;

  screen::CloseAllWindows();
  screen::ShowCursor();
  // The run failed: it ends with the failure's code, as the standard
  // termination would, never with the 0 of success (nor a code that the
  // host would cut to 0).
  const int exitCode = platform::ExitCode() != 0 ? platform::ExitCode() : code;
  // An exit code of 256 has a low byte of 0 and would look like success, so it becomes 1; 204
  // passes unchanged. Halt must not return, as no value follows it.
  platform::Halt((exitCode & 0xFF) != 0 ? exitCode : 1);
}

bool RunTimeFailureHandler() {
  support::ErrorContextRecord& c = support::ErrorContext();
  // Only the code and source are replaced; the action text and retry flag are used as the shared
  // context holds them.
  c.errorCode = support::TakeIoResult();
  c.errorSource = support::FailureAddressText();
  return ShowFailureDialog(c);
}

void AppendFailureLog(std::uint16_t code, std::string_view source, std::string_view addressText) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle handle = platform::kNoHandle;
  if (support::FileExists(kLogName)) {
    if (dos.Open(kLogName, handle) != platform::kOk) return;
    std::int64_t position = 0;
    // Opening leaves the position at the start, where a write would overwrite the oldest record,
    // so a failed seek gives up instead.
    if (dos.Seek(handle, 0, platform::SeekFrom::End, position) != platform::kOk) {
      dos.Close(handle);
      return;
    }
  } else if (dos.Create(kLogName, handle) != platform::kOk) {
    return;
  }
  const std::string record = "Date   : " + support::LongDateText() + " " + support::TimeOfDayText() + "\r\n" +
                             "Prog   : " + support::ProgramFileName() + "\r\n" +
                             "Source : " + std::string(source) + "\r\n" +
                             "Error  : " + support::NumberText(code, 0, false) + " ,$" +
                             support::HexDigits(code, 4) + "\r\n" +
                             "Addr   : " + std::string(addressText) + "\r\n" + "\r\n";
  std::uint32_t written = 0;
  dos.Write(handle, record.data(), static_cast<std::uint32_t>(record.size()), written);
  dos.Close(handle);
}

}  // namespace velm::update
