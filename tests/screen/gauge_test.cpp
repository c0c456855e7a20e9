/*
 * Draws the progress bar with its scale line and runs the timer behind the elapsed-time text, then
 * reads cells, attributes and tick counts back. The timer sees no real clock: the fixture installs
 * two fake sources, and a test moves time by assigning the variables they return. Those variables
 * outlive a test, so the fixture zeroes them before each one.
 */
#include "screen/gauge.h"

#include "screen_fixture.h"

namespace velm::testing {
namespace {

std::int32_t fakeNow = 0;
std::int32_t FakeTicks() { return fakeNow; }
std::int64_t fakeSuspendedMs = 0;
std::int64_t FakeSuspended() { return fakeSuspendedMs; }

class GaugeTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    fakeNow = 0;
    fakeSuspendedMs = 0;
    screen::SetTickSourceForTesting(FakeTicks);
    screen::SetSuspendedSourceForTesting(FakeSuspended);
  }
  // Counts shaded cells anywhere in the span; where they stand has to be checked separately.
  static int Shaded(int row, int col, int width) {
    int n = 0;
    for (int i = 0; i < width; ++i) n += Ch(row, col + i) == '\xB1';
    return n;
  }
};

TEST_F(GaugeTest, ScaleLineOfWidth64) {
  std::int16_t percent = -1;
  screen::DrawGauge(17, 7, 64, 0x78, 1, 142, percent);
  const std::string want = "0%" + std::string(29, '.') + "50%" + std::string(26, '.') + "100%";
  EXPECT_EQ(Text(18, 7, 64), want);
  EXPECT_EQ(Text(18, 7 + 31, 3), "50%");
  EXPECT_EQ(Attr(18, 7), 0x78);
  EXPECT_EQ(Ch(18, 71), ' ');

  // Past the first item the scale is left alone.
  screen::WriteAt(18, 7, 0x07, std::string(64, ' '));
  // The row was blanked just before, so a scale drawn for item 2 would show up here.
  screen::DrawGauge(17, 7, 64, 0x78, 2, 142, percent);
  EXPECT_EQ(Text(18, 7, 64), std::string(64, ' '));
}

TEST_F(GaugeTest, BarAndPercentage) {
  struct Case {
    std::int32_t current, total;
    int percent, shaded;
  };
  // A current below 1 counts as 1, one above the total as the total, and a total of 0 gives 100.
  // Halves go to the even number: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38. The shading
  // follows the rounded percentage, cut down: 12 * 64 / 100 is 7.68, so 7 cells.
  const Case cases[] = {
      {1, 142, 1, 0},    {71, 142, 50, 32}, {142, 142, 100, 64}, {0, 142, 1, 0},
      {0, 0, 100, 64},   {5, 0, 100, 64},   {300, 142, 100, 64}, {1, 8, 12, 7},
      {3, 8, 38, 24},    {-4, 10, 10, 6},
  };
  for (const auto& c : cases) {
    kit::ClearScreen(0x07);
    std::int16_t percent = -1;
    screen::DrawGauge(17, 7, 64, 0x78, c.current, c.total, percent);
    EXPECT_EQ(percent, c.percent) << c.current << "/" << c.total;
    EXPECT_EQ(Shaded(17, 7, 64), c.shaded) << c.current << "/" << c.total;
    EXPECT_EQ(Text(17, 7 + c.shaded, 64 - c.shaded), std::string(64 - c.shaded, '\xDB'))
        << c.current << "/" << c.total;
    if (c.shaded > 0) {
      EXPECT_EQ(Attr(17, 7), 0x78);
    }
    if (c.shaded < 64) {
      EXPECT_EQ(Attr(17, 70), 0x7F);  // white blocks on the background
    }
    EXPECT_EQ(Ch(17, 71), ' ');
  }
}

TEST_F(GaugeTest, ElapsedTimeText) {
  struct Case {
    std::int32_t ticks;
    std::int32_t seconds;
    const char* text;
  };
  // Seconds round to the nearest: 9 ticks are 0.49 s, 10 are 0.55 s. Minutes do not roll over into
  // hours.
  const Case cases[] = {
      {0, 0, "00:00"},       {9, 0, "00:00"},        {10, 1, "00:01"},
      {1092, 60, "01:00"},   {3725 * 1675 / 92 + 1, 3725, "62:05"},
  };
  for (const auto& c : cases) {
    screen::Timer t;
    fakeNow = 1000;
    screen::StartTimer(t, 0x7FFFFFFF);
    fakeNow = 1000 + c.ticks;
    EXPECT_EQ(screen::ElapsedTicks(t), c.ticks);
    EXPECT_EQ(screen::ElapsedSeconds(t), c.seconds) << c.ticks;
    EXPECT_EQ(screen::FormatElapsed(t), c.text) << c.ticks;
  }
}

TEST_F(GaugeTest, ElapsedAcrossMidnight) {
  screen::Timer t;
  fakeNow = screen::kTicksPerDay - 100;
  screen::StartTimer(t, 60);
  // The clock now reads less than the start tick, so a day's ticks must be added to the
  // difference.
  fakeNow = 992;  // 100 ticks before midnight, 992 after
  EXPECT_EQ(screen::ElapsedTicks(t), 1092);
  EXPECT_EQ(screen::FormatElapsed(t), "01:00");
}

TEST_F(GaugeTest, TimeSpentSuspendedIsLeftOut) {
  // 2 s suspended before the timer starts count for nothing; of the 10 s
  // after, 3 s were spent stopped.
  fakeSuspendedMs = 2000;
  fakeNow = 100;
  screen::Timer t;
  screen::StartTimer(t, 0x7FFFFFFF);
  // 10 * 1675 / 92 cuts down to 182; one tick more makes it a full 10 s.
  fakeNow = 100 + 10 * 1675 / 92 + 1;
  fakeSuspendedMs = 5000;
  EXPECT_EQ(screen::FormatElapsed(t), "00:07");
  // Never below zero, whatever the clocks say.
  fakeSuspendedMs = 60000;
  EXPECT_EQ(screen::ElapsedTicks(t), 0);
}

TEST_F(GaugeTest, TimeOutIsAtMostOneDay) {
  screen::Timer t;
  fakeNow = 500;
  screen::StartTimer(t, 10);
  EXPECT_EQ(t.startTick, 500);
  EXPECT_EQ(t.endTick, 500 + 10 * 1675 / 92);
  screen::StartTimer(t, 0x7FFFFFFF);
  // The end tick is not wrapped at midnight, so it can exceed kTicksPerDay.
  EXPECT_EQ(t.endTick, 500 + screen::kTicksPerDay);
  screen::StartTimer(t, 100000);
  EXPECT_EQ(t.endTick, 500 + screen::kTicksPerDay);
}

}  // namespace
}  // namespace velm::testing
