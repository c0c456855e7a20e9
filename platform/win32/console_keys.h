// Console key events as BIOS key words; for the Win32 console only.
#pragma once

#include <cstdint>

namespace velm::platform::kit {

// The BIOS key word of a key press (virtual key, scan code, the character it
// types, whether Shift is down), 0 for none: a modifier alone, or a
// character code page 437 does not have. The console's scan codes are the
// BIOS ones; a character without one (pasted text) takes the US keyboard's.
std::uint16_t ConsoleKeyWord(std::uint16_t virtualKey, std::uint16_t scan, char32_t ch, bool shift);

}  // namespace velm::platform::kit
