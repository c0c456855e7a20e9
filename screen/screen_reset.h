// The screen services' process-wide state put back as a program finds it
// at start-up, for tests: the kit (a blank headless 80 x 25 screen, an empty
// key buffer), the default heap budget and case tables, and in this layer
// no window open, an empty history, the default pick list, the keyboard's
// own key reader, real delays and the kit's own ticks.
#pragma once

namespace velm::screen {

void ResetScreenForTesting();

}  // namespace velm::screen
