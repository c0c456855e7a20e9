#include "archive/lzhuf_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

namespace velm::archive {
namespace {

// Word-wise comparisons and count scans read memory in little-endian order.
static_assert(std::endian::native == std::endian::little);

constexpr int N = kLzhufRingSize;
constexpr int F = kLzhufMaxMatch;
constexpr int kThreshold = kLzhufThreshold;
constexpr int kSymbols = kLzhufSymbols;
constexpr int T = kLzhufTreeSize;
constexpr int R = kLzhufRoot;
constexpr int kNil = N;
constexpr int kSpaceFill = N - F;  // ring bytes 0..4035 start as spaces; r starts here

// Fixed prefix code for the upper 6 bits of a match position: 3 bits for 0,
// 4 for 1..3, 5 for 4..11, 6 for 12..23, 7 for 24..47, 8 for 48..63, the
// canonical codes in increasing order. Codes are kept left-aligned in 8 bits.
struct PositionTables {
  std::array<std::uint8_t, 64> length{};
  std::array<std::uint8_t, 64> code{};
  // Decoding by the first 8 bits: the upper 6 bits and the code length.
  std::array<std::uint8_t, 256> upper{};
  std::array<std::uint8_t, 256> upperLength{};
};

constexpr PositionTables MakePositionTables() {
  PositionTables t;
  constexpr int kCounts[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
  unsigned next = 0;  // canonical code, left-aligned in 8 bits
  int u = 0;
  for (const auto& [len, count] : kCounts) {
    for (int n = 0; n < count; ++n, ++u) {
      t.length[u] = static_cast<std::uint8_t>(len);
      t.code[u] = static_cast<std::uint8_t>(next);
      const unsigned span = 1u << (8 - len);
      for (unsigned i = next; i < next + span; ++i) {
        t.upper[i] = static_cast<std::uint8_t>(u);
        t.upperLength[i] = static_cast<std::uint8_t>(len);
      }
      next += span;
    }
  }
  return t;
}

constexpr PositionTables kPosition = MakePositionTables();
static_assert(kPosition.code[0] == 0x00 && kPosition.code[1] == 0x20 && kPosition.code[63] == 0xFF);

inline std::uint64_t Load64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The adaptive Huffman tree shared by packer and unpacker. freq is kept in
// non-decreasing order with a sentinel at T; a few spare slots let the run
// search in Raise read four counts at a time.
struct HuffmanTree {
  std::uint16_t freq[T + 4];
  std::uint16_t son[T];
  std::uint16_t prnt[T + kSymbols];
  // For an inner node y whose children c, c + 1 are inner too: son[c] in
  // the low half, son[c + 1] in the high one (anything where son[y] is a
  // leaf). The unpacker's walk down is a chain of loads, one per bit; with
  // this it takes two bits per load. Kept up to date wherever son changes.
  std::uint32_t grand[T];

  void Reset();
  // Counts the symbol up, walking from its leaf to the root.
  void Update(int symbol);
  // The same, given the nodes below the root on the way to the symbol's
  // leaf (path[depth - 1] is the leaf). Until a node has to move, each
  // one's parent is the one before it on the path: the next node is known
  // without waiting for a load of prnt.
  void UpdateAlong(int symbol, const std::uint16_t* path, int depth);
  void Rebuild();
  // Brings grand[y] up to date with son.
  void Regrand(int y) {
    const int c = son[y];
    grand[y] = c < T ? son[c] | static_cast<std::uint32_t>(son[c + 1]) << 16 : 0;
  }
  void RegrandAll() {
    for (int y = 0; y < T; ++y) Regrand(y);
  }

 private:
  // Raises node k's count by one, moving it first behind the last node of
  // its present count, where there are such; returns where the raised count
  // now is.
  int Raise(int k);
};

HuffmanTree MakeInitialTree() {
  HuffmanTree t{};
  static_assert(std::is_trivially_copyable_v<HuffmanTree>);
  for (int i = 0; i < kSymbols; ++i) {
    t.freq[i] = 1;
    t.son[i] = static_cast<std::uint16_t>(i + T);
    t.prnt[i + T] = static_cast<std::uint16_t>(i);
  }
  for (int i = 0, j = kSymbols; j <= R; i += 2, ++j) {
    t.freq[j] = static_cast<std::uint16_t>(t.freq[i] + t.freq[i + 1]);
    t.son[j] = static_cast<std::uint16_t>(i);
    t.prnt[i] = t.prnt[i + 1] = static_cast<std::uint16_t>(j);
  }
  t.freq[T] = 0xFFFF;
  t.freq[T + 1] = t.freq[T + 2] = t.freq[T + 3] = 0xFFFF;
  t.prnt[R] = 0;
  t.RegrandAll();
  return t;
}

const HuffmanTree kInitialTree = MakeInitialTree();

void HuffmanTree::Reset() {
  std::memcpy(this, &kInitialTree, sizeof(HuffmanTree));
}

void HuffmanTree::Rebuild() {
  // Leaves to the front in their present order, counts halved (rounded up).
  int j = 0;
  for (int i = 0; i < T; ++i) {
    if (son[i] >= T) {
      freq[j] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
      son[j] = son[i];
      ++j;
    }
  }
  // Pair them up again, each new inner node placed after the last node whose
  // count is not above its own. The counts before it are sorted, so that
  // place is found by halving rather than by a step back per node.
  for (int i = 0, node = kSymbols; node < T; i += 2, ++node) {
    const auto f = static_cast<std::uint16_t>(freq[i] + freq[i + 1]);
    const int k = static_cast<int>(std::upper_bound(freq, freq + node, f) - freq);
    const std::size_t moved = static_cast<std::size_t>(node - k) * sizeof(std::uint16_t);
    std::memmove(&freq[k + 1], &freq[k], moved);
    freq[k] = f;
    std::memmove(&son[k + 1], &son[k], moved);
    son[k] = static_cast<std::uint16_t>(i);
  }
  for (int i = 0; i < T; ++i) {
    const int k = son[i];
    prnt[k] = static_cast<std::uint16_t>(i);
    if (k < T) prnt[k + 1] = static_cast<std::uint16_t>(i);
  }
  RegrandAll();
}

inline int HuffmanTree::Raise(int k) {
  const std::uint16_t old = freq[k];
  const auto f = static_cast<std::uint16_t>(old + 1);
  if (f <= freq[k + 1]) {
    freq[k] = f;
    return k;
  }
  // Counts are sorted, so the nodes after k below f all hold `old`; l is
  // the last of that run. Scan four counts at a time.
  int l = k + 1;
  const std::uint64_t pattern = 0x0001000100010001ull * old;
  for (;;) {
    const std::uint64_t diff = Load64(&freq[l + 1]) ^ pattern;
    if (diff != 0) {
      l += std::countr_zero(diff) / 16;
      break;
    }
    l += 4;
  }
  freq[k] = freq[l];
  freq[l] = f;
  const int i = son[k];
  prnt[i] = static_cast<std::uint16_t>(l);
  if (i < T) prnt[i + 1] = static_cast<std::uint16_t>(l);
  const int j = son[l];
  son[l] = static_cast<std::uint16_t>(i);
  prnt[j] = static_cast<std::uint16_t>(k);
  if (j < T) prnt[j + 1] = static_cast<std::uint16_t>(k);
  son[k] = static_cast<std::uint16_t>(j);
  // The subtrees at k and l changed places: their own entries and their
  // parents' (which name son[k] and son[l]) are out of date.
  Regrand(k);
  Regrand(l);
  Regrand(prnt[k]);
  Regrand(prnt[l]);
  return l;
}

void HuffmanTree::Update(int symbol) {
  if (freq[R] == kLzhufMaxFreq) Rebuild();
  int k = prnt[T + symbol];
  do {
    k = prnt[Raise(k)];
  } while (k != 0);
}

void HuffmanTree::UpdateAlong(int symbol, const std::uint16_t* path, int depth) {
  if (freq[R] == kLzhufMaxFreq) return Update(symbol);  // the rebuild moves every node
  for (int i = depth - 1; i >= 0; --i) {
    const int k = path[i];
    const int l = Raise(k);
    if (l != k) {
      // The node moved, and its new parent is not on the path.
      for (int up = prnt[l]; up != 0; up = prnt[Raise(up)]) {
      }
      return;
    }
  }
  ++freq[R];  // the root never moves: the sentinel after it is above every count
}

}  // namespace

// ---------------------------------------------------------------- packer ---

class LzhufEncoder {
 public:
  LzhufResult Encode(LzhufSource& source, LzhufSink& sink);

