// Decimal and hexadecimal number texts, the long date and the time of day,
// and the packed DOS date and time of an entry as ISO texts.
#pragma once

#include <cstdint>
#include <string>

namespace velm::support {

std::string NumberText(std::int32_t value, int width, bool zeroFill);
std::string HexLong(std::uint32_t value);
std::string HexDigits(std::uint16_t value, int n);
std::string LongDateText();    // "Monday  March 4, 1996"
std::string TimeOfDayText();   // "9:05 am"
std::string DosDateText(std::uint16_t date);  // "1996-11-04"
std::string DosTimeText(std::uint16_t time);  // "09:05:30"

}  // namespace velm::support
