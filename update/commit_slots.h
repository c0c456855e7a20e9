// The archives whose commit is under way: a rewritten archive's new file
// goes to the disk on the machine's flushing thread while the merge builds
// the next archive's, and its rewrite is finished (flushed, renamed in
// place, its snippets counted) once the next one is built, before that
// one's commit starts, or before anything else could look at the library
// or end the run.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "archive/insertion.h"
#include "update/library_change.h"

namespace velm::update {

struct CommittingArchive {
  std::unique_ptr<archive::Archive> archive;
  archive::AdditionInFlight addition;
  std::string path;
  std::string title;  // its trailer's, for putting it in order
  int snippets = 0;
};

class CommitSlots {
 public:
  // refresh is called after each finish.
  CommitSlots(LibraryChange& change, std::function<void()> refresh) : change_(change), refresh_(std::move(refresh)) {}

  void Add(CommittingArchive committing) { slots_.push_back(std::move(committing)); }
  bool Holds(const std::string& upper) const;
  // Finishes every archive committing, in order, each in hand meanwhile so
  // that an end in the middle puts it in order; the archive in hand already
  // (the next one, being built, or one whose rewrite failed) is set aside
  // meanwhile. A failure leaves the archive as any failed rewrite does: in
  // hand by its name for the end of the run, or put in order at once when
  // the other one holds the hand. It is returned, the rest left, unless
  // quiet: then the archive it struck is put in order and the rest go on.
  [[nodiscard]] archive::ArchiveStatus FinishAll(bool quiet);
  // After a run-time failure: no rewrite is finished; each is dropped as a
  // kill would leave it, and the archive put back as it was, as the next run
  // would put it.
  void Drop();

 private:
  archive::ArchiveStatus FinishFirst();

  LibraryChange& change_;
  std::function<void()> refresh_;
  // At most one, as the next archive's rewrite finishes it before its own
  // commit starts; finished in order wherever more could be.
  std::deque<CommittingArchive> slots_;
};

}  // namespace velm::update
