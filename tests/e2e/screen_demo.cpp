// A small program for the end-to-end tests: it shows the screens the update
// run shows (the full-screen panel with its caption, a status box, the path
// input line, a framed progress box with the gauge and a message box) on a
// real terminal, and writes what it read to a report file so that a test
// can check keys and timings without timing anything itself.
//
//   screen_demo [--report FILE] [--exit N] [--crash] [--items N]
//
// The report has one line per event: "pid P", "key CODE NS" (each key read
// through the read-key hook, NS the wall clock in nanoseconds since the
// epoch), "input EXITKEY VALUE", "message KEY". After the message box the
// program ends with the code of --exit (default 0, with the windows closed
// first), or with --crash on a segmentation fault signal.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "screen/gauge.h"
#include "screen/input_line.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/strings.h"

namespace {

namespace kit = velm::platform::kit;

std::ofstream report;

void Report(const std::string& line) {
  if (report.is_open()) report << line << std::endl;
}

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint8_t RecordingReadKey() {
  const std::uint8_t key = velm::screen::ReadKeyCode();
  Report("key " + std::to_string(key) + " " + std::to_string(NowNs()));
  return key;
}

// The colour scheme the update run uses without a settings file.
constexpr std::uint8_t kSlot[10] = {0, 0x78, 0x78, 0x70, 0x7F, 0x7E, 0x2F, 0x3F, 0x38, 0x3F};

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  bool crash = false;
  int items = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc) {
      report.open(argv[++i], std::ios::trunc);
    } else if (arg == "--exit" && i + 1 < argc) {
      exitCode = std::atoi(argv[++i]);
    } else if (arg == "--items" && i + 1 < argc) {
      items = std::atoi(argv[++i]);
    } else if (arg == "--crash") {
      crash = true;
    }
  }
  Report("pid " + std::to_string(::getpid()));

  std::string reason;
  if (!kit::StartTerminal(reason)) {
    std::cerr << reason << '\n';
    return 1;
  }
  velm::screen::InitScreen();
  velm::support::InitCaseTables();
  velm::screen::InitWindows();
  velm::screen::InitKeyboard();
  velm::screen::InitHistory();
  velm::screen::SetReadKeyHook(RecordingReadKey);

  const int rows = kit::ScreenRows();
  const int cols = kit::ScreenCols();
  velm::screen::HideCursor();
  kit::ClearScreen(0x07);
  velm::screen::FillRect(1, 1, rows, cols, 0x07, '\xB1');
  velm::screen::OpenPanelWindow(1, 1, rows, cols, rows, kSlot[1], velm::screen::kNoShadow,
                                velm::screen::kEffectExplode);
  velm::screen::WindowCaption(velm::screen::kEdgeTop, velm::screen::kAlignCentre, 1, kSlot[4],
                      " VELM Disk Update Program ");
  velm::screen::WriteMarked(4, 5, kSlot[3], kSlot[1], "This demo shows the ~screen layer~ on a terminal.");
  velm::screen::ShowStatus(kSlot[1], kSlot[2], kSlot[5], ".. Finding VELM path ");
  velm::screen::Pause(200);
  velm::screen::CloseWindowNow();

  std::string path = "C:\\VELM\\";
  std::uint8_t exitKey = 0;
  velm::screen::InputLine(path, " Update VELM ", " VELM Files Path : ", kSlot[1], kSlot[7], kSlot[5],
                  velm::screen::kFilterUpper, -1, exitKey);
  Report("input " + std::to_string(exitKey) + " " + path);

  if (exitKey == velm::screen::kKeyEnter) {
    velm::screen::WriteMarked(22, 4, kSlot[5], kSlot[1], velm::support::Center("VELM Path : ~" + path, 75));
    velm::screen::Timer timer;
    velm::screen::StartTimer(timer, 0x7FFFFFFF);
    velm::screen::OpenFramedWindow(15, 5, 5, 68, kSlot[1], kSlot[1], 3, velm::screen::kShadowRight,
                           velm::screen::kEffectExplode, velm::screen::kBevelRaised);
    velm::screen::WindowTitle(velm::screen::kEdgeTop, velm::screen::kAlignCentre, kSlot[4],
                              " Update VELM : DEMO ");
    for (int i = 1; i <= items; ++i) {
      if (velm::screen::TakeKeyIf(velm::screen::kKeyEsc)) break;
      const std::string line = velm::support::PadRight(std::to_string(i), 4) +
                               velm::support::PadRight("CRT.VLM Snippet number " + std::to_string(i), 58);
      velm::screen::WriteMarked(16, 7, kSlot[1], kSlot[3], line);
      velm::screen::WriteMarked(16, 59, kSlot[1], kSlot[3], "Time : " + velm::screen::FormatElapsed(timer));
      std::int16_t percent = 0;
      velm::screen::DrawGauge(17, 7, 64, kSlot[3], i, items, percent);
      velm::screen::Pause(20);
    }
  }

  std::uint8_t key = 0;
  velm::screen::MessageBox(10, 20, 0x4F, " Demo finished: press ~any~ key ", key);
  Report("message " + std::to_string(key));
  if (crash) {
    std::raise(SIGSEGV);
  }
  if (exitCode == 0) {
    velm::screen::ShowCursor();
    velm::screen::CloseAllWindowsNow();
    kit::ClearScreen(0x07);
  }
  velm::platform::Halt(exitCode);
}
