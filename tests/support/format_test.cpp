/*
 * Checks number, hexadecimal, date and time texts against fixed results. The clock tests replace
 * the DOS clock with a function that returns one shared variable, so they set its fields first and
 * then ask for the text. The remaining tests depend on their arguments alone.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace velm::support {
namespace {

TEST(NumberText, WidthOnlyCountsWithZeroFill) {
  struct Case {
    std::int32_t value;
    int width;
    bool zeroFill;
    std::string out;
  };
  // Zeros go in front of the sign, so -5 in width 4 gives "00-5". A number wider than the width is
  // kept whole. The smallest value is written as a subtraction because 2147483648 does not fit the
  // 32-bit type.
  const Case cases[] = {
      {7, 2, true, "07"},
      {7, 3, false, "7"},
      {0, 0, false, "0"},
      {0, 5, false, "0"},
      {-5, 4, true, "00-5"},
      {-5, 4, false, "-5"},
      {12345, 3, true, "12345"},
      {12345, 3, false, "12345"},
      {98, 4, true, "0098"},
      {2147483647, 4, true, "2147483647"},
      {-2147483647 - 1, 0, false, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value, c.width, c.zeroFill), c.out) << c.value;
}

// Short widths keep the low digits, and 152 is 98h, padded here to "0098".
TEST(Hex, EightDigitsOrTheLastFew) {
  EXPECT_EQ(HexLong(0), "00000000");
  EXPECT_EQ(HexLong(0xDEADBEEF), "DEADBEEF");
  EXPECT_EQ(HexLong(0x0001A2B3), "0001A2B3");
  EXPECT_EQ(HexDigits(152, 4), "0098");
  EXPECT_EQ(HexDigits(0xABCD, 2), "CD");
  EXPECT_EQ(HexDigits(0xABCD, 1), "D");
  EXPECT_EQ(HexDigits(0xABCD, 8), "0000ABCD");
}

platform::DosDateTime fakeNow;
platform::DosDateTime FakeClock() { return fakeNow; }

class ClockTest : public ::testing::Test {
 protected:
  // The clock is replaced for the whole process, so TearDown must remove it again.
  void SetUp() override { platform::SetDosClock(FakeClock); }
  void TearDown() override { platform::SetDosClock(nullptr); }
  static void At(int hour, int minute, int second = 0) {
    fakeNow.hour = hour;
    fakeNow.minute = minute;
    fakeNow.second = second;
  }
};

TEST_F(ClockTest, LongDateInWords) {
  // Clears the fields that an earlier clock test left in the shared variable.
  fakeNow = {};
  fakeNow.year = 1996, fakeNow.month = 3, fakeNow.day = 4, fakeNow.dayOfWeek = 1;
  EXPECT_EQ(LongDateText(), "Monday  March 4, 1996");
  fakeNow.year = 2023, fakeNow.month = 9, fakeNow.day = 27, fakeNow.dayOfWeek = 3;
  EXPECT_EQ(LongDateText(), "Wednesday  September 27, 2023");
  // The weekday comes from the field and is not worked out from the date: December 31, 1980 was a
  // Wednesday, yet 0 gives Sunday.
  fakeNow.year = 1980, fakeNow.month = 12, fakeNow.day = 31, fakeNow.dayOfWeek = 0;
  EXPECT_EQ(LongDateText(), "Sunday  December 31, 1980");
}

TEST_F(ClockTest, TimeOfDayOnATwelveHourClock) {
  struct Case {
    int hour, minute;
    std::string out;
  };
  // Hour 0 shows as 12 am and hour 12 as 12 pm; from 13 on, 12 is taken off.
  const Case cases[] = {
      {0, 5, "12:05 am"},  {0, 0, "12:00 am"}, {12, 0, "12:00 pm"}, {12, 30, "12:30 pm"},
      {21, 7, "9:07 pm"},  {11, 59, "11:59 am"}, {1, 0, "1:00 am"}, {23, 59, "11:59 pm"},
      {13, 0, "1:00 pm"},
  };
  for (const Case& c : cases) {
    At(c.hour, c.minute, 42);  // seconds are not shown
    EXPECT_EQ(TimeOfDayText(), c.out) << c.hour << ":" << c.minute;
  }
}

// An entry's packed date and time as the listings, the browser and the site
// show them: the year from 1980, seconds in steps of two.
TEST(DosDateTimeText, PackedWordsAsIsoTexts) {
  // The year sits above bit 9, the month above bit 5 and the day below: 1980 + 16, month 11, day
  // 5.
  EXPECT_EQ(DosDateText((16 << 9) | (11 << 5) | 5), "1996-11-05");
  EXPECT_EQ(DosDateText(0x21), "1980-01-01");
  EXPECT_EQ(DosTimeText((14 << 11) | (32 << 5) | 5), "14:32:10");
  // BF7Dh splits into hour 23, minute 59 and 29 two-second steps, hence 58 seconds.
  EXPECT_EQ(DosTimeText(0xBF7D), "23:59:58");
}

}  // namespace
}  // namespace velm::support
