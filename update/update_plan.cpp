/*
 * Plays an update through in memory and records what it would change. PlanUpdate checks the
 * category names, then applies the withdrawals, then walks the work entries; the order matters,
 * because a work entry can add a withdrawn key again. Planner reads an archive when it is first
 * asked for and keeps its state, so later steps see the effect of earlier ones. A failure ends the
 * planning early and leaves the lists incomplete.
 */
#include "update/update_plan.h"

#include <set>

#include "archive/archive_access.h"
#include "platform/dos.h"
#include "support/paths.h"
#include "support/status_text.h"
#include "support/strings.h"
#include "update/obsolete_removal.h"
#include "update/topic_archive.h"
#include "update/update_run.h"

namespace velm::update {

namespace {

// entries and entryKeys run in step, index for index. keys is a multiset because an archive may
// carry a key twice, and withdrawing one copy must leave the other counted.
struct PlannedTarget {
  bool read = false;
  bool exists = false;
  bool foreign = false;  // a file that is no snippet archive: the merge adds nothing to it
  std::vector<PlannedEntry> entries;
  std::multiset<std::uint32_t> keys;
  std::vector<std::uint32_t> entryKeys;  // beside entries
};

class Planner {
 public:
  Planner(std::string_view libraryPath, UpdatePlan& plan) : library_(libraryPath), plan_(plan) {}

  // Null once the plan has a failure. The pointer stays good while other targets are added, as
  // std::map does not move its elements.
  PlannedTarget* Target(const std::string& path) {
    PlannedTarget& t = targets_[support::UpperCase(path)];
    if (!t.read) Read(path, t);
    return plan_.failure.empty() ? &t : nullptr;
  }

  std::string PathOf(std::string_view name) const { return support::UpperCase(support::JoinPath(library_, name)); }

 private:
  void Read(const std::string& path, PlannedTarget& t) {
    t.read = true;
    platform::Dos& dos = platform::TheDos();
    // exists stays false here, so the first snippet planned for such an archive is also listed as
    // a creation.
    if (!support::FileExists(path) || HoldsNoEntry(path)) return;
    t.exists = true;
    if (!IsSnippetArchive(path)) {
      t.foreign = true;
      return;
    }
    archive::Archive a(dos);
    archive::ArchiveDirectory dir;
    archive::ArchiveStatus s = archive::OpenArchiveReadOnly(a, path);
    if (s.ok()) s = archive::FindFirstEntry(a, 0);
    if (s.ok()) s = archive::CollectEntries(a, dir, nullptr);
    // An archive without entries is no failure: its lists just stay empty.
    if (!s.ok() && s.code() != archive::kStatusNoEntries) {
      plan_.failure = support::NameExtComponent(path) + ": " + support::StatusText(s.code());
    }
    for (const archive::DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
      t.entries.push_back({support::NameExtComponent(path), item->header.memberName.str(), item->header.subject.str()});
      t.entryKeys.push_back(item->header.snippetKey);
      t.keys.insert(item->header.snippetKey);
    }
    archive::ClearDirectory(a, dir);
  }

  std::string library_;
  UpdatePlan& plan_;
  std::map<std::string, PlannedTarget> targets_;
};

}  // namespace

int UpdatePlan::Added() const {
  int n = 0;
  for (const auto& [archive, count] : additions) n += count;
  return n;
}

// A step runs only if the one before it succeeded, so the status returned is that of the first
// failure.
archive::ArchiveStatus ReadWorkEntries(std::string_view archivePath, std::int32_t offset,
                                       archive::ArchiveDirectory& work) {
  archive::Archive a(platform::TheDos());
  archive::ArchiveStatus s = archive::OpenArchiveReadOnly(a, archivePath);
  if (s.ok()) s = archive::FindFirstEntry(a, offset);
  if (s.ok()) s = archive::CollectEntries(a, work, nullptr);
  archive::CloseArchive(a);
  return s;
}

UpdatePlan PlanUpdate(const archive::ArchiveDirectory& work, std::string_view libraryPath) {
  UpdatePlan plan;
  Planner planner(libraryPath, plan);
  for (const archive::DirectoryItem* item = work.first; item != nullptr; item = item->next) {
    if (!IsPlainCategory(item->header.category.str())) {
      plan.failure = "a work entry names no plain archive file: " + item->header.category.str();
      return plan;
    }
  }

  // The withdrawals come first: each takes the first entry of its archive
  // that carries its key, and an archive left without entries goes.
  for (const ObsoleteSlot& slot : ObsoleteTable()) {
    if (support::IsBlank(slot.archive)) continue;
    PlannedTarget* t = planner.Target(planner.PathOf(slot.archive));
    if (t == nullptr) return plan;
    if (!t->exists || t->foreign) continue;
    for (std::size_t i = 0; i < t->entries.size(); ++i) {
      if (t->entryKeys[i] != slot.key) continue;
      plan.withdrawals.push_back(t->entries[i]);
      // Erasing through the iterator takes out one copy. With keys {7, 7} one 7 remains, and a
      // work entry with key 7 is still skipped; erasing by value would drop both.
      t->keys.erase(t->keys.find(slot.key));
      t->entries.erase(t->entries.begin() + static_cast<std::ptrdiff_t>(i));
      t->entryKeys.erase(t->entryKeys.begin() + static_cast<std::ptrdiff_t>(i));
      // The emptied archive counts as gone, so a later addition to it is listed as a creation too.
      if (t->entries.empty()) t->exists = false;
      break;
    }
  }

  // Then every work entry in turn: skipped when its topic archive holds its
  // key (or has it from an earlier entry of this update), added otherwise.
  for (const archive::DirectoryItem* item = work.first; item != nullptr; item = item->next) {
    const archive::EntryHeader& h = item->header;
    const std::string path = planner.PathOf(h.category.str());
    PlannedTarget* t = planner.Target(path);
    if (t == nullptr) return plan;
    const std::string name = support::NameExtComponent(path);
    if (t->foreign || t->keys.count(h.snippetKey) != 0) {
      plan.skips.push_back({name, h.memberName.str(), h.subject.str()});
      continue;
    }
    // Two work entries with key 9 for an archive that lacks it give one addition and one skip.
    t->keys.insert(h.snippetKey);
    if (!t->exists) {
      t->exists = true;
      plan.creations.push_back(name);
    }
    ++plan.additions[name];
  }
  return plan;
}

// Additions come out sorted by archive name, as a map holds them; the other lists keep planning
// order. The failure text is not printed, so the caller has to check it separately.
std::string PlanText(const UpdatePlan& plan) {
  std::string out;
  for (const PlannedEntry& w : plan.withdrawals) out += "withdraw\t" + w.archive + "\t" + w.member + "\t" + w.subject + "\n";
  for (const auto& [archive, count] : plan.additions) out += "add\t" + std::to_string(count) + "\t" + archive + "\n";
  for (const std::string& c : plan.creations) out += "create\t" + c + "\n";
  for (const PlannedEntry& s : plan.skips) out += "skip\t" + s.archive + "\t" + s.member + "\t" + s.subject + "\n";
  return out;
}

}  // namespace velm::update
