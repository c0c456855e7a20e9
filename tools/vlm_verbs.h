// The verbs of the tool. Each takes its operands and options, works on the
// tool's machine (HostMachine::dos()) and answers an exit code.
#pragma once

#include "tools/vlm_cli.h"
#include "tools/vlm_host.h"

namespace velm::tools {

int ListArchives(const ParsedArgs& args, HostMachine& machine);    // l
int ListVerbose(const ParsedArgs& args, HostMachine& machine);     // v
int TestArchives(const ParsedArgs& args, HostMachine& machine);    // t
int PrintMembers(const ParsedArgs& args, HostMachine& machine);    // p
int ExtractMembers(const ParsedArgs& args, HostMachine& machine);  // x and e
int AddFiles(const ParsedArgs& args, HostMachine& machine);        // a
int DeleteMembers(const ParsedArgs& args, HostMachine& machine);   // d
int Bundle(const ParsedArgs& args, HostMachine& machine);          // bundle
int GrepLibrary(const ParsedArgs& args, HostMachine& machine);     // grep
int ViewLibrary(const ParsedArgs& args, HostMachine& machine);     // view
int HtmlExport(const ParsedArgs& args, HostMachine& machine);      // html

// The DOS path of a host file argument, reaching its directory with room
// for `extra` more characters than its name; "" after reporting a failure
// (or after storing its text in `failure`, when given).
std::string DosPathOfArgument(HostMachine& machine, const std::string& arg, std::size_t extra = 0,
                              std::string* failure = nullptr);

}  // namespace velm::tools
