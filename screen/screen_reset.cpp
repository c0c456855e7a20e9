/*
 * Resets the kit first and this layer after it, because InitScreen reads the video mode and
 * InitWindows reads the screen size, text attribute and cursor position from the kit as it stands
 * at that moment.
 */
#include "screen/screen_reset.h"

#include "platform/memory.h"
#include "platform/screen_kit.h"
#include "screen/gauge.h"
#include "screen/input_line.h"
#include "screen/keyboard.h"
#include "screen/pick_list.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/strings.h"

namespace velm::screen {

void ResetScreenForTesting() {
  platform::kit::ResetForTesting();
  platform::SetHeapBudgetForTesting(0);
  support::InitCaseTables();
  SetDelayHookForTesting(nullptr);
  SetTickSourceForTesting(nullptr);
  SetSuspendedSourceForTesting(nullptr);
  SetAnimationShownForTesting(false);
  PickList() = PickListSettings{};
  InitScreen();
  InitKeyboard();
  InitWindows();
  InitHistory();
}

}  // namespace velm::screen
