#include "support/strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velm::support {
namespace {

using CaseTable = std::array<std::uint8_t, 0xA6 - 0x80>;

// Code page 437 letters 80h..A5h. Several accented small letters map to
// plain capitals, as the country case maps of the time did.
constexpr CaseTable kBuiltInUpper = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
};

constexpr CaseTable kLower = {
    0x87, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
    0x8D, 0x84, 0x86, 0x82, 0x91, 0x91, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x94,
    0x81, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA4,
};

// The working upper-case table; in force from the start so that nothing
// converts case through an empty table before InitCaseTables runs.
CaseTable gUpperTable = kBuiltInUpper;

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

std::size_t Width(int width) {
  return static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(kMaxString)));
}

// Every string argument is a length-prefixed string of at most 255
// characters: anything beyond that never reaches the operation.
std::string_view Arg(std::string_view s) { return s.substr(0, std::min(s.size(), kMaxString)); }

}  // namespace

CharSet CharRange(std::uint8_t first, std::uint8_t last) {
  CharSet set;
  for (unsigned c = first; c <= last; ++c) set.set(c);
  return set;
}

std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(s.size(), n))); }

std::string CharString(char ch, int count) { return std::string(Width(count), ch); }

char UpCaseChar(char ch) {
  std::uint8_t c = Byte(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  if (c >= 0x80 && c <= 0xA5) return static_cast<char>(gUpperTable[c - 0x80]);
  return ch;
}

char LoCaseChar(char ch) {
  std::uint8_t c = Byte(ch);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 0x20);
  if (c >= 0x80 && c <= 0xA5) return static_cast<char>(kLower[c - 0x80]);
  return ch;
}

std::string UpperCase(std::string_view text) {
  std::string out(Arg(text));
  for (char& c : out) c = UpCaseChar(c);
  return out;
}

bool IsBlank(std::string_view text) {
  text = Arg(text);
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

std::string TrimLeading(std::string_view text) {
  text = Arg(text);
  std::size_t i = text.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(text.substr(i));
}

std::string TrimTrailing(std::string_view text) {
  text = Arg(text);
  std::size_t n = text.size();
  while (n > 0 && Byte(text[n - 1]) <= 0x20) --n;
  return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) { return TrimLeading(TrimTrailing(text)); }

std::string PadLeft(std::string_view text, int width) {
  text = Arg(text);
  std::size_t w = Width(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(w - text.size(), ' ') + std::string(text);
}

std::string PadRight(std::string_view text, int width) {
  text = Arg(text);
  std::size_t w = Width(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(text) + std::string(w - text.size(), ' ');
}

std::string RightAligned(std::string_view text, int width) {
  if (width < 0 || text.size() >= static_cast<std::size_t>(width)) return std::string(text);
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + std::string(text);
}

std::string LeftAligned(std::string_view text, int width) {
  if (width < 0 || text.size() >= static_cast<std::size_t>(width)) return std::string(text);
  return std::string(text) + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

std::string Center(std::string_view text, int width) {
  std::string t = Trim(text);
  std::size_t w = Width(width);
  if (t.size() >= w) return t.substr(0, w);
  // The odd space of the surplus goes to the right.
  std::size_t before = (w - t.size()) / 2;
  return std::string(before, ' ') + t + std::string(w - t.size() - before, ' ');
}

std::string Truncate(std::string_view text, int count) { return Cut(Arg(text), Width(count)); }

std::string SplitHead(std::string& text, char delimiter) {
  text = Cut(text, kMaxString);
  std::size_t i = text.find(delimiter);
  std::string head;
  if (i == std::string::npos) {
    head.swap(text);
  } else {
    head = text.substr(0, i);
    text.erase(0, i + 1);
  }
  return head;
}

void ReplaceChar(std::string& text, char oldCh, char newCh) {
  std::replace(text.begin(), text.end(), oldCh, newCh);
}

void RemoveChars(std::string& text, const CharSet& set) {
  std::erase_if(text, [&set](char c) { return set.test(Byte(c)); });
}

int LastPos(std::string_view pattern, std::string_view text) {
  pattern = Arg(pattern);
  text = Arg(text);
  if (pattern.empty() || text.empty() || pattern.size() > text.size()) return 0;
  std::size_t i = text.rfind(pattern);
  return i == std::string_view::npos ? 0 : static_cast<int>(i) + 1;
}

std::string MergePicture(std::string_view text, std::string_view mask) {
  text = Arg(text);
  mask = Arg(mask);
  if (mask.find(',') == std::string_view::npos) {
    // Picture mode: placeholders take the text in order, the rest is literal.
    std::string out(mask);
    std::size_t next = 0;
    for (char& m : out) {
      if (m == '!' || m == '#' || m == '*' || m == '@') m = next < text.size() ? text[next++] : ' ';
    }
    return out;
  }

  // Amount mode: the text fills the '#' places from the right.
  bool dollar = mask.find('$') != std::string_view::npos;
  bool percent = mask.find('%') != std::string_view::npos;
  std::string out(mask);
  std::size_t firstFilled = out.size();
  for (std::size_t i = text.size(); i-- > 0;) {
    int p = LastPos("#", out);
    if (p == 0) break;  // more text than places: the leading characters are dropped
    out[static_cast<std::size_t>(p - 1)] = text[i];
    firstFilled = static_cast<std::size_t>(p - 1);
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(firstFilled), ' ');
  out = Trim(out);
  if (dollar) out.insert(out.begin(), '$');
  if (percent) out.push_back('%');
  return Cut(out, kMaxString);
}

void ParseSettingLine(std::string_view line, std::string& key, std::string& value) {
  std::string s(Arg(line));
  for (char& c : s) {
    if (c == ';' || c == '[') c = '{';
    else if (c == ']') c = '}';
  }
  // Each round removes at least one character, so the loop ends.
  for (;;) {
    std::size_t open = s.find('{');
    std::size_t close = s.find('}');
    if (open == std::string::npos && close == std::string::npos) break;
    if (open == std::string::npos) {
      // A closing bracket with no opening one before it: drop it alone.
      s.erase(close, 1);
      continue;
    }
    // As the settings files have always been read: from the opening
    // bracket, as many characters as the closing one's position counts.
    std::size_t count = close == std::string::npos ? s.size() : close + 1;
    s.erase(open, count);
  }
  s = Trim(s);
  key = UpperCase(SplitHead(s, '='));
  value = s;
}

void InitCaseTables() {
  // No country case map on this platform: the built-in table stays.
  gUpperTable = kBuiltInUpper;
}

}  // namespace velm::support
