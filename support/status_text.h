// Words for status and I/O codes, looked up by the code modulo 10000.
#pragma once

#include <cstdint>
#include <string>

namespace velm::support {

std::string StatusText(std::uint16_t code);

}  // namespace velm::support
