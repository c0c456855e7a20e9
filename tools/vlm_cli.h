// Command-line forms of the tool: options, exit codes and messages.
#pragma once

#include <cstdint>
#include <vector>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velm::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct OptionSpec {
  std::string_view name;  // "--json", "-C"
  bool takesValue = false;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;  // given options; flags map to ""
  bool help = false;

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  const std::string* Value(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// Options may stand anywhere among the operands; "--" ends them, and a
// long option may carry its value after '='. False with a message for an
// unknown or repeated option or a missing value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error);

// "vlm: FILE: TEXT" on standard error.
void ReportFailure(std::string_view file, std::string_view text);
// The same with the system's own words for a status code.
void ReportStatus(std::string_view file, std::uint16_t status);
// A usage error: the message and where to find help, on standard error.
int UsageError(std::string_view verb, std::string_view text);

}  // namespace velm::tools
