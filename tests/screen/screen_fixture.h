// A clean headless screen for each test: 80 x 25 blanks in 07h, an empty key
// buffer, an empty window stack and history, the default heap budget, and
// real delays unless a test records them instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/screen_kit.h"
#include "screen/gauge.h"
#include "screen/input_line.h"
#include "screen/keyboard.h"
#include "screen/screen_reset.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/strings.h"

namespace velm::testing {

namespace kit = platform::kit;

inline std::vector<int>& RecordedDelays() {
  static std::vector<int> delays;
  return delays;
}

inline void RecordDelay(int ms) { RecordedDelays().push_back(ms); }

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    screen::ResetScreenForTesting();
    RecordedDelays().clear();
  }

  // Waits are recorded instead of slept.
  static void RecordDelays() {
    RecordedDelays().clear();
    screen::SetDelayHookForTesting(RecordDelay);
  }

  // n characters from (row, col), 1-based.
  static std::string Text(int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      const int offset = (row - 1) * 80 + col - 1 + i;
      s += static_cast<char>(kit::GetCell(offset / 80, offset % 80).ch);
    }
    return s;
  }
  static std::uint8_t Attr(int row, int col) { return kit::GetCell(row - 1, col - 1).attr; }
  static char Ch(int row, int col) { return static_cast<char>(kit::GetCell(row - 1, col - 1).ch); }

  // Every cell of the screen, for comparing whole states.
  static std::vector<std::uint8_t> Cells() {
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(kit::ScreenRows()) * 160);
    kit::ReadCells(0, 0, kit::ScreenRows() * 80, cells.data());
    return cells;
  }

  // A screen with a different character and attribute in every cell, so
  // that a restore to the wrong place shows.
  static void Paint() {
    for (int r = 0; r < kit::ScreenRows(); ++r) {
      for (int c = 0; c < 80; ++c) {
        kit::PutCell(r, c, kit::Cell{static_cast<std::uint8_t>('A' + (r * 7 + c) % 26),
                                     static_cast<std::uint8_t>(1 + (r + c) % 15)});
      }
    }
  }

  static void Keys(std::initializer_list<std::uint16_t> words) {
    for (auto w : words) kit::PushKey(w);
  }
  static void Type(const std::string& s) {
    for (char c : s) kit::PushKey(static_cast<std::uint8_t>(c));
  }
};

// BIOS key words of the keys the editor knows.
inline constexpr std::uint16_t kWordEnter = 0x1C0D;
inline constexpr std::uint16_t kWordEsc = 0x011B;
inline constexpr std::uint16_t kWordBackspace = 0x0E08;
inline constexpr std::uint16_t kWordHome = 0x4700;
inline constexpr std::uint16_t kWordUp = 0x4800;
inline constexpr std::uint16_t kWordLeft = 0x4B00;
inline constexpr std::uint16_t kWordRight = 0x4D00;
inline constexpr std::uint16_t kWordEnd = 0x4F00;
inline constexpr std::uint16_t kWordDown = 0x5000;
inline constexpr std::uint16_t kWordDel = 0x5300;
inline constexpr std::uint16_t Ctrl(char letter) {
  return static_cast<std::uint16_t>(letter - 'A' + 1);
}

}  // namespace velm::testing