 private:
  // Inserts position r; with kFindMatch it also sets matchLength_ and
  // matchPosition_. Only the last insertion before a symbol is sent needs
  // them; the others only have to shape the trees the same way.
  template <bool kFindMatch>
  void InsertNode(int r);
  // r takes the place of p, whose string equals its own for F bytes.
  void TakePlace(std::uint32_t r, std::uint32_t p, std::uint32_t left, std::uint32_t right);
  template <bool kFindMatch>
  class Walk;
  // Two insertions into two different trees, walked side by side; the
  // first only shapes its tree.
  template <bool kSecondFindsMatch>
  void InsertPair(int a, int b);
  void DeleteNode(std::uint32_t p);
  void Insert(int r, bool findMatch) {
    if (findMatch) {
      InsertNode<true>(r);
    } else {
      InsertNode<false>(r);
    }
  }
  void Reset();

  bool NextByte(std::uint8_t& c) {
    if (in_ == inEnd_ && !Refill()) return false;
    c = *in_++;
    return true;
  }
  bool Refill();

  void PutCode(int length, std::uint32_t code) {
    // The waiting bits (at most 7 + 32) go out as one big-endian word, of
    // which only the whole bytes count: no loop over the bytes, whose count
    // varies from code to code. The bits above the waiting ones are stale
    // and shifted out; the bytes past the whole ones are written over later.
    bits_ = (bits_ << length) | code;
    bitCount_ += length;
    const std::uint64_t word = __builtin_bswap64(bits_ << (64 - bitCount_));
    std::memcpy(out_ + outCount_, &word, sizeof word);
    outCount_ += static_cast<std::size_t>(bitCount_ >> 3);
    bitCount_ &= 7;
    if (outCount_ >= kLzhufBlockSize) FlushBlock();
  }
  void FlushBlock();
  void EncodeSymbol(int symbol);
  void EncodePosition(unsigned position) {
    const unsigned u = position >> 6;
    const int length = kPosition.length[u];
    PutCode(length + 6, (static_cast<std::uint32_t>(kPosition.code[u]) >> (8 - length) << 6) |
                            (position & 0x3F));
  }

