/*
 * Draws a progress bar as rows of text cells and measures elapsed time in clock ticks. A Timer
 * keeps the tick count and the suspended milliseconds read at its start; the elapsed functions
 * read the same two clocks again and work from the differences, so StartTimer has to come first.
 * Both clocks can be replaced through the two file-wide pointers.
 */
#include "screen/gauge.h"

#include <algorithm>
#include <cmath>

#include "platform/screen_kit.h"
#include "screen/screen_writing.h"

namespace velm::screen {

namespace {

TickSource gTickSource = nullptr;
SuspendedSource gSuspendedSource = nullptr;

std::int32_t Now() { return gTickSource ? gTickSource() : platform::kit::Ticks(); }
std::int64_t SuspendedNow() { return gSuspendedSource ? gSuspendedSource() : platform::kit::SuspendedMs(); }

// Tick arithmetic is signed 32-bit and wraps on overflow; the one-day limit
// is applied after the wrap.
std::int32_t Wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::string TwoDigits(std::int32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

void DrawGauge(int row, int col, int width, std::uint8_t attr, std::int32_t current,
               std::int32_t total, std::int16_t& percent) {
  if (current <= 1) {
    std::string scale = "0%" + std::string(static_cast<std::size_t>(std::max(0, width - 6)), '.') +
                        "100%";
    const std::size_t mid = static_cast<std::size_t>(std::max(1, width / 2)) - 1;
    if (mid < scale.size()) scale.replace(mid, std::min<std::size_t>(3, scale.size() - mid), "50%");
    WriteAt(row + 1, col, attr, scale);
  }
  // With total 0 both operands below become 1, which gives 100 percent; current 0 of 50 counts as
  // 1 and gives 2.
  current = std::min(current, total);
  // current * 100 is exact in a double, so a true half stays a half and
  // rounds to the even neighbour.
  const double ratio =
      static_cast<double>(std::max<std::int32_t>(1, current)) * 100.0 /
      static_cast<double>(std::max<std::int32_t>(1, total));
  // In the default rounding mode 1 of 8 (12.5) gives 12 and 3 of 8 (37.5) gives 38.
  percent = static_cast<std::int16_t>(std::nearbyint(ratio));
  const int done = std::clamp(width * percent / 100, 0, std::max(0, width));
  WriteAt(row, col, attr, std::string(static_cast<std::size_t>(done), '\xB1'));
  WriteAt(row, col + done, RecolourAttr(15, attr, 0),
          std::string(static_cast<std::size_t>(std::max(0, width - done)), '\xDB'));
}

void StartTimer(Timer& timer, std::int32_t seconds) {
  // 1675 / 92 is about 18.2 ticks a second: 60 seconds make 100500 / 92 = 1092 ticks.
  std::int32_t ticks = Wrap(static_cast<std::int64_t>(seconds) * 1675) / 92;
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.startTick = Now();
  timer.suspendedAtStart = SuspendedNow();
  timer.endTick = Wrap(static_cast<std::int64_t>(timer.startTick) + ticks);
}

std::int32_t ElapsedTicks(const Timer& timer) {
  const std::int32_t now = Now();
  // A smaller tick count than at the start means one midnight has passed: from 1573000 to 100 is
  // 140 ticks.
  const std::int32_t passed =
      now >= timer.startTick ? now - timer.startTick : Wrap(static_cast<std::int64_t>(now) + kTicksPerDay - timer.startTick);
  const std::int64_t suspendedTicks = std::max<std::int64_t>(0, SuspendedNow() - timer.suspendedAtStart) * 1675 / 92000;
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, passed - suspendedTicks));
}

std::int32_t ElapsedSeconds(const Timer& timer) {
  // Adding 9 ticks, about half a second, makes the division round: 9 ticks give 0 seconds, 10 give
  // 1.
  return Wrap((static_cast<std::int64_t>(ElapsedTicks(timer)) + 9) * 92) / 1675;
}

std::string FormatElapsed(const Timer& timer) {
  const std::int32_t s = ElapsedSeconds(timer);
  const std::int32_t minutes = s / 60;
  return TwoDigits(minutes) + ":" + TwoDigits(s - minutes * 60);
}

void SetTickSourceForTesting(TickSource source) { gTickSource = source; }
void SetSuspendedSourceForTesting(SuspendedSource source) { gSuspendedSource = source; }

}  // namespace velm::screen
