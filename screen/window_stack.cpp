/*
 * Keeps a stack of windows drawn over the screen and takes them away in reverse order. Opening
 * pushes a record, saves the cells that box and shadow will cover, draws both and gives the kit
 * the new text region; closing copies the cells back and returns region and cursor to the record
 * below. Record 0 stands for the bare screen, so InitWindows has to run before a window opens. A
 * window's record and its saved block share one index. Message boxes reuse the drawing but rely on
 * a screen snapshot instead of a record.
 */
#include "screen/window_stack.h"

#include <algorithm>
#include <string>

#include "platform/screen_kit.h"
#include "screen/keyboard.h"

namespace velm::screen {

namespace kit = platform::kit;

namespace {

// count is both the number of open windows and the index of the top one, since slot 0 belongs to
// the screen itself.
WindowStack gWindows;

constexpr bool kStatusAnimation = true;
constexpr int kButtonHoldMs = 250;

int StepDelay() { return kit::DisplayType() == kit::Display::Cga ? 20 : 10; }

bool gAnimationShownForTesting = false;

// An opening or closing animation is for someone who watches it: with no
// terminal showing the screen, a window opens and closes at once, its
// last frame the same.
bool AnimationSeen() { return kit::TerminalAttached() || gAnimationShownForTesting; }

// Corner and edge characters: top-left, bottom-left, top-right,
// bottom-right, top, bottom, left, right.
const char* FrameChars(int style) {
  static constexpr char kBlank[] = "        ";
  static constexpr char kSingle[] = "\xDA\xC0\xBF\xD9\xC4\xC4\xB3\xB3";
  static constexpr char kDouble[] = "\xC9\xC8\xBB\xBC\xCD\xCD\xBA\xBA";
  static constexpr char kMixed[] = "\xD5\xD4\xB8\xBE\xCD\xCD\xB3\xB3";
  static constexpr char kBlocks[] = "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB";
  static constexpr char kLight[] = "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0";
  static constexpr char kMedium[] = "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1";
  static constexpr char kDark[] = "\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2";
  switch (style) {
    case 1: return kBlank;
    case 4: return kDouble;
    case 5: return kMixed;
    case 6: return kBlocks;
    case 8: return kLight;
    case 9: return kMedium;
    case 10: return kDark;
    default: return kSingle;  // 2, 3, 11, 12 and the styles nobody uses
  }
}

// The limit is applied before the cast, so -3 becomes 1 and not 253.
std::uint8_t AtLeastOne(int v) { return static_cast<std::uint8_t>(std::max(1, v)); }

bool OnScreen(int row, int col) {
  return row >= 1 && row <= kit::ScreenRows() && col >= 1 && col <= kit::ScreenCols();
}

// The region a window gives its contents: inside the frame when it has one.
void SetRegionFor(const WindowRecord& r) {
  if (r.style != 0) {
    kit::SetRegion(r.left + 1, r.top + 1, r.left + r.width - 2, r.top + r.height - 2);
  } else {
    kit::SetRegion(r.left, r.top, r.left + r.width - 1, r.top + r.height - 1);
  }
}

// The centre rectangle an explode starts from, moved once: also the last
// frame of an implode. Rows r1..r2 and columns c1..c2 are exclusive at the
// far end, as the animation draws them.
struct Growth {
  // step is how many columns a side moves per frame; the top and bottom move one row.
  int r1, r2, c1, c2, step;
};

// Height 10 and width 40 start as an empty rectangle at top + 5, left + 20, with step 4 (40 / 10 +
// 1, limited). An odd height of 5 starts one row high. The inner max keeps a height of 0 from
// dividing by zero.
Growth CentreOf(int top, int left, int height, int width) {
  Growth g{top + height / 2, top + height - height / 2, left + width / 2, left + width - width / 2,
           std::min(4, width / std::max(1, height) + 1)};
  return g;
}

// Every side stops exactly on its final edge, however large the step. Explode depends on this,
// because its loop ends only when all four sides are equal to their targets.
void GrowOnce(Growth& g, int top, int left, int height, int width) {
  if (g.r1 > top) --g.r1;
  if (g.r2 < top + height) ++g.r2;
  if (g.c1 > left) g.c1 = std::max(left, g.c1 - g.step);
  if (g.c2 < left + width) g.c2 = std::min(left + width, g.c2 + g.step);
}

void Explode(int top, int left, int height, int width, std::uint8_t fillAttr,
             std::uint8_t frameAttr, int style) {
  if (!AnimationSeen()) {
    DrawBox(top, left, height, width, fillAttr, frameAttr, style);
    return;
  }
  // Each box covers the one before it, so nothing has to be restored between frames.
  Growth g = CentreOf(top, left, height, width);
  do {
    GrowOnce(g, top, left, height, width);
    DrawBox(g.r1, g.c1, g.r2 - g.r1, g.c2 - g.c1, fillAttr, frameAttr, style);
    Pause(StepDelay());
  } while (!(g.r1 == top && g.r2 == top + height && g.c1 == left && g.c2 == left + width));
}

void Implode(const WindowRecord& r, const ScreenRect& covered, SavedBlock& block) {
  int style = r.style;
  if (style == 11 || style == 12) style = 3;
  Growth target = CentreOf(r.top, r.left, r.height, r.width);
  // One growth step makes the target equal to the first frame of an explode, so the closing
  // animation ends where the opening one began.
  GrowOnce(target, r.top, r.left, r.height, r.width);
  Growth cur{r.top, r.top + r.height, r.left, r.left + r.width, target.step};
  do {
    if (cur.r1 < target.r1) ++cur.r1;
    if (cur.r2 > target.r2) --cur.r2;
    if (cur.c1 < target.c1) cur.c1 = std::min(target.c1, cur.c1 + cur.step);
    if (cur.c2 > target.c2) cur.c2 = std::max(target.c2, cur.c2 - cur.step);
    // The larger previous frame must be wiped before the smaller box is drawn. The block is not
    // released, because the next frame and finally CloseWindow need it again.
    RestoreRect(covered.left, covered.top, covered.right, covered.bottom, false, block);
    DrawBox(cur.r1, cur.c1, cur.r2 - cur.r1, cur.c2 - cur.c1, r.fillAttr, r.frameAttr, style);
    Pause(StepDelay());
  } while (!(cur.r1 == target.r1 && cur.r2 == target.r2 && cur.c1 == target.c1 &&
             cur.c2 == target.c2));
}

// Only attributes are changed, so the characters underneath stay readable. Kinds other than right
// and left draw nothing.
void DrawShadow(int top, int left, int height, int width, int kind) {
  if (kind != kShadowRight && kind != kShadowLeft) return;
  std::uint8_t attr = kShadowAttr;
  // Over a shadow already there, a second one uses the neighbouring grey so
  // that the two stay apart.
  const int probeRow = top + height + 1;
  if (OnScreen(probeRow, left) && CellAttr(probeRow, left) == attr) attr = attr > 7 ? 7 : 8;
  // Tests each cell on its own, so a shadow may hang partly over the screen's edge.
  auto shade = [attr](int row, int col) {
    if (OnScreen(row, col)) kit::SetAttrRun(row, col, 1, attr);
  };
  // A box at row 5, column 10, 3 high and 20 wide with a right shadow shades columns 30 and 31 of
  // rows 6 and 7, and columns 12 to 31 of row 8. Close to the side of the screen the upright part
  // is one column wide instead of two.
  int first, last, bottomFrom, bottomTo;
  if (kind == kShadowRight) {
    const int right = left + width - 1;
    first = right + 1;
    last = right >= kit::ScreenCols() - 2 ? right + 1 : right + 2;
    bottomFrom = left + 2;
    bottomTo = last;
  } else {
    last = left - 1;
    first = left <= 3 ? left - 1 : left - 2;
    bottomFrom = first;
    bottomTo = left + width - 2;
  }
  for (int row = top + 1; row <= top + height - 1; ++row) {
    for (int col = first; col <= last; ++col) shade(row, col);
  }
  for (int col = bottomFrom; col <= bottomTo; ++col) shade(top + height, col);
}

// A panel's record describes its inner box, so the outer frame, which casts the shadow, is worked
// out again: one row up, two columns left and four columns wider.
void ShadowOf(const WindowRecord& r) {
  if (r.style == kStylePanel) {
    DrawShadow(r.top - 1, r.left - 2, r.outerHeight, r.width + 4, r.shadow);
  } else {
    DrawShadow(r.top, r.left, r.height, r.width, r.shadow);
  }
}

// A 31st window is refused with two bells and a line on the text output;
// the caller goes on as if it had opened.
bool StackFull() {
  if (gWindows.count < kMaxWindows) return false;
  kit::WriteTextOutput("\x07\x07Too Many Windows!\r\n");
  return true;
}

// Remembers where the cursor stood in the window that is about to be
// covered and makes room for the new record.
WindowRecord& PushRecord() {
  // The cursor position is relative to the current region, so it has to be read before the new
  // window sets its own. It goes into the record still on top, which may be the screen's.
  WindowRecord& below = gWindows.records[static_cast<std::size_t>(gWindows.count)];
  below.savedCol = static_cast<std::uint8_t>(kit::WhereX());
  below.savedRow = static_cast<std::uint8_t>(kit::WhereY());
  ++gWindows.count;
  WindowRecord& r = gWindows.records[static_cast<std::size_t>(gWindows.count)];
  // The slot may still hold the values of a window closed earlier.
  r = WindowRecord{};
  return r;
}

// Needs the final position, size, style and shadow in the record, and has to run before anything
// is drawn. If no block can be had the window opens all the same, and closing it then copies
// nothing back.
void SaveCovered(const WindowRecord& r) {
  const ScreenRect area = CoveredArea(r);
  SaveRect(area.left, area.top, area.right, area.bottom, true,
           gWindows.blocks[static_cast<std::size_t>(gWindows.count)]);
}

std::uint8_t WithBlink(std::uint8_t attr) {
  return kit::BlinkOn() ? static_cast<std::uint8_t>(attr | 0x80) : attr;
}

}  // namespace

const WindowStack& Windows() { return gWindows; }

// Opening saves this rectangle and closing restores it, so both must derive it from the same
// record values. A window at row 5, column 10, 3 high and 20 wide with a right shadow covers rows
// 5 to 8 and columns 10 to 31.
ScreenRect CoveredArea(const WindowRecord& r) {
  int top = r.top, left = r.left, rows = r.height, cols = r.width;
  if (r.shadow == kShadowRight) {
    cols += 2;
    rows += 1;
  } else if (r.shadow == kShadowLeft) {
    left = std::max(1, left - 2);
    cols += 2;
    rows += 1;
  }
  // The outer frame adds a row above and two columns on either side, on top of the shadow's
  // columns. The row count is set afresh from outerHeight, with one row for the shadow.
  if (r.style == kStylePanel) {
    top = std::max(1, top - 1);
    left = std::max(1, left - 2);
    rows = r.outerHeight + 1;
    cols += 4;
  }
  rows = std::min(rows, kit::ScreenRows());
  cols = std::min(cols, kit::ScreenCols());
  return ScreenRect{top, left, std::min(top + rows - 1, kit::ScreenRows()),
                    std::min(left + cols - 1, kit::ScreenCols())};
}

void DrawBox(int top, int left, int height, int width, std::uint8_t fillAttr,
             std::uint8_t frameAttr, int style) {
  // A frame needs two rows and two columns; anything smaller draws nothing, even with style 0.
  if (height < 2 || width < 2) return;
  if (style == 0) {
    FillRect(top, left, top + height - 1, left + width - 1, fillAttr, ' ');
    return;
  }
  const char* f = FrameChars(style);
  const auto inner = static_cast<std::size_t>(width - 2);
  WriteAt(top, left, frameAttr, f[0] + std::string(inner, f[4]) + f[2]);
  for (int row = top + 1; row < top + height - 1; ++row) {
    WriteAt(row, left, frameAttr, std::string(1, f[6]));
    WriteAt(row, left + width - 1, frameAttr, std::string(1, f[7]));
  }
  WriteAt(top + height - 1, left, frameAttr, f[1] + std::string(inner, f[5]) + f[3]);
  // For a box just two rows high or two columns wide the inside is empty and no cell is filled,
  // but FillRect still moves the cursor to row 1, column 1.
  FillRect(top + 1, left + 1, top + height - 2, left + width - 2, fillAttr, ' ');
}

void DrawBevelBox(int top, int left, int height, int width, std::uint8_t attr, int style,
                  int effect, int bevel) {
  // The frame is black on the box's background. On a black background RecolourAttr answers 07h, so
  // the frame stays visible.
  const std::uint8_t frameAttr = RecolourAttr(0, attr, 0);
  // Any effect but kEffectNone explodes here, while OpenWindow explodes for kEffectExplode alone.
  if (effect == kEffectNone) {
    DrawBox(top, left, height, width, attr, frameAttr, style);
  } else {
    Explode(top, left, height, width, attr, frameAttr, style);
  }
  const std::uint8_t light = RecolourAttr(15, attr, 0);
  // The bevel only recolours cells of the finished frame, so it has to follow the drawing. Raised
  // lights the top and left edges, sunken the bottom and right ones; the two corners where light
  // and dark edges meet at the far ends stay dark or light accordingly.
  if (bevel == kBevelRaised) {
    if (width > 1) kit::SetAttrRun(top, left, width - 1, light);
    for (int row = top; row < top + height; ++row) kit::SetAttrRun(row, left, 1, light);
  } else if (bevel == kBevelSunken) {
    if (width > 1) kit::SetAttrRun(top + height - 1, left + 1, width - 1, light);
    for (int row = top; row < top + height; ++row) kit::SetAttrRun(row, left + width - 1, 1, light);
  }
}

void DrawButton(int row, int col, std::uint8_t textAttr, std::uint8_t windowAttr,
                std::uint8_t hotAttr, std::string_view text) {
  // Control characters take no cell and must not widen the shadow.
  const int visible = static_cast<int>(std::count_if(
      text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 32; }));
  WriteThreeAttr(row, col, textAttr, hotAttr, hotAttr, text);
  // The window's background becomes the foreground over black. For six visible characters at
  // column 10 the shadow is column 16 of the row and columns 11 to 16 of the row below.
  const std::uint8_t shadow = MakeAttr(static_cast<std::uint8_t>(windowAttr >> 4), 0);
  WriteAt(row, col + visible, shadow, "\xDF");
  WriteAt(row + 1, col + 1, shadow, RepeatChar(visible, '\xDC'));
}

