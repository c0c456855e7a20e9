// DOS packed dates and times, and the DOS clock.
#include <ctime>

#include "platform/dos.h"
#include "platform/host.h"

namespace velm::platform {

namespace {

// Converts between host seconds and the packed DOS time and date words, in local time, and
// supplies the current time. PackDosTime pins a stamp outside the format's years to the nearest
// end, while UnpackDosTime clamps each field and leaves the calendar to mktime. GetDosDateTime
// calls gClock when it is set and reads the host clock while it is null.
DosDateTime (*gClock)() = nullptr;

DosDateTime HostClock() {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  host::WallClock(seconds, nanoseconds);
  tm local {};
  host::LocalTime(seconds, local);
  DosDateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.dayOfWeek = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.hundredths = static_cast<int>(nanoseconds / 10000000);
  return t;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void PackDosTime(std::int64_t unixSeconds, std::uint16_t& time, std::uint16_t& date) {
  tm local {};
  if (!host::LocalTime(unixSeconds, local)) {
    time = 0;
    // Year 0, month 1, day 1, which is 1 January 1980; a zero word would carry month 0 and day 0.
    date = (1 << 5) | 1;
    return;
  }
  // The packed date holds the years 1980 to 2107; outside them the nearest end.
  const int year = local.tm_year + 1900;
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) {
    // Seconds are stored halved, so 29 stands for 58 and the latest time is 23:59:58.
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  // 13:45:31 packs as 26624 + 1440 + 15 = 28079 and reads back as 13:45:30. The clamp keeps a leap
  // second, 60, from being stored as 30.
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (Clamp(local.tm_sec, 0, 59) / 2));
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::int64_t UnpackDosTime(std::uint16_t time, std::uint16_t date) {
  tm local {};
  local.tm_year = 80 + (date >> 9);
  // A zero month or day (never written by DOS) counts as the first.
  local.tm_mon = Clamp((date >> 5) & 0x0F, 1, 12) - 1;
  // The limit is 31 in every month; mktime carries 31 February over into March.
  local.tm_mday = Clamp(date & 0x1F, 1, 31);
  local.tm_hour = Clamp(time >> 11, 0, 23);
  local.tm_min = Clamp((time >> 5) & 0x3F, 0, 59);
  local.tm_sec = Clamp((time & 0x1F) * 2, 0, 59);
  // A negative value makes mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&local));
}

DosDateTime GetDosDateTime() { return gClock ? gClock() : HostClock(); }

void SetDosClock(DosDateTime (*clock)()) { gClock = clock; }

}  // namespace velm::platform
