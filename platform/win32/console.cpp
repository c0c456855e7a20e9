// The terminal session on a Windows console: the virtual screen through the
// console's cell output (WriteConsoleOutputW), keys from its key events,
// whose scan codes are the BIOS ones, and Ctrl-C as the user break. No
// escape sequences are sent: the classic console calls render everywhere,
// wine's console included, where the sequence mode reports success but
// shows the sequences as text.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_pump.h"
#include "platform/host.h"
#include "platform/input_decoder.h"
#include "platform/kit_session.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "platform/terminal_writer.h"
#include "platform/win32/console_keys.h"

namespace velm::platform::kit {

namespace {

constexpr int kMinRows = 25;
constexpr int kMinCols = kScreenCols;
constexpr std::size_t kScriptedKeysAhead = 16;
constexpr std::size_t kTypedKeysLimit = 256;
constexpr std::size_t kPipeAhead = 4096;
constexpr std::uint16_t kCtrlC = 0x2E03;

// Standard input that is no console (a pipe, a file, NUL), read by a thread
// of its own: a pipe cannot be polled reliably (PeekNamedPipe fails under
// wine), and a blocking read must not hold up the program.
struct PipeInput {
  std::mutex lock;
  std::condition_variable room;
  std::string bytes;
  bool ended = false;
  HANDLE ready = nullptr;  // set while bytes wait or the end has come
};

struct Session {
  bool started = false;
  std::atomic<bool> attached{false};
  HANDLE out = nullptr;        // the screen buffer the frames go to
  HANDLE original = nullptr;   // the buffer that was active before
  HANDLE in = nullptr;         // console input, or nullptr
  DWORD savedInMode = 0;
  bool inputOpen = false;
  bool inputEnded = false;
  bool inputIsConsole = false;
  bool breaking = false;
  bool monochrome = false;
  int rows = kMinRows;
  int termRows = 0, termCols = 0;
  InputDecoder decoder;
  bool mouseOn = false;
  PipeInput* pipe = nullptr;
  HANDLE wake = nullptr;       // set by the control handler
  bool atexitDone = false;
};

// Never destroyed: the frame thread may still look at it while the process
// ends.
Session& S() {
  static Session* session = new Session;
  return *session;
}

std::recursive_mutex& OutLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::atomic<bool> gRestorePending{false};
std::atomic<bool> gBreakLine{false};
std::atomic<bool> gBreakRequested{false};

void WriteConsoleText(const wchar_t* text) {
  Session& s = S();
  HANDLE to = s.original != nullptr ? s.original : s.out;
  DWORD put = 0;
  if (to != nullptr) ::WriteConsoleW(to, text, static_cast<DWORD>(std::wcslen(text)), &put, nullptr);
}

void RestoreNow() {
  if (!gRestorePending.exchange(false)) return;
  std::lock_guard out(OutLock());
  Session& s = S();
  s.attached = false;
  s.mouseOn = false;
  if (s.in != nullptr) ::SetConsoleMode(s.in, s.savedInMode);
  if (s.original != nullptr && s.out != s.original) {
    // Blank first: wine's console does not draw the buffer that comes back,
    // so the last frame would stay on the terminal; Windows shows the
    // original buffer again and never this blank one.
    DWORD done = 0;
    const DWORD cells = static_cast<DWORD>(kScreenCols) * static_cast<DWORD>(s.rows);
    ::FillConsoleOutputCharacterW(s.out, L' ', cells, COORD{0, 0}, &done);
    ::FillConsoleOutputAttribute(s.out, 0x07, cells, COORD{0, 0}, &done);
    ::SetConsoleCursorPosition(s.out, COORD{0, 0});
    ::SetConsoleActiveScreenBuffer(s.original);
    ::CloseHandle(s.out);
    s.out = s.original;
  }
  if (gBreakLine.exchange(false)) WriteConsoleText(L"^C\r\n");
}

detail::FramePump& Pump();

void AtExitRestore() {
  RestoreNow();
  Pump().Stop();
  Pump().WriteStats();
}

[[noreturn]] void UserBreak() {
  Session& s = S();
  s.breaking = true;
  gBreakLine = true;
  Halt(255);
}

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (gBreakRequested.exchange(true)) {
        // A second break while the first has not been acted on: the program
        // is not coming back to the kit, so end here.
        RestoreNow();
        ::ExitProcess(255);
      }
      if (S().wake != nullptr) ::SetEvent(S().wake);
      return TRUE;
    default:
      return FALSE;
  }
}

