// vlm: lists, tests, extracts and builds snippet archives from the command
// line, with the verbs of the LHA tools, and bundles update programs.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_host.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

// Printed whole by main when the first word is --help, -h or help. Nothing ties this text to
// kVerbs, so a verb added there needs its own line here, and the exit codes listed here have to
// agree with what the verbs return.
constexpr std::string_view kToolHelp =
    "Usage: vlm VERB[MODIFIERS] [ARGUMENTS]\n"
    "Works on snippet archives and on the payload of update programs.\n"
    "\n"
    "Verbs:\n"
    "  l ARCHIVE...                    list the entries in 80 columns\n"
    "  v ARCHIVE...                    list the entries with every header field\n"
    "  t ARCHIVE...                    test every entry and the trailer\n"
    "  p ARCHIVE [MEMBER...]           write members to standard output\n"
    "  x ARCHIVE [MEMBER...] [-C DIR]  extract members to files (e is the same)\n"
    "  a ARCHIVE FILE... [OPTIONS]     add files as entries\n"
    "  d ARCHIVE MEMBER...             delete members\n"
    "  bundle UPDATER PAYLOAD OUT      write an update program carrying a payload\n"
    "  grep [OPTIONS] PATTERN [DIR|ARCHIVE...]  search the snippets' texts\n"
    "  view [DIR]                      browse the library full-screen\n"
    "  html [DIR] OUT                  write the library as a web site into OUT\n"
    "\n"
    "Modifiers follow the verb's letter, as in 'vlm xf' or 'vlm lq':\n"
    "  f  force (-f, --force)   q  quiet (-q, --quiet)   w=DIR  into DIR (-C DIR)\n"
    "\n"
    "An ARCHIVE for l, v, t, p and x may also be an update program: its payload\n"
    "is read. A MEMBER may hold the wildcards ? and *. Paths are host paths;\n"
    "VELM_DRIVES maps drive letters as for the other programs.\n"
    "'vlm VERB --help' tells more; 'vlm --version' prints the version.\n"
    "Exit status, the same for every verb: 0 done; 1 'vlm t' found a fault (grep: no\n"
    "line selected); 2 bad usage; 3 a file, directory or member not found; 4 not a\n"
    "snippet archive, or a damaged one, or not an update program; 5 another failure\n"
    "(access denied, a file already there, a full disk). Several faults: the\n"
    "highest of their codes.\n";

// Each spec gives the option's main name, whether it takes a value, and a second spelling.
// ParseArgs files an option under the main name, so a verb asks for "-q" even when --quiet was
// typed. These four stand above kVerbs because that table copies them while it is being
// initialized.
const OptionSpec kQuiet{"-q", false, "--quiet"};
const OptionSpec kForce{"-f", false, "--force"};
const OptionSpec kJson{"--json", false};
const OptionSpec kText{"--text", false};

// One row of the verb table: how the verb is typed, what it accepts, what runs it and what
// explains it. main reads the rows and needs no code of its own for a single verb, apart from the
// help shared by x and e.
struct Verb {
  std::string_view name;
  std::string_view modifiers;  // letters allowed after a one-letter verb
  // Every option ParseArgs will accept for the verb. A modifier is turned into an ordinary option
  // first, so a letter in modifiers also needs its option here: 'f' needs -f, 'q' needs -q and 'w'
  // needs -C. Without it the modifier would pass and then fail as an unknown option.
  std::vector<OptionSpec> options;
  // Called after the options are parsed and the machine has started; the number returned becomes
  // the exit status of the process.
  int (*run)(const ParsedArgs&, HostMachine&);
  // Starts with the usage line. Left empty for x and e, which tells main to build the usage line
  // from the verb's name and put kExtractHelp after it.
  std::string_view help;
};

// The part of the help that x and e have in common. It has no usage line, since main writes one
// with the letter the user typed.
constexpr std::string_view kExtractHelp =
    "Extracts the members (all of them when none is named) into files.\n"
    "  -C DIR, --directory DIR  extract into DIR, made when missing (modifier w=DIR)\n"
    "  -f, --force              replace files that exist; a link is replaced, never\n"
    "                           followed (modifier f)\n"
    "  -q, --quiet              no line per file (modifier q)\n"
    "  --text                   as UTF-8 text with LF line ends, ending where the\n"
    "                           snippet's 1Ah byte stands\n"
    "Only the bare file name of a member is used; a name that is not safe is\n"
    "not extracted.\n";

