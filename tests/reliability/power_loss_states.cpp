/*
 * Logs the changes a watched process makes to a directory tree and builds the trees a power loss
 * could leave at a chosen moment. The constructor takes a snapshot; Follow then turns each
 * returned system call into operations on nodes, applied at once to a live view that later path
 * lookups rely on. Sync calls store how long a prefix of a node's operations they made durable.
 * For a point, which is a recorded call's number, ChoicesAt lists which open operations may have
 * survived, and Build replays one such choice over the snapshot. Calls must be followed in the
 * order they return, and nodes are never removed, so their indices stay valid.
 */
#include "tests/reliability/power_loss_states.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace velm::reliability {

namespace fs = std::filesystem;

namespace {

// Copies bytes out of another process through its memory file, where the offset is the address. A
// failed or ended read gives a shorter string instead of an error, so the caller has to compare
// the size.
std::string ReadMemory(int memFd, std::uint64_t address, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(memFd, out.data() + got, n - got, static_cast<off_t>(address + got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// The file position of a descriptor, from the kernel's own account of it.
std::int64_t Position(pid_t process, long fd) {
  std::ifstream in("/proc/" + std::to_string(process) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  // Stays -1 if the descriptor's account cannot be read, which makes the write offset computed in
  // Follow negative and so refused there.
  std::int64_t pos = -1;
  while (in >> key) {
    if (key == "pos:") {
      in >> pos;
      break;
    }
  }
  return pos;
}

// Device and inode together name a file whatever its path. With follow, a /proc descriptor link
// leads to the open file itself, even after a rename or removal; without it, a symbolic link is
// identified as itself.
bool Identity(const std::string& path, bool follow, std::pair<std::uint64_t, std::uint64_t>& id) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

// The offset must not be negative. A write past the end fills the gap with zeros, as a file with a
// hole reads: 2 bytes at offset 5 of a 3-byte file give 7 bytes, with bytes 3 and 4 zero.
void WriteAt(std::string& data, std::int64_t offset, const std::string& bytes) {
  const auto at = static_cast<std::size_t>(offset);
  if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), '\0');
  data.replace(at, bytes.size(), bytes);
}

}  // namespace

// Node 0 is the root. What the snapshot finds counts as durable: data and entries keep it
// unchanged as the base for Build, while liveData and liveEntries move on with each operation.
FileSystemLog::FileSystemLog(const std::string& root) : root_(root) {
  nodes_.push_back(Node{});
  nodes_[0].directory = true;
  std::pair<std::uint64_t, std::uint64_t> id;
  if (Identity(root, false, id)) byInode_[id] = 0;
  // Parents before their entries: a walk from the top.
  std::vector<std::pair<int, fs::path>> todo{{0, fs::path(root)}};
  while (!todo.empty()) {
    const auto [dir, path] = todo.back();
    todo.pop_back();
    for (const auto& e : fs::directory_iterator(path)) {
      // is_directory looks through symbolic links, so they are excluded by hand; otherwise the
      // walk could leave the tree or run in a circle.
      const bool isDir = e.is_directory() && !e.is_symlink();
      const int n = static_cast<int>(nodes_.size());
      nodes_.push_back(Node{});
      Node& node = nodes_.back();
      node.directory = isDir;
      if (!isDir) node.data = node.liveData = ReadHostFile(e.path().string());
      if (Identity(e.path().string(), false, id)) byInode_[id] = n;
      nodes_[dir].entries[e.path().filename().string()] = n;
      nodes_[dir].liveEntries[e.path().filename().string()] = n;
      if (isDir) todo.push_back({n, e.path()});
    }
  }
}

// Resolves a path by the live entries of the log, not by the disk. Gives -1 for a path outside the
// root or a name the log does not hold; ".." is not interpreted and is simply not found.
int FileSystemLog::NodeOfPath(const std::string& path) const {
  if (path == root_) return 0;
  if (!Under(path, root_)) return -1;
  int node = 0;
  std::stringstream rest(path.substr(root_.size() + 1));
  for (std::string part; std::getline(rest, part, '/');) {
    if (part.empty() || part == ".") continue;
    const auto& entries = nodes_[static_cast<std::size_t>(node)].liveEntries;
    const auto it = entries.find(part);
    if (it == entries.end()) return -1;
    node = it->second;
  }
  return node;
}

// Only the parent directory has to be known; the last name may be missing from it, as it is when a
// file is about to be entered in the log.
bool FileSystemLog::Split(const std::string& path, int& dir, std::string& name) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  dir = NodeOfPath(path.substr(0, slash));
  name = path.substr(slash + 1);
  return dir >= 0 && nodes_[static_cast<std::size_t>(dir)].directory && !name.empty();
}

// Goes by inode, so a file that was renamed or unlinked while open still leads to its node.
int FileSystemLog::NodeOfFile(const std::string& hostPath) const {
  std::pair<std::uint64_t, std::uint64_t> id;
  if (!Identity(hostPath, true, id)) return -1;
  const auto it = byInode_.find(id);
  return it == byInode_.end() ? -1 : it->second;
}

int FileSystemLog::NodeOfDescriptor(pid_t process, long fd) const {
  return NodeOfFile("/proc/" + std::to_string(process) + "/fd/" + std::to_string(fd));
}

// Files are passed as a /proc descriptor link, which must be followed to reach the inode;
// directories are passed by their own path.
int FileSystemLog::NewNode(bool directory, const std::string& hostPath) {
  const int n = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{});
  nodes_.back().directory = directory;
  // An inode number freed by a removal may come back for the new file.
  std::pair<std::uint64_t, std::uint64_t> id;
  if (Identity(hostPath, !directory, id)) byInode_[id] = n;
  return n;
}

