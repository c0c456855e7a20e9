/*
 * Turns numbers and DOS dates and times into display text. The long date and the time of day read
 * the DOS clock on each call and build on NumberText, while the two packed-field functions only
 * unpack bits. No state is kept between calls.
 */
#include "support/format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/dos.h"
#include "support/strings.h"

namespace velm::support {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

// An index outside the table gives an empty text, so month 0, looked up as -1, leaves a gap
// instead of reading out of bounds.
template <std::size_t N>
std::string_view NameAt(const std::array<std::string_view, N>& names, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[static_cast<std::size_t>(index)]
                                                           : std::string_view();
}

}  // namespace

// The width counts only with zeroFill, and longer numbers are not shortened. -5 at width 4 becomes
// "00-5".
std::string NumberText(std::int32_t value, int width, bool zeroFill) {
  std::string digits = std::to_string(value);
  if (!zeroFill) return digits;
  std::size_t w = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(kMaxString)));
  // The fill goes in front of the whole field, minus sign included.
  if (digits.size() < w) digits.insert(0, w - digits.size(), '0');
  return Cut(digits, kMaxString);
}

std::string HexLong(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return out;
}

// Keeps the last n of eight digits, so n above 4 only adds leading zeros and n of 0 or less gives
// an empty text.
std::string HexDigits(std::uint16_t value, int n) {
  std::size_t count = static_cast<std::size_t>(std::clamp(n, 0, 8));
  return HexLong(value).substr(8 - count);
}

std::string LongDateText() {
  platform::DosDateTime now = platform::GetDosDateTime();
  std::string text = std::string(NameAt(kDayNames, now.dayOfWeek)) + "  " +
                     std::string(NameAt(kMonthNames, now.month - 1)) + " " +
                     NumberText(now.day, 0, false) + ", " + NumberText(now.year, 4, true);
  return Cut(text, 40);
}

std::string TimeOfDayText() {
  platform::DosDateTime now = platform::GetDosDateTime();
  int hour = now.hour;
  const char* suffix = "am";
  if (hour >= 12) {
    suffix = "pm";
    if (hour > 12) hour -= 12;
  }
  // Midnight is hour 0 and shows as 12 am; noon stays 12 with pm.
  if (hour == 0) hour = 12;
  std::string text = NumberText(hour, 0, false) + ":" + NumberText(now.minute, 2, true) + " " + suffix;
  return Cut(text, 10);
}

// Bits 9-15 hold years since 1980, 5-8 the month, 0-4 the day: 0x2164 gives "1996-11-04". Nothing
// is range-checked, so 0 gives "1980-00-00".
std::string DosDateText(std::uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u);
  return buf;
}

// Seconds are stored halved in five bits, so odd seconds can't appear: 0x48AF holds 9, 5 and 15,
// giving "09:05:30".
std::string DosTimeText(std::uint16_t time) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
  return buf;
}

}  // namespace velm::support