// main looks for a whole name first and only then for a one-letter name with modifiers behind it.
// Names must stay distinct: both searches run to the end of the table, so of two equal names the
// later row would win.
const Verb kVerbs[] = {
    {"l", "q", {kJson, kQuiet}, ListArchives,
     "Usage: vlm l [--json] [-q] ARCHIVE...\n"
     "Lists each entry in 80 columns: member, packed and unpacked size, ratio, date\n"
     "and subject (cut to fit); then the archive's title and count.\n"
     "  --json       every header field as one JSON document\n"
     "  -q, --quiet  the entry lines only (modifier q)\n"},
    {"v", "q", {kJson, kQuiet}, ListVerbose,
     "Usage: vlm v [--json] [-q] ARCHIVE...\n"
     "Lists each entry with every header field: member, sizes, ratio, method,\n"
     "date and time, key, attributes, CRC-16, category, subject, author and\n"
     "keywords; then the archive's title and count.\n"
     "  --json       the same as 'vlm l --json'\n"
     "  -q, --quiet  the entries only (modifier q)\n"},
    {"t", "q", {kQuiet}, TestArchives,
     "Usage: vlm t [-q] ARCHIVE...\n"
     "Tests every entry (header checksum, unpacking and the CRC of the data), the\n"
     "walk to the end of the entries, and the trailer. Prints a line per fault\n"
     "and a summary; exit status 1 when anything is wrong.\n"
     "  -q, --quiet  the faults only (modifier q)\n"},
    {"p", "q", {{"--text", false}, kQuiet}, PrintMembers,
     "Usage: vlm p [--text] [-q] ARCHIVE [MEMBER...]\n"
     "Writes the unpacked bytes of the members to standard output, in the order\n"
     "the members are named; every member when none is named. When more than one\n"
     "member is written, each is headed by a line '==> MEMBER <=='.\n"
     "  --text       as UTF-8 text: code page 437 becomes UTF-8, CR LF becomes LF,\n"
     "               and a member ends at its 1Ah byte\n"
     "  -q, --quiet  no heading lines (modifier q)\n"},
    {"x", "fqw", {{"-C", true, "--directory"}, kForce, kQuiet, kText}, ExtractMembers, ""},
    {"e", "fqw", {{"-C", true, "--directory"}, kForce, kQuiet, kText}, ExtractMembers, ""},
    {"a", "q",
     {{"--category", true},
      {"--subject", true},
      {"--author", true},
      {"--keywords", true},
      {"--title", true},
      {"--name", true},
      {"--text", false},
      {"--key", true},
      {"--strict", false},
      kQuiet},
     AddFiles,
     "Usage: vlm a ARCHIVE FILE... [OPTIONS]\n"
     "Adds the files as entries in one rewrite; a member of the same name is\n"
     "replaced, keeping the fields no option gives. Member names are the files'\n"
     "bare names in upper case (DOS names: up to 8 characters, '.', up to 3). A\n"
     "missing archive is created.\n"
     "  --category NAME  the entry's category (default: the archive's file name; 12 characters)\n"
     "  --subject TEXT   one-line description (40 characters)\n"
     "  --author TEXT    author (35 characters)\n"
     "  --keywords TEXT  keywords, words separated by commas (70 characters)\n"
     "  --title TEXT     the archive's title (default: kept, or UNTITLED for a new one;\n"
     "                   65 characters)\n"
     "  --name NAME      the member name for the one file given\n"
     "  --text           store as snippet text: UTF-8 read and stored in code page\n"
     "                   437 (a file that is not UTF-8 is taken as code page 437,\n"
     "                   with a warning), CR LF line ends, ended by 1Ah\n"
     "  --key HEX        the entry's key (one file only); by default the CRC-32\n"
     "                   register of the stored data\n"
     "  --strict         refuse a value longer than its field instead of cutting it\n"
     "                   with a warning\n"
     "  -q, --quiet      no line per file (modifier q)\n"},
    {"d", "q", {kQuiet}, DeleteMembers,
     "Usage: vlm d [-q] ARCHIVE MEMBER...\n"
     "Deletes the members. Nothing changes unless every member named is there.\n"
     "An archive left without entries is erased.\n"
     "  -q, --quiet  no line per member (modifier q)\n"},
    {"bundle", "", {kForce, kQuiet}, Bundle,
     "Usage: vlm bundle [-f] UPDATER PAYLOAD OUT\n"
     "Writes OUT, executable, as the program image of UPDATER (an ELF, MZ or PE\n"
     "file) followed by PAYLOAD, which must be a snippet archive whose entries\n"
     "all read. OUT appears only when complete.\n"
     "  -f, --force  replace an existing OUT, and the payload UPDATER already carries\n"
     "  -q, --quiet  no line when done\n"},
    {"grep", "",
     {{"-i", false, "--ignore-case"},
      {"-w", false, "--word-regexp"},
      {"-l", false, "--files-with-matches"},
      {"-E", false, "--extended-regexp"},
      {"-F", false, "--fixed-strings"},
      {"-e", true, "--regexp", true},
      {"-v", false, "--invert-match"},
      {"-c", false, "--count"},
      {"-n", false, "--line-number"},
      {"-H", false, "--with-filename"},
      {"-h", false, "--no-filename"},
      {"-o", false, "--only-matching"},
      {"-q", false, "--quiet"},
      {"-s", false, "--no-messages"},
      {"-A", true, "--after-context", true},
      {"-B", true, "--before-context", true},
      {"-C", true, "--context", true},
      {"-m", true, "--max-count", true},
      {"--color", false, "--colour", false, true},
      kJson,
      {"--jobs", true, "-j"}},
     GrepLibrary,
     "Usage: vlm grep [OPTIONS] PATTERN [DIR|ARCHIVE...]\n"
     "       vlm grep [OPTIONS] -e PATTERN... [DIR|ARCHIVE...]\n"
     "Searches the unpacked texts of every snippet line by line, as grep searches\n"
     "files, and prints each selected line as ARCHIVE:MEMBER:LINE:TEXT; a snippet\n"
     "stands where grep has a file. A DIR stands for its archives (*.VLM); without\n"
     "operands the library is searched (VELM, the settings file, a search of the\n"
     "drive, else the current directory), and standard error says which.\n"
     "  -F, --fixed-strings    PATTERN is plain text (the default)\n"
     "  -E, --extended-regexp  PATTERN is an extended regular expression (RE2 syntax)\n"
     "  -e, --regexp PATTERN   a pattern; may be given more than once, any selects\n"
     "                         (an empty pattern selects every line)\n"
     "  -i, --ignore-case      ignore the case of letters (A-Z)\n"
     "  -w, --word-regexp      match whole words only (letters, digits and _)\n"
     "  -v, --invert-match     select the lines that do not match\n"
     "  -c, --count            print ARCHIVE:MEMBER:COUNT for every snippet\n"
     "  -l, --files-with-matches  print ARCHIVE:MEMBER of each snippet selected\n"
     "  -o, --only-matching    print only the matches, one a line\n"
     "  -m, --max-count NUM    stop after NUM selected lines of each snippet\n"
     "  -A, --after-context NUM   print NUM lines after each selected line\n"
     "  -B, --before-context NUM  print NUM lines before it\n"
     "  -C, --context NUM      both; groups of lines are set apart by '--'\n"
     "  -n, --line-number      accepted: line numbers are always printed\n"
     "  -H, --with-filename    print ARCHIVE:MEMBER (the default)\n"
     "  -h, --no-filename      leave ARCHIVE:MEMBER out\n"
     "  -q, --quiet            print nothing; exit 0 at the first selected line\n"
     "  -s, --no-messages      say nothing of files that are missing or unreadable\n"
     "  --color[=WHEN]         colour matches, names and numbers: always, never or\n"
     "                         auto (the default: on a terminal, unless NO_COLOR is\n"
     "                         set)\n"
     "  --json                 one JSON record a line: archive, member, line, text\n"
     "  -j N, --jobs N         unpack on N threads (default: one per core)\n"
     "  --help                 this help\n"
     "Exit status: 0 a line was selected, 1 none was; above 1 an error, as for every\n"
     "verb: 2 bad usage or a bad pattern, 3 a file not found, 4 not a snippet\n"
     "archive or a damaged one, 5 another failure. With -q a selected line gives 0\n"
     "even after an error.\n"},
    {"view", "", {}, ViewLibrary,
     "Usage: vlm view [DIR]\n"
     "Browses the library in DIR (by default the one 'vlm grep' searches) on a\n"
     "screen that fills the terminal (80 x 25 at least): its topics, a topic's\n"
     "snippets, a snippet's text. Enter opens, Esc goes back, q quits, F1 or ?\n"
     "shows the keys, a letter jumps to the next entry starting with it; F\n"
     "searches the library, / searches the open text (N and P the next and\n"
     "previous match), X extracts the open snippet to a file.\n"
     "The colour scheme (COLOR), list order (SORT) and library (VELMDIR) come\n"
     "from READER.INI when found. Exit status: 0; 1 without a terminal to read\n"
     "keys from or draw on; 3 when DIR is not there, 5 when it is no directory.\n"},
    {"html", "", {kQuiet, {"--jobs", true, "-j"}}, HtmlExport,
     "Usage: vlm html [-q] [-j N] [DIR] OUT\n"
     "Writes the library in DIR (by default the one 'vlm grep' searches) as a static\n"
     "web site into the directory OUT: an index of the topics, a page per topic\n"
     "(sortable by number, subject, author, date and size) and per snippet (its\n"
     "text coloured as in 'vlm view', with numbered lines, its header fields and\n"
     "its bytes as stored for download), and a search of the whole library that\n"
     "runs in the page. The site reads from file:// and fetches nothing. OUT must\n"
     "be missing, empty, or a site written before, which is then replaced; the new\n"
     "site is built inside it and takes the place of its old contents when\n"
     "complete. Damaged files and files that are no archive are listed with their\n"
     "state.\n"
     "  -q, --quiet      no line when done\n"
     "  -j N, --jobs N   work on N threads (default: one per core)\n"
     "Exit status: 0 done, 2 bad usage, 3 DIR not found, 4 a file of the library\n"
     "damaged or no archive (the rest is written), 5 OUT refused or not written.\n"},
};

