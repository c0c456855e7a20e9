// The terminal session: raw mode and the alternate screen while the program
// runs, the keyboard bytes from standard input, the user break, resizes, and
// putting the terminal back however the program ends.
//
// Signals only set flags and wake the wait through a pipe; the break itself
// runs from the next kit call, where the exit procedures may safely run.
// The exceptions are the crash signals and the suspend: there the terminal
// is put back with nothing but write() and tcsetattr(), and the signal goes
// on to end or stop the process the way it would have (the handlers are
// installed through the signal owner, which passes a crash on to what was
// there before).
//
// Frames reach the terminal through the frame pump (frame_pump.h); this
// file is its sink: it renders a frame as escape sequences and writes them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/descriptor_ledger.h"
#include "platform/frame_pump.h"
#include "platform/input_decoder.h"
#include "platform/kit_session.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "platform/posix/signal_owner.h"
#include "platform/terminal_writer.h"

namespace velm::platform::kit {

namespace {

constexpr int kMinRows = 25;
constexpr int kMinCols = kScreenCols;
constexpr std::size_t kReadChunk = 4096;
// Scripted input is read only while the buffer is short of keys, so that an
// endless input cannot fill memory; keys typed at a terminal are kept up to a
// generous limit and dropped beyond it, as a full keyboard buffer does.
constexpr std::size_t kScriptedKeysAhead = 16;
constexpr std::size_t kTypedKeysLimit = 256;
constexpr std::uint16_t kCtrlC = 0x2E03;
constexpr std::uint16_t kCtrlZ = 0x2C1A;
// How long an end or a suspend waits for a frame being written to finish.
constexpr int kFrameDrainMs = 200;

// --- State the signal handlers and the restore may touch -------------------
// Plain data only, written before the handlers are installed.
struct RestoreState {
  int outFd = STDOUT_FILENO;
  bool leaveScreen = false;  // the alternate screen was entered
  int rawFd = -1;            // the terminal whose modes were changed
  termios saved{};
  termios raw{};             // the modes the session runs in
};
struct TerminalState {
  RestoreState restore;
  std::atomic<bool> restorePending{false};
  std::atomic<bool> breakLine{false};  // "^C" goes out after the restore
  volatile sig_atomic_t breakSignal = 0;
  std::atomic<bool> resized{false};
  std::atomic<bool> resizeNotice{false};    // a resize the program has not been told of
  std::atomic<bool> redraw{false};          // the terminal lost what it showed
  std::atomic<bool> framesOpen{false};      // frames may go to the terminal
  std::atomic<bool> flusherWriting{false};
  std::atomic<bool> attached{false};        // a terminal shows the screen
  std::atomic<bool> mouseOn{false};         // mouse reports were asked for
  std::atomic<std::int64_t> suspendedNs{0};  // time spent stopped by our suspends
  bool suspendable = false;                 // Ctrl-Z stops the process
  int wakePipe[2] = {-1, -1};
};
// Nothing in it has a destructor: the frame thread may still read it while
// the process ends.
TerminalState gTerminal;

static_assert(std::atomic<bool>::is_always_lock_free, "the restore runs in signal handlers");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the suspend runs in a signal handler");
static_assert(std::is_trivially_destructible_v<TerminalState>, "the frame thread may outlive main");

void WriteAllRaw(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;  // the terminal is gone; nothing more to do
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&ts, nullptr);
}

// No frame goes out after this returns, unless the frames are opened again:
// one the frame thread is writing is let finish, so that what follows does
// not land inside an escape sequence. Async-signal-safe.
void CloseFrames() {
  gTerminal.framesOpen = false;
  for (int waited = 0; gTerminal.flusherWriting && waited < kFrameDrainMs; ++waited) SleepMs(1);
}

// The terminal in the modes and on the screen it had before the session.
// Async-signal-safe: write() and tcsetattr().
void LeaveSession() {
  const RestoreState& r = gTerminal.restore;
  CloseFrames();
  if (r.leaveScreen) {
    std::string_view leave = LeaveTerminalSequence();
    WriteAllRaw(r.outFd, leave.data(), leave.size());
  }
  if (r.rawFd >= 0) ::tcsetattr(r.rawFd, TCSADRAIN, &r.saved);
}

// xterm's mouse reports (button presses and the wheel) in SGR form.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";

// Async-signal-safe: write(), tcsetattr() and an atomic flag.
void RestoreNow() {
  if (!gTerminal.restorePending.exchange(false)) return;
  LeaveSession();
  // The terminal is back in its own modes here, which end lines for it.
  if (gTerminal.breakLine.exchange(false)) WriteAllRaw(gTerminal.restore.outFd, "^C\n", 3);
}

void Wake() {
  if (gTerminal.wakePipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gTerminal.wakePipe[1], &b, 1);
  }
}