WORD ConsoleAttribute(std::uint8_t attr, bool blink, bool monochrome) {
  if (monochrome) {
    if ((attr & 0x70) != 0) return 0x70;
    return (attr & 0x08) != 0 ? 0x0F : 0x07;
  }
  // The console's bits are the DOS ones; it cannot blink, so with blinking
  // on bit 7 is dropped, and with it off it is the bright background it
  // means then.
  return blink ? static_cast<WORD>(attr & 0x7F) : attr;
}

// The console's side of the frames: cells written to its screen buffer,
// only the rows that changed.
class ConsoleSink final : public detail::FrameSink {
 public:
  bool Attached() const override { return S().attached; }
  bool TakeChanges() override { return false; }

  long Show(const Frame* previous, const Frame& next, bool) override {
    Session& s = S();
    // Another blink or colour setting gives every cell other attributes.
    if (previous != nullptr && (previous->rows != next.rows || previous->cols != next.cols ||
                                previous->blink != next.blink || previous->monochrome != next.monochrome)) {
      previous = nullptr;
    }
    if (previous == nullptr || s.rows != next.rows) {
      s.rows = next.rows;
      ::SetConsoleScreenBufferSize(s.out, COORD{kScreenCols, static_cast<SHORT>(next.rows)});
    }
    long sent = 0;
    std::vector<CHAR_INFO> row(static_cast<std::size_t>(kScreenCols));
    for (int r = 0; r < next.rows; ++r) {
      const std::size_t from = static_cast<std::size_t>(r) * static_cast<std::size_t>(next.cols);
      bool same = previous != nullptr;
      for (int c = 0; same && c < kScreenCols; ++c) {
        same = previous->cells[from + c].ch == next.cells[from + c].ch &&
               previous->cells[from + c].attr == next.cells[from + c].attr;
      }
      if (same) continue;
      for (int c = 0; c < kScreenCols; ++c) {
        row[c].Char.UnicodeChar = static_cast<WCHAR>(ScreenGlyph(next.cells[from + c].ch));
        row[c].Attributes = ConsoleAttribute(next.cells[from + c].attr, next.blink, next.monochrome);
      }
      SMALL_RECT region{0, static_cast<SHORT>(r), kScreenCols - 1, static_cast<SHORT>(r)};
      ::WriteConsoleOutputW(s.out, row.data(), COORD{kScreenCols, 1}, COORD{0, 0}, &region);
      sent += static_cast<long>(row.size() * sizeof(CHAR_INFO));
    }
    if (previous == nullptr || next.cursorRow != previous->cursorRow || next.cursorCol != previous->cursorCol) {
      ::SetConsoleCursorPosition(s.out, COORD{static_cast<SHORT>(next.cursorCol), static_cast<SHORT>(next.cursorRow)});
      sent += static_cast<long>(sizeof(COORD));
    }
    if (previous == nullptr || next.cursorVisible != previous->cursorVisible) {
      CONSOLE_CURSOR_INFO cursor{};
      cursor.bVisible = next.cursorVisible ? TRUE : FALSE;
      cursor.dwSize = 25;
      ::SetConsoleCursorInfo(s.out, &cursor);
      sent += static_cast<long>(sizeof cursor);
    }
    return sent;
  }
};

// Never destroyed: the frame thread may still use it while the process
// ends.
detail::FramePump& Pump() {
  static auto* sink = new ConsoleSink;
  static auto* pump = new detail::FramePump(*sink, OutLock());
  return *pump;
}

void PipeReaderMain(HANDLE from, PipeInput* pipe) {
  char buf[4096];
  for (;;) {
    {
      std::unique_lock lock(pipe->lock);
      pipe->room.wait(lock, [pipe] { return pipe->bytes.size() < kPipeAhead; });
    }
    DWORD got = 0;
    const BOOL ok = ::ReadFile(from, buf, sizeof buf, &got, nullptr);
    std::lock_guard lock(pipe->lock);
    if (!ok || got == 0) {
      pipe->ended = true;
      ::SetEvent(pipe->ready);
      return;
    }
    pipe->bytes.append(buf, got);
    ::SetEvent(pipe->ready);
  }
}

void TakeDecodedKeys() {
  Session& s = S();
  while (s.decoder.HasKey()) {
    const std::uint16_t key = s.decoder.TakeKey();
    if (key == kMouseKeyWord && s.decoder.HasMouse()) detail::QueueMouse(s.decoder.TakeMouse());
    detail::QueueKey(key, false);
  }
}

