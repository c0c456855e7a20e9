// The walk over every directory below a start directory, in ascending order
// of full paths, that LocateFile falls back on.
#include <array>
#include <cstring>

#include "platform/dos.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm::support {
namespace {

constexpr std::uint16_t kElementSize = 80;  // a length byte and 79 characters

void InitDirList(OrderedList& list) { list.Init(kElementSize, OrderedList::kString); }

void InsertPath(OrderedList& list, std::string_view path) {
  std::array<std::uint8_t, kElementSize> element{};
  std::size_t n = std::min(path.size(), std::size_t{kElementSize - 1});
  element[0] = static_cast<std::uint8_t>(n);
  std::memcpy(element.data() + 1, path.data(), n);
  ListInsert(list, element.data(), 0);
}

std::string PathOf(const OrderedList::Node& node) {
  if (node.element.empty()) return {};
  std::size_t n = std::min<std::size_t>(node.element[0], node.element.size() - 1);
  return std::string(reinterpret_cast<const char*>(node.element.data()) + 1, n);
}

// Walk paths end in a backslash; one that would not fit could only be cut
// into the name of some other directory.
bool FitsAsWalkPath(std::string_view path) { return path.size() + 1 <= kMaxPath; }

std::string WithBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return Cut(path, kMaxPath);
}

}  // namespace

void CollectDirectories(std::string_view path, OrderedList& list, std::uint16_t& count) {
  if (count == 0) {
    InitDirList(list);
    InsertPath(list, ExpandPath(AppendBackslash(path)));
    count = 1;
  }
  const std::string base = AppendBackslash(path);
  platform::Dos& dos = platform::TheDos();
  platform::FindData fd;
  for (platform::DosError e = dos.FindFirst(base + "*.*", platform::kAttrDirectory, fd);
       e == platform::kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & platform::kAttrDirectory) == 0 || fd.noDescend) continue;
    if (fd.name.empty() || fd.name.front() == '.') continue;
    // Work areas of the file manager, with everything below them.
    if (UpperCase(fd.name).find("$$FM$$") != std::string::npos) continue;
    std::string joined = base + fd.name;
    if (!FitsAsWalkPath(joined)) continue;
    ++count;
    std::string sub = ExpandPath(joined);
    CollectDirectories(sub, list, count);
    InsertPath(list, sub);
  }
}

void WalkReset(DirectoryWalk& walk) {
  if (walk.foundCount > 0) ListClear(walk.dirList);
  walk.foundCount = 0;
  walk.walkPath = ExpandPath("\\.");
  InitDirList(walk.dirList);
  walk.nextNode = nullptr;
}

void WalkStart(DirectoryWalk& walk) {
  walk.foundCount = 0;
  if (!DirectoryExists(walk.walkPath)) walk.walkPath.assign(1, '\\');  // a literal here trips a false -Wrestrict in GCC 12 at -O3
  CollectDirectories(walk.walkPath, walk.dirList, walk.foundCount);
  const OrderedList& list = walk.dirList;
  if (list.count == 0 || list.first == nullptr) {
    walk.walkPath.clear();
    walk.nextNode = nullptr;
    return;
  }
  walk.walkPath = ExpandPath(PathOf(*list.first));
  walk.nextNode = list.first->next;
  walk.foundCount = list.count;
  walk.walkPath = WithBackslash(walk.walkPath);
}

void WalkNext(DirectoryWalk& walk) {
  if (walk.foundCount == 0 || walk.dirList.count == 0 || walk.nextNode == nullptr) {
    walk.walkPath.clear();
    return;
  }
  walk.walkPath = ExpandPath(PathOf(*walk.nextNode));
  walk.nextNode = walk.nextNode->next;
  walk.foundCount = walk.dirList.count;
  walk.walkPath = WithBackslash(walk.walkPath);
}

}  // namespace velm::support
