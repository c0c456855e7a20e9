// Turns the bytes a terminal (or a script on standard input) sends into BIOS
// key words, scan code in the high byte and character in the low byte.
//
// Escape sequences of the common terminals become their PC keys; a sequence
// may arrive split over several reads. A lone Esc can only be told from the
// start of a sequence by time: it is taken as the Esc key once nothing has
// followed it for kEscWaitMs. Sequences the decoder does not know are
// dropped whole rather than read as Esc followed by letters.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace velm::platform::kit {

// A mouse report of a terminal in xterm's SGR mode (ESC [ < b ; x ; y M).
// The wheel becomes arrow keys (three lines a notch); a button pressed
// becomes this event and the key word kMouseKeyWord in the key stream, so
// that a program waiting for a key wakes and asks for the event.
struct MouseEvent {
  int button = 0;  // 0 left, 1 middle, 2 right
  int col = 1;     // 1-based cell of the screen
  int row = 1;
  bool operator==(const MouseEvent&) const = default;
};
inline constexpr std::uint16_t kMouseKeyWord = 0x7F00;
inline constexpr int kWheelLines = 3;

class InputDecoder {
 public:
  static constexpr int kEscWaitMs = 30;

  // Bytes read at nowMs (any clock that never goes back).
  void Feed(std::string_view bytes, std::int64_t nowMs);
  // Resolves bytes held back for longer than the wait.
  void Settle(std::int64_t nowMs);
  // The input has ended: whatever is held back is resolved now.
  void Finish();
  // Bytes held back waiting to see what follows, and when Settle will
  // resolve them.
  bool Holding() const { return !held_.empty(); }
  std::int64_t SettleAt() const { return heldSince_ + kEscWaitMs; }

  bool HasKey() const { return !keys_.empty(); }
  std::uint16_t TakeKey();
  // The events of the kMouseKeyWord keys taken, in order.
  bool HasMouse() const { return !mouse_.empty(); }
  MouseEvent TakeMouse();
  // Forgets held bytes and decoded keys.
  void Clear();

 private:
  void Decode(bool force);

  std::string held_;
  std::int64_t heldSince_ = 0;
  bool skipping_ = false;  // inside an overlong sequence being dropped
  std::deque<std::uint16_t> keys_;
  std::deque<MouseEvent> mouse_;
};

// The BIOS key word of one ASCII character as a US keyboard gives it
// (0 for bytes that no key produces this way).
std::uint16_t AsciiKeyWord(std::uint8_t ch);

}  // namespace velm::platform::kit