// The console's own mouse events, as the terminal's reports give them: a
// button pressed is the event and kMouseKeyWord, the wheel arrow keys.
void TakeMouseRecord(const MOUSE_EVENT_RECORD& m) {
  if (!S().mouseOn) return;
  if (m.dwEventFlags == MOUSE_WHEELED) {
    const bool up = static_cast<SHORT>(HIWORD(m.dwButtonState)) > 0;
    for (int i = 0; i < kWheelLines; ++i) detail::QueueKey(up ? 0x4800 : 0x5000, true);
    return;
  }
  if (m.dwEventFlags != 0 && m.dwEventFlags != DOUBLE_CLICK) return;  // moves and releases
  int button = -1;
  if (m.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) button = 0;
  else if (m.dwButtonState & FROM_LEFT_2ND_BUTTON_PRESSED) button = 1;
  else if (m.dwButtonState & RIGHTMOST_BUTTON_PRESSED) button = 2;
  if (button < 0) return;
  detail::QueueMouse(MouseEvent{button, m.dwMousePosition.X + 1, m.dwMousePosition.Y + 1});
  detail::QueueKey(kMouseKeyWord, true);
}

void ReadConsoleKeys() {
  Session& s = S();
  for (;;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(s.in, &waiting) || waiting == 0) return;
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!::ReadConsoleInputW(s.in, records, 64, &got) || got == 0) return;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == MOUSE_EVENT) {
        TakeMouseRecord(r.Event.MouseEvent);
        continue;
      }
      if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        Pump().Forget();
        continue;
      }
      if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      const std::uint16_t word = ConsoleKeyWord(k.wVirtualKeyCode, k.wVirtualScanCode, k.uChar.UnicodeChar,
                                                (k.dwControlKeyState & SHIFT_PRESSED) != 0);
      if (word == 0) continue;
      if (word == kCtrlC && !s.breaking) UserBreak();
      for (WORD n = 0; n < (k.wRepeatCount == 0 ? 1 : k.wRepeatCount); ++n) {
        if (detail::KeyCount() >= kTypedKeysLimit) break;
        detail::QueueKey(word, true);
      }
    }
  }
}

void ReadPipeBytes() {
  Session& s = S();
  if (s.pipe == nullptr || s.inputEnded) return;
  if (detail::KeyCount() >= kScriptedKeysAhead) return;
  std::string bytes;
  bool ended = false;
  {
    std::lock_guard lock(s.pipe->lock);
    bytes.swap(s.pipe->bytes);
    ended = s.pipe->ended;
    if (!ended) ::ResetEvent(s.pipe->ready);
  }
  s.pipe->room.notify_one();
  if (!bytes.empty()) s.decoder.Feed(bytes, detail::MonotonicMs());
  if (ended) {
    s.inputEnded = true;
    s.decoder.Finish();
  }
  TakeDecodedKeys();
}

void Service() {
  Session& s = S();
  if (gBreakRequested && !s.breaking) UserBreak();
  if (!s.inputOpen) return;
  if (s.inputIsConsole) {
    ReadConsoleKeys();
  } else {
    ReadPipeBytes();
    s.decoder.Settle(detail::MonotonicMs());
    TakeDecodedKeys();
  }
}

void Wait(int waitMs) {
  Session& s = S();
  HANDLE handles[2];
  DWORD n = 0;
  if (s.inputOpen && s.inputIsConsole) handles[n++] = s.in;
  if (s.inputOpen && s.pipe != nullptr && !s.inputEnded && detail::KeyCount() < kScriptedKeysAhead) {
    handles[n++] = s.pipe->ready;
  }
  if (s.wake != nullptr) handles[n++] = s.wake;
  DWORD timeout = waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs);
  if (s.decoder.Holding()) {
    std::int64_t left = s.decoder.SettleAt() - detail::MonotonicMs();
    if (left < 0) left = 0;
    if (waitMs < 0 || left < waitMs) timeout = static_cast<DWORD>(left) + 1;
  }
  if (n == 0) {
    if (timeout != INFINITE) ::Sleep(timeout);
    return;
  }
  ::WaitForMultipleObjects(n, handles, FALSE, timeout);
}

}  // namespace

