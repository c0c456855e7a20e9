#include "tools/vlm_cli.h"

#include <filesystem>
#include <system_error>

#include <iostream>

#include "archive/archive.h"
#include "support/status_text.h"
#include "tools/vlm_host.h"

namespace velm::tools {

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error) {
  bool operandsOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (operandsOnly || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      operandsOnly = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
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
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name || (!s.alias.empty() && s.alias == name)) spec = &s;
    }
    if (spec == nullptr) {
      error = "unknown option '" + name + "'";
      return false;
    }
    if (spec->takesValue && out.Has(spec->name)) {
      error = "option '" + name + "' given twice";
      return false;
    }
    if (spec->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      value = args[++i];
    } else if (!spec->takesValue && inlineValue) {
      error = "option '" + name + "' takes no value";
      return false;
    }
    out.options.emplace(spec->name, value);
  }
  return true;
}

void ReportFailure(std::string_view file, std::string_view text) {
  std::cerr << "vlm: " << file << ": " << text << '\n';
}

void ReportWarning(std::string_view text) { std::cerr << "vlm: warning: " << text << '\n'; }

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
  return support::StatusText(status);
}

void ReportStatus(const std::string& path, std::uint16_t status) { ReportFailure(path, FailureText(path, status)); }

int UsageError(std::string_view verb, std::string_view text) {
  std::cerr << "vlm: " << text << '\n';
  if (verb.empty()) std::cerr << "Try 'vlm --help'.\n";
  else std::cerr << "Try 'vlm " << verb << " --help'.\n";
  return kExitUsage;
}

}  // namespace velm::tools
