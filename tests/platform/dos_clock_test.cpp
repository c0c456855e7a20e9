// DOS packed dates and times and the replaceable DOS clock.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/dos.h"

namespace p = velm::platform;

namespace {

// Takes the month as 1 to 12. The negative tm_isdst lets mktime work out summer time itself, so
// the expected values hold in whatever time zone the host uses.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A time word holds hour, minute and half the seconds; a date word holds the years since 1980,
// month and day. Seconds lose their lowest bit: 59 is stored as 29 and comes back as 58.
TEST(DosTime, PacksLocalTimeAndBack) {
  const struct {
    std::int64_t when;
    std::uint16_t time, date;
  } cases[] = {
      {Local(1996, 11, 30, 23, 59, 59), (23 << 11) | (59 << 5) | 29, (16 << 9) | (11 << 5) | 30},
      {Local(1980, 1, 1, 0, 0, 0), 0, (1 << 5) | 1},
      {Local(2107, 12, 31, 12, 0, 2), (12 << 11) | 1, (127 << 9) | (12 << 5) | 31},
      {Local(1970, 6, 1, 10, 0, 0), 0, (1 << 5) | 1},                              // before 1980: its first day
      {Local(2150, 6, 1, 10, 0, 0), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // after 2107: its last
  };
  for (const auto& c : cases) {
    std::uint16_t time = 0, date = 0;
    p::PackDosTime(c.when, time, date);
    EXPECT_EQ(time, c.time) << c.when;
    EXPECT_EQ(date, c.date) << c.when;
  }
  EXPECT_EQ(p::UnpackDosTime((23 << 11) | (59 << 5) | 29, (16 << 9) | (11 << 5) | 30),
            Local(1996, 11, 30, 23, 59, 58));
  // Fields DOS never writes (month 0, day 0, hour 31) stay inside their ranges.
  EXPECT_EQ(p::UnpackDosTime(31 << 11, 16 << 9), Local(1996, 1, 1, 23, 0, 0));
}

p::DosDateTime Fixed() {
  p::DosDateTime t;
  t.year = 1996;
  t.month = 11;
  t.day = 1;
  t.hour = 8;
  return t;
}

TEST(DosClock, ReplaceableAndBackToTheHost) {
  // The replacement serves the whole process, so it must be taken out again below. The checks in
  // between are EXPECTs, which carry on after a failure and so still reach that line.
  p::SetDosClock(Fixed);
  EXPECT_EQ(p::GetDosDateTime().year, 1996);
  EXPECT_EQ(p::GetDosDateTime().hour, 8);
  p::SetDosClock(nullptr);
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  // Only the year and weekday are compared with the host, since the seconds may move on between
  // the two readings.
  const p::DosDateTime t = p::GetDosDateTime();
  EXPECT_EQ(t.year, local.tm_year + 1900);
  EXPECT_EQ(t.dayOfWeek, local.tm_wday);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LT(t.hundredths, 100);
}

}  // namespace