  // Bytes N .. N + F - 2 mirror 0 .. F - 2 so that a comparison never wraps;
  // 8 spare bytes let it read whole words past the last one.
  std::uint8_t ring_[N + F - 1 + 8];
  // Search trees over ring positions, children side by side; the right
  // child of N + 1 + c is the root of the tree of positions starting with c.
  static constexpr int kLeft = 0;
  static constexpr int kRight = 1;
  std::uint16_t kid_[N + 257][2];
  std::uint16_t dad_[N + 257];
  HuffmanTree tree_;
  int matchLength_ = 0;
  int matchPosition_ = 0;

  LzhufSource* source_ = nullptr;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;
  bool inputDone_ = false;

  LzhufSink* sink_ = nullptr;
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  std::size_t outCount_ = 0;
  std::int64_t produced_ = 0;
  bool stopped_ = false;
  std::uint8_t out_[kLzhufBlockSize + 16];
};

bool LzhufEncoder::Refill() {
  if (inputDone_) return false;
  const std::uint8_t* data = nullptr;
  const std::ptrdiff_t n = source_->Read(data);
  if (n > 0) {
    in_ = data;
    inEnd_ = data + n;
    return true;
  }
  inputDone_ = true;
  if (n < 0) stopped_ = true;
  return false;
}

void LzhufEncoder::FlushBlock() {
  if (!stopped_ && !sink_->Write(out_, kLzhufBlockSize)) stopped_ = true;
  produced_ += static_cast<std::int64_t>(kLzhufBlockSize);
  outCount_ -= kLzhufBlockSize;
  std::memmove(out_, out_ + kLzhufBlockSize, outCount_);
}

void LzhufEncoder::Reset() {
  tree_.Reset();
  for (int i = N + 1; i <= N + 256; ++i) kid_[i][kRight] = kNil;
  for (int i = 0; i <= N; ++i) dad_[i] = kNil;
  // The deletion writes the empty link's children and reads them unused:
  // they start defined all the same.
  kid_[kNil][kLeft] = kid_[kNil][kRight] = kNil;
  std::memset(ring_, ' ', kSpaceFill);
  // The rest starts as zeros: it is only ever compared beyond the bytes
  // left, but what it holds decides between equally good positions there.
  std::memset(ring_ + kSpaceFill, 0, sizeof ring_ - kSpaceFill);
  matchLength_ = matchPosition_ = 0;
  in_ = inEnd_ = nullptr;
  inputDone_ = false;
  bits_ = 0;
  bitCount_ = 0;
  outCount_ = 0;
  produced_ = 0;
  stopped_ = false;
}

void LzhufEncoder::TakePlace(std::uint32_t r, std::uint32_t p, std::uint32_t left, std::uint32_t right) {
  dad_[r] = dad_[p];
  kid_[r][kLeft] = static_cast<std::uint16_t>(left);
  kid_[r][kRight] = static_cast<std::uint16_t>(right);
  dad_[left] = static_cast<std::uint16_t>(r);
  dad_[right] = static_cast<std::uint16_t>(r);
  const int up = dad_[p];
  kid_[up][kid_[up][kRight] == p ? kRight : kLeft] = static_cast<std::uint16_t>(r);
  dad_[p] = kNil;
}

// The walk of an insertion, a level per Step, so that two walks can be
// interleaved: each is a chain of dependent loads that leaves the processor
// mostly waiting, and two independent chains take little longer than one.
//
// To shorten each chain, the children of a node and their first words are
// fetched before the node's own comparison has decided which way to go, and
// the way is taken without a branch, being as good as random. (Reading at
// the empty link N stays inside the ring's spare bytes.)
template <bool kFindMatch>
class LzhufEncoder::Walk {
 public:
  Walk(LzhufEncoder& e, int r)
      : e_(e),
        r_(static_cast<std::uint32_t>(r)),
        key_(&e.ring_[r]),
        keyWord_(Load64(key_ + 1)),
        keyOrder_(__builtin_bswap64(keyWord_)),
        keyWord2_(Load64(key_ + 9)),
        keyOrder2_(__builtin_bswap64(keyWord2_)),
        parent_(N + 1u + key_[0]) {
    e.kid_[r][kLeft] = e.kid_[r][kRight] = kNil;
    p_ = e.kid_[parent_][kRight];
    word_ = Load64(&e.ring_[p_ + 1]);
    if (p_ == static_cast<std::uint32_t>(kNil)) Link();
  }
  bool active() const { return active_; }
  void Step() {
    std::uint32_t pair;
    std::memcpy(&pair, e_.kid_[p_], sizeof pair);
    const std::uint32_t left = pair & 0xFFFF;
    const std::uint32_t right = pair >> 16;
    const std::uint64_t leftWord = Load64(&e_.ring_[left + 1]);
    const std::uint64_t rightWord = Load64(&e_.ring_[right + 1]);

    // Every node of this tree starts with key[0]. Most nodes differ within
    // the next 16 bytes; for those two words read as big-endian order the
    // two strings as their first differing byte does. In source text a
    // quarter of the nodes passed share the first 9 bytes with the key, so
    // a test of the first word alone sent them down a branch that no
    // predictor foresees; with two words, the branch is rarely taken.
    const std::uint64_t word2 = Load64(&e_.ring_[p_ + 9]);
    const std::uint64_t diff1 = word_ ^ keyWord_;
    const std::uint64_t diff2 = word2 ^ keyWord2_;
    int i = 0;
    std::uint32_t dir;
    if ((diff1 | diff2) != 0) {
      const bool inFirst = diff1 != 0;
      if constexpr (kFindMatch) {
        i = inFirst ? 1 + (std::countr_zero(diff1) >> 3) : 9 + (std::countr_zero(diff2) >> 3);
      }
      dir = static_cast<std::uint32_t>(inFirst ? __builtin_bswap64(word_) < keyOrder_
                                               : __builtin_bswap64(word2) < keyOrder2_);
    } else {
      const std::uint8_t* other = &e_.ring_[p_];
      i = 17;
      for (;;) {
        const std::uint64_t diff = Load64(key_ + i) ^ Load64(other + i);
        if (diff != 0) {
          i += std::countr_zero(diff) >> 3;
          break;
        }
        i += 8;
        if (i >= F) break;
      }
      if (i >= F) {
        // A full-length match: r takes p's place in the tree.
        if constexpr (kFindMatch) {
          e_.matchLength_ = F;
          e_.matchPosition_ = static_cast<int>((r_ - p_) & (N - 1)) - 1;
        }
        e_.TakePlace(r_, p_, left, right);
        active_ = false;
        return;
      }
      dir = static_cast<std::uint32_t>(key_[i] >= other[i]);
    }
    if constexpr (kFindMatch) {
      const int score = (i << 12) + N - static_cast<int>((r_ - p_) & (N - 1));
      best_ = score > best_ ? score : best_;
    }
    parent_ = p_;
    side_ = dir;
    p_ = (pair >> (dir << 4)) & 0xFFFF;
    word_ = leftWord ^ ((leftWord ^ rightWord) & (0 - static_cast<std::uint64_t>(dir)));
    if (p_ == static_cast<std::uint32_t>(kNil)) Link();
  }

