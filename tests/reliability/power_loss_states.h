// What a power loss may leave of a run's files. A log follows the run's
// returned calls (RunWatched) on the files below one directory and keeps
// each change as an operation on a file's data or on a directory's entries,
// and each fsync as what it made durable; from it, the states the disk may
// hold after a power loss at any point between two calls are built.
//
// The rules, under which a state is possible (the tests name them in their
// header too):
// - Everything below the directory is on the disk before the run.
// - A file's data operations (writes, truncations) not covered by an fsync
//   of that file are kept as a prefix, in the order they were made, and the
//   last one kept may be cut: a write kept in part. What an fsync covered is
//   kept whole. Files are independent of one another.
// - A directory's entry operations (create, mkdir, unlink, rmdir, a rename
//   within it) not covered by an fsync of that directory are each kept or
//   lost, independently of one another (a superset of keeping a prefix of
//   them in order, as ext4's journal does); directories are independent of
//   one another. A rename within one directory is one operation, kept or
//   not; one whose name a lost operation never made does nothing.
// - A sync of the whole system covers everything that returned before it.
// An fsync covers only the operations that had returned when it began.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/reliability/update_harness.h"

namespace velm::reliability {

// A state of the tree: relative paths (directories with a trailing '/')
// with the bytes of the files.
using TreeState = std::map<std::string, std::string>;

// For each node with operations not yet durable, the choice made for it;
// which node each index stands for is the log's business.
using StateChoice = std::vector<std::uint64_t>;

class FileSystemLog {
 public:
  // Takes the tree below root as it stands: on the disk, before the run.
  explicit FileSystemLog(const std::string& root);

  // Follows one returned call; a ReturnWatcher.
  void Follow(const ReturnedCall& call);

  // Calls recorded: those that changed the tree or made some of it durable.
  long Calls() const { return calls_; }
  // The recorded calls, one line each ("write FILES.)2( 4096 at 0"), for a
  // failure's report.
  const std::vector<std::string>& Described() const { return described_; }
  // Calls the log cannot model (a link, an exchange, ...), one line each.
  const std::vector<std::string>& Unmodelled() const { return unmodelled_; }
  // Of the recorded calls, the syncs of a file, of a directory, and renames
  // from one directory to another (taken as a removal and a creation).
  long FileSyncs() const { return fileSyncs_; }
  long DirectorySyncs() const { return directorySyncs_; }
  long CrossDirectoryRenames() const { return crossRenames_; }
  // Of the syncs of files, those another thread than the program's first made.
  long FileSyncsBeside() const { return fileSyncsBeside_; }

  // The states after the first `point` recorded calls (0 for before the
  // first): every state the rules allow when there are at most `limit`,
  // else the one where nothing unsynced survives, the one where all of it
  // does, and a sample drawn from seed, `limit` in all. The first is always
  // the one where nothing unsynced survives. `total` gets how many states
  // the rules allow there (saturated at 2^62).
  std::vector<StateChoice> ChoicesAt(long point, std::size_t limit, std::uint64_t seed,
                                     std::uint64_t& total) const;
  TreeState Build(long point, const StateChoice& choice) const;

 private:
  enum class Kind { kWrite, kTruncate, kLink, kUnlink, kRename };
  struct Operation {
    long call = 0;      // the recorded call that made it, from 1
    long returned = 0;  // its place among the returned calls
    Kind kind = Kind::kWrite;
    std::int64_t offset = 0;  // a write's start, a truncation's length
    std::string bytes;        // a write's bytes
    std::string name, to;     // an entry's name; a rename's new name
    int target = -1;          // what a link names
  };
  struct Node {
    bool directory = false;
    std::string data;                       // a file's bytes before the run
    std::map<std::string, int> entries;     // a directory's, before the run
    std::vector<Operation> operations;      // in the order they returned
    std::vector<std::pair<long, std::size_t>> syncs;  // call, operations covered
    // As everything stands now, for following the calls.
    std::string liveData;
    std::map<std::string, int> liveEntries;
  };
  // How much of a node's operations a choice keeps.
  struct Kept {
    std::size_t durable = 0;    // operations an fsync covered
    std::size_t whole = 0;      // a file's operations kept whole; a directory's made
    std::int64_t partial = -1;  // bytes of a file's next write kept, or -1
    std::uint64_t mask = 0;     // which of a directory's operations after the durable ones are kept
  };

  int NodeOfPath(const std::string& path) const;  // -1 outside the tree or absent
  // The directory and name a path stands for, when its directory is in the tree.
  bool Split(const std::string& path, int& dir, std::string& name) const;
  int NodeOfDescriptor(pid_t process, long fd) const;
  int NodeOfFile(const std::string& hostPath) const;
  int NewNode(bool directory, const std::string& hostPath);
  void Add(int node, Operation op);
  void AddLink(int dir, const std::string& name, int target);  // a new entry naming target
  void Apply(Node& node, const Operation& op) const;
  void Record(const std::string& what);
  // For a node at a point: operations made, operations durable.
  std::pair<std::size_t, std::size_t> Extent(const Node& node, long point) const;
  // How many ways a power loss may leave a node at a point, and the one
  // numbered option (0: only what is durable; the last: everything made).
  std::uint64_t OptionCount(const Node& node, long point) const;
  Kept KeptOf(const Node& node, long point, std::uint64_t option) const;

  std::string root_;
  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> byInode_;
  long calls_ = 0;
  long returned_ = 0;
  long fileSyncs_ = 0, directorySyncs_ = 0, crossRenames_ = 0;
  long fileSyncsBeside_ = 0;
  std::vector<std::string> described_;
  std::vector<std::string> unmodelled_;
};

// Writes a state into dir, which must not exist yet.
void WriteTreeState(const TreeState& state, const std::string& dir);

}  // namespace velm::reliability
