// Baseline for the codec benchmarks: a plain transcription of the classic
// LZHUF algorithm in its original style, with byte-at-a-time stdio input
// and output, a byte-by-byte match comparison, a 16-bit bit buffer filled
// and drained one code or one bit at a time, and the linear count scan in
// the tree update. It is not used by the program; it exists to measure the
// codec against and to check that both produce the same streams.
#pragma once

#include <cstdio>

namespace velm::bench {

// Packs all of `in` into `out`; returns the number of packed bytes.
long BaselineEncode(std::FILE* in, std::FILE* out);
// Unpacks `size` bytes from `in` into `out`.
void BaselineDecode(std::FILE* in, std::FILE* out, long size);

}  // namespace velm::bench