// The handlers below run from the signal owner's dispatcher, which keeps
// errno as it was.
bool OnBreakSignal(int, siginfo_t*, void*) {
  if (gTerminal.breakSignal) {
    // A second break while the first has not been acted on: the program is
    // not coming back to the kit, so end here.
    RestoreNow();
    ::_exit(255);
  }
  gTerminal.breakSignal = 1;
  Wake();
  return true;
}

bool OnResize(int, siginfo_t*, void*) {
  gTerminal.resized = true;
  gTerminal.resizeNotice = true;
  Wake();
  return true;
}

// Stops the process as Ctrl-Z does to a program of the shell, with the
// terminal as the shell expects it meanwhile; comes back in raw mode on the
// alternate screen, the whole screen to be drawn again. Async-signal-safe.
void SuspendNow() {
  const bool session = gTerminal.restorePending.load();
  if (session) LeaveSession();
  // The stop itself is the default action of SIGTSTP. The time it lasts
  // is no time the program worked. clock_gettime is async-signal-safe.
  timespec stopped{}, continued{};
  ::clock_gettime(CLOCK_MONOTONIC, &stopped);
  RaiseWithDefaultAction(SIGTSTP);
  ::clock_gettime(CLOCK_MONOTONIC, &continued);
  gTerminal.suspendedNs += (static_cast<std::int64_t>(continued.tv_sec) - stopped.tv_sec) * 1000000000 +
                           (continued.tv_nsec - stopped.tv_nsec);
  // Continued.
  if (session && gTerminal.restorePending.load()) {
    if (gTerminal.restore.rawFd >= 0) ::tcsetattr(gTerminal.restore.rawFd, TCSADRAIN, &gTerminal.restore.raw);
    if (gTerminal.restore.leaveScreen) {
      std::string_view enter = EnterTerminalSequence();
      WriteAllRaw(gTerminal.restore.outFd, enter.data(), enter.size());
    }
    if (gTerminal.mouseOn) WriteAllRaw(gTerminal.restore.outFd, kMouseOn, sizeof kMouseOn - 1);
    gTerminal.redraw = true;
    gTerminal.framesOpen = true;
    Wake();
  }
}

bool OnSuspendSignal(int, siginfo_t*, void*) {
  SuspendNow();
  return true;
}

// Continued after a stop that was not ours (SIGSTOP): the modes and the
// screen may have been changed meanwhile.
bool OnContinue(int, siginfo_t*, void*) {
  if (gTerminal.restorePending && gTerminal.restore.rawFd >= 0) ::tcsetattr(gTerminal.restore.rawFd, TCSADRAIN, &gTerminal.restore.raw);
  gTerminal.redraw = true;
  Wake();
  return true;
}

// The terminal comes back, and the crash goes on to what would have taken
// it without us: a handler installed before the program's, or the default
// action (a core dump or the plain end). The failure trap, when installed,
// has its turn before this one and ends the program itself.
bool OnCrash(int, siginfo_t*, void*) {
  RestoreNow();
  return false;
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void InstallSignals(bool resize) {
  for (int sig : kBreakSignals) TakeSignal(sig, OnBreakSignal, SignalTurn::Terminal, 0);
  if (resize) {
    TakeSignal(SIGWINCH, OnResize, SignalTurn::Terminal, SA_RESTART);
    // A shell without job control has the stop ignored; it stays so.
    const struct sigaction old = ActionBeforeOwner(SIGTSTP);
    if (old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO) &&
        TakeSignal(SIGTSTP, OnSuspendSignal, SignalTurn::Terminal, SA_RESTART)) {
      gTerminal.suspendable = true;
    }
    TakeSignal(SIGCONT, OnContinue, SignalTurn::Terminal, SA_RESTART);
  }
  for (int sig : kCrashSignals) TakeSignal(sig, OnCrash, SignalTurn::Terminal, 0);
}

