/*
 * Plays through the additions one at a time, carrying the 16-bit count and the names taken from
 * each to the next.
 */
#include "update/member_plan.h"

#include "support/format.h"

namespace velm::update {

std::string MemberNameFor(std::uint32_t count) {
  return support::NumberText(static_cast<std::int32_t>(count), 4, true) + ".PAS";
}

MemberNames NameNewMembers(std::set<std::string> inUse, std::uint32_t entries, std::uint16_t entryCount,
                           std::size_t added) {
  MemberNames out;
  out.entryCount = entryCount;
  for (std::size_t i = 0; i < added; ++i) {
    out.entryCount = static_cast<std::uint16_t>(out.entryCount + 1);
    // With a count of 1006 and 1007.PAS taken, the member gets 1008.PAS but the count stays 1007;
    // the next tries 1008, then gets 1009.PAS.
    std::uint32_t number = out.entryCount;
    std::string member = MemberNameFor(number);
    while (inUse.count(member) != 0) member = MemberNameFor(++number);
    inUse.insert(member);
    out.names.push_back(member);
    ++entries;
    // After 65535 the count wraps to 0; with 300 entries by then, the next member tries 301.
    if (out.entryCount == 0 && i + 1 < added) out.entryCount = static_cast<std::uint16_t>(entries);
  }
  return out;
}

}  // namespace velm::update
