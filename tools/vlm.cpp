// vlm: lists, tests, extracts and builds snippet archives from the command
// line, with the verbs of the LHA tools, and bundles update programs.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vlm_cli.h"
#include "tools/vlm_host.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

constexpr std::string_view kToolHelp =
    "Usage: vlm VERB [ARGUMENTS]\n"
    "Works on snippet archives.\n"
    "\n"
    "Verbs:\n"
    "  l ARCHIVE...                    list the entries (--json for scripts)\n"
    "  t ARCHIVE...                    test every entry\n"
    "  p ARCHIVE MEMBER...             write members to standard output\n"
    "  x ARCHIVE [MEMBER...] [-C DIR]  extract members to files (-f replaces)\n"
    "  a ARCHIVE FILE... [OPTIONS]     add files as entries\n"
    "  d ARCHIVE MEMBER...             delete members\n"
    "  bundle UPDATER PAYLOAD OUT      write an update program carrying a payload\n"
    "\n"
    "'vlm VERB --help' tells more. A MEMBER may hold the wildcards ? and *.\n"
    "Paths are host paths; VELM_DRIVES maps drive letters as for the other programs.\n"
    "Exit status: 0 done, 1 an operation failed, 2 bad usage.\n";

struct Verb {
  std::string_view name;
  std::vector<OptionSpec> options;
  int (*run)(const ParsedArgs&, HostMachine&);
  std::string_view help;
};

const Verb kVerbs[] = {
    {"l", {{"--json", false}}, ListArchives,
     "Usage: vlm l [--json] ARCHIVE...\n"
     "Lists each entry: member, packed and unpacked size, ratio, method, date and\n"
     "time, key, category and subject; then the archive's title and count.\n"
     "  --json  the same as one JSON document (author and keywords included)\n"},
    {"t", {}, TestArchives,
     "Usage: vlm t ARCHIVE...\n"
     "Tests every entry: header checksum, unpacking and the CRC of the data, and\n"
     "the trailer. Prints a line per bad entry; exit status 1 when any is bad.\n"},
    {"p", {}, PrintMembers,
     "Usage: vlm p ARCHIVE MEMBER...\n"
     "Writes the unpacked bytes of the members to standard output, in the order\n"
     "the members are named.\n"},
    {"x", {{"-C", true}, {"-f", false}}, ExtractMembers,
     "Usage: vlm x ARCHIVE [MEMBER...] [-C DIR] [-f]\n"
     "Extracts the members (all of them when none is named) into files.\n"
     "  -C DIR  extract into DIR (default: the current directory)\n"
     "  -f      replace files that exist (a link is replaced, never followed)\n"
     "Only the bare file name of a member is used; a name that is not safe is\n"
     "not extracted.\n"},
    {"a",
     {{"--category", true},
      {"--subject", true},
      {"--author", true},
      {"--keywords", true},
      {"--title", true},
      {"--text", false},
      {"--key", true}},
     AddFiles,
     "Usage: vlm a ARCHIVE FILE... [OPTIONS]\n"
     "Adds the files as entries in one rewrite; a member of the same name is\n"
     "replaced. Member names are the files' bare names in upper case (DOS names:\n"
     "up to 8 characters, '.', up to 3). A missing archive is created.\n"
     "  --category NAME  the entry's category (default: the archive's file name; 12 characters)\n"
     "  --subject TEXT   one-line description (40 characters)\n"
     "  --author TEXT    author (35 characters)\n"
     "  --keywords TEXT  keywords, words separated by commas (70 characters)\n"
     "  --title TEXT     the archive's title (default: kept, or UNTITLED for a new one)\n"
     "  --text           store as snippet text: CR LF line ends, ended by 1Ah\n"
     "  --key HEX        the entry's key (one file only); by default the CRC-32\n"
     "                   register of the stored data\n"},
    {"d", {}, DeleteMembers,
     "Usage: vlm d ARCHIVE MEMBER...\n"
     "Deletes the members. Nothing changes unless every member named is there.\n"
     "An archive left without entries is erased.\n"},
    {"bundle", {}, Bundle,
     "Usage: vlm bundle UPDATER PAYLOAD OUT\n"
     "Writes OUT, executable, as UPDATER followed by PAYLOAD, which must be a\n"
     "snippet archive whose entries all read. OUT appears only when complete.\n"},
};

}  // namespace

std::string DosPathOfArgument(HostMachine& machine, const std::string& arg, std::size_t extra) {
  const std::string host = HostMachine::AbsolutePath(arg);
  std::string error;
  if (!machine.Reach(HostMachine::ParentOf(host), HostMachine::NameOf(host).size() + extra, error)) {
    ReportFailure(arg, error);
    return {};
  }
  return machine.ToDos(host);
}

}  // namespace velm::tools

int main(int argc, char** argv) {
  using namespace velm::tools;
  if (argc < 2) return UsageError("", "no verb given");
  const std::string_view verbName = argv[1];
  if (verbName == "--help" || verbName == "-h" || verbName == "help") {
    std::cout << kToolHelp;
    return kExitOk;
  }
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (v.name == verbName) verb = &v;
  }
  if (verb == nullptr) return UsageError("", "unknown verb '" + std::string(verbName) + "'");
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(std::vector<std::string>(argv + 2, argv + argc), verb->options, args, error)) {
    return UsageError(verb->name, error);
  }
  if (args.help) {
    std::cout << verb->help;
    return kExitOk;
  }
  HostMachine machine;
  if (!machine.Start(argv[0], error)) return kExitFailed;
  return verb->run(args, machine);
}
