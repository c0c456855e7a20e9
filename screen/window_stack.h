// The window stack: every box the program shows is pushed here. Opening a
// window saves the screen area it covers (window and drop shadow), draws it
// (optionally growing from its centre) and makes its interior the kit's
// active text region; closing the top one shrinks it away, puts the saved
// area back and returns region and cursor to the window below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/screen_writing.h"

namespace velm::screen {

// Frame styles.
inline constexpr int kStyleNone = 0;
inline constexpr int kStyleBlank = 1;
inline constexpr int kStyleSingle = 3;   // 2, 3, 11 and 12 draw the same frame
inline constexpr int kStyleDouble = 4;
inline constexpr int kStylePanel = 11;   // marks a panel window
// Shadow kinds; any other value (the program passes 11) means no shadow.
inline constexpr int kShadowRight = 12;
inline constexpr int kShadowLeft = 13;
inline constexpr int kNoShadow = 11;
// Opening and closing effects.
inline constexpr int kEffectExplode = 20;
inline constexpr int kEffectNone = 21;
// Bevels.
inline constexpr int kBevelRaised = 7;
inline constexpr int kBevelSunken = 8;
// Title edges and alignment.
inline constexpr int kEdgeTop = 4;
inline constexpr int kEdgeBottom = 5;
inline constexpr int kAlignLeft = 7;
inline constexpr int kAlignRight = 8;
inline constexpr int kAlignCentre = 10;

inline constexpr int kMaxWindows = 30;
inline constexpr std::uint8_t kShadowAttr = 0x08;

struct WindowRecord {
  std::uint8_t top = 1, left = 1, height = 1, outerHeight = 0, width = 1;
  std::uint8_t fillAttr = 0x07, frameAttr = 0x07;
  std::uint8_t style = 0, shadow = kNoShadow, effect = kEffectNone;
  std::uint8_t savedCol = 1, savedRow = 1;
};

// A rectangle in absolute 1-based rows and columns, inclusive.
struct ScreenRect {
  int top = 1, left = 1, bottom = 0, right = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Slot 0 is the whole screen and never closes; slots 1..count are open.
struct WindowStack {
  std::array<WindowRecord, kMaxWindows + 1> records{};
  std::array<SavedBlock, kMaxWindows + 1> blocks{};
  int count = 0;
};

// The program-wide stack (read-only outside this layer).
const WindowStack& Windows();
// The cells a window saves at open and restores at close.
ScreenRect CoveredArea(const WindowRecord& record);

void InitWindows();
void OpenWindow(int top, int left, int height, int width, std::uint8_t fillAttr,
                std::uint8_t frameAttr, int style, int shadow, int effect);
void OpenFramedWindow(int top, int left, int height, int width, std::uint8_t fillAttr,
                      std::uint8_t frameAttr, int style, int shadow, int effect, int bevel);
void OpenPanelWindow(int top, int left, int height, int width, int outerHeight,
                     std::uint8_t attr, int shadow, int effect);
void WindowTitle(int edge, int align, std::uint8_t attr, std::string_view text);
void WindowCaption(int edge, int align, int shift, std::uint8_t attr, std::string_view text);
void CloseWindow();
void CloseWindowNow();
// Windows open and close at once, without their animation's steps and
// waits, when no terminal shows the screen; tests that look at the steps
// say that it is shown.
void SetAnimationShownForTesting(bool shown);
void CloseAllWindows();
void CloseAllWindowsNow();
void ShowStatus(std::uint8_t fillAttr, std::uint8_t frameAttr, std::uint8_t textAttr,
                std::string_view text);
void StatusBox(int top, int left, std::uint8_t fillAttr, std::uint8_t frameAttr,
               std::uint8_t textAttr, std::string_view text);
void MessageBox(int row, int col, std::uint8_t attr, std::string_view text, std::uint8_t& key);

// Drawing without touching the stack.
void DrawBox(int top, int left, int height, int width, std::uint8_t fillAttr,
             std::uint8_t frameAttr, int style);
void DrawBevelBox(int top, int left, int height, int width, std::uint8_t attr, int style,
                  int effect, int bevel);
void DrawButton(int row, int col, std::uint8_t textAttr, std::uint8_t windowAttr,
                std::uint8_t hotAttr, std::string_view text);

}  // namespace velm::screen
