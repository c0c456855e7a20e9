#include "support/paths.h"

#include "platform/dos.h"
#include "support/strings.h"

namespace velm::support {
namespace {

using platform::TheDos;

constexpr std::uint8_t kAttrAnyEntry = 0x3F;

std::string Path79(std::string_view path) { return Cut(path, kMaxPath); }

bool EndsWith(std::string_view s, char c) { return !s.empty() && s.back() == c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" or "C:\" with an upper-case letter.
bool IsDriveForm(std::string_view t) {
  return ((t.size() == 2 && t[1] == ':') || (t.size() == 3 && t[1] == ':' && t[2] == '\\')) &&
         t[0] >= 'A' && t[0] <= 'Z';
}

// Get-file-attributes as the tests use it: success and the attribute byte.
bool Attributes(std::string_view path, std::uint8_t& attr) {
  if (path.empty()) return false;
  return TheDos().GetAttributes(path, attr) == platform::kOk;
}

bool IsDirectoryEntry(std::string_view path) {
  std::uint8_t attr = 0;
  return Attributes(path, attr) && (attr & platform::kAttrDirectory) != 0;
}

// A plain file by get-file-attributes: neither a directory nor a label.
bool IsFileEntry(std::string_view path) {
  std::uint8_t attr = 0;
  return Attributes(path, attr) && (attr & (platform::kAttrVolume | platform::kAttrDirectory)) == 0;
}

}  // namespace

// --- Services of the platform ------------------------------------------------

std::string ExpandPath(std::string_view path) {
  std::string full = TheDos().Absolute(Path79(path));
  // Only a..z change: the accented letters keep their spelling in paths.
  for (char& c : full) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  if (EndsWith(full, ':')) full.push_back('\\');
  return Path79(full);
}

FileNameParts SplitFileName(std::string_view path) {
  std::string p = Path79(path);
  std::size_t sep = p.find_last_of("\\:");
  std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
  std::string rest = p.substr(nameStart);
  std::size_t dot = rest.find('.');
  FileNameParts parts;
  parts.dir = Cut(p.substr(0, nameStart), 67);
  parts.name = Cut(rest.substr(0, dot), 8);
  parts.ext = dot == std::string::npos ? std::string() : Cut(rest.substr(dot), 4);
  return parts;
}

std::string SearchPathList(std::string_view name, std::string_view list) {
  std::string n = Path79(name);
  if (n.empty()) return {};
  if (IsFileEntry(n)) return n;
  while (!list.empty()) {
    std::size_t semi = list.find(';');
    std::string_view entry = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    if (entry.empty()) continue;
    std::string candidate(entry);
    if (!EndsWith(candidate, ':') && !EndsWith(candidate, '\\')) candidate.push_back('\\');
    candidate += n;
    // Cut to 79 characters the candidate would name some other file.
    if (candidate.size() > kMaxPath) continue;
    if (IsFileEntry(candidate)) return candidate;
  }
  return {};
}

std::string EnvironmentVariable(std::string_view name) { return Cut(TheDos().GetEnv(name), kMaxString); }

std::string ProgramFileName() { return Path79(TheDos().ProgramName()); }

// --- Path texts ----------------------------------------------------------------

std::string StripBackslash(std::string_view path) {
  std::string p = Path79(path);
  bool driveRoot = p.size() == 3 && IsLetter(p[0]) && p[1] == ':' && p[2] == '\\';
  if (EndsWith(p, '\\') && p.size() > 1 && !driveRoot) p.pop_back();
  return p;
}

std::string AppendBackslash(std::string_view path) {
  std::string p = Cut(path, kMaxString);
  if (p.empty() || EndsWith(p, ':') || EndsWith(p, '\\')) return p;
  p.push_back('\\');
  return Cut(p, kMaxString);
}

void SplitDirAndName(std::string& path, std::string& name) {
  path = Path79(path);
  name.clear();
  if (path.size() == 1 && path[0] >= 'A' && path[0] <= 'Z') path.push_back(':');
  std::size_t sep = path.find_last_of("\\:");
  if (sep == std::string::npos) {
    name.swap(path);
    return;
  }
  name = path.substr(sep + 1);
  path = StripBackslash(path.substr(0, sep + 1));
}

std::string DirectoryOf(std::string_view path) {
  std::string p = Path79(path);
  std::string t = p;
  std::string last;
  SplitDirAndName(t, last);
  if (IsDirectoryOrDrive(p)) t = p;
  // A last component with a dot or a wildcard names a file, unless the
  // whole path is an existing directory; one without names a directory.
  if (last.find_first_of(".?*") != std::string::npos) p = t;
  if (p.size() == 1 && UpCaseChar(p[0]) >= 'A' && UpCaseChar(p[0]) <= 'Z') p += ":\\";
  return Path79(AppendBackslash(p));
}

std::string BareDirectoryOf(std::string_view path) { return StripBackslash(DirectoryOf(path)); }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string d = Trim(DirectoryOf(directory));
  std::string n = Trim(Path79(name));
  // A name with an extension or a drive loses any directory it carries.
  if (n.find_first_of(".:") != std::string::npos) n = NameExtComponent(n);
  if (EndsWith(d, '\\')) d.pop_back();
  if (!n.empty() && n.front() == '\\') n.erase(0, 1);
  return ExpandPath(d + "\\" + n);
}

std::string DirComponent(std::string_view path) { return SplitFileName(path).dir; }

std::string NameExtComponent(std::string_view path) {
  FileNameParts parts = SplitFileName(path);
  return parts.name + parts.ext;
}

std::string NameComponent(std::string_view path) { return SplitFileName(path).name; }

// --- Tests and file operations -----------------------------------------------

bool FileExists(std::string_view path) { return IsFileEntry(Path79(path)); }

bool DirectoryExists(std::string_view path) {
  std::string t = BareDirectoryOf(UpperCase(Path79(path)));
  // A drive root has no directory entry to ask for; the drive table decides.
  if (IsDriveForm(t) && t[0] <= HighestDriveLetter()) return true;
  return IsDirectoryEntry(t);
}

bool IsDirectoryOrDrive(std::string_view path) {
  std::string t = StripBackslash(UpperCase(Path79(path)));
  if (IsDriveForm(t) && TheDos().FreeSpace(t[0] - 0x40) != -1) return true;
  return IsDirectoryEntry(t);
}

bool EraseFile(std::string_view path) {
  std::string p = Path79(path);
  platform::Dos& dos = TheDos();
  platform::Handle h = platform::kNoHandle;
  if (p.empty() || dos.Open(p, h) != platform::kOk) return false;
  // A failed close leaves the file alone; DOS itself keeps a read-only file.
  if (dos.Close(h) != platform::kOk) return false;
  return dos.Delete(p) == platform::kOk;
}

std::uint32_t FileSizeOf(std::string_view path) {
  platform::FindData fd;
  std::string p = Path79(path);
  if (p.empty() || TheDos().FindFirst(p, kAttrAnyEntry, fd) != platform::kOk) return 0;
  return fd.size;
}

char HighestDriveLetter() { return TheDos().Drives().HighestLetter(); }

std::string CurrentDirectory() {
  platform::Dos& dos = TheDos();
  std::string dir;
  if (dos.GetCurrentDir(0, dir) != platform::kOk) dir.clear();
  std::string text(1, static_cast<char>('A' + dos.CurrentDrive()));
  return Path79(text + ":\\" + dir);
}

// --- Searches ------------------------------------------------------------------

bool FindOnPath(std::string_view name, std::string& fullPath) {
  std::string n = Cut(name, kMaxString);
  fullPath.clear();
  if (n.empty()) return false;
  fullPath = ExpandPath(n);
  if (FileExists(n)) return true;
  std::string beside = JoinPath(ProgramFileName(), n);
  if (FileExists(beside)) {
    fullPath = beside;
    return true;
  }
  std::string s = SearchPathList(n, EnvironmentVariable("PATH"));
  if (!s.empty()) {
    fullPath = ExpandPath(s);
    return true;
  }
  fullPath = n;
  return false;
}

namespace {

// Found as find-first finds it: directories and hidden entries count, and
// so does a wildcard name that matches anything.
bool Found(std::string_view candidate) {
  if (candidate.empty() || candidate.size() > kMaxPath) return false;
  platform::FindData fd;
  return TheDos().FindFirst(candidate, kAttrAnyEntry, fd) == platform::kOk;
}

}  // namespace

std::string LocateFile(std::string_view name) {
  std::string n = Path79(name);
  if (n.empty()) return {};
  std::string result = ExpandPath(n);
  if (Found(n)) return result;

  // Only when ".\" and the name fit: cut, they would name another file.
  if (n.size() + 2 <= kMaxPath) {
    std::string here = ExpandPath(".\\" + n);
    if (Found(here)) return here;
  }

  std::string s = SearchPathList(n, EnvironmentVariable("PATH"));
  if (!s.empty()) return ExpandPath(s);
  // The attribute test of the PATH search never matches a wildcard, yet a
  // library on PATH must be found before the drive walk finds another one:
  // a mask is looked for in each PATH directory the way the current
  // directory and the walk look for it.
  if (n.find_first_of("*?") != std::string::npos) {
    const std::string path = EnvironmentVariable("PATH");
    std::string_view list = path;
    while (!list.empty()) {
      const std::size_t semi = list.find(';');
      std::string candidate(list.substr(0, semi));
      list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      if (candidate.empty()) continue;
      if (!EndsWith(candidate, ':') && !EndsWith(candidate, '\\')) candidate.push_back('\\');
      candidate += n;
      if (candidate.size() <= kMaxPath && Found(candidate)) return ExpandPath(candidate);
    }
  }

  result.clear();
  DirectoryWalk walk;
  WalkReset(walk);
  WalkStart(walk);
  while (!walk.walkPath.empty()) {
    std::string candidate = walk.walkPath + n;
    if (Found(candidate)) {
      result = candidate;
      break;
    }
    WalkNext(walk);
  }
  WalkReset(walk);
  return result;
}

}  // namespace velm::support
