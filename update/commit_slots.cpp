/*
 * Finishes rewritten archives oldest first, lending each the shared hand meanwhile and then giving
 * the hand back to whatever held it.
 */
#include "update/commit_slots.h"

#include <algorithm>
#include <utility>

#include "support/strings.h"

namespace velm::update {

bool CommitSlots::Holds(const std::string& upper) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const CommittingArchive& c) { return support::UpperCase(c.path) == upper; });
}

archive::ArchiveStatus CommitSlots::FinishFirst() {
  CommittingArchive c = std::move(slots_.front());
  // Popped before it is finished, so a failed archive is not tried again and the loop in FinishAll
  // ends.
  slots_.pop_front();
  ArchiveHand& hand = change_.hand;
  hand.SetAside({c.path, c.title, c.archive.get()});
  const archive::ArchiveStatus finished = archive::FinishAddMembers(*c.archive, c.addition);
  refresh_();
  if (finished.ok()) {
    change_.tally.added += c.snippets;
    change_.tally.touched.insert(support::UpperCase(c.path));
    hand.Return();
  } else if (!hand.HasAside()) {
    // The archive object goes with this step; the archive stays in hand by
    // its name.
    hand.LoseObject();
  } else {
    // Runs while c still owns the archive object, since PutInOrder drops the rewrite through the
    // raw pointer.
    hand.ReturnPuttingInOrder();
  }
  return finished;
}

archive::ArchiveStatus CommitSlots::FinishAll(bool quiet) {
  while (!slots_.empty()) {
    const archive::ArchiveStatus finished = FinishFirst();
    if (finished.ok()) continue;
    if (!quiet) return finished;
    change_.hand.Settle();
  }
  return archive::ArchiveStatus();
}

void CommitSlots::Drop() {
  // PutInOrder uses the archive objects, so the queue that owns them is cleared only afterwards.
  for (CommittingArchive& c : slots_) PutInOrder({c.path, c.title, c.archive.get()});
  slots_.clear();
}

}  // namespace velm::update

