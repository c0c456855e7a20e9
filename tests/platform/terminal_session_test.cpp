// The terminal session, run in a child process on a pseudo-terminal (or on
// pipes), watched from the master side: what is drawn, how keys arrive, and
// that the terminal comes back whatever way the child ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/failure_signals.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"

namespace kit = velm::platform::kit;

namespace {

constexpr int kSafetyMs = 60000;  // only so a broken kit cannot hang the test

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads from fd into out until done(out) or the safety limit; false on the
// limit or when fd ends first.
bool ReadUntil(int fd, std::string& out, const std::function<bool(const std::string&)>& done) {
  std::int64_t until = NowMs() + kSafetyMs;
  while (!done(out)) {
    int left = static_cast<int>(until - NowMs());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return done(out);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

void WriteAll(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Child side: reports to the parent through a pipe.
int g_report = -1;
void Report(const std::string& s) { [[maybe_unused]] auto n = ::write(g_report, s.data(), s.size()); }
void ReportKey(std::uint16_t key) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "key %04X\n", key);
  Report(buf);
}
void ExitProcMarker() { Report("exit procedures ran\n"); }

struct Child {
  pid_t pid = -1;
  int master = -1;  // pseudo-terminal master (-1 with pipes)
  int slave = -1;   // kept open by the parent to read the modes afterwards
  int report = -1;  // what the child reports
  std::string screen;  // bytes the child sent to the terminal
  std::string reports;

  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Everything the child wrote before it ended. The master never reaches
    // an end while the parent holds the slave open: read until it is quiet.
    if (master >= 0) Drain(master, screen);
    ReadUntil(report, reports, [](const std::string&) { return false; });
    return status;
  }
  static void Drain(int fd, std::string& out) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool WaitReport(const std::string& what) {
    return ReadUntil(report, reports, [&](const std::string& r) { return Contains(r, what); });
  }
  bool WaitScreen(const std::string& what) {
    return ReadUntil(master, screen, [&](const std::string& s) { return Contains(s, what); });
  }
  ~Child() {
    for (int fd : {master, slave, report}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// Starts body in a child whose standard input and output are the slave of a
// new pseudo-terminal of rows x cols; the child ends with body's result.
void SpawnOnPty(Child& c, int rows, int cols, const char* term, const std::function<int()>& body) {
  c.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(c.master, 0);
  ASSERT_EQ(::grantpt(c.master), 0);
  ASSERT_EQ(::unlockpt(c.master), 0);
  std::string slaveName = ::ptsname(c.master);
  c.slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(c.slave, 0);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ASSERT_EQ(::ioctl(c.master, TIOCSWINSZ, &ws), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::fflush(nullptr);
  c.pid = ::fork();
  ASSERT_GE(c.pid, 0);
  if (c.pid == 0) {
    ::close(pipeFds[0]);
    g_report = pipeFds[1];
    ::setsid();
    int tty = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    ::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(tty, STDIN_FILENO);
    ::dup2(tty, STDOUT_FILENO);
    if (term) {
      ::setenv("TERM", term, 1);
    } else {
      ::unsetenv("TERM");
    }
    ::unsetenv("NO_COLOR");
    velm::platform::ResetRuntimeForTesting();
    kit::ResetForTesting();
    std::exit(body());  // a normal end: the atexit restore is part of it
  }
  ::close(pipeFds[1]);
  c.report = pipeFds[0];
}

termios ModesOf(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return t;
}

bool Cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }

constexpr const char* kEnterScreen = "\x1b[?1049h";
constexpr const char* kLeaveScreen = "\x1b[?1049l";

// A child that attaches, shows a line and reads keys until told to stop.
int AttachAndReadKeys() {
  std::string reason;
  if (!kit::StartTerminal(reason)) {
    Report("refused: " + reason + "\n");
    return 1;
  }
  velm::platform::SetExitProc(&ExitProcMarker);
  kit::WriteString(1, 1, 0x1F, "Hello from the kit");
  for (;;) {
    std::uint16_t key = kit::ReadKeyWord();
    ReportKey(key);
    if (key == 0x1071) break;  // q
  }
  return 0;  // the restore comes from atexit
}

}  // namespace

TEST(TerminalSessionTest, RefusesUnsuitableTerminalsWithoutDrawing) {
  struct Case {
    int rows, cols;
    const char* term;
    const char* reason;
  };
  const Case cases[] = {
      {24, 80, "xterm", "needs a terminal of at least 80 x 25"},
      {25, 79, "xterm", "needs a terminal of at least 80 x 25"},
      {30, 100, "dumb", "TERM"},
      {30, 100, nullptr, "TERM"},
  };
  for (const Case& tc : cases) {
    Child c;
    SpawnOnPty(c, tc.rows, tc.cols, tc.term, [] {
      std::string reason;
      bool ok = kit::StartTerminal(reason);
      Report((ok ? "started: " : "refused: ") + reason + "\n");
      return ok ? 0 : 1;
    });
    int status = c.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << tc.rows << "x" << tc.cols;
    EXPECT_TRUE(Contains(c.reports, std::string("refused: "))) << c.reports;
    EXPECT_TRUE(Contains(c.reports, tc.reason)) << c.reports;
    EXPECT_EQ(c.reports.find('\n'), c.reports.size() - 1);  // one line
    EXPECT_EQ(c.screen, "");
    EXPECT_TRUE(Cooked(ModesOf(c.slave)));
  }
}

// A sequence split over reads is the decoder's test, on a clock of its own:
// here a pause between two writes could outlast the wait for a lone Esc on
// a busy machine.
TEST(TerminalSessionTest, DrawsOnWaitDecodesKeysAndRestoresAtExit) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", AttachAndReadKeys);
  ASSERT_TRUE(c.WaitScreen("Hello from the kit")) << c.screen;
  EXPECT_TRUE(Contains(c.screen, kEnterScreen));
  EXPECT_FALSE(Cooked(ModesOf(c.slave)));

  WriteAll(c.master, "\x1b[A");  // an arrow
  ASSERT_TRUE(c.WaitReport("key 4800\n")) << c.reports;
  WriteAll(c.master, "\x1b");  // Esc alone
  ASSERT_TRUE(c.WaitReport("key 011B\n")) << c.reports;
  WriteAll(c.master, "\x1b[15~\xc3\xa9\rq");
  int status = c.Wait();
  EXPECT_EQ(c.reports, "key 4800\nkey 011B\nkey 3F00\nkey 0082\nkey 1C0D\nkey 1071\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Contains(c.screen, kLeaveScreen));
  EXPECT_TRUE(Cooked(ModesOf(c.slave)));
}

TEST(TerminalSessionTest, UserBreakRunsTheExitProceduresAndEndsWith255) {
  // Ctrl-C typed in raw mode, and the signals that end the program the same way.
  struct Case {
    const char* name;
    int signal;  // 0: type Ctrl-C
  };
  for (Case tc : {Case{"ctrl-c", 0}, Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM},
                  Case{"SIGHUP", SIGHUP}}) {
    Child c;
    SpawnOnPty(c, 30, 100, "xterm", AttachAndReadKeys);
    ASSERT_TRUE(c.WaitScreen("Hello from the kit")) << tc.name;
    if (tc.signal == 0) {
      WriteAll(c.master, "\x03");
    } else {
      ::kill(c.pid, tc.signal);
    }
    int status = c.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << tc.name;
    EXPECT_EQ(WEXITSTATUS(status), 255) << tc.name;
    EXPECT_TRUE(Contains(c.reports, "exit procedures ran")) << tc.name;
    EXPECT_FALSE(Contains(c.reports, "key 2E03")) << tc.name;  // never a key
    std::size_t leave = c.screen.rfind(kLeaveScreen);
    ASSERT_NE(leave, std::string::npos) << tc.name;
    // "^C" is seen on the user's screen, after the alternate one is left.
    EXPECT_NE(c.screen.find("^C\r\n", leave), std::string::npos) << tc.name;
    EXPECT_TRUE(Cooked(ModesOf(c.slave))) << tc.name;
  }
}

TEST(TerminalSessionTest, CrashSignalsRestoreAndKeepTheirDefaultEnd) {
  for (int sig : {SIGABRT, SIGILL}) {
    Child c;
    SpawnOnPty(c, 30, 100, "xterm", [sig] {
      std::string reason;
      if (!kit::StartTerminal(reason)) return 1;
      kit::WriteString(1, 1, 0x07, "about to fail");
      kit::FlushScreen();
      Report("drawn\n");
      if (sig == SIGABRT) std::abort();
      ::raise(sig);
      return 0;
    });
    int status = c.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(Contains(c.screen, "about to fail"));
    EXPECT_TRUE(Contains(c.screen, kLeaveScreen)) << sig;
    EXPECT_TRUE(Cooked(ModesOf(c.slave))) << sig;
  }
}

volatile int gQuotient = 0;

[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] void Divide(int a, int b) {
  volatile int x = a;
  volatile int y = b;
  gQuotient = x / y;
}

bool EndTheStandardWay(velm::platform::HostFailure&) { return false; }

// The terminal and the failure signals share the signal handlers: whichever
// came first, a fault reaches the failure path (which puts the terminal back
// and ends with the failure's code), and once the failure signals are gone a
// crash still gives the terminal back before its default end.
TEST(TerminalSessionTest, FaultsReachTheFailurePathAndCrashesTheRestoreInEitherInstallOrder) {
  struct Case {
    const char* name;
    bool terminalFirst;
    bool removeFailureSignals;
  };
  const Case cases[] = {
      {"terminal first, fault", true, false},
      {"failure signals first, fault", false, false},
      {"terminal first, crash after the failure signals went", true, true},
      {"failure signals first, crash after they went", false, true},
  };
  for (const Case& tc : cases) {
    Child c;
    SpawnOnPty(c, 30, 100, "xterm", [tc] {
      // No handler before the program's (a sanitizer's would take the crash
      // in its own way once it is passed on).
      ::signal(SIGSEGV, SIG_DFL);
      std::string reason;
      if (tc.terminalFirst && !kit::StartTerminal(reason)) return 1;
      if (!velm::platform::InstallFailureSignals(EndTheStandardWay)) return 1;
      if (!tc.terminalFirst && !kit::StartTerminal(reason)) return 1;
      kit::WriteString(1, 1, 0x07, "about to fail");
      kit::FlushScreen();
      Report("drawn\n");
      if (tc.removeFailureSignals) {
        velm::platform::RemoveFailureSignals();
        ::raise(SIGSEGV);
      } else {
        Divide(7, 0);
      }
      return 0;
    });
    const int status = c.Wait();
    if (tc.removeFailureSignals) {
      ASSERT_TRUE(WIFSIGNALED(status)) << tc.name;
      EXPECT_EQ(WTERMSIG(status), SIGSEGV) << tc.name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << tc.name;
      EXPECT_EQ(WEXITSTATUS(status), velm::platform::kDivisionByZero) << tc.name;
    }
    EXPECT_TRUE(Contains(c.screen, "about to fail")) << tc.name;
    EXPECT_TRUE(Contains(c.screen, kLeaveScreen)) << tc.name;
    EXPECT_TRUE(Cooked(ModesOf(c.slave))) << tc.name;
  }
}

TEST(TerminalSessionTest, FlushTypeAheadDiscardsWhatWasTypedAtTheTerminal) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", [] {
    std::string reason;
    if (!kit::StartTerminal(reason)) return 1;
    Report("ready\n");
    while (!kit::KeyPressed()) kit::Idle();  // "xyz" is coming in
    ::usleep(100 * 1000);
    kit::FlushTypeAhead();
    Report(kit::KeyPressed() ? "kept\n" : "flushed\n");
    ReportKey(kit::ReadKeyWord());
    return 0;
  });
  ASSERT_TRUE(c.WaitReport("ready\n"));
  WriteAll(c.master, "xyz\x1b[");
  ASSERT_TRUE(c.WaitReport("flushed\n")) << c.reports;
  WriteAll(c.master, "A");  // not the end of the flushed sequence
  c.Wait();
  EXPECT_EQ(c.reports, "ready\nflushed\nkey 1E41\n");
}

