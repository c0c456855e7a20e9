// Decimal and hexadecimal number texts, the long date and the time of day.
#pragma once

#include <cstdint>
#include <string>

namespace velm::support {

std::string NumberText(std::int32_t value, int width, bool zeroFill);
std::string HexLong(std::uint32_t value);
std::string HexDigits(std::uint16_t value, int n);
std::string LongDateText();    // "Monday  March 4, 1996"
std::string TimeOfDayText();   // "9:05 am"

}  // namespace velm::support
