#include "archive/checksums.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velm::archive {
namespace {

// Both registers are reflected: the low byte of the register meets the next
// data byte. That makes the CRCs easy to compute eight bytes at a time
// ("slicing by 8"): with table k giving the effect of a byte followed by k
// zero bytes, the register after 8 bytes is the XOR of eight independent
// lookups, one per byte, instead of a chain of eight dependent ones. The
// unpacker spent a quarter of its time in the byte-at-a-time CRC-16.
// Blocks of 64 bytes or more go by carry-less multiplication where the
// processor has it (below), several times faster again.
static_assert(std::endian::native == std::endian::little);

constexpr int kSlices = 8;

template <typename Word>
struct SlicedTable {
  std::array<std::array<Word, 256>, kSlices> slice{};
};

template <typename Word>
constexpr SlicedTable<Word> MakeSlicedTable(Word polynomial) {
  SlicedTable<Word> t;
  for (unsigned i = 0; i < 256; ++i) {
    Word value = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? static_cast<Word>((value >> 1) ^ polynomial) : static_cast<Word>(value >> 1);
    }
    t.slice[0][i] = value;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const Word prev = t.slice[k - 1][i];
      t.slice[k][i] = static_cast<Word>((prev >> 8) ^ t.slice[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr auto kCrc16 = MakeSlicedTable<std::uint16_t>(0xA001);
constexpr auto kCrc32 = MakeSlicedTable<std::uint32_t>(0xEDB88320u);

template <typename Word>
Word UpdateReflected(const SlicedTable<Word>& t, Word crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const auto& s = t.slice;
  for (; length >= 8; length -= 8, p += 8) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    v ^= crc;  // the register lines up with the first bytes
    crc = static_cast<Word>(s[7][v & 0xFF] ^ s[6][(v >> 8) & 0xFF] ^ s[5][(v >> 16) & 0xFF] ^
                            s[4][(v >> 24) & 0xFF] ^ s[3][(v >> 32) & 0xFF] ^ s[2][(v >> 40) & 0xFF] ^
                            s[1][(v >> 48) & 0xFF] ^ s[0][v >> 56]);
  }
  for (; length > 0; --length, ++p) crc = static_cast<Word>((crc >> 8) ^ s[0][(crc ^ *p) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
// Longer blocks go faster still by carry-less multiplication, where the
// processor has it: the data are folded 16 bytes at a time into a 128-bit
// value that leaves the same remainder, and the tables finish the CRC over
// that value and the tail. Folding replaces the value A = Ah x^64 + Al
// ahead of the next 16 bytes by Ah (x^192 mod P) + Al (x^128 mod P). In the
// reflected bit order a 64-by-64 product comes out one place short, so the
// constants are x^191 and x^127 mod P; each is stored with its x^e
// coefficient at bit 63 - e.
constexpr std::uint64_t FoldConstant(unsigned reflectedPolynomial, int degree, int power) {
  std::uint64_t normal = 0;  // the polynomial without its x^degree term
  for (int b = 0; b < degree; ++b) {
    if ((reflectedPolynomial >> b) & 1) normal |= std::uint64_t{1} << (degree - 1 - b);
  }
  std::uint64_t r = 1;  // x^0
  for (int i = 0; i < power; ++i) {
    r <<= 1;
    if ((r >> degree) & 1) r = (r ^ (std::uint64_t{1} << degree)) ^ normal;
  }
  std::uint64_t stored = 0;
  for (int e = 0; e < degree; ++e) {
    if ((r >> e) & 1) stored |= std::uint64_t{1} << (63 - e);
  }
  return stored;
}

// The pair of constants that folds a 128-bit value forward by `bits`.
struct FoldPair {
  std::uint64_t high = 0;  // x^(bits + 63) mod P
  std::uint64_t low = 0;   // x^(bits - 1) mod P
};
struct FoldConstants {
  FoldPair by128, by256, by384, by512;
};

constexpr FoldConstants MakeFoldConstants(unsigned reflectedPolynomial, int degree) {
  auto pair = [&](int bits) {
    return FoldPair{FoldConstant(reflectedPolynomial, degree, bits + 63),
                    FoldConstant(reflectedPolynomial, degree, bits - 1)};
  };
  return {pair(128), pair(256), pair(384), pair(512)};
}

constexpr std::size_t kFoldFrom = 64;  // shorter blocks stay with the tables
constexpr FoldConstants kCrc16Fold = MakeFoldConstants(0xA001, 16);
constexpr FoldConstants kCrc32Fold = MakeFoldConstants(0xEDB88320u, 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, const FoldPair& k) {
  const __m128i c = _mm_set_epi64x(static_cast<long long>(k.low), static_cast<long long>(k.high));
  return _mm_xor_si128(_mm_clmulepi64_si128(x, c, 0x00), _mm_clmulepi64_si128(x, c, 0x11));
}

__attribute__((target("sse2"))) inline __m128i Load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One chain of folds waits for each multiplication in turn, so long blocks
// are folded in four interleaved chains, 64 bytes a round, which are then
// folded into one.
template <typename Word>
__attribute__((target("pclmul,sse2"))) Word UpdateFolded(const SlicedTable<Word>& t, Word crc,
                                                         const std::uint8_t* p, std::size_t length,
                                                         const FoldConstants& k) {
  const __m128i start = _mm_cvtsi32_si128(static_cast<int>(crc));
  __m128i x;
  if (length >= 128) {
    __m128i x0 = _mm_xor_si128(Load128(p), start);
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; length -= 64, p += 64) {
      x0 = _mm_xor_si128(Fold(x0, k.by512), Load128(p));
      x1 = _mm_xor_si128(Fold(x1, k.by512), Load128(p + 16));
      x2 = _mm_xor_si128(Fold(x2, k.by512), Load128(p + 32));
      x3 = _mm_xor_si128(Fold(x3, k.by512), Load128(p + 48));
    }
    x = _mm_xor_si128(_mm_xor_si128(Fold(x0, k.by384), Fold(x1, k.by256)), _mm_xor_si128(Fold(x2, k.by128), x3));
  } else {
    x = _mm_xor_si128(Load128(p), start);
    p += 16;
    length -= 16;
  }
  for (; length >= 16; length -= 16, p += 16) x = _mm_xor_si128(Fold(x, k.by128), Load128(p));
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return UpdateReflected(t, UpdateReflected(t, Word{0}, folded, sizeof folded), p, length);
}

bool HaveCarryLessMultiply() { return __builtin_cpu_supports("pclmul"); }
#endif

}  // namespace

const std::array<std::uint16_t, 256>& Crc16Table() { return kCrc16.slice[0]; }
const std::array<std::uint32_t, 256>& Crc32Table() { return kCrc32.slice[0]; }

std::uint16_t UpdateCrc16(std::uint16_t crc, const void* bytes, std::size_t length) {
#if defined(__x86_64__)
  if (length >= kFoldFrom && HaveCarryLessMultiply()) {
    return UpdateFolded(kCrc16, crc, static_cast<const std::uint8_t*>(bytes), length, kCrc16Fold);
  }
#endif
  return UpdateReflected(kCrc16, crc, bytes, length);
}

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* bytes, std::size_t length) {
#if defined(__x86_64__)
  if (length >= kFoldFrom && HaveCarryLessMultiply()) {
    return UpdateFolded(kCrc32, crc, static_cast<const std::uint8_t*>(bytes), length, kCrc32Fold);
  }
#endif
  return UpdateReflected(kCrc32, crc, bytes, length);
}

}  // namespace velm::archive
