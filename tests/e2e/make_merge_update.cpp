// Writes an update program with a long merge for measuring the live screen
// (bench/live_screen.sh): make_merge_update VELMUPD OUT [SNIPPETS]
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tests/e2e/merge_update.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_merge_update VELMUPD OUT [SNIPPETS]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.empty()) {
    std::cerr << "make_merge_update: cannot read " << argv[1] << "\n";
    return 1;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 2000;
  std::ofstream out(argv[2], std::ios::binary);
  out << program << velm::e2e::MergePayload(count);
  out.close();
  if (!out || ::chmod(argv[2], 0755) != 0) {
    std::cerr << "make_merge_update: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