// Turns the letters after a one-letter verb ("xfq", "xw=out") into the
// options they stand for; false with a message for a letter the verb lacks.
bool ModifierOptions(const Verb& verb, std::string_view letters, std::vector<std::string>& out,
                     std::string& error) {
  // Letters are taken from left to right and each is checked against the verb's own set. For "xfq"
  // the letters are "fq" and the result is -f, -q; for "lf" the call fails, because l allows q
  // alone. Options added before a bad letter stay in out, so a caller must drop out on false.
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char c = letters[i];
    if (verb.modifiers.find(c) == std::string_view::npos) {
      error = "unknown modifier '" + std::string(1, c) + "' for verb " + std::string(verb.name);
      return false;
    }
    // The directory runs to the end of the word, so w has to be the last modifier: "xfw=out" gives
    // -f and -C out, while "xw=outq" names a directory "outq" and sets no quiet option.
    if (c == 'w') {
      // Refuses both "xw", which has no '=', and "xw=", which has nothing after it, so an empty
      // directory name is not passed on. The length tests come before the reads they guard.
      if (i + 1 >= letters.size() || letters[i + 1] != '=' || i + 2 >= letters.size()) {
        error = "modifier w takes a directory: w=DIR";
        return false;
      }
      // Option and directory go in as two words. ParseArgs takes the word after -C as its value
      // whatever it looks like, so a directory whose name begins with '-' still works.
      out.insert(out.end(), {"-C", std::string(letters.substr(i + 2))});
      return true;
    }
    // Here c is f or q, because the table holds no other letters besides w. A new modifier letter
    // needs its own branch, or it would be taken as -q without a message.
    out.push_back(c == 'f' ? "-f" : "-q");
  }
  return true;
}

}  // namespace

