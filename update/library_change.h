// What every change the run makes to the library's topic archives shares
// with the run: the archive in hand, which the exit procedure puts in order
// whatever way the run ends, and the tally its closing line gives.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "archive/directory.h"

namespace velm::update {

// What the run has done to the library so far.
struct MergeTally {
  int added = 0;      // snippets added
  int present = 0;    // work entries whose topic archive held them already
  int withdrawn = 0;  // obsolete snippets removed
  std::set<std::string> touched;  // topic archives added to or withdrawn from, upper case
};

// A topic archive being changed: from its first change until its trailer
// is written. The title is the one its trailer is to have, once known; the
// archive object, when there is one, is the one working on it.
struct ArchiveInHand {
  std::string path;
  std::string title;
  archive::Archive* archive = nullptr;
};

// Drops the archive's rewrite in progress, as a kill would, and puts the
// archive in order as the next run would (TidyInterruptedArchive), with its
// trailer if it has none.
void PutInOrder(const ArchiveInHand& held);

// The archive in hand, and at most one more set aside: the one being built
// while the archive before it finishes its commit in hand.
class ArchiveHand {
 public:
  void Take(std::string_view path, archive::Archive* archive, std::string_view title = {});
  void SetTitle(std::string_view title) { held_.title = std::string(title); }
  // The archive object goes with the step that failed; the archive stays in
  // hand by its name, for Settle.
  void LoseObject() { held_.archive = nullptr; }
  // Its change is done, or left it as it was: nothing to put in order.
  ArchiveInHand Release() { return std::exchange(held_, ArchiveInHand{}); }
  const ArchiveInHand& held() const { return held_; }

  // The archive in hand is set aside while `other` is in hand, and taken
  // back by Return; ReturnPuttingInOrder puts `other` in order first.
  void SetAside(ArchiveInHand other) { aside_ = std::exchange(held_, std::move(other)); }
  bool HasAside() const { return !aside_.path.empty(); }
  void Return() { held_ = std::exchange(aside_, ArchiveInHand{}); }
  void ReturnPuttingInOrder() { PutInOrder(std::exchange(held_, std::exchange(aside_, ArchiveInHand{}))); }

  // For an end of the program, or of a step, with archives in hand: each
  // is put in order at once.
  void Settle();

 private:
  ArchiveInHand held_;
  ArchiveInHand aside_;
};

// The run's share of every change: the hand, the tally, and a directory for
// reading one topic archive's entries at a time.
struct LibraryChange {
  ArchiveHand hand;
  MergeTally tally;
  archive::ArchiveDirectory* scratch = nullptr;
};

}  // namespace velm::update