 private:
  void Link() {
    e_.kid_[parent_][side_] = static_cast<std::uint16_t>(r_);
    e_.dad_[r_] = static_cast<std::uint16_t>(parent_);
    if constexpr (kFindMatch) {
      e_.matchLength_ = best_ >> 12;
      e_.matchPosition_ = (N - 1) - (best_ & (N - 1));
    }
    active_ = false;
  }

  LzhufEncoder& e_;
  const std::uint32_t r_;
  const std::uint8_t* const key_;
  const std::uint64_t keyWord_, keyOrder_, keyWord2_, keyOrder2_;
  std::uint32_t parent_;
  std::uint32_t side_ = kRight;
  std::uint32_t p_;
  std::uint64_t word_;
  // The longest match wins, and among equally long ones the nearest: both
  // rules in one number, the length above the nearness (N - distance).
  int best_ = 0;
  bool active_ = true;
};

template <bool kFindMatch>
void LzhufEncoder::InsertNode(int r) {
  Walk<kFindMatch> walk(*this, r);
  while (walk.active()) walk.Step();
}

template <bool kSecondFindsMatch>
void LzhufEncoder::InsertPair(int a, int b) {
  Walk<false> first(*this, a);
  Walk<kSecondFindsMatch> second(*this, b);
  // Both tests every turn, without a branch between them.
  while ((static_cast<unsigned>(first.active()) & static_cast<unsigned>(second.active())) != 0) {
    first.Step();
    second.Step();
  }
  while (first.active()) first.Step();
  while (second.active()) second.Step();
}

void LzhufEncoder::DeleteNode(std::uint32_t p) {
  const std::uint32_t up = dad_[p];
  if (up == kNil) return;
  const std::uint32_t left = kid_[p][kLeft];
  const std::uint32_t right = kid_[p][kRight];
  // Whether p has two children is as good as random, so that case and the
  // others share one path without a branch, in masks (the compiler makes
  // branches of conditions): with fewer, the child that is there (or none)
  // takes p's place; with two, the left one does when it has no right child
  // and so is p's predecessor. Only a predecessor further down, the
  // rightmost node on the left, takes a branch. The two-child writes go to
  // the empty link N when p has fewer: N's children are never followed,
  // and its parent is written wherever an empty child is relinked anyway.
  const std::uint32_t both = 0 - static_cast<std::uint32_t>((left != kNil) & (right != kNil));
  const std::uint32_t onlyChild = left + right - kNil;  // the one that is there, or none
  std::uint32_t q = (left & both) | (onlyChild & ~both);
  // (With no left child this reads N's, and then looks no further.)
  if ((static_cast<std::uint32_t>(kid_[left][kRight] != kNil) & both) != 0) {
    do {
      q = kid_[q][kRight];
    } while (kid_[q][kRight] != kNil);
    const std::uint32_t qUp = dad_[q];
    const std::uint32_t qLeft = kid_[q][kLeft];
    kid_[qUp][kRight] = static_cast<std::uint16_t>(qLeft);
    dad_[qLeft] = static_cast<std::uint16_t>(qUp);
    kid_[q][kLeft] = static_cast<std::uint16_t>(left);
    dad_[left] = static_cast<std::uint16_t>(q);
  }
  kid_[(q & both) | (kNil & ~both)][kRight] = static_cast<std::uint16_t>(right);
  dad_[(right & both) | (kNil & ~both)] = static_cast<std::uint16_t>(q);
  dad_[q] = static_cast<std::uint16_t>(up);
  kid_[up][kid_[up][kRight] == p ? kRight : kLeft] = static_cast<std::uint16_t>(q);
  dad_[p] = kNil;
}

void LzhufEncoder::EncodeSymbol(int symbol) {
  // Collect the path from the leaf up; the bit nearest the root goes first.
  // The nodes passed are noted, top first, so that the update need not
  // follow the parent links a second time.
  //
  // As in the unpacker, the climb also counts each node up, and the update
  // proper is only needed where a node's count already equals that of the
  // node after it (or a rebuild is due): that node is the node's parent,
  // whose count is above its own anyway, or off the path, so the test
  // holds whatever the climb has counted so far. For the others the counts
  // are taken back and the update goes the usual way.
  std::uint16_t path[kSymbols];
  std::uint16_t* top = path + kSymbols;
  std::uint32_t code = 0;
  int length = 0;
  unsigned clash = tree_.freq[R] == kLzhufMaxFreq;
  int k = tree_.prnt[T + symbol];
  do {
    *--top = static_cast<std::uint16_t>(k);
    code |= static_cast<std::uint32_t>(k & 1) << length;
    ++length;
    const std::uint16_t c = tree_.freq[k];
    clash |= c >= tree_.freq[k + 1];
    tree_.freq[k] = static_cast<std::uint16_t>(c + 1);
    k = tree_.prnt[k];
  } while (k != R);
  PutCode(length, code);
  if (clash == 0) {
    ++tree_.freq[R];
  } else {
    for (int i = 0; i < length; ++i) --tree_.freq[top[i]];
    tree_.UpdateAlong(symbol, top, length);
  }
}

LzhufResult LzhufEncoder::Encode(LzhufSource& source, LzhufSink& sink) {
  source_ = &source;
  sink_ = &sink;
  Reset();

  int s = 0;
  int r = kSpaceFill;
  int len = 0;
  std::uint8_t c = 0;
  while (len < F && NextByte(c)) ring_[r + len++] = c;
  if (!stopped_) {
    for (int i = 1; i <= F; ++i) InsertNode<false>(r - i);
    InsertNode<true>(r);
  }
  while (len > 0 && !stopped_) {
    if (matchLength_ > len) matchLength_ = len;
    if (matchLength_ <= kThreshold) {
      matchLength_ = 1;
      EncodeSymbol(ring_[r]);
    } else {
      EncodeSymbol(255 - kThreshold + matchLength_);
      EncodePosition(static_cast<unsigned>(matchPosition_));
    }
    const int last = matchLength_;
    int i = 0;
    auto take = [&](std::uint8_t byte) {
      DeleteNode(s);
      ring_[s] = byte;
      if (s < F - 1) ring_[s + N] = byte;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
    };
    for (; i < last && NextByte(c); ++i) {
      take(c);
      // This and the next insertion can be walked together when this one
      // does not look for a match and they go into different trees, and the node
      // deleted before the second is not in the first one's tree: then that
      // deletion can go first, no step of one walk depends on the other, and
      // the byte stored before the second is one that the first insertion
      // never compares short of F bytes (it is the 61st of its key).
      const int next = (r + 1) & (N - 1);
      std::uint8_t c2 = 0;
      if (i + 1 < last && ring_[next] != ring_[r] && ring_[s] != ring_[r] && NextByte(c2)) {
        take(c2);
        ++i;
        if (i == last - 1) {
          InsertPair<true>((r - 1) & (N - 1), r);
        } else {
          InsertPair<false>((r - 1) & (N - 1), r);
        }
        continue;
      }
      Insert(r, i == last - 1);
    }
    for (; i < last; ++i) {
      DeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len != 0) Insert(r, i == last - 1);
    }
  }

