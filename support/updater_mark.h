// The mark that tells an update program's image from any other program's.
// The update program carries it in its read-only data, and `vlm bundle`
// takes as the updater only a program whose image holds it. It is kept
// here with every byte complemented, so that a program that only looks for
// it (the tool) does not carry it and cannot pass for an update program.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace velm::support {

inline constexpr std::size_t kUpdaterMarkSize = 35;

inline constexpr std::array<unsigned char, kUpdaterMarkSize> kUpdaterMarkMasked = {
    0x89, 0x9A, 0x93, 0x92, 0x8A, 0x8F, 0x9B, 0xC5, 0x8A, 0x8F, 0x9B, 0x9E,
    0x8B, 0x9A, 0xD2, 0x8F, 0x8D, 0x90, 0x98, 0x8D, 0x9E, 0x92, 0xC5, 0xCB,
    0x9D, 0xCE, 0x9A, 0xC6, 0xCC, 0x9C, 0xC8, 0x9E, 0xCF, 0xCA, 0x9B};

// The mark itself, for the update program to carry: made at compile time.
constexpr std::array<char, kUpdaterMarkSize> UpdaterMarkBytes() {
  std::array<char, kUpdaterMarkSize> out{};
  for (std::size_t i = 0; i < kUpdaterMarkSize; ++i) out[i] = static_cast<char>(kUpdaterMarkMasked[i] ^ 0xFF);
  return out;
}

// The mark for a program that looks for it: made at run time, through a
// read the compiler cannot fold, so that the mark never stands whole in
// that program's image.
inline std::string UpdaterMarkAtRunTime() {
  const volatile unsigned char* masked = kUpdaterMarkMasked.data();
  std::string out(kUpdaterMarkSize, '\0');
  for (std::size_t i = 0; i < kUpdaterMarkSize; ++i) out[i] = static_cast<char>(masked[i] ^ 0xFF);
  return out;
}

}  // namespace velm::support
