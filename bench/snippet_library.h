// A generated snippet library for the benchmarks of the browser and its
// search: topic archives of Pascal-like snippets, packed through the
// archive layer, with a title each.
#pragma once

#include <string>

namespace velm::bench {

struct LibraryShape {
  int topics = 60;
  int snippets = 12000;
  // Snippet lengths run evenly from minLength to minLength + spread bytes
  // (about 37 MB in all with the defaults).
  int minLength = 1000;
  int spread = 4200;
  // One more snippet of this many bytes in the first topic (member
  // BIG.PAS); 0 for none.
  int bigSnippet = 70000;
};

// Writes the archives into hostDir (made when missing); false after a
// message on standard error.
bool MakeSnippetLibrary(const std::string& hostDir, const LibraryShape& shape);

}  // namespace velm::bench
