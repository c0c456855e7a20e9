/*
 * Packs and unpacks a byte stream: repeats are replaced by references into a 4,096-byte ring,
 * characters and match lengths get adaptive Huffman codes, and positions get a fixed prefix code.
 * The encoder finds repeats through binary search trees over the ring; the decoder needs only the
 * ring, but makes the same Huffman updates in the same order, or the codes drift apart. The packed
 * data holds no length, so the decoder must be told it. Both directions share one state, so only
 * one stream can be worked on at a time.
 */
#include "bench/lzhuf_baseline.h"

#include <cstring>

namespace velm::bench {
namespace {

constexpr int N = 4096;
constexpr int F = 60;
constexpr int THRESHOLD = 2;
constexpr int NIL = N;
// 314 symbols: 256 byte values and the match lengths 3 to 60. The Huffman tree then has 627 nodes,
// with the root at 626.
constexpr int N_CHAR = 256 - THRESHOLD + F;
constexpr int T = N_CHAR * 2 - 1;
constexpr int R = T - 1;
constexpr unsigned MAX_FREQ = 0x8000;

// Code lengths for the upper six bits of a position; near positions get the short codes. p_code
// holds the codes themselves, left-aligned in a byte.
const unsigned char p_len[64] = {
    0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x08, 0x08, 0x08, 0x08,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

const unsigned char p_code[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90,
    0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2,
    0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC,
    0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE, 0xF0, 0xF1, 0xF2, 0xF3,
    0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The decoding tables, derived from the two above at first use.
unsigned char d_code[256];
unsigned char d_len[256];

// Enters each code under every byte that starts with it: code 0 has 3 bits and fills 0x00 to 0x1F,
// code 1 has 4 bits and fills 0x20 to 0x2F. The spans add up to exactly 256.
void MakeDecodeTables() {
  for (int u = 0; u < 64; ++u) {
    const int span = 1 << (8 - p_len[u]);
    for (int i = 0; i < span; ++i) {
      d_code[p_code[u] + i] = static_cast<unsigned char>(u);
      d_len[p_code[u] + i] = p_len[u];
    }
  }
}

struct State {
  // The last F - 1 bytes repeat the start of the ring, so a comparison of F bytes never has to
  // wrap.
  unsigned char text_buf[N + F - 1];
  int match_position, match_length;
  // rson[N + 1 + b] is the root of the tree for strings starting with byte b. Slot N stands for
  // NIL and may be written through dad, hence the extra element.
  int lson[N + 1], rson[N + 257], dad[N + 1];
  unsigned freq[T + 1];
  // Entries from T on map a symbol to its leaf; those below T give a node's parent.
  int prnt[T + N_CHAR];
  int son[T];
  unsigned short getbuf;
  unsigned char getlen;
  unsigned short putbuf;
  unsigned char putlen;
  long codesize;
  std::FILE* infile;
  std::FILE* outfile;

  void InitTree() {
    for (int i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (int i = 0; i < N; i++) dad[i] = NIL;
  }

  // Adds the string at r to its tree and, on the way down, leaves the longest match met in
  // match_position and match_length.
  void InsertNode(int r) {
    int i, p, cmp;
    unsigned char* key;
    unsigned c;

    cmp = 1;
    key = &text_buf[r];
    p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      // Starts at 1 because all strings in this tree share their first byte; i ends as the match
      // length.
      for (i = 1; i < F; i++) {
        if ((cmp = key[i] - text_buf[p + i]) != 0) break;
      }
      if (i > THRESHOLD) {
        if (i > match_length) {
          // Stores the distance less one: r = 5 and p = 4090 give 11 - 1 = 10.
          match_position = ((r - p) & (N - 1)) - 1;
          if ((match_length = i) >= F) break;
        }
        // Among equal lengths the nearest wins, as its position code is never longer.
        if (i == match_length) {
          if ((c = static_cast<unsigned>(((r - p) & (N - 1)) - 1)) <
              static_cast<unsigned>(match_position)) {
            match_position = static_cast<int>(c);
          }
        }
      }
    }
    // All F bytes are equal, so r takes over the node of p, and the older string leaves the tree.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p) {
      rson[dad[p]] = r;
    } else {
      lson[dad[p]] = r;
    }
    dad[p] = NIL;
  }

  void DeleteNode(int p) {
    int q;
    // Not in a tree: never inserted, or replaced by an equal string.
    if (dad[p] == NIL) return;
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      // With two children, the largest node of the left subtree takes the place of p; it is
      // unhooked from its own parent first.
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = q;
    } else {
      lson[dad[p]] = q;
    }
    dad[p] = NIL;
  }

  int GetBit() {
    int i;
    // Refilling at 8 bits or fewer leaves room for a whole byte below the unread bits. Past the
    // end of the input, zero bits are supplied.
    while (getlen <= 8) {
      if ((i = std::getc(infile)) < 0) i = 0;
      getbuf = static_cast<unsigned short>(getbuf | (i << (8 - getlen)));
      getlen = static_cast<unsigned char>(getlen + 8);
    }
    i = getbuf;
    getbuf = static_cast<unsigned short>(getbuf << 1);
    getlen--;
    return (i & 0x8000) != 0;
  }

  int GetByte() {
    unsigned i;
    while (getlen <= 8) {
      int c = std::getc(infile);
      if (c < 0) c = 0;
      getbuf = static_cast<unsigned short>(getbuf | (c << (8 - getlen)));
      getlen = static_cast<unsigned char>(getlen + 8);
    }
    i = getbuf;
    getbuf = static_cast<unsigned short>(getbuf << 8);
    getlen = static_cast<unsigned char>(getlen - 8);
    return static_cast<int>((i & 0xFF00) >> 8);
  }

  // The l code bits must sit at the top of 16 bits with zeros below. With 6 bits pending and l =
  // 12, two bytes go out and the last 2 bits of c stay in putbuf.
  void Putcode(int l, unsigned c) {
    putbuf = static_cast<unsigned short>(putbuf | (c >> putlen));
    if ((putlen = static_cast<unsigned char>(putlen + l)) >= 8) {
      std::putc(putbuf >> 8, outfile);
      if ((putlen = static_cast<unsigned char>(putlen - 8)) >= 8) {
        std::putc(putbuf & 0xFF, outfile);
        codesize += 2;
        putlen = static_cast<unsigned char>(putlen - 8);
        putbuf = static_cast<unsigned short>(c << (l - putlen));
      } else {
        putbuf = static_cast<unsigned short>(putbuf << 8);
        codesize++;
      }
    }
  }

  void StartHuff() {
    int i, j;
    for (i = 0; i < N_CHAR; i++) {
      freq[i] = 1;
      son[i] = i + T;
      prnt[i + T] = i;
    }
    i = 0;
    j = N_CHAR;
    // Nodes stay sorted by count with siblings side by side, the order update relies on.
    while (j <= R) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
      i += 2;
      j++;
    }
    // The sentinel stops the search in update, and the zero parent of the root ends its climb.
    freq[T] = 0xFFFF;
    prnt[R] = 0;
  }