// The clock and the sleep the kit is given in the tones' test.
std::int64_t g_nowMs = 1000;
int g_sleptMs = 0;

TEST(TerminalSessionTest, TonesRingAtMostOneBellIn200MsAndNeverWait) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", [] {
    kit::SetTimeForTesting([] { return g_nowMs; }, [](int ms) { g_sleptMs += ms; });
    std::string reason;
    if (!kit::StartTerminal(reason)) return 1;
    for (int hz = 1001; hz <= 1150; ++hz) kit::Sound(hz);  // a chirp: one bell
    kit::NoSound();
    g_nowMs += 199;
    kit::WriteTextOutput("\a\a");  // still within the 200 ms
    g_nowMs += 1;
    kit::Sound(220);  // a new bell; the tone's length is not waited for
    kit::Delay(200);
    kit::NoSound();
    for (int key = 0; key < 100; ++key) {  // a paste refused key by key
      g_nowMs += 1;
      kit::Sound(220);
      kit::Delay(200);
      kit::NoSound();
    }
    g_nowMs += 100;
    kit::Sound(150);  // 200 ms after the last bell
    kit::NoSound();
    kit::Delay(50);  // a delay of its own still waits
    Report("slept " + std::to_string(g_sleptMs) + "\n");
    kit::RestoreTerminal();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(c.Wait()));
  EXPECT_EQ(std::count(c.screen.begin(), c.screen.end(), '\a'), 3);
  EXPECT_EQ(c.reports, "slept 50\n");
}

