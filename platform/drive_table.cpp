// The drive letters and the host directories they stand for.
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"

namespace velm::platform {

namespace {

// 0 stands for "no drive"; Map never stores it, so a lookup with it finds nothing.
char DriveLetter(char c) {
  char u = detail::UpperAscii(c);
  return (u >= 'A' && u <= 'Z') ? u : 0;
}

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// Entries replace the defaults letter by letter, and of two for one letter the last wins. out is
// assigned only once the whole spec has passed, so a malformed or missing directory leaves it as
// it was.
bool DriveTable::FromSpec(const std::string& startDir, std::string_view spec, DriveTable& out,
                          std::string& error) {
  DriveTable t = Default(startDir);
  std::size_t pos = 0;
  while (pos <= spec.size()) {
    std::size_t end = spec.find(';', pos);
    if (end == std::string_view::npos) end = spec.size();
    const std::string entry = Trimmed(spec.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;  // "C=/a;" or ";;" carry no entry
    const std::size_t eq = entry.find('=');
    const char letter = entry.size() >= 2 ? DriveLetter(entry[0]) : 0;
    const std::string dir = eq == std::string::npos ? std::string() : Trimmed(entry.substr(eq + 1));
    // The "=" must stand right behind the letter: "D= /b" passes, since the directory is trimmed,
    // but "D =/b" has it at index 2 and fails.
    if (letter == 0 || eq != 1 || dir.empty()) {
      error = "VELM_DRIVES: malformed entry \"" + entry + "\" (expected letter=directory)";
      return false;
    }
    // Canonical, so that the start directory and the program's own path
    // (both physical paths) find their drive by prefix.
    std::string resolved;
    const std::string absolute = detail::NormalHostPath(dir, startDir);
    if (!host::CanonicalDirectory(absolute, resolved)) {
      error = "VELM_DRIVES: entry \"" + entry + "\" names no existing directory";
      return false;
    }
    t.Map(letter, resolved);
  }
  out = std::move(t);
  return true;
}

// Stored in normal form, without a trailing slash except at a root, which the prefix test in
// DriveOfHostPath relies on. A non-letter is ignored without notice.
void DriveTable::Map(char letter, const std::string& hostDir) {
  const char l = DriveLetter(letter);
  if (l == 0) return;
  dirs_[l] = detail::NormalHostPath(hostDir);
}

bool DriveTable::IsMapped(char letter) const {
  const char l = DriveLetter(letter);
  return l != 0 && dirs_.count(l) != 0;
}

const std::string& DriveTable::HostDir(char letter) const {
  // Static, so that the reference returned for an unmapped letter outlives the call.
  static const std::string kNone;
  auto it = dirs_.find(DriveLetter(letter));
  return it == dirs_.end() ? kNone : it->second;
}

char DriveTable::HighestLetter() const { return dirs_.empty() ? 0 : dirs_.rbegin()->first; }

// The longest match wins: with C on "/" and D on "/home/u", "/home/u/x" scores 1 for C and 8 for
// D, giving D and the rest "x".
char DriveTable::DriveOfHostPath(const std::string& hostPath, std::string& rest) const {
  rest.clear();
  if (host::RootLength(hostPath) == 0) return 0;
  const std::string path = detail::NormalHostPath(hostPath);
  char best = 0;
  std::size_t bestLength = 0;
  for (const auto& [letter, dir] : dirs_) {
    std::size_t length = 0;
    if (dir.size() == host::RootLength(dir) && path.compare(0, dir.size(), dir) == 0) {
      // The slash required after the prefix keeps "/home/user" off a drive on "/home/u".
      length = dir.size();  // a root: "/" or "C:/"
    } else if (path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                               path[dir.size()] == '/')) {
      length = dir.size() + 1;
    } else {
      continue;
    }
    // Strictly longer: of two drives on one directory the lower letter holds it.
    if (best == 0 || length > bestLength) {
      best = letter;
      bestLength = length;
    }
  }
  if (best != 0) {
    const std::string& dir = dirs_.at(best);
    std::size_t skip = dir.back() == '/' ? dir.size() : dir.size() + 1;
    // For a drive's own directory, unless it is a root, skip is one past the end, where substr
    // would throw.
    rest = skip < path.size() ? path.substr(skip) : std::string();
  }
  return best;
}

}  // namespace velm::platform