// Touches only the live fields. Build uses it too, on scratch nodes whose live fields start from
// the snapshot, so both views follow the same rules.
void FileSystemLog::Apply(Node& node, const Operation& op) const {
  switch (op.kind) {
    case Kind::kWrite: WriteAt(node.liveData, op.offset, op.bytes); break;
    case Kind::kTruncate: node.liveData.resize(static_cast<std::size_t>(op.offset), '\0'); break;
    case Kind::kLink: node.liveEntries[op.name] = op.target; break;
    case Kind::kUnlink: node.liveEntries.erase(op.name); break;
    case Kind::kRename: {
      const auto it = node.liveEntries.find(op.name);
      // In a rebuilt state the operation that made the old name may have been dropped; a rename
      // kept without it then changes nothing.
      if (it == node.liveEntries.end()) break;
      const int target = it->second;
      node.liveEntries.erase(it);
      node.liveEntries[op.to] = target;
      break;
    }
  }
}

// Record must come first, because it advances the call number stamped here. A call that adds two
// operations gives both the same number, so no point falls between them.
void FileSystemLog::Add(int node, Operation op) {
  op.call = calls_;
  op.returned = returned_;
  Node& n = nodes_[static_cast<std::size_t>(node)];
  Apply(n, op);
  n.operations.push_back(std::move(op));
}

void FileSystemLog::AddLink(int dir, const std::string& name, int target) {
  Operation op;
  op.kind = Kind::kLink;
  op.name = name;
  op.target = target;
  Add(dir, std::move(op));
}

void FileSystemLog::Record(const std::string& what) {
  ++calls_;
  described_.push_back(what);
}

