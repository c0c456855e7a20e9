// The terminal session: raw mode and the alternate screen while the program
// runs, the keyboard bytes from standard input, the user break, resizes, and
// putting the terminal back however the program ends.
//
// Signals only set flags and wake the wait through a pipe; the break itself
// runs from the next kit call, where the exit procedures may safely run.
// The one exception is the crash signals: there the terminal is put back
// with nothing but write() and tcsetattr(), and the signal is raised again
// to end the process the way it would have ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/input_decoder.h"
#include "platform/kit_session.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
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

// --- State the signal handlers and the restore may touch -------------------
// Plain data only, written before the handlers are installed.
struct RestoreState {
  int outFd = STDOUT_FILENO;
  bool leaveScreen = false;  // the alternate screen was entered
  int rawFd = -1;            // the terminal whose modes were changed
  termios saved{};
};
RestoreState g_restore;
std::atomic<bool> g_restorePending{false};
std::atomic<bool> g_breakLine{false};  // "^C" goes out after the restore
volatile sig_atomic_t g_breakSignal = 0;
volatile sig_atomic_t g_resized = 0;
int g_wakePipe[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free, "the restore runs in signal handlers");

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

// Async-signal-safe: write(), tcsetattr() and an atomic flag.
void RestoreNow() {
  if (!g_restorePending.exchange(false)) return;
  if (g_restore.leaveScreen) {
    std::string_view leave = LeaveTerminalSequence();
    WriteAllRaw(g_restore.outFd, leave.data(), leave.size());
  }
  if (g_restore.rawFd >= 0) ::tcsetattr(g_restore.rawFd, TCSADRAIN, &g_restore.saved);
  // The terminal is back in its own modes here, which end lines for it.
  if (g_breakLine.exchange(false)) WriteAllRaw(g_restore.outFd, "^C\n", 3);
}

void Wake() {
  if (g_wakePipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wakePipe[1], &b, 1);
  }
}

void OnBreakSignal(int) {
  int saved = errno;
  if (g_breakSignal) {
    // A second break while the first has not been acted on: the program is
    // not coming back to the kit, so end here.
    RestoreNow();
    ::_exit(255);
  }
  g_breakSignal = 1;
  Wake();
  errno = saved;
}

void OnResize(int) {
  int saved = errno;
  g_resized = 1;
  Wake();
  errno = saved;
}

void OnCrash(int sig) {
  RestoreNow();
  // The default action: a core dump or the plain end, as without us.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void InstallHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

void InstallSignals(bool resize) {
  for (int sig : kBreakSignals) InstallHandler(sig, OnBreakSignal, 0);
  if (resize) InstallHandler(SIGWINCH, OnResize, SA_RESTART);
  // A crash may come from a stack overflow; give the handler its own stack
  // unless one is there already.
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    static char altStack[64 * 1024];
    stack_t alt{};
    alt.ss_sp = altStack;
    alt.ss_size = sizeof altStack;
    ::sigaltstack(&alt, nullptr);
  }
  for (int sig : kCrashSignals) {
    // Keep a handler someone installed before us (the failure trap chains
    // the terminal restore itself).
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        !(old.sa_flags & SA_SIGINFO)) {
      InstallHandler(sig, OnCrash, SA_ONSTACK | SA_RESETHAND);
    }
  }
}

// --- The session -----------------------------------------------------------

struct Session {
  bool started = false;
  bool attached = false;  // a terminal shows the screen
  int termRows = 0, termCols = 0;
  Frame last;
  bool haveLast = false;
  bool inputOpen = false;
  bool inputEnded = false;
  bool inputIsTty = false;
  bool breaking = false;
  InputDecoder decoder;
  bool atexitDone = false;
};

Session& S() {
  static Session session;
  return session;
}

bool QuerySize(int fd, int& rows, int& cols) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

void AtExitRestore() { RestoreNow(); }

