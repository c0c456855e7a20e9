// Command-line forms of the tool: options, exit codes and messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vlm_exit.h"

namespace velm::tools {

struct OptionSpec {
  std::string_view name;  // "--json", "-C": the name the verb looks up
  bool takesValue = false;
  std::string_view alias = {};  // another spelling: "--directory" for "-C"
  bool repeatable = false;      // each value is kept, in order (grep's -e)
  bool optionalValue = false;   // a long form whose value comes only after '=' ("--color[=WHEN]")
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;  // given options; flags map to ""
  // Every value of a repeatable option, in the order given.
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  bool help = false;

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  const std::string* Value(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// Options may stand anywhere among the operands; "--" ends them, and a
// long option may carry its value after '='. Short options may be grouped
// ("-iw"), the last of a group taking the rest of the word or the next
// argument as its value ("-j4", "-C dir"). A flag may be repeated. False
// with a message for an unknown option, an option with a value given twice
// or a missing value. "--help" asks for help, and so does "-h" unless the
// verb has an option of that name.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error);

// "vlm: FILE: TEXT" on standard error.
void ReportFailure(std::string_view file, std::string_view text);
// "vlm: warning: TEXT" on standard error.
void ReportWarning(std::string_view text);
// The words for a status code that a host path argument failed with, the
// same for every verb ("not a snippet archive"). DOS
// codes say "Path not found" or "File access denied" where the host knows
// better: such a failure on a directory reads "Is a directory", and one
// where a component of the path is a file reads "Not a directory".
std::string FailureText(const std::string& path, std::uint16_t status);
// "no member NAME in the archive": a member argument that matched nothing.
std::string NoMemberText(std::string_view member);
// ReportFailure with FailureText.
void ReportStatus(const std::string& path, std::uint16_t status);
// A usage error: the message and where to find help, on standard error.
int UsageError(std::string_view verb, std::string_view text);

}  // namespace velm::tools
