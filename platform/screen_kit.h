// The text screen and keyboard kit: video memory of ScreenRows x ScreenCols
// cells (80 columns unless the program sizes the screen to its terminal),
// the current text attribute, the text region, cursor position and shape,
// the BIOS keyboard buffer, the tick counter, delays, the speaker and the
// idle call. The screen layer (screen/) draws only through this header.
//
// The kit keeps all drawing in a virtual screen. When a terminal is attached
// the virtual screen is shown there while the program works (a frame at
// most every 20 ms while it changes, from a thread of the kit's own), and
// always before the program waits (a key read, a delay, the idle call, a
// tone) and at exit; otherwise nothing is drawn and the screen lives in
// memory only (headless), which is also how tests run it. The kit is called
// from one thread of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_decoder.h"

namespace velm::platform::kit {

// --- Video memory ----------------------------------------------------------
inline constexpr int kScreenCols = 80;
int ScreenRows();  // 25, or 43/50 in the 43/50-line mode, or as SetScreenSize gave
int ScreenCols();  // 80, or as SetScreenSize gave
// Gives the screen rows x cols (1 to 255 each), cleared, the region the
// whole screen; false and nothing changed for another size.
bool SetScreenSize(int rows, int cols);
// The character that shows as "…" on the screen, where a program cuts a
// text short. Code page 437 has no such glyph; its character 0 shows blank
// anyway, as 20h does.
inline constexpr char kCutMark = '\0';

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

// Cells are addressed 0-based by offset = row * ScreenCols + col; writes past the end
// of video memory are dropped (callers keep within the screen).
Cell GetCell(int row0, int col0);
void PutCell(int row0, int col0, Cell cell);
// Writes text from (row, col), 1-based, in one attribute, continuing on the
// next row past the last column; does not move the cursor.
void WriteString(int row, int col, std::uint8_t attr, std::string_view text);
// Sets the attributes of count cells from (row, col), 1-based, keeping the
// characters.
void SetAttrRun(int row, int col, int count, std::uint8_t attr);
// Copies count cells between video memory (from offset row0*ScreenCols+col0) and
// ordinary memory, two bytes a cell: character then attribute.
void ReadCells(int row0, int col0, int count, std::uint8_t* out);
void WriteCells(int row0, int col0, int count, const std::uint8_t* in);

// Clears the whole screen to spaces in attr.
void ClearScreen(std::uint8_t attr);

// What a terminal larger than the screen shows beside and below it: the
// screen stays in the top-left corner, where every cell keeps its place at
// any window size, and the rest is filled with this cell. Without one
// (the default) the rest is left blank in the terminal's own colours.
void SetBackdrop(std::optional<Cell> cell);
std::optional<Cell> Backdrop();

// --- Display ---------------------------------------------------------------
enum class Display { Color, Monochrome, Cga };
Display DisplayType();      // Monochrome when NO_COLOR is set and not empty
int VideoMode();            // 3 colour text, 7 monochrome text
bool EgaOrBetter();         // true on a terminal
// Switches between 25 rows and the 43/50-line mode (50 rows, or 43 when the
// terminal has fewer than 50 rows); false when the terminal is not tall
// enough. Clears the screen.
bool SetLineMode(bool fiftyLines);
bool InLineMode();
// Blink switch: on, bit 7 of an attribute blinks; off, it selects a bright
// background.
void SetBlink(bool on);
bool BlinkOn();

// --- Text attribute, region and cursor -------------------------------------
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);
// Active text region in absolute 1-based columns and rows.
void SetRegion(int x1, int y1, int x2, int y2);
void GetRegion(int& x1, int& y1, int& x2, int& y2);
// Cursor relative to the region (1-based), as WhereX/WhereY report it.
int WhereX();
int WhereY();
void GotoXY(int x, int y);  // relative to the region
// Absolute cursor position as the BIOS word: row in the high byte, column in
// the low byte, 0-based.
std::uint16_t CursorWord();
void SetCursorWord(std::uint16_t rowCol);
// Cursor shape: start scan line in the high byte, end in the low byte. A
// start line with bit 5 set (20h) hides the cursor.
std::uint16_t CursorShape();
void SetCursorShape(std::uint16_t shape);
std::uint16_t NormalCursorShape();  // 0607h (0B0Ch in mode 7)
inline constexpr std::uint16_t kHiddenCursorShape = 0x2000;
// Writes a line of text at the cursor in the text attribute, as the
// program's standard text output shows it (control characters 7, 10, 13 act),
// scrolling the region when the cursor passes its bottom.
void WriteTextOutput(std::string_view text);

