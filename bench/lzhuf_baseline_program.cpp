// The baseline as a program of its own, used the way the classic one was:
//
//   lzhuf_baseline e INFILE OUTFILE   pack
//   lzhuf_baseline d INFILE OUTFILE   unpack
//
// A packed file starts with the unpacked size, 4 bytes little-endian, and
// the plain stream follows: the archive entries hold that stream without
// the size.
#include <cstdio>
#include <cstring>

#include "bench/lzhuf_baseline.h"

namespace {

int Usage() {
  std::fputs("usage: lzhuf_baseline e|d INFILE OUTFILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strlen(argv[1]) != 1 || (argv[1][0] != 'e' && argv[1][0] != 'd')) return Usage();
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    std::fclose(in);
    return 1;
  }
  unsigned char prefix[4] = {};
  if (argv[1][0] == 'e') {
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::rewind(in);
    for (int i = 0; i < 4; ++i) prefix[i] = static_cast<unsigned char>(static_cast<unsigned long>(size) >> (8 * i));
    std::fwrite(prefix, 1, sizeof prefix, out);
    if (size > 0) velm::bench::BaselineEncode(in, out);
  } else {
    if (std::fread(prefix, 1, sizeof prefix, in) != sizeof prefix) {
      std::fprintf(stderr, "%s: no size prefix\n", argv[2]);
      std::fclose(in);
      std::fclose(out);
      return 1;
    }
    unsigned long size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<unsigned long>(prefix[i]) << (8 * i);
    velm::bench::BaselineDecode(in, out, static_cast<long>(size));
  }
  std::fclose(in);
  const bool written = std::fclose(out) == 0;
  if (!written) std::perror(argv[3]);
  return written ? 0 : 1;
}
