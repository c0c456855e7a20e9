/*
 * Turns the kit's key words into one-byte codes and hands them to callers by two routes. ReadKey
 * goes through a replaceable hook, while PeekKeyCode and TakeKeyIf ask the kit directly, so an
 * installed hook has no effect on what those two see. A two-tone beep and a table of paired words
 * complete it.
 */
#include "screen/keyboard.h"

#include "platform/screen_kit.h"
#include "screen/screen_writing.h"

namespace velm::screen {

namespace kit = platform::kit;

namespace {
ReadKeyHook gReadKeyHook = ReadKeyCode;
constexpr bool kBeepOn = true;
}  // namespace

std::uint8_t KeyCodeOf(std::uint16_t keyWord) {
  const auto ch = static_cast<std::uint8_t>(keyWord & 0xFF);
  const auto scan = static_cast<std::uint8_t>(keyWord >> 8);
  if (ch != 0) return ch;
  if (scan == 0) return 0;
  // The Up key has scan code 72 and character 0, so it becomes 72 + 128 = 200, which is kKeyUp.
  return static_cast<std::uint8_t>(scan + 128);
}

void InitKeyboard() {
  kit::FlushTypeAhead();
  gReadKeyHook = ReadKeyCode;
}

std::uint8_t ReadKey() { return gReadKeyHook ? gReadKeyHook() : ReadKeyCode(); }

void SetReadKeyHook(ReadKeyHook hook) { gReadKeyHook = hook; }

ReadKeyHook CurrentReadKeyHook() { return gReadKeyHook; }

// The kit's read waits without spinning, flushes the screen first and gives
// Esc once scripted input is exhausted, so a dialog never hangs.
std::uint8_t ReadKeyCode() { return KeyCodeOf(kit::ReadKeyWord()); }

bool KeyAvailable() { return kit::KeyPressed(); }

std::uint8_t PeekKeyCode() {
  if (!kit::KeyPressed()) return 0;
  return KeyCodeOf(kit::PeekKey());
}

bool TakeKeyIf(std::uint8_t code) {
  // Peeking first leaves a key with another code in place for the next reader.
  if (!kit::KeyPressed() || KeyCodeOf(kit::PeekKey()) != code) return false;
  kit::ReadKeyWord();
  return true;
}

void Beep() {
  if (!kBeepOn) return;
  kit::Sound(150);
  Pause(100);
  kit::Sound(400);
  Pause(100);
  kit::NoSound();
}

void BoolWord(std::string& text, int value, int kind) {
  static constexpr const char* kWords[8][2] = {
      {"OFF", "ON"},     {"NO", "YES"},   {"FALSE", "TRUE"},  {"DOWN", "UP"},
      {"STOP", "START"}, {"ABORT", "RETRY"}, {"STOP", "CONTINUE"}, {"~L~eft", "~R~ight"},
  };
  if (kind < 0 || kind > 7) return;
  // Only the lowest bit counts: with kind 1, the value 3 gives "YES" and 2 gives "NO".
  text = kWords[kind][(value & 1) != 0 ? 1 : 0];
}

}  // namespace velm::screen
