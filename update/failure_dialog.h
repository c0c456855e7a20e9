// The failure dialog: a framed box naming the failure's source, code and
// description (with advice when there is some), titled by where or of what
// kind the failure is. A run-time failure always ends the program after it;
// a caller that can retry its operation shows it with Retry and Abort.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/failure_trap.h"

namespace velm::update {

// The dialog installs its handler with the trap at start-up.
inline constexpr bool kFailureTrapEnabled = true;

// Whether the dialog appends a record to "LAST.ERR"; off in the program.
bool ErrorLogEnabled();
void SetErrorLogEnabled(bool on);

// Start-up, right after InstallFailureTrap: empties the error context and
// hands run-time failures to RunTimeFailureHandler.
void InitFailureDialog();

// Shows the failure the context describes and waits for a key. Returns
// false at once, showing nothing, when the code resolves to 0; returns true
// when the context allows retry and the key was not A. Otherwise closes all
// windows and halts with the failure's code (the trap's, else the one shown).
bool ShowFailureDialog(const support::ErrorContextRecord& context);

// The handler for the trap: takes the code from the pending input/output
// result and the source from the failure address, then shows the dialog.
bool RunTimeFailureHandler();

// The window title for a DOS locus or a failure class.
std::string FailureTitle(std::uint8_t locusOrClass);

// Appends one record to "LAST.ERR" in the current directory (created when
// missing); input/output errors leave it incomplete or missing.
void AppendFailureLog(std::uint16_t code, std::string_view source, std::string_view addressText);

}  // namespace velm::update