  LzhufResult result;
  if (!stopped_) {
    if (bitCount_ > 0) {
      out_[outCount_++] = static_cast<std::uint8_t>(bits_ << (8 - bitCount_));
      bitCount_ = 0;
      if (outCount_ >= kLzhufBlockSize) FlushBlock();
    }
  }
  if (!stopped_ && outCount_ > 0 && !sink_->Write(out_, outCount_)) stopped_ = true;
  result.bytes = produced_ + static_cast<std::int64_t>(outCount_);
  result.end = stopped_ ? LzhufEnd::kStopped : LzhufEnd::kDone;
  source_ = nullptr;
  sink_ = nullptr;
  return result;
}

// -------------------------------------------------------------- unpacker ---

class LzhufDecoder {
 public:
  LzhufResult Decode(LzhufSource& source, std::int32_t unpackedSize, LzhufSink& sink);

 private:
  // Keeps at least 57 bits in the buffer. Past the end of the packed data
  // it shifts in zeros and counts them.
  bool Refill();

  HuffmanTree tree_;
  LzhufSource* source_ = nullptr;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;
  bool inputDone_ = false;
  bool failed_ = false;
  std::uint64_t bits_ = 0;   // left-aligned
  int bitCount_ = 0;
  std::int64_t zeroBits_ = 0;  // zero bits shifted in past the end