void FileSystemLog::Follow(const ReturnedCall& c) {
  // Failed calls are counted as well: syncs compare this counter with returnedAtEntry, so it has
  // to advance for each call that returned.
  ++returned_;
  if (c.result < 0) return;  // a failed call changes nothing
  auto rel = [this](const std::string& p) { return Under(p, root_) ? p.substr(root_.size() + 1) : p; };
  const std::string first = c.paths.empty() ? std::string() : c.paths.front();
  const long fd = static_cast<long>(c.args[0]);
  switch (c.number) {
    case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: {
      const int node = NodeOfDescriptor(c.process, fd);
      if (node < 0 || nodes_[static_cast<std::size_t>(node)].directory || c.result == 0) return;
      Operation op;
      op.kind = Kind::kWrite;
      // The result, not the requested length, is what was written; a short write is logged with
      // just the bytes the kernel took.
      const auto n = static_cast<std::size_t>(c.result);
      if (c.number == SYS_write || c.number == SYS_pwrite64) {
        op.bytes = ReadMemory(c.memory, c.args[1], n);
      } else {
        // The vector itself lies in the watched process and is read first, then its buffers up to
        // the result. Buffers of 6 and 10 bytes with a result of 9 give 6 and 3 bytes.
        const std::string vec = ReadMemory(c.memory, c.args[1], c.args[2] * sizeof(iovec));
        for (std::size_t i = 0; i + sizeof(iovec) <= vec.size() && op.bytes.size() < n; i += sizeof(iovec)) {
          iovec v{};
          std::memcpy(&v, vec.data() + i, sizeof v);
          op.bytes += ReadMemory(c.memory, reinterpret_cast<std::uint64_t>(v.iov_base),
                                 std::min(v.iov_len, n - op.bytes.size()));
        }
      }
      // A plain write moves the position, so its start is the position afterwards less the length:
      // 4106 after 10 bytes means 4096. This also holds for appending, but only if the position is
      // read before the descriptor is used again. The positioned calls carry their offset as an
      // argument.
      op.offset = c.number == SYS_pwrite64 || c.number == SYS_pwritev
                      ? static_cast<std::int64_t>(c.args[3])
                      : Position(c.process, fd) - static_cast<std::int64_t>(n);
      // An incomplete write would make every later state of the file wrong, so it is listed as
      // unmodelled and gets no call number.
      if (op.bytes.size() != n || op.offset < 0) {
        unmodelled_.push_back(c.name + " " + rel(first) + ": its bytes or position could not be read");
        return;
      }
      Record(c.name + " " + rel(first) + " " + std::to_string(n) + " at " + std::to_string(op.offset));
      Add(node, std::move(op));
      return;
    }
    case SYS_ftruncate: case SYS_truncate: {
      const int node = c.number == SYS_ftruncate ? NodeOfDescriptor(c.process, fd) : NodeOfPath(first);
      if (node < 0) return;
      Operation op;
      op.kind = Kind::kTruncate;
      op.offset = static_cast<std::int64_t>(c.args[1]);
      Record(c.name + " " + rel(first) + " to " + std::to_string(op.offset));
      Add(node, std::move(op));
      return;
    }
    case SYS_open: case SYS_openat: case SYS_creat: {
      const std::uint64_t flags = c.number == SYS_openat ? c.args[2]
                                  : c.number == SYS_open ? c.args[1]
                                                         : std::uint64_t{O_CREAT | O_TRUNC | O_WRONLY};
      // The kernel's name for the new descriptor: the path seen at the
      // call's entry may be relative to a directory not yet readable then.
      char link[4096];
      const ssize_t len = ::readlink(("/proc/" + std::to_string(c.process) + "/fd/" + std::to_string(c.result)).c_str(),
                                     link, sizeof link - 1);
      const std::string opened = len > 0 ? std::string(link, static_cast<std::size_t>(len)) : first;
      int dir = -1;
      std::string name;
      if (!Split(opened, dir, name)) return;
      Node& d = nodes_[static_cast<std::size_t>(dir)];
      const auto it = d.liveEntries.find(name);
      if (it != d.liveEntries.end()) {
        Node& file = nodes_[static_cast<std::size_t>(it->second)];
        // Opening an existing file changes its contents only when it truncates one that is not
        // already empty.
        if ((flags & O_TRUNC) == 0 || file.liveData.empty()) return;
        Record(c.name + " " + rel(opened) + " truncating");
        Operation op;
        op.kind = Kind::kTruncate;
        Add(it->second, std::move(op));
        return;
      }
      // NewNode may reallocate nodes_, so the reference d must not be used from here on.
      const int node = NewNode(false, "/proc/" + std::to_string(c.process) + "/fd/" + std::to_string(c.result));
      Record(c.name + " " + rel(opened) + " creating");
      AddLink(dir, name, node);
      return;
    }
    case SYS_mkdir: case SYS_mkdirat: {
      int dir = -1;
      std::string name;
      if (!Split(first, dir, name)) return;
      const int node = NewNode(true, first);
      Record(c.name + " " + rel(first));
      AddLink(dir, name, node);
      return;
    }
    case SYS_unlink: case SYS_unlinkat: case SYS_rmdir: {
      int dir = -1;
      std::string name;
      if (!Split(first, dir, name)) return;
      // The node itself stays after its name goes: if the unlink does not survive the power loss,
      // Build needs the contents again.
      if (nodes_[static_cast<std::size_t>(dir)].liveEntries.count(name) == 0) return;
      Record(c.name + " " + rel(first));
      Operation op;
      op.kind = Kind::kUnlink;
      op.name = name;
      Add(dir, std::move(op));
      return;
    }
    case SYS_rename: case SYS_renameat: case SYS_renameat2: {
      if (c.paths.size() != 2) return;
      int fromDir = -1, toDir = -1;
      std::string fromName, toName;
      const bool from = Split(c.paths[0], fromDir, fromName);
      const bool to = Split(c.paths[1], toDir, toName);
      if (!from && !to) return;
      if (c.number == SYS_renameat2 && (c.args[4] & RENAME_EXCHANGE) != 0) {
        unmodelled_.push_back("renameat2 exchanging " + rel(c.paths[0]) + " and " + rel(c.paths[1]));
        return;
      }
      // The log has no contents for a file from outside, so it could not rebuild one moved in.
      if (!from) {
        unmodelled_.push_back(c.name + " into the tree from " + c.paths[0]);
        return;
      }
      const auto it = nodes_[static_cast<std::size_t>(fromDir)].liveEntries.find(fromName);
      if (it == nodes_[static_cast<std::size_t>(fromDir)].liveEntries.end()) return;
      const int target = it->second;
      Record(c.name + " " + rel(c.paths[0]) + " to " + rel(c.paths[1]));
      Operation op;
      op.name = fromName;
      // Within one directory the rename is a single operation, kept or lost whole, so no state
      // shows both names or neither because of it.
      if (to && toDir == fromDir) {
        op.kind = Kind::kRename;
        op.to = toName;
        Add(fromDir, std::move(op));
        return;
      }
      // Between directories it becomes an unlink in one node and a link in another, each kept or
      // lost by itself: a state may show the file in both places or in neither. A move out of the
      // tree is the unlink alone.
      op.kind = Kind::kUnlink;
      Add(fromDir, std::move(op));
      if (to) {
        ++crossRenames_;
        AddLink(toDir, toName, target);
      }
      return;
    }
    case SYS_fsync: case SYS_fdatasync: {
      const int node = NodeOfDescriptor(c.process, fd);
      if (node < 0) return;
      Node& n = nodes_[static_cast<std::size_t>(node)];
      Record(c.name + " " + (node == 0 ? std::string(".") : rel(first)) + (n.directory ? " (directory)" : ""));
      ++(n.directory ? directorySyncs_ : fileSyncs_);
      fileSyncsBeside_ += !n.directory && c.thread != c.process;
      // Only operations whose call had returned before the sync was entered are covered; a write
      // running beside it in another thread is not. With returnedAtEntry 7 and operations returned
      // at 3, 6 and 9, two are covered.
      std::size_t covered = 0;
      while (covered < n.operations.size() && n.operations[covered].returned <= c.returnedAtEntry) ++covered;
      n.syncs.push_back({calls_, covered});
      return;
    }
    case SYS_sync: case SYS_syncfs: {
      Record(c.name);
      for (Node& n : nodes_) {
        std::size_t covered = 0;
        while (covered < n.operations.size() && n.operations[covered].returned <= c.returnedAtEntry) ++covered;
        n.syncs.push_back({calls_, covered});
      }
      return;
    }
    default: {
      // A link, a symbolic link, a copy, a preallocation, a ranged sync: the
      // rules above do not say what a power loss leaves of them.
      const bool touches = std::any_of(c.paths.begin(), c.paths.end(),
                                       [this](const std::string& p) { return p == root_ || Under(p, root_); });
      if (touches || NodeOfDescriptor(c.process, fd) >= 0) unmodelled_.push_back(c.name + " " + rel(first));
      return;
    }
  }
}

