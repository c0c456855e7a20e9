// Console key events as BIOS key words.
#include "platform/win32/console_keys.h"

#include <windows.h>

#include "platform/input_decoder.h"
#include "platform/terminal_writer.h"

namespace velm::platform::kit {

namespace {

bool IsModifierKey(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
    case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint16_t ConsoleKeyWord(std::uint16_t virtualKey, std::uint16_t scan, char32_t ch, bool shift) {
  if (IsModifierKey(virtualKey)) return 0;
  if (virtualKey == VK_TAB && shift) return 0x0F00;
  if (ch != 0) {
    int c = ch < 0x80 ? static_cast<int>(ch) : UnicodeToCp437(ch);
    if (c < 0) return 0;
    // Enter, Backspace, Esc and Tab keep the scan code of their key; a
    // character without one (pasted text) takes the US keyboard's.
    if (scan == 0 || c == 0x7F) return AsciiKeyWord(static_cast<std::uint8_t>(c));
    return static_cast<std::uint16_t>((scan << 8) | static_cast<std::uint8_t>(c));
  }
  if (virtualKey == VK_F11) return 0x8500;
  if (virtualKey == VK_F12) return 0x8600;
  // Function keys, the cursor block and the keypad: the scan code alone.
  return scan != 0 ? static_cast<std::uint16_t>(scan << 8) : 0;
}

}  // namespace velm::platform::kit
