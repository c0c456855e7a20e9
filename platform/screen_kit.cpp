// The front of the screen kit: video memory, attributes, region, cursor, the
// keyboard buffer, ticks, delays and sound. The terminal itself is handled in
// terminal.cpp.
#include "platform/screen_kit.h"

#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>

#include "platform/kit_session.h"

namespace velm::platform::kit {

namespace {

struct KeyEntry {
  std::uint16_t word;
  bool typed;
};

struct FrontState {
  VirtualScreen screen;
  std::deque<KeyEntry> keys;
  std::int64_t lastBellMs = -1;
};

FrontState& State() {
  static FrontState state;
  return state;
}

inline constexpr std::int32_t kTicksPerDay = 1573040;
inline constexpr std::uint16_t kEscWord = 0x011B;
inline constexpr int kBellGapMs = 200;

int Offset(int row0, int col0) { return row0 * kScreenCols + col0; }

void Bell() {
  FrontState& s = State();
  std::int64_t now = detail::MonotonicMs();
  if (s.lastBellMs >= 0 && now - s.lastBellMs < kBellGapMs) return;
  s.lastBellMs = now;
  detail::RingBell();
}

}  // namespace

namespace detail {

VirtualScreen& Screen() { return State().screen; }

void QueueKey(std::uint16_t word, bool typed) { State().keys.push_back({word, typed}); }

std::size_t KeyCount() { return State().keys.size(); }

void DropTypedKeys() {
  auto& keys = State().keys;
  std::erase_if(keys, [](const KeyEntry& k) { return k.typed; });
}

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace detail

// --- Video memory ----------------------------------------------------------

int ScreenRows() { return State().screen.Rows(); }
int ScreenCols() { return kScreenCols; }

Cell GetCell(int row0, int col0) { return State().screen.Get(Offset(row0, col0)); }
void PutCell(int row0, int col0, Cell cell) { State().screen.Put(Offset(row0, col0), cell); }

void WriteString(int row, int col, std::uint8_t attr, std::string_view text) {
  State().screen.WriteRun(Offset(row - 1, col - 1), attr, text);
}

void SetAttrRun(int row, int col, int count, std::uint8_t attr) {
  State().screen.SetAttrRun(Offset(row - 1, col - 1), count, attr);
}

void ReadCells(int row0, int col0, int count, std::uint8_t* out) {
  State().screen.ReadCells(Offset(row0, col0), count, out);
}

void WriteCells(int row0, int col0, int count, const std::uint8_t* in) {
  State().screen.WriteCells(Offset(row0, col0), count, in);
}

void ClearScreen(std::uint8_t attr) { State().screen.Clear(attr); }

// --- Display ---------------------------------------------------------------

Display DisplayType() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor != nullptr && *noColor != '\0' ? Display::Monochrome : Display::Color;
}

int VideoMode() { return DisplayType() == Display::Monochrome ? 7 : 3; }

// The virtual screen can always hold the 43/50-line mode, so the kit always
// counts as an EGA or better, attached to a terminal or not.
bool EgaOrBetter() { return true; }

bool SetLineMode(bool fiftyLines) {
  int rows = VirtualScreen::kNormalRows;
  if (fiftyLines) {
    int available = detail::TerminalRows();
    if (available == 0 || available >= 50) {
      rows = 50;
    } else if (available >= 43) {
      rows = 43;
    } else {
      return false;
    }
  }
  State().screen.SetRows(rows);
  return true;
}

bool InLineMode() { return State().screen.Rows() != VirtualScreen::kNormalRows; }

void SetBlink(bool on) { State().screen.SetBlink(on); }
bool BlinkOn() { return State().screen.BlinkOn(); }

// --- Text attribute, region and cursor -------------------------------------

std::uint8_t TextAttr() { return State().screen.TextAttr(); }
void SetTextAttr(std::uint8_t attr) { State().screen.SetTextAttr(attr); }

void SetRegion(int x1, int y1, int x2, int y2) { State().screen.SetRegion(x1, y1, x2, y2); }
void GetRegion(int& x1, int& y1, int& x2, int& y2) { State().screen.GetRegion(x1, y1, x2, y2); }

int WhereX() { return State().screen.WhereX(); }
int WhereY() { return State().screen.WhereY(); }
void GotoXY(int x, int y) { State().screen.GotoXY(x, y); }

std::uint16_t CursorWord() {
  const VirtualScreen& s = State().screen;
  return static_cast<std::uint16_t>(((s.CursorRow() & 0xFF) << 8) | (s.CursorCol() & 0xFF));
}

void SetCursorWord(std::uint16_t rowCol) { State().screen.SetCursor(rowCol >> 8, rowCol & 0xFF); }

std::uint16_t CursorShape() { return State().screen.CursorShape(); }
void SetCursorShape(std::uint16_t shape) { State().screen.SetCursorShape(shape); }
std::uint16_t NormalCursorShape() { return VideoMode() == 7 ? 0x0B0C : 0x0607; }

void WriteTextOutput(std::string_view text) {
  int bells = State().screen.WriteText(text);
  if (bells > 0) Bell();
}

// --- Time and sound --------------------------------------------------------

std::int32_t Ticks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::time_t secs = ts.tv_sec;
  std::tm local{};
  localtime_r(&secs, &local);
  std::int64_t ms = (static_cast<std::int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 +
                     local.tm_sec) * 1000 + ts.tv_nsec / 1000000;
  // 1675/92 ticks a second; the last fraction of a day would pass the BIOS
  // day length, so it wraps like the counter does at midnight.
  return static_cast<std::int32_t>((ms * 1675 / 92000) % kTicksPerDay);
}

void Delay(int ms) {
  FlushScreen();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Sound(int hz) {
  if (hz > 0) Bell();
}

void NoSound() {}

void Idle() {
  FlushScreen();
  detail::PumpInput(10);
}

// --- Keyboard --------------------------------------------------------------

bool KeyPressed() {
  detail::PumpInput(0);
  return !State().keys.empty();
}

std::uint16_t PeekKey() {
  detail::PumpInput(0);
  auto& keys = State().keys;
  return keys.empty() ? 0 : keys.front().word;
}

std::uint16_t ReadKeyWord() {
  FlushScreen();
  auto& keys = State().keys;
  detail::PumpInput(0);
  while (keys.empty()) {
    if (detail::InputExhausted()) return kEscWord;
    detail::PumpInput(-1);
  }
  std::uint16_t word = keys.front().word;
  keys.pop_front();
  return word;
}

void FlushTypeAhead() {
  detail::DropTypedInput();
  detail::DropTypedKeys();
}

void PushKey(std::uint16_t word) { detail::QueueKey(word, false); }

void ResetForTesting() {
  detail::ResetSession();
  FrontState& s = State();
  s.keys.clear();
  s.lastBellMs = -1;
  s.screen.Reset();
  s.screen.SetCursorShape(NormalCursorShape());
}

}  // namespace velm::platform::kit