// --- The session -----------------------------------------------------------

struct Session {
  bool started = false;
  int termRows = 0, termCols = 0;
  bool monochrome = false;
  bool inputOpen = false;
  bool inputEnded = false;
  bool inputIsTty = false;
  bool breaking = false;
  bool resizeKeys = false;  // a resize queues kResizeKeyWord
  InputDecoder decoder;
  bool atexitDone = false;
  int ttyFd = -1;  // the controlling terminal, opened when standard output is not one
};

// Never destroyed: the frame thread may still look at it while the process
// ends.
Session& S() {
  static Session* session = new Session;
  return *session;
}

// Held while a frame is made and sent, and while anything else goes to the
// terminal. Recursive for the same reason as the screen's lock.
std::recursive_mutex& OutLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

bool QuerySize(int fd, int& rows, int& cols) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

detail::FramePump& Pump();

void AtExitRestore() {
  RestoreNow();
  Pump().Stop();
  Pump().WriteStats();
}

bool MakeWakePipe() {
  if (gTerminal.wakePipe[0] >= 0) return true;
  if (::pipe(gTerminal.wakePipe) != 0) return false;
  for (int fd : gTerminal.wakePipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void DrainWakePipe() {
  if (gTerminal.wakePipe[0] < 0) return;
  char buf[64];
  while (::read(gTerminal.wakePipe[0], buf, sizeof buf) > 0) {
  }
}

[[noreturn]] void UserBreak() {
  Session& s = S();
  s.breaking = true;
  gTerminal.breakLine = true;
  Halt(255);
}

// Acts on what the signal handlers noted.
void CheckSignals() {
  Session& s = S();
  if (gTerminal.breakSignal && !s.breaking) UserBreak();
  // Resizes that came between two looks are one notice.
  if (gTerminal.resizeNotice.exchange(false) && s.resizeKeys) detail::QueueKey(kResizeKeyWord, false);
  if (gTerminal.resized || gTerminal.redraw) Pump().Send(false);
}

std::size_t TypedLimitLeft() {
  std::size_t have = detail::KeyCount();
  return have >= kTypedKeysLimit ? 0 : kTypedKeysLimit - have;
}

// Moves decoded keys into the keyboard buffer. Ctrl-C typed at a terminal
// is the user break.
void TakeDecodedKeys() {
  Session& s = S();
  while (s.decoder.HasKey()) {
    std::uint16_t key = s.decoder.TakeKey();
    MouseEvent mouse;
    const bool isMouse = key == kMouseKeyWord && s.decoder.HasMouse();
    if (isMouse) mouse = s.decoder.TakeMouse();
    if (s.inputIsTty && key == kCtrlC && !s.breaking) UserBreak();
    if (s.inputIsTty && key == kCtrlZ && gTerminal.suspendable) {
      SuspendNow();
      continue;
    }
    if (s.inputIsTty && TypedLimitLeft() == 0) continue;
    if (isMouse) detail::QueueMouse(mouse);
    detail::QueueKey(key, s.inputIsTty);
  }
}

// Reads what standard input has ready, without waiting.
void ReadReady() {
  Session& s = S();
  if (!s.inputOpen || s.inputEnded) return;
  for (int round = 0; round < 64; ++round) {
    if (!s.inputIsTty && detail::KeyCount() >= kScriptedKeysAhead) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready <= 0) return;
    if (p.revents & POLLNVAL) {
      s.inputEnded = true;
      s.decoder.Finish();
      return;
    }
    char buf[kReadChunk];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      s.inputEnded = true;
      s.decoder.Finish();
      return;
    }
    s.decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), detail::MonotonicMs());
    TakeDecodedKeys();
    if (!s.inputIsTty) return;  // one chunk at a time from a script
  }
}

