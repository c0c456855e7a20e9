/*
 * Generates and recognises temporary directory names, and checks that a parent path is short
 * enough to hold one; the shared prefix and digit count keep all three in step.
 */
#include "platform/temp_names.h"

#include <random>

namespace velm::platform::detail {

namespace {

constexpr char kPrefix[] = "VELM";
constexpr std::size_t kDigits = 8;
constexpr std::size_t kLongestDosPath = 79;
constexpr std::size_t kLongestName = 12;

}  // namespace

bool TempDirectoryFits(const std::string& dosParent) {
  // The sizeof counts the terminating null, hence the -1. The additions come to 4 + 8 + 1 + 12 =
  // 25, so dosParent may have at most 54 characters.
  return dosParent.size() + sizeof kPrefix - 1 + kDigits + 1 + kLongestName <= kLongestDosPath;
}

std::string RandomTempName() {
  static std::mt19937 gen{std::random_device{}()};
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = kPrefix;
  for (std::size_t i = 0; i < kDigits; ++i) name += kHex[gen() % 16];
  return name;
}

bool IsTempName(const std::string& name) {
  if (name.size() != sizeof kPrefix - 1 + kDigits || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = sizeof kPrefix - 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace velm::platform::detail
