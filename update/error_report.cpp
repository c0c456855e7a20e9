#include "update/error_report.h"

#include <string>

#include "archive/archive.h"
#include "library/reader_settings.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/status_text.h"

namespace velm::update {

void ReportArcStatus(archive::ArchiveStatus status) {
  // The message is worded from the code modulo 10000.
  switch (status.code() % 10000) {
    case archive::kStatusOk:
      return;
    case archive::kStatusOutOfMemory:
      FatalMessage("ERROR : out of memory", true);
      return;
    case archive::kStatusBadHeader:
    case archive::kStatusNotArchive:
      FatalMessage("ERROR : BAD VELM file format", true);
      return;
    default:
      FatalMessage("ERROR : VELM file. " + support::StatusText(status.code()), true);
      return;
  }
}

void FatalMessage(std::string_view text, bool stop) {
  screen::Beep();
  const int length = static_cast<int>(text.size());
  int col = screen::HalfCols() - length / 2;
  // Keep the box's right edge at column 76 or left of it, but on the screen.
  while (col + length > 76 && col > 1) --col;
  std::uint8_t attr = library::Slot(8);
  if (platform::kit::BlinkOn()) attr |= 0x80;
  std::uint8_t key = 0;
  screen::MessageBox(screen::HalfRows(), col, attr, text, key);
  if (stop) platform::Halt(1);
}

}  // namespace velm::update