TEST(TerminalSessionTest, ScreenIsShownWhileTheProgramMakesNoKitCall) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", [] {
    std::string reason;
    if (!kit::StartTerminal(reason)) return 1;
    kit::WriteString(3, 1, 0x07, "busy working");
    Report("drawn\n");
    // Long work: no wait, no flush, no kit call at all.
    ::sleep(3);
    return 0;
  });
  ASSERT_TRUE(c.WaitReport("drawn\n"));
  EXPECT_TRUE(c.WaitScreen("busy working")) << c.screen;
  ::kill(c.pid, SIGKILL);
  c.Wait();
}

TEST(TerminalSessionTest, NoFrameFollowsTheRestore) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", [] {
    std::string reason;
    if (!kit::StartTerminal(reason)) return 1;
    for (int i = 0; i < 200; ++i) kit::WriteString(1, 1, 0x07, std::to_string(i) + " frames");
    kit::RestoreTerminal();
    // The frame thread runs on; the main screen must not get this.
    kit::WriteString(5, 1, 0x07, "too late");
    ::usleep(200 * 1000);
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(c.Wait()));
  const std::size_t leave = c.screen.rfind(kLeaveScreen);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_EQ(c.screen.find("too late"), std::string::npos);
  EXPECT_EQ(c.screen.find("\x1b[", leave + std::strlen(kLeaveScreen)), std::string::npos)
      << "bytes after leaving the screen";
}

