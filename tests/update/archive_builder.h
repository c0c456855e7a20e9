// Builds snippet archives as bytes for tests: stored entries, the end byte
// and an optional trailer. The bytes are laid out here, not by the
// archive writer, so that the merge is tested against independent input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/checksums.h"
#include "archive/entry_layout.h"

namespace velm::testing {

struct Snippet {
  std::string member;    // 0001.PAS
  std::string text;      // the unpacked bytes
  std::string category;  // FILES.VLM
  std::string subject;
  std::uint32_t key = 0;  // 0: the CRC-32 register of the text
};

inline std::uint32_t KeyOf(const std::string& text) {
  return UpdateCrc32(0xFFFFFFFFu, text.data(), text.size());
}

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
  EntryHeader h;
  const std::uint8_t n = static_cast<std::uint8_t>(s.member.size());
  h.headerSize = static_cast<std::uint8_t>(187 + n);
  const char method[] = "-vl0-";
  for (int i = 0; i < 5; ++i) h.method[i] = method[i];
  h.packedSize = h.unpackedSize = static_cast<std::int32_t>(s.text.size());
  h.fileTime = 0x6000;
  h.fileDate = 0x2D81;
  h.attributes = 0x20;
  h.snippetKey = s.key != 0 ? s.key : KeyOf(s.text);
  h.category.Set(s.category);
  h.subject.Set(s.subject);
  h.author.Set("Test Author");
  h.keywords.Set("TEST");
  h.memberName.Set(s.member);
  h.dataCrc = UpdateCrc16(0, s.text.data(), s.text.size());
  h.headerSum = HeaderChecksum(h);
  return ToDiskBytes(h) + s.text;
}

inline std::string TrailerBytes(const std::string& title, std::uint16_t count) {
  std::string t(129, '\0');
  const std::string marker = "VELM ARCHIVE PROJECT  LIBRARY FILE  TAMBEX  VOLUME MARKER";
  t[0] = static_cast<char>(marker.size());
  marker.copy(&t[1], marker.size());
  t[61] = static_cast<char>(title.size());
  title.copy(&t[62], title.size());
  t[127] = static_cast<char>(count & 0xFF);
  t[128] = static_cast<char>(count >> 8);
  return t;
}

// Entries, end byte and, unless withTrailer is false, the trailer.
inline std::string ArchiveBytes(const std::vector<Snippet>& entries, const std::string& title,
                                int count = -1, bool withTrailer = true) {
  std::string out;
  for (const Snippet& s : entries) out += StoredEntry(s);
  out += '\0';
  if (withTrailer) {
    out += TrailerBytes(title, static_cast<std::uint16_t>(count < 0 ? entries.size() : count));
  }
  return out;
}

}  // namespace velm::testing