void Service() {
  CheckSignals();
  ReadReady();
  S().decoder.Settle(detail::MonotonicMs());
  TakeDecodedKeys();
}

// Sleeps until input, a signal, the end of a held Esc's wait, or waitMs
// (-1: no limit) passes.
void Wait(int waitMs) {
  Session& s = S();
  pollfd fds[2];
  nfds_t n = 0;
  bool watchInput = s.inputOpen && !s.inputEnded &&
                    (s.inputIsTty || detail::KeyCount() < kScriptedKeysAhead);
  if (watchInput) fds[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
  if (gTerminal.wakePipe[0] >= 0) fds[n++] = pollfd{gTerminal.wakePipe[0], POLLIN, 0};
  int timeout = waitMs;
  if (s.decoder.Holding()) {
    std::int64_t left = s.decoder.SettleAt() - detail::MonotonicMs();
    if (left < 0) left = 0;
    if (timeout < 0 || left < timeout) timeout = static_cast<int>(left) + 1;
  }
  if (n == 0 && timeout < 0) return;  // nothing could ever wake us
  ::poll(fds, n, timeout);
  DrainWakePipe();
}

// The terminal's side of the frames: escape sequences written to it.
class TerminalSink final : public detail::FrameSink {
 public:
  bool Attached() const override { return gTerminal.attached; }

  // The whole screen goes out with the next frame after a resize or a stop.
  bool TakeChanges() override {
    Session& s = S();
    const bool resized = gTerminal.resized.exchange(false);
    const bool lost = gTerminal.redraw.exchange(false);
    if (resized) QuerySize(gTerminal.restore.outFd, s.termRows, s.termCols);
    return resized || lost;
  }

  long Show(const Frame* previous, const Frame& next, bool fromThread) override {
    Session& s = S();
    std::string bytes = RenderFrame(previous, next, s.termRows, s.termCols);
    if (bytes.empty()) return 0;
    if (fromThread) gTerminal.flusherWriting = true;
    const bool open = gTerminal.framesOpen;
    if (open) WriteAllRaw(gTerminal.restore.outFd, bytes.data(), bytes.size());
    if (fromThread) gTerminal.flusherWriting = false;
    return open ? static_cast<long>(bytes.size()) : -1;
  }
};

// Never destroyed: the frame thread may still use it while the process
// ends.
detail::FramePump& Pump() {
  static auto* sink = new TerminalSink;
  static auto* pump = new detail::FramePump(*sink, OutLock());
  return *pump;
}

void EnterRawMode(int fd, bool keepSignals) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return;
  gTerminal.restore.saved = mode;
  gTerminal.restore.rawFd = fd;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (!keepSignals) mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  gTerminal.restore.raw = mode;
  ::tcsetattr(fd, TCSADRAIN, &mode);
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
  if (!s.inputOpen || !s.inputIsTty) return;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  s.decoder.Clear();
}

void RingBell() {
  std::lock_guard out(OutLock());
  if (gTerminal.attached && gTerminal.framesOpen) WriteAllRaw(gTerminal.restore.outFd, "\a", 1);
}

int TerminalRows() {
  std::lock_guard out(OutLock());
  return gTerminal.attached ? S().termRows : 0;
}

void ResetSession() {
  RestoreTerminal();
  Session& s = S();
  s.started = false;
  s.inputOpen = false;
  s.inputEnded = false;
  s.inputIsTty = false;
  s.breaking = false;
  s.decoder.Clear();
  gTerminal.breakSignal = 0;
  s.resizeKeys = false;
  gTerminal.resized = false;
  gTerminal.resizeNotice = false;
  gTerminal.redraw = false;
  gTerminal.breakLine = false;
}

}  // namespace detail