void InitWindows() {
  // Drops the saved cells without painting them back; the screen stays as it is.
  for (auto& block : gWindows.blocks) block.reset();
  gWindows.records.fill(WindowRecord{});
  gWindows.count = 0;
  WindowRecord& screen = gWindows.records[0];
  screen.top = 1;
  screen.left = 1;
  screen.height = static_cast<std::uint8_t>(kit::ScreenRows());
  screen.outerHeight = 0;
  screen.width = static_cast<std::uint8_t>(kit::ScreenCols());
  screen.fillAttr = screen.frameAttr = kit::TextAttr();
  screen.style = 0;
  screen.shadow = kNoShadow;
  screen.effect = kEffectNone;
  screen.savedCol = static_cast<std::uint8_t>(kit::WhereX());
  screen.savedRow = static_cast<std::uint8_t>(kit::WhereY());
  kit::SetRegion(1, 1, kit::ScreenCols(), kit::ScreenRows());
}

void OpenWindow(int top, int left, int height, int width, std::uint8_t fillAttr,
                std::uint8_t frameAttr, int style, int shadow, int effect) {
  if (StackFull()) return;
  WindowRecord& r = PushRecord();
  r.top = AtLeastOne(top);
  r.left = AtLeastOne(left);
  r.height = AtLeastOne(height);
  r.outerHeight = static_cast<std::uint8_t>(height);
  r.width = AtLeastOne(width);
  r.fillAttr = fillAttr;
  r.frameAttr = frameAttr;
  r.style = static_cast<std::uint8_t>(style);
  r.shadow = static_cast<std::uint8_t>(shadow);
  r.effect = static_cast<std::uint8_t>(effect);
  // The cursor is hidden while the window is drawn and gets its shape back as the last step.
  const std::uint16_t shape = SaveCursorShapeAndHide();
  SaveCovered(r);
  if (effect == kEffectExplode) {
    Explode(top, left, height, width, fillAttr, frameAttr, style);
  } else {
    DrawBox(top, left, height, width, fillAttr, frameAttr, style);
  }
  ShadowOf(r);
  SetRegionFor(r);
  SetCursorPos(1, 1);
  SetCursorShape(shape);
}

