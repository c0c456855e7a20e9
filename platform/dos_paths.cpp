// DOS paths to host paths and back.
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host.h"

namespace velm::platform {

namespace detail {

// Folds a to z and nothing else, so the non-ASCII bytes of a UTF-8 name pass through unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Keeps the components on a stack, base's first, so that a ".." in path can climb out of base:
// "../x/./y" on "/home/a" gives "/home/x/y". With no components left the root comes back alone,
// its slash included.
std::string NormalHostPath(std::string_view path, std::string_view base) {
  std::vector<std::string_view> parts;
  std::size_t rootLength = host::RootLength(path);
  std::string root(rootLength != 0 ? path.substr(0, rootLength) : base.substr(0, host::RootLength(base)));
  if (root.empty()) root = "/";
  // Only the root is folded, so that "c:\" and "C:/" give the same prefix when DriveTable compares
  // paths; the components keep their case.
  for (char& c : root) c = c == '\\' ? '/' : UpperAscii(c);
  auto add = [&parts](std::string_view p) {
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t end = p.find_first_of(host::PathSeparators(), pos);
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
  // "/tmp" on a host with drive roots starts at the root of base's drive.
  const bool rootedOnBase =
      rootLength == 0 && !path.empty() && std::string_view(host::PathSeparators()).find(path[0]) != std::string_view::npos;
  if (rootLength == 0 && !rootedOnBase) add(base.substr(host::RootLength(base)));
  add(path.substr(rootLength));
  std::string out = root;
  for (std::string_view c : parts) {
    if (out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

// An empty dir yields a path from the root, "/name", so ToHost rules out an unmapped drive first.
std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Sees only forward slashes. "/a/b" gives "/a"; for "/a" the slash at 0 lies inside the root of
// length 1, so the root comes back, not an empty string.
std::string HostParent(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  const std::size_t root = host::RootLength(hostPath);
  if (slash < root) return hostPath.substr(0, root);
  return hostPath.substr(0, slash);
}

std::string HostBaseName(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace detail

namespace {

}  // namespace

namespace detail {

bool IsReservedDeviceName(std::string_view name) {
  // The base name decides: "NUL.TXT" and "con.pas" are the devices too.
  const std::string_view base = name.substr(0, name.find('.'));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (EqualFold(base, device)) return true;
  }
  // Exactly four characters with a digit from 1 to 9: "COM0" and "COM10" remain ordinary names.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    return EqualFold(base.substr(0, 3), "COM") || EqualFold(base.substr(0, 3), "LPT");
  }
  return false;
}

}  // namespace detail

namespace {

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

// With C current and "A\B" stored as its directory, "..\X" becomes "C:\A\X". The letter is not
// checked here; ToHost turns down an unmapped one.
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
  // Tested after the drive prefix is gone: "D:X" has no root and so starts from D's own directory,
  // whichever drive is current. A drive with no stored directory counts as being at its root.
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

// Takes the spelling the host lookup finds for each component. After the first miss the rest is
// appended as given, so a file yet to be created gets a path too, and kOk does not mean that it
// exists. hostPath is written only on success.
DosError Dos::ToHost(std::string_view dosPath, std::string& hostPath) const {
  const std::string absolute = Absolute(dosPath);
  const char letter = absolute[0];
  if (!drives_.IsMapped(letter)) return detail::Done(kInvalidDrive);
  std::string host = drives_.HostDir(letter);
  bool existing = true;
  const std::vector<std::string> components = ComponentsOf(absolute);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    // Windows opens the device for such a name wherever it stands, and DOS
    // refuses to make a file of it: no host makes one here either, so that
    // a library behaves alike on every host.
    if (detail::IsReservedDeviceName(component)) return detail::Done(kAccessDenied);
    std::string found;
    // Only directories on the way are remembered; the last component is not. A miss is not stored
    // either, so a directory made later can still be found.
    if (existing && i + 1 < components.size()) {
      // The NUL keeps the pairs apart: without it "/a" with "bc" and "/ab" with "c" would share a
      // key. Absolute cuts at the first NUL, so no component holds one.
      std::string key = host + '\0' + component;
      if (auto it = directorySpellings_.find(key); it != directorySpellings_.end()) {
        found = it->second;
      } else if (host::LookUpName(host, component, found)) {
        directorySpellings_.emplace(std::move(key), found);
      } else {
        existing = false;
      }
    } else {
      existing = existing && host::LookUpName(host, component, found);
    }
    host = detail::JoinHost(host, existing ? found : component);
  }
  hostPath = std::move(host);
  return kOk;
}

// With C on "/home/u", "/home/u/docs/x" leaves "docs/x" and becomes "C:\docs\x". A path under no
// mapped drive gives an empty string.
std::string Dos::ToDos(const std::string& hostPath) const {
  std::string rest;
  const char letter = drives_.DriveOfHostPath(hostPath, rest);
  if (letter == 0) return {};
  std::string out{letter, ':', '\\'};
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace velm::platform
