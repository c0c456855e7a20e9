// Withdrawn snippets: a fixed list of content keys and the topic archives
// that hold them, removed from the library before the merge.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "update/library_change.h"

namespace velm::update {

inline constexpr int kObsoleteSlots = 20;
struct ObsoleteSlot {
  std::uint32_t key = 0;
  std::string archive;  // empty or blank: the slot is empty
};
std::array<ObsoleteSlot, kObsoleteSlots>& ObsoleteTable();  // slot n is element n - 1
void ClearObsoleteTable();

void SetObsolete(int slot, std::uint32_t key, std::string_view archive);
// Puts this update's withdrawn snippets in the table.
void FillObsoleteTable();
// Fills the table and removes every listed snippet from LibraryPath. A
// failure is returned at once, the archive it struck in hand by its name,
// for the exit procedure to put in order; the next run tries again.
[[nodiscard]] archive::ArchiveStatus RemoveObsolete(std::string_view libraryPath, LibraryChange& change);
// Removes the first entry of the archive that carries the key.
[[nodiscard]] archive::ArchiveStatus RemoveByKey(std::string_view archivePath, std::uint32_t key,
                                                 LibraryChange& change);

}  // namespace velm::update