// Gives how many operations were made by the point and how many of those, from the front, are
// durable. The largest prefix counts, since a sync that returns later may have been entered
// earlier and cover less.
std::pair<std::size_t, std::size_t> FileSystemLog::Extent(const Node& node, long point) const {
  std::size_t made = 0;
  while (made < node.operations.size() && node.operations[made].call <= point) ++made;
  std::size_t durable = 0;
  for (const auto& [call, covered] : node.syncs) {
    if (call <= point) durable = std::max(durable, covered);
  }
  return {made, std::min(durable, made)};
}

std::uint64_t FileSystemLog::OptionCount(const Node& node, long point) const {
  const auto [made, durable] = Extent(node, point);
  // A directory with 3 open operations has 8 options; the count stops at 2^62 to keep the shift in
  // range.
  const std::size_t open = made - durable;
  // Each of a directory's operations is kept or not.
  if (node.directory) return open >= 63 ? std::uint64_t{1} << 62 : std::uint64_t{1} << open;
  std::uint64_t n = 1;
  for (std::size_t o = durable; o < made; ++o) {
    // A file adds one option per open operation, and one more for a write that can be halved. An
    // open write of 100 bytes and a truncation give 1 + 2 + 1 = 4.
    n += 1 + (node.operations[o].kind == Kind::kWrite && node.operations[o].bytes.size() > 1);
  }
  return n;
}