void OpenFramedWindow(int top, int left, int height, int width, std::uint8_t fillAttr,
                      std::uint8_t frameAttr, int style, int shadow, int effect, int bevel) {
  if (style < 2 || style > 4) style = 3;
  const int before = gWindows.count;
  // Opened with style 0, the window is at first only a filled area; the bevelled frame is drawn
  // over it once any animation has ended.
  OpenWindow(top, left, height, width, fillAttr, frameAttr, 0, shadow, effect);
  // An unchanged count means the window was refused, and going on would alter the record of the
  // window below.
  if (gWindows.count == before) return;
  DrawBevelBox(top, left, height, width, fillAttr, style, kEffectNone, bevel);
  WindowRecord& r = gWindows.records[static_cast<std::size_t>(gWindows.count)];
  // The real style goes in now, so that the region shrinks to the inside of the frame and captions
  // get their margin.
  r.style = static_cast<std::uint8_t>(style);
  SetRegionFor(r);
}

void OpenPanelWindow(int top, int left, int height, int width, int outerHeight,
                     std::uint8_t attr, int shadow, int effect) {
  if (StackFull()) return;
  WindowRecord& r = PushRecord();
  // The sizes are compared as signed numbers, so a panel pushed off the
  // bottom shrinks instead of wrapping round.
  top = std::max(2, top);
  // The outer frame begins two columns left of and one row above the inner box, hence the least
  // values of 3 and 2.
  left = std::max(3, left);
  height = std::min(height, kit::ScreenRows() - 2);
  width = std::min(width, kit::ScreenCols() - 4);
  // An outerHeight above height + 2 leaves free rows under the inner box: 12 against 8 leaves two.
  if (outerHeight <= height) outerHeight = height + 2;
  while (top + outerHeight - 2 > kit::ScreenRows()) --outerHeight;
  // On 25 rows, top 20 and height 8 first give outerHeight 10. The loop lowers it to 7, which puts
  // the outer bottom edge on row 25, and the inner height becomes 5.
  if (outerHeight <= height) height = outerHeight - 2;
  r.top = AtLeastOne(top);
  r.left = AtLeastOne(left);
  r.height = AtLeastOne(height);
  r.width = AtLeastOne(width);
  r.outerHeight = static_cast<std::uint8_t>(outerHeight);
  r.fillAttr = r.frameAttr = attr;
  r.style = kStylePanel;
  r.shadow = static_cast<std::uint8_t>(shadow);
  r.effect = static_cast<std::uint8_t>(effect);
  SaveCovered(r);
  const std::uint16_t shape = SaveCursorShapeAndHide();
  // The outer box fills its whole inside, so the inner one must come second. Only the outer box is
  // animated.
  DrawBevelBox(top - 1, left - 2, outerHeight, width + 4, attr, 3, effect, kBevelRaised);
  DrawBevelBox(top, left, height, width, attr, 3, kEffectNone, kBevelSunken);
  ShadowOf(r);
  SetRegionFor(r);
  SetCursorPos(1, 1);
  SetCursorShape(shape);
}