bool MakeWakePipe() {
  if (g_wakePipe[0] >= 0) return true;
  if (::pipe(g_wakePipe) != 0) return false;
  for (int fd : g_wakePipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void DrainWakePipe() {
  if (g_wakePipe[0] < 0) return;
  char buf[64];
  while (::read(g_wakePipe[0], buf, sizeof buf) > 0) {
  }
}

[[noreturn]] void UserBreak() {
  Session& s = S();
  s.breaking = true;
  g_breakLine = true;
  Halt(255);
}

// Acts on what the signal handlers noted.
void CheckSignals() {
  Session& s = S();
  if (g_breakSignal && !s.breaking) UserBreak();
  if (g_resized) {
    g_resized = 0;
    if (s.attached) {
      QuerySize(g_restore.outFd, s.termRows, s.termCols);
      s.haveLast = false;
      detail::Screen().MarkAllChanged();
      FlushScreen();
    }
  }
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
    if (s.inputIsTty && key == kCtrlC && !s.breaking) UserBreak();
    if (s.inputIsTty && TypedLimitLeft() == 0) continue;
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
  if (g_wakePipe[0] >= 0) fds[n++] = pollfd{g_wakePipe[0], POLLIN, 0};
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

void SendFrame() {
  Session& s = S();
  VirtualScreen& screen = detail::Screen();
  if (!s.attached) {
    screen.ClearChanges();
    return;
  }
  if (s.haveLast && !screen.Changed()) return;
  Frame frame;
  frame.rows = screen.Rows();
  frame.cols = kScreenCols;
  frame.cells = screen.Cells();
  frame.cursorRow = screen.CursorRow();
  frame.cursorCol = screen.CursorCol();
  frame.cursorVisible = !screen.CursorHidden();
  frame.blink = screen.BlinkOn();
  frame.monochrome = DisplayType() == Display::Monochrome;
  std::string bytes = RenderFrame(s.haveLast ? &s.last : nullptr, frame, s.termRows, s.termCols);
  WriteAllRaw(g_restore.outFd, bytes.data(), bytes.size());
  s.last = std::move(frame);
  s.haveLast = true;
  screen.ClearChanges();
}

void EnterRawMode(int fd, bool keepSignals) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return;
  g_restore.saved = mode;
  g_restore.rawFd = fd;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (!keepSignals) mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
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
  if (S().attached) WriteAllRaw(g_restore.outFd, "\a", 1);
}

int TerminalRows() { return S().attached ? S().termRows : 0; }

void ResetSession() {
  RestoreTerminal();
  Session& s = S();
  s.started = false;
  s.inputOpen = false;
  s.inputEnded = false;
  s.inputIsTty = false;
  s.breaking = false;
  s.decoder.Clear();
  g_breakSignal = 0;
  g_resized = 0;
  g_breakLine = false;
}

}  // namespace detail

bool StartTerminal(std::string& reason) {
  Session& s = S();
  reason.clear();
  if (s.started) return true;

  bool outTty = ::isatty(STDOUT_FILENO) == 1;
  bool inTty = ::isatty(STDIN_FILENO) == 1;
  int rows = kMinRows, cols = kMinCols;
  if (outTty) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
      reason = "needs a terminal that can place the cursor (TERM is not set or is dumb)";
      return false;
    }
    if (QuerySize(STDOUT_FILENO, rows, cols) && (rows < kMinRows || cols < kMinCols)) {
      reason = "needs a terminal of at least 80 x 25";
      return false;
    }
  }

  MakeWakePipe();
  g_restore.outFd = STDOUT_FILENO;
  g_restore.leaveScreen = false;
  g_restore.rawFd = -1;
  if (inTty) {
    EnterRawMode(STDIN_FILENO, false);
  } else if (outTty) {
    // Keys typed at the terminal are not ours to read, but they must not
    // echo over the screen; Ctrl-C stays a signal there.
    EnterRawMode(STDOUT_FILENO, true);
  }
  if (outTty) g_restore.leaveScreen = true;
  g_restorePending = true;
  InstallSignals(outTty);
  SetTerminalRestore(&RestoreNow);
  if (!s.atexitDone) {
    std::atexit(AtExitRestore);
    s.atexitDone = true;
  }

  s.started = true;
  s.attached = outTty;
  s.termRows = rows;
  s.termCols = cols;
  s.haveLast = false;
  s.inputOpen = true;
  s.inputEnded = ::fcntl(STDIN_FILENO, F_GETFD) < 0;
  s.inputIsTty = inTty;
  s.breaking = false;
  s.decoder.Clear();
  if (outTty) {
    std::string_view enter = EnterTerminalSequence();
    WriteAllRaw(STDOUT_FILENO, enter.data(), enter.size());
  }
  SetCursorShape(NormalCursorShape());
  detail::Screen().MarkAllChanged();
  return true;
}

bool TerminalAttached() { return S().attached; }

void FlushScreen() {
  CheckSignals();
  SendFrame();
}

void RestoreTerminal() {
  RestoreNow();
  Session& s = S();
  s.attached = false;
  s.haveLast = false;
}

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
  WriteAllRaw(STDERR_FILENO, line.data(), line.size());
}

}  // namespace velm::platform::kit
