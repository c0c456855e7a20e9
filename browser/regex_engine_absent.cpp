// The regular expressions of a build without RE2 (the Windows cross build:
// Debian has no RE2 for MinGW): every pattern is refused with the reason,
// and the searches for plain text work as everywhere.
#include "browser/regex_engine.h"

namespace velm::browser {

std::unique_ptr<Regex> Regex::Compile(std::string_view, bool, bool, std::string& error) {
  error = "regular expressions are not available in this build (it has no RE2)";
  return nullptr;
}

}  // namespace velm::browser
