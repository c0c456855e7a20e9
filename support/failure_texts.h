// Descriptions and classes of failure codes, for the failure dialog.
#pragma once

#include <cstdint>
#include <string>

namespace velm::support {

std::string ErrorText(std::uint16_t code);
void ErrorClass(std::uint16_t code, std::uint8_t& errorClass);

}  // namespace velm::support
