// The names and the count an archive's new members get, without an archive.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "update/member_plan.h"

namespace velm::update {
namespace {

// The count goes up by one per member, while the name takes the next number not in use. With 0001
// to 0004 and 0006 taken and a count of 3, the names are 0005, 0007 and 0008, yet the count ends
// at 6.
TEST(NameNewMembersTest, TakesTheCountOnAndPassesOverNamesInUse) {
  struct Case {
    const char* what;
    std::set<std::string> inUse;
    // Used once the count is 0: 65535 wraps to 0 for 0000.PAS, then 3 entries and that member make
    // 4, so the next is 0005.PAS.
    std::uint32_t entries;
    std::uint16_t entryCount;
    std::size_t added;
    std::vector<std::string> names;
    std::uint16_t countAfter;
  };
  const Case cases[] = {
      {"a new archive", {}, 0, 0, 3, {"0001.PAS", "0002.PAS", "0003.PAS"}, 3},
      {"a count lagging behind the members",
       {"0001.PAS", "0002.PAS", "0003.PAS", "0004.PAS", "0006.PAS"}, 5, 3, 3,
       {"0005.PAS", "0007.PAS", "0008.PAS"}, 6},
      {"past four digits", {}, 9999, 9998, 3, {"9999.PAS", "10000.PAS", "10001.PAS"}, 10001},
      {"a count that wraps, then counts on from the entries",
       {"0001.PAS", "0002.PAS", "0003.PAS"}, 3, 65535, 2, {"0000.PAS", "0005.PAS"}, 5},
      {"the last one wrapping", {}, 3, 65535, 1, {"0000.PAS"}, 0},
      {"nothing added", {"0001.PAS"}, 1, 1, 0, {}, 1},
  };
  for (const Case& c : cases) {
    const MemberNames got = NameNewMembers(c.inUse, c.entries, c.entryCount, c.added);
    EXPECT_EQ(got.names, c.names) << c.what;
    EXPECT_EQ(got.entryCount, c.countAfter) << c.what;
  }
}

}  // namespace
}  // namespace velm::update
