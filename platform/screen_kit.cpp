// The front of the screen kit: video memory, attributes, region, cursor, the
// keyboard buffer, ticks, delays and sound. The terminal itself is handled in
// terminal.cpp.
#include "platform/screen_kit.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/host.h"
#include "platform/kit_session.h"

namespace velm::platform::kit {

namespace {

struct KeyEntry {
  std::uint16_t word;
  bool typed;
};

struct FrontState {
  VirtualScreen screen;
  std::recursive_mutex screenLock;
  std::deque<KeyEntry> keys;
  std::deque<MouseEvent> mouse;
  std::int64_t lastBellMs = -1;
  bool toneOn = false;  // between Sound and NoSound
  std::int64_t (*clock)() = nullptr;  // tests: the bell's clock
  void (*sleep)(int ms) = nullptr;    // tests: the delay's sleep
  bool inputEndMet = false;
};

// Never destroyed: the frame thread may still read the screen while the
// process ends.
FrontState& State() {
  static FrontState* state = new FrontState;
  return *state;
}

// Runs f on the virtual screen with the screen's lock held.
template <class F>
decltype(auto) OnScreen(F&& f) {
  FrontState& s = State();
  std::lock_guard guard(s.screenLock);
  return f(s.screen);
}

inline constexpr std::int32_t kTicksPerDay = 1573040;
inline constexpr std::uint16_t kEscWord = 0x011B;
inline constexpr int kBellGapMs = 200;

int Offset(const VirtualScreen& s, int row0, int col0) { return row0 * s.Cols() + col0; }


// One bell at most every 200 ms; the tones in between are dropped. The
// screen goes out first, so that the bell belongs to what is shown.
void Bell() {
  FrontState& s = State();
  std::int64_t now = s.clock != nullptr ? s.clock() : detail::MonotonicMs();
  if (s.lastBellMs >= 0 && now - s.lastBellMs < kBellGapMs) return;
  s.lastBellMs = now;
  FlushScreen();
  detail::RingBell();
}

}  // namespace

namespace detail {

VirtualScreen& Screen() { return State().screen; }
std::recursive_mutex& ScreenLock() { return State().screenLock; }

void QueueKey(std::uint16_t word, bool typed) { State().keys.push_back({word, typed}); }

std::size_t KeyCount() { return State().keys.size(); }

void DropTypedKeys() {
  auto& keys = State().keys;
  std::erase_if(keys, [](const KeyEntry& k) { return k.typed; });
  State().mouse.clear();
}

void QueueMouse(const MouseEvent& event) {
  // As many as the key buffer can hold of their keys; the oldest give way.
  constexpr std::size_t kMouseLimit = 64;
  auto& mouse = State().mouse;
  if (mouse.size() >= kMouseLimit) mouse.pop_front();
  mouse.push_back(event);
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace detail

// --- Video memory ----------------------------------------------------------

int ScreenRows() {
  return OnScreen([](VirtualScreen& s) { return s.Rows(); });
}
int ScreenCols() {
  return OnScreen([](VirtualScreen& s) { return s.Cols(); });
}

bool SetScreenSize(int rows, int cols) {
  if (rows < 1 || cols < 1 || rows > VirtualScreen::kMaxSide || cols > VirtualScreen::kMaxSide) return false;
  OnScreen([&](VirtualScreen& s) { s.SetSize(rows, cols); });
  return true;
}

Cell GetCell(int row0, int col0) {
  return OnScreen([&](VirtualScreen& s) { return s.Get(Offset(s, row0, col0)); });
}
void PutCell(int row0, int col0, Cell cell) {
  OnScreen([&](VirtualScreen& s) { s.Put(Offset(s, row0, col0), cell); });
}

void WriteString(int row, int col, std::uint8_t attr, std::string_view text) {
  OnScreen([&](VirtualScreen& s) { s.WriteRun(Offset(s, row - 1, col - 1), attr, text); });
}

void SetAttrRun(int row, int col, int count, std::uint8_t attr) {
  OnScreen([&](VirtualScreen& s) { s.SetAttrRun(Offset(s, row - 1, col - 1), count, attr); });
}

void ReadCells(int row0, int col0, int count, std::uint8_t* out) {
  OnScreen([&](VirtualScreen& s) { s.ReadCells(Offset(s, row0, col0), count, out); });
}

void WriteCells(int row0, int col0, int count, const std::uint8_t* in) {
  OnScreen([&](VirtualScreen& s) { s.WriteCells(Offset(s, row0, col0), count, in); });
}

void ClearScreen(std::uint8_t attr) {
  OnScreen([&](VirtualScreen& s) { s.Clear(attr); });
}

void SetBackdrop(std::optional<Cell> cell) {
  OnScreen([&](VirtualScreen& s) { s.SetBackdrop(cell); });
}

std::optional<Cell> Backdrop() {
  return OnScreen([](VirtualScreen& s) { return s.Backdrop(); });
}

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
  OnScreen([&](VirtualScreen& s) { s.SetRows(rows); });
  return true;
}

bool InLineMode() { return ScreenRows() != VirtualScreen::kNormalRows; }

void SetBlink(bool on) {
  OnScreen([&](VirtualScreen& s) { s.SetBlink(on); });
}
bool BlinkOn() {
  return OnScreen([](VirtualScreen& s) { return s.BlinkOn(); });
}

// --- Text attribute, region and cursor -------------------------------------

std::uint8_t TextAttr() {
  return OnScreen([](VirtualScreen& s) { return s.TextAttr(); });
}
void SetTextAttr(std::uint8_t attr) {
  OnScreen([&](VirtualScreen& s) { s.SetTextAttr(attr); });
}

void SetRegion(int x1, int y1, int x2, int y2) {
  OnScreen([&](VirtualScreen& s) { s.SetRegion(x1, y1, x2, y2); });
}
void GetRegion(int& x1, int& y1, int& x2, int& y2) {
  OnScreen([&](VirtualScreen& s) { s.GetRegion(x1, y1, x2, y2); });
}

int WhereX() {
  return OnScreen([](VirtualScreen& s) { return s.WhereX(); });
}
int WhereY() {
  return OnScreen([](VirtualScreen& s) { return s.WhereY(); });
}
void GotoXY(int x, int y) {
  OnScreen([&](VirtualScreen& s) { s.GotoXY(x, y); });
}

std::uint16_t CursorWord() {
  return OnScreen([](VirtualScreen& s) {
    return static_cast<std::uint16_t>(((s.CursorRow() & 0xFF) << 8) | (s.CursorCol() & 0xFF));
  });
}

void SetCursorWord(std::uint16_t rowCol) {
  OnScreen([&](VirtualScreen& s) { s.SetCursor(rowCol >> 8, rowCol & 0xFF); });
}

std::uint16_t CursorShape() {
  return OnScreen([](VirtualScreen& s) { return s.CursorShape(); });
}
void SetCursorShape(std::uint16_t shape) {
  OnScreen([&](VirtualScreen& s) { s.SetCursorShape(shape); });
}
std::uint16_t NormalCursorShape() { return VideoMode() == 7 ? 0x0B0C : 0x0607; }

void WriteTextOutput(std::string_view text) {
  int bells = OnScreen([&](VirtualScreen& s) { return s.WriteText(text); });
  if (bells > 0) Bell();
}

// --- Time and sound --------------------------------------------------------

std::int32_t Ticks() {
  std::int64_t secs = 0;
  long nanoseconds = 0;
  host::WallClock(secs, nanoseconds);
  std::tm local{};
  host::LocalTime(secs, local);
  std::int64_t ms = (static_cast<std::int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 +
                     local.tm_sec) * 1000 + nanoseconds / 1000000;
  // 1675/92 ticks a second; the last fraction of a day would pass the BIOS
  // day length, so it wraps like the counter does at midnight.
  return static_cast<std::int32_t>((ms * 1675 / 92000) % kTicksPerDay);
}

// A delay while a tone sounds only sets the tone's length, which the bell
// does not have: the program does not wait for it.
void Delay(int ms) {
  FlushScreen();
  FrontState& s = State();
  if (ms <= 0 || s.toneOn) return;
  if (s.sleep != nullptr) {
    s.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void Sound(int hz) {
  if (hz <= 0) return;
  State().toneOn = true;
  Bell();
}

void NoSound() { State().toneOn = false; }

void SetTimeForTesting(std::int64_t (*clock)(), void (*sleep)(int ms)) {
  State().clock = clock;
  State().sleep = sleep;
}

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
    if (detail::InputExhausted()) {
      State().inputEndMet = true;
      return kEscWord;
    }
    detail::PumpInput(-1);
  }
  std::uint16_t word = keys.front().word;
  keys.pop_front();
  return word;
}

bool InputEndMet() { return State().inputEndMet; }

void FlushTypeAhead() {
  detail::DropTypedInput();
  detail::DropTypedKeys();
}

void PushKey(std::uint16_t word) { detail::QueueKey(word, false); }

bool TakeMouseEvent(MouseEvent& event) {
  auto& mouse = State().mouse;
  if (mouse.empty()) return false;
  event = mouse.front();
  mouse.pop_front();
  return true;
}

void ResetForTesting() {
  detail::ResetSession();
  FrontState& s = State();
  s.keys.clear();
  s.mouse.clear();
  s.lastBellMs = -1;
  s.toneOn = false;
  s.clock = nullptr;
  s.sleep = nullptr;
  s.inputEndMet = false;
  OnScreen([](VirtualScreen& screen) {
    screen.Reset();
    screen.SetCursorShape(NormalCursorShape());
  });
}

}  // namespace velm::platform::kit