  // The window is kept linear: the N bytes before kHistory are the last N
  // bytes produced (at the start, the ring as it stands at the write
  // position), and output collects from kHistory on. After each hand-on the
  // last N bytes move to the front.
  static constexpr std::size_t kHistory = N;
  std::uint8_t window_[kHistory + kLzhufOutputCapacity + 16];
};

bool LzhufDecoder::Refill() {
  // A sound tree never walks past the bits it was given; should it, the
  // buffer counts as empty rather than negative.
  if (bitCount_ < 0) bitCount_ = 0;
  while (bitCount_ <= 56) {
    if (in_ == inEnd_ && !inputDone_) {
      const std::uint8_t* data = nullptr;
      const std::ptrdiff_t n = source_->Read(data);
      if (n > 0) {
        in_ = data;
        inEnd_ = data + n;
      } else {
        inputDone_ = true;
        if (n < 0) {
          failed_ = true;
          return false;
        }
      }
    }
    if (inEnd_ - in_ >= 8) {
      // Whole bytes that fit; the part of the next byte that is or-ed in
      // too is or-ed again, identically, when that byte is taken.
      bits_ |= __builtin_bswap64(Load64(in_)) >> bitCount_;
      const int n = (64 - bitCount_) >> 3;
      in_ += n;
      bitCount_ += n * 8;
    } else if (in_ != inEnd_) {
      bits_ |= static_cast<std::uint64_t>(*in_++) << (56 - bitCount_);
      bitCount_ += 8;
    } else {
      zeroBits_ += 8;
      bitCount_ += 8;
    }
  }
  // Bits consumed beyond the packed data: the zeros fed in, less those still
  // waiting in the buffer.
  return zeroBits_ - bitCount_ <= static_cast<std::int64_t>(kLzhufMaxOverrun) * 8;
}

LzhufResult LzhufDecoder::Decode(LzhufSource& source, std::int32_t unpackedSize, LzhufSink& sink) {
  source_ = &source;
  tree_.Reset();
  in_ = inEnd_ = nullptr;
  inputDone_ = failed_ = false;
  bits_ = 0;
  bitCount_ = 0;
  zeroBits_ = 0;
  // The ring starts with spaces at 0..N-F-1 and zeros at N-F..N-1, with the
  // write position at N-F: seen from there, F zeros and then the spaces.
  std::memset(window_, 0, F);
  std::memset(window_ + F, ' ', kHistory - F);

  LzhufResult result;
  std::int64_t produced = 0;
  // The nodes below the root on the last walk. The tree is a full binary
  // tree of 314 leaves, so no walk is longer than 313.
  std::uint16_t path[kSymbols];
  std::uint8_t* const start = window_ + kHistory;
  std::uint8_t* w = start;
  while (produced < unpackedSize) {
    if (inEnd_ - in_ >= 8) {
      // Topped up before every symbol without a branch, as long as the
      // block holds a whole word: how long a refill lasts depends on the
      // codes, so testing for it first is a branch no predictor gets right.
      // The whole bytes that fit are taken; the rest of the word is or-ed
      // in as well, and again, identically, when its turn comes.
      bits_ |= __builtin_bswap64(Load64(in_)) >> bitCount_;
      in_ += (63 - bitCount_) >> 3;
      bitCount_ |= 56;
    } else if (bitCount_ < 40 && !Refill()) {
      result.end = failed_ ? LzhufEnd::kStopped : LzhufEnd::kRanDry;
      break;
    }
    // The walk down raises the count of each node it passes. The update
    // proper (bottom-up, moving nodes) is only needed where a node's count
    // already equals that of the node after it (or a rebuild is due); that
    // can be seen on the way down, since a node's successor is either its
    // parent, whose count is above its own anyway, or off the path. About
    // four symbols in five need no move, and for them the update is done
    // when the leaf is reached; for the others the counts are taken back
    // and the update goes the usual way.
    //
    // Two bits a round: the second node's children come from grand of the
    // first, loaded together with the first node's own son, so the chain of
    // dependent loads has one link per two bits instead of one per bit.
    int k = tree_.son[R];
    int depth = 0;
    unsigned clash = tree_.freq[R] == kLzhufMaxFreq;
    auto count = [&](int node) {
      path[depth++] = static_cast<std::uint16_t>(node);
      const std::uint16_t c = tree_.freq[node];
      clash |= c >= tree_.freq[node + 1];
      tree_.freq[node] = static_cast<std::uint16_t>(c + 1);
    };
    for (;;) {
      const int node = k + static_cast<int>(bits_ >> 63);
      bits_ <<= 1;
      const std::uint32_t grand = tree_.grand[node];
      const int children = tree_.son[node];
      count(node);
      if (children >= T) {
        k = children;
        bitCount_ -= 1;
        break;
      }
      const unsigned bit = static_cast<unsigned>(bits_ >> 63);
      bits_ <<= 1;
      bitCount_ -= 2;
      count(children + static_cast<int>(bit));
      k = static_cast<int>((grand >> (bit << 4)) & 0xFFFF);
      if (k >= T) break;
    }
    const int symbol = k - T;
    if (clash == 0) {
      ++tree_.freq[R];
    } else {
      for (int i = 0; i < depth; ++i) --tree_.freq[path[i]];
      tree_.UpdateAlong(symbol, path, depth);
    }
    if (symbol < 256) {
      *w++ = static_cast<std::uint8_t>(symbol);
      ++produced;
    } else {
      if (bitCount_ < 14 && !Refill()) {
        result.end = failed_ ? LzhufEnd::kStopped : LzhufEnd::kRanDry;
        break;
      }
      const unsigned first = static_cast<unsigned>(bits_ >> 56);
      const int codeLength = kPosition.upperLength[first];
      const int total = codeLength + 6;
      const unsigned low = static_cast<unsigned>(bits_ >> (64 - total)) & 0x3F;
      bits_ <<= total;
      bitCount_ -= total;
      const std::size_t distance = (static_cast<std::size_t>(kPosition.upper[first]) << 6 | low) + 1;
      // The encoder cuts every match to the bytes left, so only a damaged
      // stream has one that runs past the declared size; it is cut there
      // too, so that no caller ever receives more than the entry declares.
      const int length = static_cast<int>(
          std::min<std::int64_t>(symbol - 255 + kThreshold, std::int64_t{unpackedSize} - produced));
      const std::uint8_t* from = w - distance;
      if (distance >= 8) {
        // Word copies may run up to 7 bytes past the match; the spare room
        // after the output area takes them, and later bytes overwrite them.
        for (int n = 0; n < length; n += 8) std::memcpy(w + n, from + n, 8);
      } else {
        for (int n = 0; n < length; ++n) w[n] = from[n];
      }
      w += length;
      produced += length;
    }
    if (static_cast<std::size_t>(w - start) >= kLzhufBlockSize) {
      const std::size_t n = static_cast<std::size_t>(w - start);
      if (!sink.Write(start, n)) {
        result.end = LzhufEnd::kStopped;
        w = start;
        break;
      }
      std::memmove(window_, w - kHistory, kHistory);
      w = start;
    }
  }
  if (result.end == LzhufEnd::kDone && w != start) {
    if (!sink.Write(start, static_cast<std::size_t>(w - start))) result.end = LzhufEnd::kStopped;
  }
  result.bytes = produced;
  source_ = nullptr;
  return result;
}

// ----------------------------------------------------------------- entry ---

void LzhufEncoderDeleter::operator()(LzhufEncoder* p) const noexcept { delete p; }
void LzhufDecoderDeleter::operator()(LzhufDecoder* p) const noexcept { delete p; }

LzhufEncoderPtr NewLzhufEncoder() noexcept { return LzhufEncoderPtr(new (std::nothrow) LzhufEncoder); }
LzhufDecoderPtr NewLzhufDecoder() noexcept { return LzhufDecoderPtr(new (std::nothrow) LzhufDecoder); }

LzhufResult EncodeLzhuf(LzhufEncoder& memory, LzhufSource& source, LzhufSink& sink) {
  return memory.Encode(source, sink);
}

LzhufResult DecodeLzhuf(LzhufDecoder& memory, LzhufSource& source, std::int32_t unpackedSize,
                        LzhufSink& sink) {
  return memory.Decode(source, unpackedSize, sink);
}

}  // namespace velm::archive
