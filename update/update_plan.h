// What an update would do to a library, worked out by reading the library
// and the update's archive and changing neither: the snippets it withdraws,
// how many it adds to which topic archive, the archives it creates and the
// snippets it skips because their topic archive holds them already.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"

namespace velm::update {

struct PlannedEntry {
  std::string archive;  // the topic archive's file name, upper case
  std::string member;
  std::string subject;
};

struct UpdatePlan {
  std::vector<PlannedEntry> withdrawals;  // in the order the run removes them
  std::map<std::string, int> additions;   // topic archive -> snippets added to it
  std::vector<std::string> creations;     // topic archives that do not exist yet, in the order made
  std::vector<PlannedEntry> skips;        // work entries whose topic archive holds them
  // Not empty when the plan could not be finished: what a real run would
  // have stopped with (a topic archive that cannot be read, a work entry
  // naming no plain archive file).
  std::string failure;

  int Added() const;
};

// Reads the entries of the update's archive without writing anything: the
// archive starts at offset in its file (after the program image for a
// payload, 0 for an archive of its own).
archive::ArchiveStatus ReadWorkEntries(std::string_view archivePath, std::int32_t offset,
                                       archive::ArchiveDirectory& work);

// Reads the library at libraryPath (a DOS path) and plans the withdrawals
// of the obsolete table (which must be filled) and the merge of the work
// entries, in the run's order, the way the run decides each of them. Reads
// the disk, never writes it.
UpdatePlan PlanUpdate(const archive::ArchiveDirectory& work, std::string_view libraryPath);

// The plan as lines for a script, fields separated by tabs:
//   withdraw ARCHIVE MEMBER SUBJECT
//   add COUNT ARCHIVE
//   create ARCHIVE
//   skip ARCHIVE MEMBER SUBJECT
std::string PlanText(const UpdatePlan& plan);

}  // namespace velm::update