TEST(TerminalSessionTest, ResizeRedrawsTheWholeScreen) {
  Child c;
  SpawnOnPty(c, 30, 100, "xterm", AttachAndReadKeys);
  ASSERT_TRUE(c.WaitScreen("Hello from the kit"));
  c.screen.clear();
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 120;
  ASSERT_EQ(::ioctl(c.master, TIOCSWINSZ, &ws), 0);
  // Redrawn while the child still waits for a key.
  EXPECT_TRUE(c.WaitScreen("Hello from the kit")) << c.screen;
  EXPECT_TRUE(Contains(c.screen, "\x1b[2J"));
  WriteAll(c.master, "q");
  c.Wait();
}

TEST(TerminalSessionTest, ScriptedInputIsKeptDecodedAndEndsInEsc) {
  int in[2], out[2], err[2], report[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::pipe(report), 0);
  WriteAll(in[1], "ab\x1b[A\r");
  ::close(in[1]);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();  // no controlling terminal: nothing at all to draw on
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    g_report = report[1];
    ::unsetenv("TERM");  // no terminal is asked for when none is there
    velm::platform::ResetRuntimeForTesting();
    kit::ResetForTesting();
    std::string reason;
    if (!kit::StartTerminal(reason)) ::_exit(1);
    if (kit::TerminalAttached()) ::_exit(2);
    kit::WriteString(1, 1, 0x07, "not drawn anywhere");
    kit::FlushTypeAhead();  // keeps scripted keys
    for (int i = 0; i < 6; ++i) ReportKey(kit::ReadKeyWord());
    Report(kit::KeyPressed() || kit::PeekKey() != 0 ? "waiting\n" : "none waiting\n");
    kit::ReportLine("Caf\x82 closed");
    ::_exit(0);
  }
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string stdoutText, stderrText, reports;
  auto never = [](const std::string&) { return false; };
  ReadUntil(out[0], stdoutText, never);
  ReadUntil(err[0], stderrText, never);
  ReadUntil(report[0], reports, never);
  for (int fd : {out[0], err[0], report[0]}) ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reports, "key 1E61\nkey 3062\nkey 4800\nkey 1C0D\nkey 011B\nkey 011B\nnone waiting\n");
  EXPECT_EQ(stdoutText, "");
  EXPECT_EQ(stderrText, "Caf\xc3\xa9 closed\n");
}
