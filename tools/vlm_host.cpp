#include "tools/vlm_host.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "support/strings.h"

namespace velm::tools {
namespace {

namespace fs = std::filesystem;

// Host paths reach the machine with '/' between their components, whatever
// the host writes ("C:/LIB" on Windows), and without a trailing '/' except
// for a root ("/", "C:/").
std::string Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) r = p.lexically_normal();
  std::string s = r.generic_string();
  const std::size_t root = r.root_path().generic_string().size();
  while (s.size() > root && s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string JoinDos(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == ':') return dir + name;
  return dir + "\\" + name;
}

bool HostMachine::Start(const char* argv0, std::string& error) {
  // The drive table and program path the program would get, then a
  // machine of the tool's own on them.
  if (!platform::StartDos(argv0, error)) return false;
  platform::Dos& started = platform::TheDos();
  table_ = started.Drives();
  programPath_ = started.ProgramHostPath();
  std::error_code ec;
  startDir_ = Resolved(fs::current_path(ec));
  // ec still holds the result of current_path, as Resolved uses one of its own. Without a current
  // directory the root takes its place.
  if (ec) startDir_ = fs::path("/").root_path().generic_string();
  Build();
  return true;
}

std::string HostMachine::AbsolutePath(const std::string& arg) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(arg), ec);
  if (ec) abs = fs::path(arg);
  const fs::path name = abs.filename();
  if (name.empty() || name == "." || name == "..") return Resolved(abs);
  // Only the directories before the last component are resolved, so an argument that names a link
  // keeps the link's own name and not that of its target.
  return Joined(Resolved(abs.parent_path()), name.generic_string());
}

std::string HostMachine::AbsoluteDirectory(const std::string& arg) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(arg), ec);
  if (ec) abs = fs::path(arg);
  return Resolved(abs);
}

std::string HostMachine::ParentOf(const std::string& hostPath) {
  const std::string root = fs::path(hostPath).root_path().generic_string();
  const std::size_t slash = hostPath.rfind('/');
  // For "/LIB" the slash is at 0, inside a root of length 1, so the root itself is returned and
  // not an empty string.
  if (slash == std::string::npos || slash < root.size()) return root.empty() ? "/" : root;
  return hostPath.substr(0, slash);
}

bool HostMachine::IsRoot(const std::string& hostPath) {
  return hostPath.empty() || hostPath == fs::path(hostPath).root_path().generic_string();
}

std::string HostMachine::NameOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

std::string HostMachine::ToDos(const std::string& hostPath) const {
  return dos_->ToDos(hostPath);
}

std::string HostMachine::ToDos(const std::string& hostDir, const std::string& name) const {
  const std::string dir = ToDos(hostDir);
  return dir.empty() ? dir : JoinDos(dir, name);
}

bool HostMachine::Reach(const std::string& hostDir, std::size_t room, std::string& error) {
  const std::string dir = ToDos(hostDir);
  // The run of X stands in for the name: "C:\LIB" with room for 5 makes 12 characters.
  if (!dir.empty() && JoinDos(dir, std::string(room, 'X')).size() <= support::kMaxPath) return true;
  // "X:\" leaves 76 characters.
  if (room + 3 > support::kMaxPath) {
    error = "Path not found (the name is too long for a DOS path)";
    return false;
  }
  // Goes from Y down to D, so A, B, C and Z are not taken. The mapping stays in table_ for later
  // calls.
  for (char letter = 'Y'; letter >= 'D'; --letter) {
    if (table_.IsMapped(letter)) continue;
    table_.Map(letter, hostDir);
    Build();
    return true;
  }
  error = "no free drive letter for " + hostDir;
  return false;
}

void HostMachine::Build() {
  dos_ = std::make_unique<platform::Dos>(table_, startDir_);
  // The new Dos has to be given the program's path again after every rebuild.
  dos_->SetProgramHostPath(programPath_);
}

}  // namespace velm::tools