void WindowTitle(int edge, int align, std::uint8_t attr, std::string_view text) {
  WindowCaption(edge, align, 0, attr, text);
}

// Works on the top record, the screen's own when no window is open. With left 10, width 20, a
// frame and four characters, the text starts at column 12, 23 or 18 for left, right and centre.
// Any other align value centres, and long text is not cut.
void WindowCaption(int edge, int align, int shift, std::uint8_t attr, std::string_view text) {
  const WindowRecord& r = gWindows.records[static_cast<std::size_t>(gWindows.count)];
  int row = edge == kEdgeBottom ? r.top + r.height - 1 : r.top;
  if (shift == 1) --row;
  if (shift == 2) ++row;
  const int margin = r.style != 0 ? 2 : 0;
  const int length = static_cast<int>(text.size());
  int col;
  if (align == kAlignLeft) {
    col = r.left + margin;
  } else if (align == kAlignRight) {
    col = r.left + r.width - (length + margin + 1);
  } else {
    col = r.left + 1 + (r.width - (length + 1)) / 2;
  }
  WriteAt(row, col, attr, text);
}

void CloseWindow() {
  if (gWindows.count == 0) return;
  const auto slot = static_cast<std::size_t>(gWindows.count);
  const WindowRecord& r = gWindows.records[slot];
  SavedBlock& block = gWindows.blocks[slot];
  // The shape is taken before the animation hides and redraws, and is put back after the cursor
  // has moved.
  const std::uint16_t shape = SaveCursorShapeAndHide();
  const ScreenRect area = CoveredArea(r);
  // Without a saved area there is nothing to shrink back into.
  if (r.effect == kEffectExplode && block && AnimationSeen()) Implode(r, area, block);
  // Clears whatever the animation left as its last frame. With a null block the cells stay, but
  // region and cursor still go back.
  RestoreRect(area.left, area.top, area.right, area.bottom, true, block);
  block.reset();
  --gWindows.count;
  const WindowRecord& below = gWindows.records[static_cast<std::size_t>(gWindows.count)];
  SetRegionFor(below);
  // The position was taken relative to this region, so it goes back there.
  kit::GotoXY(below.savedCol, below.savedRow);
  SetCursorShape(shape);
}