namespace detail {

void PumpInput(int waitMs) {
  std::size_t before = KeyCount();
  Service();
  if (waitMs == 0 || KeyCount() > before) return;
  Wait(waitMs);
  Service();
}

bool InputExhausted() {
  Session& s = S();
  return !s.inputOpen || (s.inputEnded && !s.decoder.Holding() && !s.decoder.HasKey());
}

void DropTypedInput() {
  Session& s = S();
  if (s.inputOpen && s.inputIsConsole) ::FlushConsoleInputBuffer(s.in);
}

void RingBell() {
  std::lock_guard out(OutLock());
  if (S().attached) ::MessageBeep(MB_OK);
}

int TerminalRows() {
  std::lock_guard out(OutLock());
  return S().attached ? S().termRows : 0;
}

void ResetSession() {
  RestoreTerminal();
  Session& s = S();
  s.started = false;
  s.inputOpen = false;
  s.inputEnded = false;
  s.inputIsConsole = false;
  s.breaking = false;
  s.decoder.Clear();
  gBreakRequested = false;
  gBreakLine = false;
}

}  // namespace detail

bool StartTerminal(std::string& reason) {
  Session& s = S();
  reason.clear();
  if (s.started) return true;

  // Standard output, or else the console itself (output sent to a file).
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) {
    out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) {
      if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
      out = nullptr;
    }
  }
  int rows = kMinRows, cols = kMinCols;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out != nullptr && ::GetConsoleScreenBufferInfo(out, &info)) {
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows < kMinRows || cols < kMinCols) {
      reason = "needs a terminal of at least 80 x 25; this one is " + std::to_string(cols) + " x " +
               std::to_string(rows);
      return false;
    }
  }

  detail::Screen();
  Pump();
  std::lock_guard lock(OutLock());
  if (s.wake == nullptr) s.wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD inMode = 0;
  s.in = nullptr;
  s.inputIsConsole = in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &inMode);
  s.inputOpen = in != nullptr && in != INVALID_HANDLE_VALUE;
  s.inputEnded = false;
  if (s.inputIsConsole) {
    s.in = in;
    s.savedInMode = inMode;
    // Raw keys: no line editing, no echo, Ctrl-C as a key.
    ::SetConsoleMode(in, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);
  } else if (s.inputOpen && s.pipe == nullptr) {
    s.pipe = new PipeInput;
    s.pipe->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread(PipeReaderMain, in, s.pipe).detach();
  }
  ::SetConsoleCtrlHandler(OnControl, TRUE);

  s.original = out;
  s.out = out;
  if (out != nullptr) {
    // A screen buffer of its own, as the alternate screen of a terminal:
    // what the console showed comes back at the end.
    HANDLE own = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (own != INVALID_HANDLE_VALUE && ::SetConsoleActiveScreenBuffer(own)) {
      s.out = own;
    } else if (own != INVALID_HANDLE_VALUE) {
      ::CloseHandle(own);
    }
  }
  gRestorePending = true;
  SetTerminalRestore(&RestoreNow);
  if (!s.atexitDone) {
    Pump().ReadStatsSetting();
    std::atexit(AtExitRestore);
    s.atexitDone = true;
  }
  s.started = true;
  s.termRows = rows;
  s.termCols = cols;
  s.monochrome = DisplayType() == Display::Monochrome;
  Pump().SetMonochrome(s.monochrome);
  Pump().Forget();
  s.breaking = false;
  s.decoder.Clear();
  SetCursorShape(NormalCursorShape());
  {
    std::lock_guard screen(detail::ScreenLock());
    detail::Screen().MarkAllChanged();
  }
  s.attached = out != nullptr;
  if (s.attached) Pump().Start();
  return true;
}

bool TerminalAttached() { return S().attached; }

// The console has no suspend.
std::int64_t SuspendedMs() { return 0; }

bool KeysTyped() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
}

// The console's frames are 80 columns wide: a program keeps the 80 x 25
// screen here.
bool TerminalSize(int&, int&) { return false; }
void SetResizeKeys(bool) {}
void RepaintTerminal() {}

void SetMouseReporting(bool on) {
  Session& s = S();
  if (!s.attached || s.mouseOn == on) return;
  s.mouseOn = on;
  // Mouse events need the quick-edit selection off, as ENABLE_EXTENDED_FLAGS
  // without ENABLE_QUICK_EDIT_MODE gives.
  if (s.in != nullptr) {
    ::SetConsoleMode(s.in, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT | (on ? ENABLE_MOUSE_INPUT : 0));
  }
}

void FlushScreen() {
  if (gBreakRequested && !S().breaking) UserBreak();
  Pump().Send(false);
}

void RestoreTerminal() { RestoreNow(); }

void ReportLine(std::string_view text) {
  if (S().attached) return;
  std::string line;
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      line += c;
    } else {
      line += Cp437Utf8(b);
    }
  }
  line += '\n';
  host::WriteStandardError(line.data(), line.size());
}

}  // namespace velm::platform::kit
