// DOS paths to host paths and back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace velm::platform {

namespace detail {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string NormalHostPath(std::string_view path, std::string_view base) {
  std::vector<std::string_view> parts;
  auto add = [&parts](std::string_view p) {
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t end = p.find('/', pos);
      if (end == std::string_view::npos) end = p.size();
      std::string_view c = p.substr(pos, end - pos);
      pos = end + 1;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(c);
    }
  };
  if (path.empty() || path[0] != '/') add(base);
  add(path);
  std::string out;
  for (std::string_view c : parts) {
    out += '/';
    out += c;
  }
  return out.empty() ? "/" : out;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string HostParent(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string HostBaseName(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace detail

namespace {

// The host spelling of one component inside dir: the exact name when it
// exists, else the case-insensitive match that sorts first, so that two
// case variants always resolve to the same one.
bool LookUp(const std::string& dir, std::string_view name, std::string& found) {
  const std::string exact = detail::JoinHost(dir, name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) {
    found = std::string(name);
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !detail::EqualFold(n, name)) continue;
    if (!any || n < found) found = std::string(n);
    any = true;
  }
  ::closedir(d);
  return any;
}

// "C:\A\B" -> {"A", "B"}; the path is in Absolute's form.
std::vector<std::string> ComponentsOf(const std::string& absolute) {
  std::vector<std::string> out;
  std::size_t pos = 3;
  while (pos < absolute.size()) {
    std::size_t end = absolute.find('\\', pos);
    if (end == std::string::npos) end = absolute.size();
    if (end > pos) out.push_back(absolute.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string Dos::Absolute(std::string_view dosPath) const {
  // DOS names end at the first NUL.
  dosPath = dosPath.substr(0, dosPath.find('\0'));
  char letter = static_cast<char>('A' + currentDrive_);
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    letter = detail::UpperAscii(dosPath[0]);
    dosPath.remove_prefix(2);
  }
  std::vector<std::string> parts;
  auto add = [&parts](std::string_view p) {
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t end = p.find_first_of("\\/", pos);
      if (end == std::string_view::npos) end = p.size();
      std::string_view c = p.substr(pos, end - pos);
      pos = end + 1;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();  // the root has no parent
        continue;
      }
      parts.emplace_back(c);
    }
  };
  const bool rooted = !dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/');
  if (!rooted) {
    auto it = currentDirs_.find(letter);
    if (it != currentDirs_.end()) add(it->second);
  }
  add(dosPath);
  std::string out{letter, ':', '\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

DosError Dos::ToHost(std::string_view dosPath, std::string& hostPath) const {
  const std::string absolute = Absolute(dosPath);
  const char letter = absolute[0];
  if (!drives_.IsMapped(letter)) return detail::Done(kInvalidDrive);
  std::string host = drives_.HostDir(letter);
  bool existing = true;
  for (const std::string& component : ComponentsOf(absolute)) {
    std::string found;
    existing = existing && LookUp(host, component, found);
    host = detail::JoinHost(host, existing ? found : component);
  }
  hostPath = std::move(host);
  return kOk;
}

std::string Dos::ToDos(const std::string& hostPath) const {
  std::string rest;
  const char letter = drives_.DriveOfHostPath(hostPath, rest);
  if (letter == 0) return {};
  std::string out{letter, ':', '\\'};
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace velm::platform