void SetAnimationShownForTesting(bool shown) { gAnimationShownForTesting = shown; }

void CloseWindowNow() {
  if (gWindows.count == 0) return;
  // CloseWindow reads the effect from the record, so changing it there skips the closing
  // animation.
  gWindows.records[static_cast<std::size_t>(gWindows.count)].effect = kEffectNone;
  CloseWindow();
}

void CloseAllWindows() {
  while (gWindows.count > 0) CloseWindow();
}

void CloseAllWindowsNow() {
  while (gWindows.count > 0) CloseWindowNow();
}

// Leaves the window open, so the caller has to close it. The width allows for the frame and one
// blank on each side of the text.
void StatusBox(int top, int left, std::uint8_t fillAttr, std::uint8_t frameAttr,
               std::uint8_t textAttr, std::string_view text) {
  const int length = static_cast<int>(text.size());
  OpenFramedWindow(top, left, 3, length + 4, fillAttr, frameAttr, 3, kShadowRight, kEffectExplode,
                   kBevelSunken);
  if (kStatusAnimation && AnimationSeen()) RevealText(top + 1, left + 2, textAttr, 10, text);
  // Needed after the reveal too: it sets the blinking attribute, and without animation it is the
  // only write of the text.
  WriteAt(top + 1, left + 2, WithBlink(textAttr), text);
}