namespace {

// The terminal to draw on: standard output, or else the controlling
// terminal (standard output sent to a file); -1 when there is none.
int ScreenTerminal() {
  if (::isatty(STDOUT_FILENO) == 1) return STDOUT_FILENO;
  Session& s = S();
  if (s.ttyFd < 0) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::velm::platform::detail::OwnDescriptor(fd);
    if (fd >= 0 && ::isatty(fd) != 1) {
      ::velm::platform::detail::CloseOwned(fd, "not a terminal");
      fd = -1;
    }
    s.ttyFd = fd;
  }
  return s.ttyFd;
}

}  // namespace

bool StartTerminal(std::string& reason) {
  Session& s = S();
  reason.clear();
  if (s.started) return true;

  const int outFd = ScreenTerminal();
  const bool outTty = outFd >= 0;
  const bool inTty = ::isatty(STDIN_FILENO) == 1;
  int rows = kMinRows, cols = kMinCols;
  if (outTty) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
      reason = "needs a terminal that can place the cursor (TERM is not set or is dumb)";
      return false;
    }
    if (QuerySize(outFd, rows, cols) && (rows < kMinRows || cols < kMinCols)) {
      reason = "needs a terminal of at least 80 x 25; this one is " + std::to_string(cols) + " x " +
               std::to_string(rows);
      return false;
    }
  }

  MakeWakePipe();
  // Made before the restore is registered, so that it outlives it.
  detail::Screen();
  Pump();
  std::lock_guard out(OutLock());  // a frame thread of an earlier session may run
  gTerminal.restore.outFd = outTty ? outFd : STDOUT_FILENO;
  gTerminal.restore.leaveScreen = false;
  gTerminal.restore.rawFd = -1;
  if (inTty) {
    EnterRawMode(STDIN_FILENO, false);
  } else if (outTty) {
    // Keys typed at the terminal are not ours to read, but they must not
    // echo over the screen; Ctrl-C and Ctrl-Z stay signals there.
    EnterRawMode(outFd, true);
  }
  if (outTty) gTerminal.restore.leaveScreen = true;
  gTerminal.restorePending = true;
  InstallSignals(outTty);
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
  s.inputOpen = true;
  s.inputEnded = ::fcntl(STDIN_FILENO, F_GETFD) < 0;
  s.inputIsTty = inTty;
  s.breaking = false;
  s.decoder.Clear();
  gTerminal.resized = false;
  gTerminal.resizeNotice = false;
  gTerminal.redraw = false;
  if (outTty) {
    std::string_view enter = EnterTerminalSequence();
    WriteAllRaw(outFd, enter.data(), enter.size());
  }
  SetCursorShape(NormalCursorShape());
  {
    std::lock_guard screen(detail::ScreenLock());
    detail::Screen().MarkAllChanged();
  }
  gTerminal.framesOpen = outTty;
  gTerminal.attached = outTty;
  if (outTty) Pump().Start();
  return true;
}

bool TerminalAttached() { return gTerminal.attached; }

std::int64_t SuspendedMs() { return gTerminal.suspendedNs.load() / 1000000; }

bool KeysTyped() { return ::isatty(STDIN_FILENO) == 1; }

bool TerminalSize(int& rows, int& cols) {
  std::lock_guard out(OutLock());
  return gTerminal.attached && QuerySize(gTerminal.restore.outFd, rows, cols);
}

void SetResizeKeys(bool on) { S().resizeKeys = on; }

void SetMouseReporting(bool on) {
  if (!gTerminal.attached || gTerminal.mouseOn == on) return;
  gTerminal.mouseOn = on;
  std::lock_guard lock(OutLock());
  const char* text = on ? kMouseOn : "\x1b[?1006l\x1b[?1000l";
  WriteAllRaw(gTerminal.restore.outFd, text, std::strlen(text));
}

void FlushScreen() {
  CheckSignals();
  Pump().Send(false);
}

void RepaintTerminal() {
  gTerminal.redraw = true;
  Wake();
}

void RestoreTerminal() {
  RestoreNow();
  gTerminal.attached = false;
}

void ReportLine(std::string_view text) {
  if (gTerminal.attached) return;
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
  WriteAllRaw(STDERR_FILENO, line.data(), line.size());
}

}  // namespace velm::platform::kit
