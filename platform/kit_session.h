// Inside the screen kit: what the kit's front (screen_kit.cpp), the frame
// pump and the host's session (posix/terminal.cpp, win32/console.cpp)
// share. Nothing outside platform/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/input_decoder.h"
#include "platform/virtual_screen.h"

namespace velm::platform::kit::detail {

// The one virtual screen of the process.
VirtualScreen& Screen();
// Held by every kit call that reads or changes the virtual screen, and by
// the frame thread while it takes a snapshot. Recursive: a signal handler
// (the failure dialog) may draw while the call it interrupted holds it.
std::recursive_mutex& ScreenLock();

// Appends a decoded key to the keyboard buffer; typed marks a key that came
// from a terminal (FlushTypeAhead discards those, never scripted ones).
void QueueKey(std::uint16_t word, bool typed);
// Forgets every typed key in the buffer (and the mouse events, which are
// typed as well).
void DropTypedKeys();
// Appends the event of a kMouseKeyWord key queued with it.
void QueueMouse(const MouseEvent& event);
// Keys waiting in the buffer.
std::size_t KeyCount();

// Milliseconds of a clock that never goes back.
std::int64_t MonotonicMs();

// Reads whatever input is waiting and decodes it into the key buffer,
// waiting up to waitMs (-1: until something happens) when none is there
// yet. Also notices a resize or a break signal and acts on it.
void PumpInput(int waitMs);
// True when no key can come any more: no input attached, or its end reached
// and nothing held back for decoding.
bool InputExhausted();
// Throws away bytes typed at a terminal that are not decoded yet.
void DropTypedInput();
// The terminal bell, when a terminal shows the screen; never waits.
void RingBell();
// Rows of the attached terminal, 0 when none is attached.
int TerminalRows();
// Detaches everything (restoring the terminal) and forgets the input.
void ResetSession();

}  // namespace velm::platform::kit::detail
