// A small scrolling pick list in a framed window, enough for the input
// box's history: the caller gives the corners, the colours, the number of
// items and a function that yields item i (1-based).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velm::screen {

inline constexpr int kPickEsc = 8;    // ended without taking an item
inline constexpr int kPickEnter = 9;  // the item under the bar was taken
inline constexpr int kPickKey = 10;   // one of the settings' exit keys was read

struct PickListSettings {
  int x1 = 1, y1 = 1, x2 = 30, y2 = 10;  // frame corners, absolute columns and rows
  int style = 3;                          // frame style of the window stack
  int shadow = 13;
  std::string title;
  // Items, frame, title, bar, scroll marks, the "n/count" mark on the bottom edge.
  std::array<std::uint8_t, 6> colours{0x70, 0x70, 0x70, 0x1F, 0x0F, 0x0F};
  // Key codes that end the list besides Enter and Esc (a browser's
  // commands), and the item to show on the first row (0: as the bar needs).
  std::string exitKeys;
  int topItem = 0;
};

// The process-wide settings: a caller saves them, sets its own and puts the
// saved ones back when it is done.
PickListSettings& PickList();

struct PickResult {
  bool shown = false;  // false when the list could not be opened
  int item = 0;        // 1-based item under the bar
  int command = 0;     // kPickEsc, kPickEnter or kPickKey
  int key = 0;         // the exit key read, with kPickKey
  int topItem = 0;     // the item on the first row at the end
};

// Shows the list with the bar on startItem (clamped), reads keys through the
// read-key hook until Enter or Esc, and closes its window again.
PickResult RunPickList(int count, const std::function<std::string(int)>& itemText,
                       int startItem);

}  // namespace velm::screen