// The option must be below OptionCount for the same node and point, and both functions must count
// alike. For a directory, the option is a mask with bit 0 standing for the first open operation.
FileSystemLog::Kept FileSystemLog::KeptOf(const Node& node, long point, std::uint64_t option) const {
  const auto [made, durable] = Extent(node, point);
  Kept k;
  k.durable = durable;
  if (node.directory) {
    k.whole = made;
    k.mask = option;
    return k;
  }
  // In order: the durable ones alone, the next write in part (its first
  // half), the next whole, ..., everything made.
  k.whole = durable;
  // With 2 durable operations, then a write of 100 bytes and a truncation: option 0 keeps 2,
  // option 1 adds 50 bytes of the write, option 2 keeps 3 and option 3 keeps all 4.
  for (std::uint64_t left = option; left > 0 && k.whole < made; --left) {
    const Operation& op = node.operations[k.whole];
    if (k.partial < 0 && op.kind == Kind::kWrite && op.bytes.size() > 1) {
      k.partial = static_cast<std::int64_t>(op.bytes.size() / 2);
    } else {
      k.partial = -1;
      ++k.whole;
    }
  }
  return k;
}

// Gives distinct choices, the first keeping nothing but the durable operations; even a limit of 0
// gives that one. total receives the number of possible states, saturated at 2^62, so a caller can
// tell a sample from the full set.
std::vector<StateChoice> FileSystemLog::ChoicesAt(long point, std::size_t limit, std::uint64_t seed,
                                                  std::uint64_t& total) const {
  std::vector<std::pair<std::size_t, std::uint64_t>> open;  // node, options
  total = 1;
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const std::uint64_t n = OptionCount(nodes_[i], point);
    if (n <= 1) continue;
    open.push_back({i, n});
    // Dividing first keeps the product from overflowing.
    total = total > kSaturated / n ? kSaturated : total * n;
  }
  const StateChoice none(nodes_.size(), 0);
  std::vector<StateChoice> out{none};
  if (open.empty() || limit <= 1) return out;
  if (total <= limit) {
    // Every one, counted in mixed radix.
    StateChoice c = none;
    // Nodes with 2 and 3 options give (1,0), (0,1), (1,1), (0,2), (1,2) after the (0,0) already in
    // the list; the loop ends when every digit wraps.
    for (;;) {
      std::size_t k = 0;
      while (k < open.size() && ++c[open[k].first] == open[k].second) c[open[k++].first] = 0;
      if (k == open.size()) break;
      out.push_back(c);
    }
    return out;
  }
  // The highest option of each node keeps everything made, so a sample holds both extremes before
  // random choices fill it.
  StateChoice all = none;
  for (const auto& [node, n] : open) all[node] = n - 1;
  out.push_back(all);
  std::set<StateChoice> seen(out.begin(), out.end());
  // The same seed and point draw the same sample, so a state can be produced again.
  std::mt19937_64 rng(seed ^ (static_cast<std::uint64_t>(point) * 0x9E3779B97F4A7C15ULL));
  // Random draws may repeat; the bound on tries ends the loop even if fewer than limit choices are
  // found.
  for (std::size_t tries = 0; out.size() < limit && tries < limit * 8; ++tries) {
    StateChoice c = none;
    for (const auto& [node, n] : open) c[node] = rng() % n;
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

// The choice needs one entry for each node in nodes_ and belongs to the point it was made for. One
// taken before further calls added nodes is too short.
TreeState FileSystemLog::Build(long point, const StateChoice& choice) const {
  // Each node as the choice keeps it.
  std::vector<Node> kept(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    const Kept k = KeptOf(n, point, choice[i]);
    Node& s = kept[i];
    s.liveData = n.data;
    s.liveEntries = n.entries;
    for (std::size_t o = 0; o < k.whole; ++o) {
      // Files keep their whole prefix; a directory's open operations go by the mask. With 2
      // durable and mask 101 in binary, operations 2 and 4 are applied and 3 is dropped. Past 64
      // open ones there is no bit to shift to, so they are kept.
      if (o < k.durable || !n.directory || o - k.durable >= 64 || ((k.mask >> (o - k.durable)) & 1) != 0) {
        Apply(s, n.operations[o]);
      }
    }
    if (k.partial >= 0) {
      Operation part = n.operations[k.whole];
      part.bytes.resize(static_cast<std::size_t>(k.partial));
      Apply(s, part);
    }
  }
  TreeState out;
  std::vector<std::pair<int, std::string>> todo{{0, ""}};
  while (!todo.empty()) {
    const auto [dir, prefix] = todo.back();
    todo.pop_back();
    // Only what can be reached from the root appears: a file whose link was lost is missing, even
    // if its data was synced.
    for (const auto& [name, node] : kept[static_cast<std::size_t>(dir)].liveEntries) {
      const std::string path = prefix + name;
      if (nodes_[static_cast<std::size_t>(node)].directory) {
        // The entry with a trailing slash and no bytes records the directory, so that an empty one
        // is not lost.
        out[path + "/"];
        todo.push_back({node, path + "/"});
      } else {
        out[path] = kept[static_cast<std::size_t>(node)].liveData;
      }
    }
  }
  return out;
}

// Adds to what dir already holds and removes nothing, so an exact copy of the state needs an empty
// or new directory.
void WriteTreeState(const TreeState& state, const std::string& dir) {
  fs::create_directories(dir);
  for (const auto& [path, bytes] : state) {
    if (path.ends_with('/')) {
      fs::create_directories(dir + "/" + path);
    } else {
      // Making the parent here means a file does not depend on its directory's entry having come
      // first.
      fs::create_directories(fs::path(dir + "/" + path).parent_path());
      WriteHostFile(dir + "/" + path, bytes);
    }
  }
}

}  // namespace velm::reliability