  void reconst() {
    int i, j, k;
    unsigned f, l;
    j = 0;
    for (i = 0; i < T; i++) {
      if (son[i] >= T) {
        // Halving rounds up, so no count falls to zero: 1 stays 1, 5 becomes 3.
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        j++;
      }
    }
    for (i = 0, j = N_CHAR; j < T; i += 2, j++) {
      k = i + 1;
      f = freq[j] = freq[i] + freq[k];
      // Finds the place that keeps the counts sorted; the parent is never smaller than its
      // children, so the scan stops above them.
      for (k = j - 1; f < freq[k]; k--) {
      }
      k++;
      l = static_cast<unsigned>(j - k);
      std::memmove(&freq[k + 1], &freq[k], l * sizeof freq[0]);
      freq[k] = f;
      std::memmove(&son[k + 1], &son[k], l * sizeof son[0]);
      son[k] = i;
    }
    for (i = 0; i < T; i++) {
      if ((k = son[i]) >= T) {
        prnt[k] = i;
      } else {
        prnt[k] = prnt[k + 1] = i;
      }
    }
  }

  void update(int c) {
    int i, j, l;
    unsigned k;
    if (freq[R] == MAX_FREQ) reconst();
    c = prnt[c + T];
    do {
      k = ++freq[c];
      // A node that outgrows its neighbour swaps with the last node of smaller count. In 1 1 1 1
      // 2, raising the first to 2 swaps it with the fourth.
      if (k > freq[l = c + 1]) {
        while (k > freq[++l]) {
        }
        l--;
        freq[c] = freq[l];
        freq[l] = k;
        i = son[c];
        prnt[i] = l;
        if (i < T) prnt[i + 1] = l;
        j = son[l];
        son[l] = i;
        prnt[j] = c;
        if (j < T) prnt[j + 1] = c;
        son[c] = j;
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }

  void EncodeChar(unsigned c) {
    unsigned i = 0;
    int j = 0;
    int k = prnt[c + T];
    do {
      // The climb from leaf to root yields the bits in reverse, so each shifts the earlier ones
      // down. An odd node is the 1 branch.
      i >>= 1;
      if (k & 1) i += 0x8000;
      j++;
    } while ((k = prnt[k]) != R);
    Putcode(j, i);
    update(static_cast<int>(c));
  }

  void EncodePosition(unsigned c) {
    unsigned i = c >> 6;
    // Position 100 has upper part 1, sent as 4 bits, then the lower part 36 as 6 plain bits.
    Putcode(p_len[i], static_cast<unsigned>(p_code[i]) << 8);
    Putcode(6, (c & 0x3F) << 10);
  }

  void EncodeEnd() {
    if (putlen) {
      std::putc(putbuf >> 8, outfile);
      codesize++;
    }
  }

  int DecodeChar() {
    unsigned c = static_cast<unsigned>(son[R]);
    while (c < T) {
      c += static_cast<unsigned>(GetBit());
      c = static_cast<unsigned>(son[c]);
    }
    c -= T;
    update(static_cast<int>(c));
    return static_cast<int>(c);
  }

  int DecodePosition() {
    unsigned i, j, c;
    i = static_cast<unsigned>(GetByte());
    c = static_cast<unsigned>(d_code[i]) << 6;
    j = d_len[i];
    // The byte already holds 8 - d_len of the six low bits, so d_len - 2 are still to come: 2 for
    // a 4-bit code.
    j -= 2;
    while (j--) i = (i << 1) + static_cast<unsigned>(GetBit());
    return static_cast<int>(c | (i & 0x3F));
  }

  long Encode() {
    int i, c, len, r, s, last_match_length;
    StartHuff();
    InitTree();
    s = 0;
    r = N - F;
    // The decoder fills its ring with the same spaces, so matches may reach back before the text.
    for (i = s; i < r; i++) text_buf[i] = ' ';
    for (len = 0; len < F && (c = std::getc(infile)) != EOF; len++) {
      text_buf[r + len] = static_cast<unsigned char>(c);
    }
    for (i = 1; i <= F; i++) InsertNode(r - i);
    InsertNode(r);
    while (len > 0) {
      // Near the end of the input a match can run past the real data.
      if (match_length > len) match_length = len;
      if (match_length <= THRESHOLD) {
        match_length = 1;
        EncodeChar(text_buf[r]);
      } else {
        // Length 3 becomes symbol 256, length 60 symbol 313.
        EncodeChar(static_cast<unsigned>(255 - THRESHOLD + match_length));
        EncodePosition(static_cast<unsigned>(match_position));
      }
      last_match_length = match_length;
      for (i = 0; i < last_match_length && (c = std::getc(infile)) != EOF; i++) {
        // The old string must leave its tree before its bytes change, because the trees compare
        // through the ring.
        DeleteNode(s);
        text_buf[s] = static_cast<unsigned char>(c);
        if (s < F - 1) text_buf[s + N] = static_cast<unsigned char>(c);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // Once the input has ended, the window still advances for the rest of the match, and len
      // counts down to zero.
      while (i++ < last_match_length) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertNode(r);
      }
    }
    EncodeEnd();
    return codesize;
  }

  void Decode(long textsize) {
    int i, j, k, r, c;
    long count;
    StartHuff();
    for (i = 0; i < N - F; i++) text_buf[i] = ' ';
    r = N - F;
    for (count = 0; count < textsize;) {
      c = DecodeChar();
      if (c < 256) {
        std::putc(c, outfile);
        text_buf[r++] = static_cast<unsigned char>(c);
        r &= (N - 1);
        count++;
      } else {
        i = (r - DecodePosition() - 1) & (N - 1);
        j = c - 255 + THRESHOLD;
        // Byte by byte, since source and target may overlap: distance 1 repeats the last byte.
        for (k = 0; k < j; k++) {
          c = text_buf[(i + k) & (N - 1)];
          std::putc(c, outfile);
          text_buf[r++] = static_cast<unsigned char>(c);
          r &= (N - 1);
          count++;
        }
      }
    }
  }
};

// A fresh, zeroed state per stream, as a freshly started program has.
State g_state;

}  // namespace

long BaselineEncode(std::FILE* in, std::FILE* out) {
  std::memset(&g_state, 0, sizeof g_state);
  g_state.infile = in;
  g_state.outfile = out;
  return g_state.Encode();
}

void BaselineDecode(std::FILE* in, std::FILE* out, long size) {
  // No real code length is zero, so zero means the tables are not built yet. They lie outside
  // g_state and survive its clearing.
  if (d_len[0] == 0) MakeDecodeTables();
  std::memset(&g_state, 0, sizeof g_state);
  g_state.infile = in;
  g_state.outfile = out;
  g_state.Decode(size);
}

}  // namespace velm::bench
