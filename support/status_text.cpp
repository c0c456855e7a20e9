/*
 * Turns a numeric status code into an English message by scanning a constant table, and builds a
 * fallback text around the number when no row matches. A new message needs only a new row, as the
 * lookup has no cases of its own.
 */
#include "support/status_text.h"

#include <string_view>

#include "support/format.h"

namespace velm::support {
namespace {

struct StatusRow {
  // Has to stay below 10000: it is compared with a remainder, so a larger value would never match.
  std::uint16_t code;
  // A view that owns nothing; the string literals in the table live as long as the program.
  std::string_view text;
};

// Keyed by the code modulo 10000, so 19906 reads as 9906.
constexpr StatusRow kStatusTexts[] = {
    {0, "Ok"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Insufficient memory"},
    {15, "Invalid drive"},
    {18, "No more files"},
    {100, "Attempt to read beyond end of file"},
    {101, "Disk is full"},
    {102, "File not Assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid format for packed window"},
    {150, "Disk is write-protected"},
    {151, "Unknown disk unit"},
    {152, "Drive is not ready"},
    {153, "Unknown command"},
    {154, "Data error"},
    {155, "Bad request structure length"},
    {156, "Seek error"},
    {157, "Unknown media type"},
    {158, "Disk sector not found"},
    {159, "Printer is out of paper"},
    {160, "Device write error"},
    {161, "Device read error"},
    {162, "General failure"},
    {9902, "Cancel requested"},
    {9905, "Directory not found"},
    {9906, "No files in VELM file"},
    {9908, "End of file found"},
    {9910, "File was renamed"},
    {9911, "file already exists"},
    {9912, "VELM Header has bad file size"},
    {9913, "VELM Header has bad date/time"},
    {9915, "Incorrect CRC or checksum detected"},
    {9916, "No search mask specified"},
    {9917, "No filename specified"},
    {9960, "Unknown compression method"},
    {9961, "Cannot extract, file is encrypted"},
    {9962, "Bad CRC, file is probably corrupted"},
    {9963, "Unable to create output file"},
    {9964, "Bad archive file format"},
    {9965, "Not an LZH file"},
    {9966, "Not a ZIP file"},
};

}  // namespace

std::string StatusText(std::uint16_t code) {
  // Exact multiples fold to 0, so 10000 and 20000 both give "Ok"; 65535, the largest code, folds
  // to 5535, which has no row.
  std::uint16_t key = code % 10000;
  // The first match wins, so a second row with the same code would never be reached; otherwise row
  // order does not affect the result.
  for (const StatusRow& row : kStatusTexts) {
    if (row.code == key) return std::string(row.text);
  }
  // The unknown code is shown whole, not reduced.
  return "Unknown error code " + NumberText(code, 4, true);
}

}  // namespace velm::support