void ShowStatus(std::uint8_t fillAttr, std::uint8_t frameAttr, std::uint8_t textAttr,
                std::string_view text) {
  const int length = static_cast<int>(text.size());
  // On a 25 by 80 screen a text of 20 characters opens at row 10, column 30, and its box of 24
  // columns ends at column 53.
  StatusBox(kit::ScreenRows() / 2 - 2, (kit::ScreenCols() - length + 1) / 2, fillAttr, frameAttr,
            textAttr, text);
}

// Shows the box raised, waits for a key, shows it pressed in for a moment and puts the screen
// back. It pushes no record, so it works with a full stack and leaves the region alone.
void MessageBox(int row, int col, std::uint8_t attr, std::string_view text, std::uint8_t& key) {
  const std::uint16_t shape = SaveCursorShapeAndHide();
  ScreenSnapshot snapshot;
  SaveScreen(snapshot);
  // The length still includes the marks when col is moved left: 70 characters at column 20 on an
  // 80-column screen go to column 6.
  const int length = static_cast<int>(text.size());
  // A text too long for any column would otherwise walk col down forever.
  while (length + col + 2 > kit::ScreenCols() - 2 && col > 1) --col;
  const int marks = static_cast<int>(std::count(text.begin(), text.end(), '~'));
  // "Press ~any~ key" has 15 characters, two of them marks, and gets a box of 17 columns.
  const int boxWidth = length - marks + 4;
  const std::uint8_t textAttr = WithBlink(attr);
  DrawBevelBox(row, col, 3, boxWidth, attr, 3, kEffectNone, kBevelRaised);
  // Marked words take the plain attribute and the rest the blinking one, so with blinking on the
  // marked words stand still.
  WriteMarked(row + 1, col + 2, attr, textAttr, text);
  std::string plain(text);
  std::erase(plain, '~');
  kit::ReportLine(plain);
  key = ReadKey();
  RowBuffer rows[3];
  // Keeps the raised look, which returns after the pressed one has been held.
  for (int i = 0; i < 3; ++i) SaveRow(row + i, rows[i]);
  DrawBevelBox(row, col, 3, boxWidth, attr, 3, kEffectNone, kBevelSunken);
  WriteMarked(row + 1, col + 2, attr, textAttr, text);
  Pause(kButtonHoldMs);
  for (int i = 0; i < 3; ++i) RestoreRow(row + i, rows[i]);
  RestoreScreen(snapshot);
  // The snapshot was taken with the cursor already hidden, so restoring it leaves the cursor
  // hidden; the shape read at the start has to be set after it.
  SetCursorShape(shape);
}

}  // namespace velm::screen
