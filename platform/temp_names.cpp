/*
 * Draws random upper-case hexadecimal names and creates files under them, drawing again while a
 * name is taken. RandomTempName and IsTempName share one prefix and digit count, since the sweep
 * of abandoned directories picks by that form.
 */
#include "platform/temp_names.h"

#include <random>

namespace velm::platform {

namespace {

constexpr char kPrefix[] = "VELM";
constexpr std::size_t kDigits = 8;
constexpr std::size_t kLongestDosPath = 79;
constexpr std::size_t kLongestName = 12;
constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kTempFileAttempts = 16;

// One generator for each thread, so that threads making names at once
// never share its state.
std::mt19937& Generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

std::string RandomHex(std::size_t digits) {
  std::string out;
  // 16 divides the generator's 2^32 values evenly, so no digit is favoured.
  for (std::size_t i = 0; i < digits; ++i) out += kHex[Generator()() % 16];
  return out;
}

}  // namespace

DosError CreateTempBeside(Dos& dos, const std::string& dosPath, Handle& handle, std::string& tempPath) {
  // Starting at kFileExists lets the first attempt run; any other result, success or failure, ends
  // the loop at once.
  DosError e = kFileExists;
  for (int attempt = 0; attempt < kTempFileAttempts && e == kFileExists; ++attempt) {
    const std::string name = dosPath + ".~" + RandomHex(kTempSuffixLength - 2);
    Handle h = kNoHandle;
    e = dos.CreateNew(name, h);
    if (e == kOk) {
      handle = h;
      tempPath = name;
    }
  }
  return e;
}

namespace detail {

bool TempDirectoryFits(const std::string& dosParent) {
  // sizeof counts the terminating null, hence the - 1: 4 + 8 + 1 (backslash) + 12 is 25, so
  // dosParent may have at most 54 characters.
  return dosParent.size() + sizeof kPrefix - 1 + kDigits + 1 + kLongestName <= kLongestDosPath;
}

std::string RandomTempName() { return kPrefix + RandomHex(kDigits); }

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

}  // namespace detail

}  // namespace velm::platform
