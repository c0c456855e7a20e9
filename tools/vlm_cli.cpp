/*
 * Sorts a verb's words into options and operands, and puts failures into words on standard error,
 * apart from what a verb writes to standard output. ParseArgs goes through the words once, finds
 * each option's spec and stores the value under the spec's main name, whichever spelling was
 * typed. Values are kept as text; their meaning is left to the verb. UsageError returns the exit
 * status, so a caller can report and return in one statement.
 */
#include "tools/vlm_cli.h"

#include <filesystem>
#include <system_error>

#include <iostream>

#include "archive/archive.h"
#include "support/status_text.h"
#include "tools/vlm_host.h"

namespace velm::tools {
namespace {

const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const OptionSpec& s : specs) {
    if (s.name == name || (!s.alias.empty() && s.alias == name)) return &s;
  }
  return nullptr;
}

bool AddOption(const OptionSpec& spec, const std::string& given, const std::string& value,
               ParsedArgs& out, std::string& error) {
  // After "-A 2 -A 5" the list holds 2 and 5 in order, while options holds 5, the last one.
  if (spec.repeatable) {
    out.lists[std::string(spec.name)].push_back(value);
    out.options[std::string(spec.name)] = value;
    return true;
  }
  // Only an option with a value is refused the second time; a repeated flag such as "-q -q" does
  // no harm.
  if (spec.takesValue && out.Has(spec.name)) {
    error = "option '" + given + "' given twice";
    return false;
  }
  out.options.emplace(spec.name, value);
  return true;
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error) {
  bool operandsOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty word count as operands, as does everything after "--".
    if (operandsOnly || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      operandsOnly = true;
      continue;
    }
    // A verb that defines -h itself, as grep does for --no-filename, keeps it; --help works for
    // every verb.
    if (a == "--help" || (a == "-h" && FindSpec(specs, "-h") == nullptr)) {
      out.help = true;
      continue;
    }
    if (a[1] != '-' && a.size() > 2) {
      // Grouped short options, as getopt takes them: "-iw" is "-i -w", and
      // in "-j4" or "-Cdir" the rest of the word is the value.
      for (std::size_t k = 1; k < a.size(); ++k) {
        const std::string name = std::string("-") + a[k];
        const OptionSpec* spec = FindSpec(specs, name);
        if (spec == nullptr && name == "-h") {
          out.help = true;
          continue;
        }
        if (spec == nullptr) {
          error = "unknown option '" + name + "' in '" + a + "'";
          return false;
        }
        std::string value;
        if (spec->takesValue) {
          if (k + 1 < a.size()) {
            value = a.substr(k + 1);
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else {
            error = "option '" + name + "' needs a value";
            return false;
          }
          // The value used up the rest of the word, so the loop over its letters must end: "-iA2"
          // is -i, then -A with the value 2.
          k = a.size();
        }
        if (!AddOption(*spec, name, value, out, error)) return false;
      }
      continue;
    }
    std::string name = a;
    std::string value;
    bool inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inlineValue = true;
      }
    }
    const OptionSpec* spec = FindSpec(specs, name);
    if (spec == nullptr) {
      error = "unknown option '" + name + "'";
      return false;
    }
    // An option with an optional value takes one only after '='. In "--color always" the second
    // word therefore stays an operand.
    if (spec->takesValue && !inlineValue && !spec->optionalValue) {
      if (i + 1 >= args.size()) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      // The next word is taken even if it starts with '-', so "-e -x" searches for "-x".
      value = args[++i];
    } else if (!spec->takesValue && !spec->optionalValue && inlineValue) {
      error = "option '" + name + "' takes no value";
      return false;
    }
    if (!AddOption(*spec, name, value, out, error)) return false;
  }
  return true;
}

void ReportFailure(std::string_view file, std::string_view text) {
  std::cerr << "vlm: " << file << ": " << text << '\n';
}

void ReportWarning(std::string_view text) { std::cerr << "vlm: warning: " << text << '\n'; }

// For a missing or denied path the host's file system is asked for a closer reason before the
// general text is used. With /lib/notes.txt/A.VLM, where notes.txt is a file, the walk upwards
// stops at notes.txt and gives "Not a directory".
std::string FailureText(const std::string& path, std::uint16_t status) {
  constexpr std::uint16_t kAccessDenied = 5;
  if (status == archive::kStatusFileNotFound || status == archive::kStatusPathNotFound ||
      status == kAccessDenied) {
    namespace fs = std::filesystem;
    std::string host = HostMachine::AbsolutePath(path);
    std::error_code ec;
    if (fs::is_directory(fs::path(host), ec)) return "Is a directory";
    // The nearest part of the path that is there: a file there means the
    // rest of the path cannot be.
    while (!HostMachine::IsRoot(host)) {
      host = HostMachine::ParentOf(host);
      const fs::file_status st = fs::status(fs::path(host), ec);
      if (fs::exists(st)) {
        if (!fs::is_directory(st)) return "Not a directory";
        break;
      }
    }
  }
  // The archive layer's own word names a format this tool does not read.
  if (status == archive::kStatusNotArchive) return "not a snippet archive";
  return support::StatusText(status);
}

std::string NoMemberText(std::string_view member) { return "no member " + std::string(member) + " in the archive"; }

void ReportStatus(const std::string& path, std::uint16_t status) { ReportFailure(path, FailureText(path, status)); }

int UsageError(std::string_view verb, std::string_view text) {
  std::cerr << "vlm: " << text << '\n';
  if (verb.empty()) std::cerr << "Try 'vlm --help'.\n";
  else std::cerr << "Try 'vlm " << verb << " --help'.\n";
  return kExitUsage;
}

}  // namespace velm::tools
