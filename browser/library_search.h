// The search through a whole library: archives are read and their entries
// unpacked on every core, each worker holding one archive and one snippet
// at a time, and at most a few archives' results wait to be handed on, in
// the order of the paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/archive_image.h"
#include "browser/text_matcher.h"

namespace velm::browser {

enum class SearchScope : std::uint8_t {
  kText,    // the unpacked text, line by line
  kFields,  // subject, author and keywords of the headers (nothing unpacked)
};

struct SearchHit {
  std::size_t entry = 0;  // index into the archive's entries, archive order
  std::string member;
  std::string subject;
  int line = 0;           // 1-based; 0 for a match in the header fields
  std::string text;       // the matching line (or the field that matched)
};

struct EntryFailure {
  std::string member;
  std::uint16_t status = 0;
};

struct ArchiveResult {
  std::size_t index = 0;  // into the paths searched
  std::string path;
  ArchiveState state = ArchiveState::kUnreadable;
  std::vector<SearchHit> hits;
  std::vector<EntryFailure> failures;  // entries that would not unpack
  std::vector<std::string> blocks;     // what an examine step made, in entry order
};

// A caller's own look at each entry's text, on the worker that unpacked it:
// the entry's index, header and text (as MakeSnippetText leaves it). It
// leaves what it finds in the result.
using ExamineText =
    std::function<void(std::size_t entry, const archive::EntryHeader&, std::string_view text, ArchiveResult&)>;

struct SearchRequest {
  std::vector<std::string> paths;
  const TextMatcher* matcher = nullptr;
  SearchScope scope = SearchScope::kText;
  bool firstHitOnly = false;  // one hit per entry is enough (names only)
  int threads = 0;            // 0: one per core
  ExamineText examine;        // when set, called for each text in place of the matcher
};

// Calls deliver for every archive, in the order of request.paths, from the
// calling thread; deliver returns false to stop the search early.
void SearchArchives(const SearchRequest& request, const std::function<bool(ArchiveResult&)>& deliver);

// Searches one archive already in memory (the workers' step).
void SearchImage(const ArchiveImage& image, const SearchRequest& request, archive::LzhufDecoder& decoder,
                 std::string& scratch, ArchiveResult& result);

}  // namespace velm::browser