// --- Time and sound --------------------------------------------------------
// BIOS tick count: 1675/92 ticks a second since local midnight, wrapping at
// 1,573,040.
std::int32_t Ticks();
void Delay(int ms);           // flushes the screen, then sleeps (not while a tone sounds)
void Sound(int hz);           // the terminal bell, at most once per 200 ms; never waits
void NoSound();
// Replaces the clock the bell limit reads and the sleep of Delay (tests;
// nullptr: the real ones).
void SetTimeForTesting(std::int64_t (*clock)(), void (*sleep)(int ms));
void Idle();                  // flushes the screen and gives the processor away
// Milliseconds the process has spent stopped by a suspend (Ctrl-Z,
// SIGTSTP) since it started; 0 where the host has none.
std::int64_t SuspendedMs();

// --- Keyboard --------------------------------------------------------------
// BIOS key words: scan code in the high byte, character in the low byte.
bool KeyPressed();            // never blocks
std::uint16_t PeekKey();      // 0 when none; never blocks
std::uint16_t ReadKeyWord();  // waits; Esc (011Bh) once scripted input is exhausted
// True once a key read has found the input at its end and given that Esc,
// which then answered no question a user was asked.
bool InputEndMet();
void FlushTypeAhead();        // discards keys typed at a terminal only
// Pushes key words into the buffer (tests and scripted input).
void PushKey(std::uint16_t word);

// --- Mouse -------------------------------------------------------------------
// Asks the terminal for mouse reports (xterm's SGR mode) or stops them;
// nothing happens without a terminal. Reports stop whenever the terminal is
// put back, and start again after a suspend when they were on.
void SetMouseReporting(bool on);
// The event of the key word kMouseKeyWord read last; false when none waits.
bool TakeMouseEvent(MouseEvent& event);

// --- Terminal session ------------------------------------------------------
// Attaches the terminal when standard output is one, or else the
// controlling terminal when there is one: checks TERM and the size (80 x 25
// at least), enters raw mode and the alternate screen, installs the restore
// for every end and the suspend (Ctrl-Z, SIGTSTP) with its redraw. On refusal writes nothing to the screen and
// returns false with a one-line reason ("needs a terminal of at least 80 x
// 25; this one is 70 x 20").
bool StartTerminal(std::string& reason);
bool TerminalAttached();
// True when standard input is a terminal, so that the keys of a session
// are typed there rather than read from a script; asked before or during a
// session.
bool KeysTyped();
// The size of the attached terminal; false when none is attached or its
// size is not known (the Windows console keeps its 80 columns).
bool TerminalSize(int& rows, int& cols);
// With on, a change of the terminal's size also queues kResizeKeyWord (one
// until it is read), so that a program that fills its terminal can lay its
// screen out again; off (the start) a resize only redraws the screen.
inline constexpr std::uint16_t kResizeKeyWord = 0x7E00;
void SetResizeKeys(bool on);
void FlushScreen();           // sends the difference from the last frame
// The next frame draws the whole screen, as after a resize: what the
// terminal shows may have been written over (Ctrl-L of a full-screen
// program). The Windows console keeps what it shows.
void RepaintTerminal();
void RestoreTerminal();       // normal mode, main screen, cursor shown; idempotent
// Writes one line to standard error when no terminal shows the screen (the
// text of a message box, so that scripted runs see why they stopped).
void ReportLine(std::string_view text);

// Back to 25 rows, a blank screen, attribute 07h, empty key buffer, region
// the whole screen, no terminal (for tests).
void ResetForTesting();

}  // namespace velm::platform::kit
