/*
 * Runs a modal list inside a window of its own and reports how it ended. Each turn of the loop
 * scrolls the view so that the bar is visible, redraws every row, reads one key through the hook
 * and then either leaves or moves the bar. The settings are shared by the whole process, so a
 * caller has to fill them in before RunPickList starts.
 */
#include "screen/pick_list.h"

#include <algorithm>

#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/strings.h"

namespace velm::screen {

namespace {
PickListSettings gPickList;
}  // namespace

PickListSettings& PickList() { return gPickList; }

PickResult RunPickList(int count, const std::function<std::string(int)>& itemText,
                       int startItem) {
  PickResult result;
  // A copy, so an itemText callback that changes the shared settings cannot disturb the list that
  // is running.
  const PickListSettings s = gPickList;
  const int width = s.x2 - s.x1 + 1;
  const int height = s.y2 - s.y1 + 1;
  const int rows = height - 2;
  const int cols = width - 2;
  if (count <= 0 || rows < 1 || cols < 1) return result;
  // OpenWindow returns nothing; a refused window shows only as an unchanged count.
  const int before = Windows().count;
  OpenWindow(s.y1, s.x1, height, width, s.colours[0], s.colours[1], s.style, s.shadow,
             kEffectNone);
  if (Windows().count == before) return result;
  result.shown = true;
  if (!s.title.empty()) WindowTitle(kEdgeTop, kAlignCentre, s.colours[2], s.title);

  int item = std::clamp(startItem, 1, count);
  // With 8 rows and the bar on item 12, first may lie between 5 and 12; without a wanted top item
  // it is 5, which puts the bar on the last row.
  int first = s.topItem > 0 ? std::clamp(s.topItem, std::max(1, item - rows + 1), item)
                            : std::max(1, item - rows + 1);
  for (;;) {
    if (item < first) first = item;
    if (item >= first + rows) first = item - rows + 1;
    for (int i = 0; i < rows; ++i) {
      const int n = first + i;
      std::string line = n <= count ? support::PadRight(" " + support::Cut(itemText(n), cols - 2), cols) : "";
      line.resize(static_cast<std::size_t>(cols), ' ');
      WriteAt(s.y1 + 1 + i, s.x1 + 1, n == item ? s.colours[3] : s.colours[0], line);
    }
    WriteAt(s.y1, s.x2, s.colours[4], first > 1 ? "\x18" : "\xBF");
    WriteAt(s.y2, s.x2, s.colours[4], first + rows <= count ? "\x19" : "\xD9");
    const std::string total = std::to_string(count);
    // Padded to the widest form so that a shorter number wipes out a longer one: with 120 items, "
    // 7/120 " is filled up to the 9 characters of " 120/120 ".
    const std::string mark = support::PadRight(" " + std::to_string(item) + "/" + total + " ",
                                               static_cast<int>(2 * total.size() + 3));
    if (static_cast<int>(mark.size()) < cols) WriteAt(s.y2, s.x1 + 2, s.colours[5], mark);

    std::uint8_t key = ReadKey();
    // A click on an item puts the bar there; a click on the bar's item
    // takes it, as Enter does.
    platform::kit::MouseEvent click;
    if (key == kKeyMouse && platform::kit::TakeMouseEvent(click) && click.button == 0 && click.row > s.y1 &&
        click.row < s.y2 && click.col > s.x1 && click.col < s.x2) {
      const int clicked = first + click.row - s.y1 - 1;
      if (clicked == item) key = kKeyEnter;
      else if (clicked <= count) item = clicked;
    }
    if (key == kKeyEnter || key == kKeyEsc) {
      result.item = item;
      result.command = key == kKeyEnter ? kPickEnter : kPickEsc;
      break;
    }
    // Tested before the movement keys, so an arrow listed in exitKeys ends the list instead of
    // moving the bar.
    if (key != 0 && s.exitKeys.find(static_cast<char>(key)) != std::string::npos) {
      result.item = item;
      result.command = kPickKey;
      result.key = key;
      break;
    }
    switch (key) {
      case kKeyUp: item = std::max(1, item - 1); break;
      case kKeyDown: item = std::min(count, item + 1); break;
      case kKeyPgUp: item = std::max(1, item - rows); break;
      case kKeyPgDn: item = std::min(count, item + rows); break;
      case kKeyHome: item = 1; break;
      case kKeyEnd: item = count; break;
      default: break;
    }
  }
  result.topItem = first;
  CloseWindowNow();
  return result;
}

}  // namespace velm::screen
