// Snippet archives for the update's tests: stored snippets keyed by their
// text, as a work archive or a user's library holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/archive_bytes.h"
#include "tests/common/snippet_key.h"

namespace velm::testing {

struct Snippet {
  std::string member;    // 0001.PAS
  std::string text;      // the unpacked bytes
  std::string category;  // FILES.VLM
  std::string subject;
  std::uint32_t key = 0;  // 0: KeyOf(text)
};

// A snippet text: CR LF line ends and the end-of-text byte.
inline std::string SnippetText(const std::string& body) {
  std::string out;
  for (char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + '\x1a';
}

inline std::string StoredEntry(const Snippet& s) {
  bytes::EntrySpec e;
  e.name = s.member;
  e.data = s.text;
  e.time = 0x6000;
  e.date = 0x2D81;
  e.key = s.key != 0 ? s.key : KeyOf(s.text);
  e.category = s.category;
  e.subject = s.subject;
  e.author = "Test Author";
  e.keywords = "TEST";
  return bytes::EntryBytes(e);
}

// Entries, end byte and, unless withTrailer is false, the trailer.
inline std::string ArchiveBytes(const std::vector<Snippet>& entries, const std::string& title,
                                int count = -1, bool withTrailer = true) {
  std::string out;
  for (const Snippet& s : entries) out += StoredEntry(s);
  out += '\0';
  if (withTrailer) {
    out += bytes::TrailerBytes(title, static_cast<std::uint16_t>(count < 0 ? entries.size() : count));
  }
  return out;
}

}  // namespace velm::testing
