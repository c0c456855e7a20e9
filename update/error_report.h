// The one way the update run reports a failure: a fatal message box,
// acknowledged with a key, then the end with exit code 1.
#pragma once

#include <string_view>

#include "archive/archive.h"

namespace velm::update {

// Nothing for 0; otherwise the status of an archive operation worded as a
// fatal message.
void ReportArcStatus(archive::ArchiveStatus status);
// Shows text in a message box and waits for a key; with stop set, ends the
// program with exit code 1 (the exit procedures run), otherwise returns.
void FatalMessage(std::string_view text, bool stop);

}  // namespace velm::update
