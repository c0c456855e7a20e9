// The progress gauge (a bar with a 0% / 50% / 100% scale line) and the
// elapsed-time timer counted in BIOS clock ticks.
#pragma once

#include <cstdint>
#include <string>

namespace velm::screen {

inline constexpr std::int32_t kTicksPerDay = 1573040;

// Draws the bar at (row, col), width cells, and, while current <= 1, the
// scale line below it; returns the rounded percentage in percent.
void DrawGauge(int row, int col, int width, std::uint8_t attr, std::int32_t current,
               std::int32_t total, std::int16_t& percent);

struct Timer {
  std::int32_t startTick = 0;
  std::int32_t endTick = 0;
  std::int64_t suspendedAtStart = 0;  // the kit's suspended milliseconds then
};

void StartTimer(Timer& timer, std::int32_t seconds);
// Right across midnight; time the program spent suspended is left out.
std::int32_t ElapsedTicks(const Timer& timer);
std::int32_t ElapsedSeconds(const Timer& timer);  // rounded to the nearest second
std::string FormatElapsed(const Timer& timer);    // "MM:SS", minutes unbounded

// The tick source is the kit's clock; tests may put their own in front of
// it (nullptr puts the kit's back).
using TickSource = std::int32_t (*)();
void SetTickSourceForTesting(TickSource source);
// Likewise for the milliseconds spent suspended.
using SuspendedSource = std::int64_t (*)();
void SetSuspendedSourceForTesting(SuspendedSource source);

}  // namespace velm::screen
