// The input box (a framed window with a title, a prompt and one editable
// field, with an optional history of earlier entries) and the single-line
// field editor beneath it, driven by a picture template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/strings.h"

namespace velm::screen {

// Filter modes of the field editor, applied after the allowed-character test.
inline constexpr int kFilterAny = 0;
inline constexpr int kFilterLetters = 1;  // space and "A" upwards
// Typed letters become upper case, except in a field that starts with "/"
// or "~" (a host path).
inline constexpr int kFilterUpper = 2;
inline constexpr int kFilterLower = 3;
inline constexpr int kFilterInteger = 4;
inline constexpr int kFilterDecimal = 5;
inline constexpr int kFilterDate = 6;
inline constexpr int kFilterTime = 7;

// Edits value in a field at (row, col) until a key of exitKeys (compared
// upper-cased) is read; stores that key, upper-cased, in exitKey. "!", "#",
// "*" and "@" in the template are the value's places; a "~" anywhere in it
// starts the cursor after the value instead of at its start.
void EditField(std::string& value, int row, int col, const support::CharSet& allowedChars,
               const support::CharSet& exitKeys, std::uint8_t attr, std::string_view picture, int mode,
               std::uint8_t& exitKey);

// Shows the input box in the lower half of the screen and edits value.
// historyId <= 0 means no history. Enter, Esc and Down end it.
void InputLine(std::string& value, std::string_view title, std::string_view prompt,
               std::uint8_t boxAttr, std::uint8_t fieldAttr, std::uint8_t titleAttr, int mode,
               int historyId, std::uint8_t& exitKey);

// --- History ---------------------------------------------------------------
// Numbered lists of earlier inputs sharing one store of 1024 bytes; when it
// is full the oldest entries of any list give way. Index 0 is the oldest.
inline constexpr std::size_t kHistoryBytes = 1024;
int HistoryCount(int list);
void HistoryAdd(int list, std::string_view text);
std::string HistoryEntry(int list, int index);  // "" when there is none
std::size_t HistoryBytesUsed();
void InitHistory();  // start-up: the store empty

}  // namespace velm::screen
