// How an archive's new members are named and counted, as adding them one at
// a time would: each takes the trailer's count + 1, or the next number
// after it that no member of the archive uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace velm::update {

// The member name for a count: at least four digits and ".PAS".
std::string MemberNameFor(std::uint32_t count);

struct MemberNames {
  std::vector<std::string> names;  // one for each new member, in order
  std::uint16_t entryCount = 0;    // the trailer's count after them
};

// Names for `added` new members of an archive that holds `entries` entries
// whose names (upper case) are inUse, its trailer counting entryCount. The
// count can lag behind the member numbers (after removals), and a new
// member under an existing name would replace that snippet, so a taken
// number is passed over. A count that wraps to 0 is set to the entries
// counted, and the next member counts on from there; the last one's wrap
// is left as it is.
MemberNames NameNewMembers(std::set<std::string> inUse, std::uint32_t entries, std::uint16_t entryCount,
                           std::size_t added);

}  // namespace velm::update
