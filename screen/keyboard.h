// Key codes for the whole program: one byte, the character code of a key, or
// for an extended key (character 0) its scan code + 128. Every dialog reads
// its keys through one replaceable read-key hook.
#pragma once

#include <cstdint>
#include <string>

namespace velm::screen {

inline constexpr std::uint8_t kKeyBackspace = 8;
inline constexpr std::uint8_t kKeyEnter = 13;
inline constexpr std::uint8_t kKeyEsc = 27;
inline constexpr std::uint8_t kKeyHome = 199;
inline constexpr std::uint8_t kKeyUp = 200;
inline constexpr std::uint8_t kKeyPgUp = 201;
inline constexpr std::uint8_t kKeyLeft = 203;
inline constexpr std::uint8_t kKeyRight = 205;
inline constexpr std::uint8_t kKeyEnd = 207;
inline constexpr std::uint8_t kKeyDown = 208;
inline constexpr std::uint8_t kKeyPgDn = 209;
inline constexpr std::uint8_t kKeyDel = 211;
// A mouse button was pressed: the kit holds the event (kit::TakeMouseEvent).
inline constexpr std::uint8_t kKeyMouse = 255;

using ReadKeyHook = std::uint8_t (*)();

// The key code of a BIOS key word (scan code high, character low).
std::uint8_t KeyCodeOf(std::uint16_t keyWord);

// Start-up: discards type-ahead and installs ReadKeyCode as the hook.
void InitKeyboard();
std::uint8_t ReadKey();               // through the hook
void SetReadKeyHook(ReadKeyHook hook);
ReadKeyHook CurrentReadKeyHook();     // so that a component can put it back
std::uint8_t ReadKeyCode();           // waits for a key
bool KeyAvailable();                  // never blocks, takes nothing
std::uint8_t PeekKeyCode();           // 0 when no key waits; takes nothing
// Takes the first waiting key only when it has this code.
bool TakeKeyIf(std::uint8_t code);

void Beep();  // 150 Hz then 400 Hz, 100 ms each
// The word for value (odd is true) in the pair of the given kind; any other
// kind leaves text as it was.
void BoolWord(std::string& text, int value, int kind);

}  // namespace velm::screen