// Turns a host path argument into a DOS path, and returns an empty string on failure, which the
// caller must test for. With a failure pointer the message is stored there and nothing is printed;
// with a null pointer it goes to standard error under the argument as it was typed.
std::string DosPathOfArgument(HostMachine& machine, const std::string& arg, std::size_t extra,
                              std::string* failure) {
  // The path is made absolute first, so that its parent directory and its last name can be told
  // apart even for a bare name such as MATH.VLM.
  const std::string host = HostMachine::AbsolutePath(arg);
  std::string error;
  if (!machine.Reach(HostMachine::ParentOf(host), HostMachine::NameOf(host).size() + extra, error)) {
    if (failure != nullptr) *failure = error;
    else ReportFailure(arg, error);
    return {};
  }
  std::string dos = machine.ToDos(host);
  if (dos.empty()) {
    // No drive holds the path even after Reach: say so rather than fail
    // without a word.
    error = "Path not found (no drive holds " + host + ")";
    if (failure != nullptr) *failure = error;
    else ReportFailure(arg, error);
  }
  return dos;
}

}  // namespace velm::tools

// Finds the verb, gathers its options and operands into one list, parses them and hands over to
// the verb's function. Usage errors and help return before a HostMachine exists, so neither
// depends on the drive settings.
int main(int argc, char** argv) {
  using namespace velm::tools;
  // `vlm p` writes snippets byte for byte.
  velm::platform::UseBinaryStandardStreams();
  // Has to come before argv[1] is used: without arguments that element is a null pointer, from
  // which no string_view may be made.
  if (argc < 2) return UsageError("", "no verb given");
  std::string_view token = argv[1];
  // Tested before the leading dash is taken off below. Otherwise "-h" would become "h", which is
  // no verb, and would end in a usage error.
  if (token == "--help" || token == "-h" || token == "help") {
    std::cout << kToolHelp;
    return kExitOk;
  }
  if (token == "--version") {
    std::cout << "vlm " VELM_VERSION "\n";
    return kExitOk;
  }
  // "-x" is taken as "x", as the LHA tools take it.
  if (token.size() > 1 && token[0] == '-' && token[1] != '-') token.remove_prefix(1);
  const Verb* verb = nullptr;
  // The whole word is tried first, so that "view" finds its own row and is not read as the verb v
  // with the modifiers "iew".
  for (const Verb& v : kVerbs) {
    if (v.name == token) verb = &v;
  }
  std::vector<std::string> args;
  std::string error;
  // An empty first argument skips this block, since token[0] may not be read from an empty view;
  // it is reported as an unknown verb further down.
  if (verb == nullptr && !token.empty()) {
    for (const Verb& v : kVerbs) {
      // Only one-letter names can carry modifiers. "xfq" finds x, while "grepx" finds nothing,
      // because no one-letter verb is called g. "delete" finds d and then fails on its modifier
      // 'e'.
      if (v.name.size() == 1 && v.name[0] == token[0]) verb = &v;
    }
    // Quotes argv[1] and not token, so the message shows the word as typed, with any dash that was
    // taken off.
    if (verb == nullptr) return UsageError("", "unknown verb '" + std::string(argv[1]) + "'");
    if (!ModifierOptions(*verb, token.substr(1), args, error)) return UsageError(verb->name, error);
  }
  if (verb == nullptr) return UsageError("", "unknown verb '" + std::string(argv[1]) + "'");
  // The options made from modifiers stand ahead of the words typed after the verb: "vlm xf A.VLM
  // --text" is parsed as -f, A.VLM, --text. A "--" typed later therefore cannot turn them into
  // operands, and "vlm xw=out A.VLM -C dir" is refused because -C is then given twice.
  args.insert(args.end(), argv + 2, argv + argc);
  ParsedArgs parsed;
  // A parse error wins over a request for help: an unknown option next to --help ends in a usage
  // error, and the help is not shown.
  if (!ParseArgs(args, verb->options, parsed, error)) return UsageError(verb->name, error);
  // Answered before the operands are looked at, so "vlm d --help" works without naming an archive.
  // Whether there are enough operands is left to the verb.
  if (parsed.help) {
    if (verb->help.empty()) {
      std::cout << "Usage: vlm " << verb->name << " [-f] [-q] [--text] [-C DIR] ARCHIVE [MEMBER...]\n" << kExtractHelp;
    } else {
      std::cout << verb->help;
    }
    return kExitOk;
  }
  // Lives until main returns, so the reference given to the verb stays valid for the whole run.
  HostMachine machine;
  // error is not printed here, as the message has already been given; printing it would say the
  // same thing twice.
  if (!machine.Start(argv[0], error)) return kExitUsage;  // a bad VELM_DRIVES, already said
  return verb->run(parsed, machine);
}
