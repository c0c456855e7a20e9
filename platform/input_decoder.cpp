#include "platform/input_decoder.h"

#include <algorithm>

#include "platform/terminal_writer.h"

namespace velm::platform::kit {

namespace {

constexpr std::uint16_t kEsc = 0x011B;
constexpr std::uint16_t kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;
constexpr std::uint16_t kHome = 0x4700, kEnd = 0x4F00, kInsert = 0x5200, kDelete = 0x5300;
constexpr std::uint16_t kPgUp = 0x4900, kPgDn = 0x5100, kShiftTab = 0x0F00;
constexpr std::uint16_t kF11 = 0x8500, kF12 = 0x8600;
constexpr std::uint16_t FKey(int n) { return static_cast<std::uint16_t>((0x3A + n) << 8); }

// Longer than anything a terminal sends for a key.
constexpr std::size_t kMaxSequence = 32;

// Scan codes of the US layout for 20h..7Eh.
constexpr std::uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

std::uint16_t Word(int scan, int ch) { return static_cast<std::uint16_t>((scan << 8) | ch); }

// One step of decoding: how many bytes were used (0: more are needed) and
// the key they make, if any.
struct Step {
  std::size_t used = 0;
  std::uint16_t key = 0;
  int repeat = 1;             // the key this many times (the wheel)
  bool hasMouse = false;      // key is kMouseKeyWord for this event
  MouseEvent mouse{};
};

Step Key(std::size_t used, std::uint16_t key) { return Step{used, key}; }
Step Drop(std::size_t used) { return Step{used, 0}; }
constexpr Step kNeedMore{};

std::uint16_t TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return FKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FKey(n - 11);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

std::uint16_t LetterKey(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return FKey(1);
    case 'Q': return FKey(2);
    case 'R': return FKey(3);
    case 'S': return FKey(4);
    default: return 0;
  }
}

bool IsParam(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// ESC [ < b ; x ; y M (or m, a release): a report of xterm's SGR mouse
// mode, whose final byte is at `end`. Buttons 0-2 pressed are events, the
// wheel (64, 65) is arrow keys; releases, motion and anything else are
// dropped.
Step SgrMouse(std::string_view in, std::size_t end) {
  int values[3] = {0, 0, 0};
  int n = 0;
  for (std::size_t i = 3; i < end; ++i) {
    const char c = in[i];
    if (c == ';') {
      if (++n > 2) return Drop(end + 1);
    } else if (c >= '0' && c <= '9') {
      values[n] = std::min(values[n] * 10 + (c - '0'), 9999);
    } else {
      return Drop(end + 1);
    }
  }
  const int b = values[0];
  if (n != 2 || in[end] != 'M' || (b & 32) != 0) return Drop(end + 1);
  if ((b & 64) != 0) {
    if ((b & 3) > 1) return Drop(end + 1);  // sideways wheels
    Step step = Key(end + 1, (b & 1) ? kDown : kUp);
    step.repeat = kWheelLines;
    return step;
  }
  if ((b & 3) == 3 || (b & 128) != 0) return Drop(end + 1);
  Step step = Key(end + 1, kMouseKeyWord);
  step.hasMouse = true;
  step.mouse = MouseEvent{b & 3, std::max(1, values[1]), std::max(1, values[2])};
  return step;
}

// ESC [ ...: the CSI keys of xterm, VT220, rxvt and the Linux console.
Step Csi(std::string_view in, bool force) {
  if (in.size() < 3) return force ? Drop(in.size()) : kNeedMore;
  auto b2 = static_cast<unsigned char>(in[2]);
  if (b2 == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (in.size() < 4) return force ? Drop(in.size()) : kNeedMore;
    auto b3 = static_cast<unsigned char>(in[3]);
    if (b3 >= 'A' && b3 <= 'E') return Key(4, FKey(b3 - 'A' + 1));
    return Drop(b3 >= 0x20 && b3 <= 0x7E ? 4 : 3);
  }
  std::size_t i = 2;
  int first = -1;  // the first parameter, -1 when absent
  bool onlyDigits = true;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    // rxvt ends modified keys with $, which is an intermediate byte
    // elsewhere; after a plain number it can only be that.
    if (b == '$' && onlyDigits && first >= 0) return Key(i + 1, TildeKey(first));
    if (IsParam(b)) {
      if (b >= '0' && b <= '9') {
        if (onlyDigits) first = (first < 0 ? 0 : first) * 10 + (b - '0');
        if (first > 9999) first = 9999;
      } else {
        onlyDigits = false;
      }
      ++i;
      continue;
    }
    if (IsIntermediate(b)) {
      onlyDigits = false;
      ++i;
      continue;
    }
    if (IsFinal(b)) {
      if (in[2] == '<' && (b == 'M' || b == 'm')) return SgrMouse(in, i);
      std::uint16_t key = 0;
      if (b == '~' || b == '^' || b == '@') {
        key = TildeKey(first);
      } else if (b == 'Z') {
        key = kShiftTab;
      } else {
        key = LetterKey(static_cast<char>(b));
      }
      // Other private sequences (ESC [ ? ...) are no keys, whatever their
      // final byte.
      if (in.size() > 2 && (in[2] == '<' || in[2] == '?' || in[2] == '>' || in[2] == '=')) key = 0;
      return key ? Key(i + 1, key) : Drop(i + 1);
    }
    return Drop(i);  // a control byte breaks the sequence off; it counts on its own
  }
  if (force) return Drop(in.size());
  return kNeedMore;
}

// ESC O ...: the SS3 keys (application cursor mode, F1..F4), with the
// modifier digits some terminals put in between.
Step Ss3(std::string_view in, bool force) {
  std::size_t i = 2;
  while (i < in.size() && IsParam(static_cast<unsigned char>(in[i]))) ++i;
  if (i >= in.size()) return force ? Drop(in.size()) : kNeedMore;
  auto b = static_cast<unsigned char>(in[i]);
  if (!IsFinal(b)) return Drop(i);
  if (b == 'M') return Key(i + 1, 0x1C0D);  // keypad Enter
  std::uint16_t key = LetterKey(static_cast<char>(b));
  return key ? Key(i + 1, key) : Drop(i + 1);
}

Step Escape(std::string_view in, bool force) {
  if (in.size() < 2) return force ? Key(1, kEsc) : kNeedMore;
  auto b1 = static_cast<unsigned char>(in[1]);
  if (b1 == '[') return Csi(in, force);
  if (b1 == 'O') return Ss3(in, force);
  // Esc with a printable byte is Alt and a key: no key of ours.
  if (b1 >= 0x20 && b1 <= 0x7F) return Drop(2);
  // Followed by Esc, a control or a non-ASCII byte: a lone Esc.
  return Key(1, kEsc);
}

Step Utf8(std::string_view in, bool force) {
  auto b0 = static_cast<unsigned char>(in[0]);
  std::size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                  : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  // Not UTF-8: the byte is taken as a code page 437 character itself, as a
  // script may send its text in the system's own code page.
  Step raw = Key(1, Word(0, b0));
  if (len == 0) return raw;
  std::size_t have = std::min(len, in.size());
  for (std::size_t k = 1; k < have; ++k) {
    if ((static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) return raw;
  }
  if (have < len) return force ? raw : kNeedMore;
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[k]) & 0x3F);
  int ch = UnicodeToCp437(cp);
  if (ch >= 0x80) return Key(len, Word(0, ch));
  return Drop(len);  // no glyph for it in code page 437
}

Step DecodeOne(std::string_view in, bool force) {
  auto b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) return Escape(in, force);
  if (b >= 0x80) return Utf8(in, force);
  std::uint16_t key = AsciiKeyWord(b);
  return key ? Key(1, key) : Drop(1);
}

}  // namespace

std::uint16_t AsciiKeyWord(std::uint8_t ch) {
  switch (ch) {
    case 0x00: return 0x0300;  // Ctrl-@
    case 0x08: case 0x7F: return 0x0E08;
    case 0x09: return 0x0F09;
    case 0x0A: return 0x1C0A;  // Ctrl-Enter
    case 0x0D: return 0x1C0D;
    case 0x1B: return kEsc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return Word(kScan['a' - 0x20 + ch - 1], ch);
  if (ch >= 0x20 && ch <= 0x7E) return Word(kScan[ch - 0x20], ch);
  return 0;
}

void InputDecoder::Feed(std::string_view bytes, std::int64_t nowMs) {
  if (bytes.empty()) return;
  std::size_t old = held_.size();
  held_.append(bytes);
  if (old == 0) heldSince_ = nowMs;
  std::size_t before = held_.size();
  Decode(false);
  // A new sequence that started in these bytes waits from now.
  if (!held_.empty() && before - held_.size() >= old) heldSince_ = nowMs;
}

void InputDecoder::Settle(std::int64_t nowMs) {
  if (!held_.empty() && nowMs - heldSince_ >= kEscWaitMs) Decode(true);
}

void InputDecoder::Finish() { Decode(true); }

std::uint16_t InputDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  std::uint16_t k = keys_.front();
  keys_.pop_front();
  return k;
}

MouseEvent InputDecoder::TakeMouse() {
  if (mouse_.empty()) return {};
  MouseEvent m = mouse_.front();
  mouse_.pop_front();
  return m;
}

void InputDecoder::Clear() {
  held_.clear();
  keys_.clear();
  mouse_.clear();
  skipping_ = false;
}

void InputDecoder::Decode(bool force) {
  std::size_t pos = 0;
  std::string_view in(held_);
  while (pos < in.size()) {
    if (skipping_) {
      auto b = static_cast<unsigned char>(in[pos]);
      if (IsParam(b) || IsIntermediate(b)) {
        ++pos;
        continue;
      }
      skipping_ = false;
      if (IsFinal(b)) ++pos;
      continue;
    }
    Step step = DecodeOne(in.substr(pos), force);
    if (step.used == 0) {
      if (in.size() - pos > kMaxSequence) {
        // Nobody sends a key this long: drop what came and the rest of it.
        skipping_ = true;
        pos = in.size();
      }
      break;
    }
    for (int r = 0; step.key != 0 && r < step.repeat; ++r) keys_.push_back(step.key);
    if (step.hasMouse) mouse_.push_back(step.mouse);
    pos += step.used;
    // Forcing resolves only what was held when the wait ran out; once the
    // first held sequence is resolved, what follows decodes normally.
  }
  held_.erase(0, pos);
}

}  // namespace velm::platform::kit
