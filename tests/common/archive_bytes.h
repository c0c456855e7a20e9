// Snippet archives laid out byte by byte for tests, independently of the
// system's own writer and checksums: entries (stored, or packed with the
// codec directly), the end byte and the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/lzhuf_codec.h"
#include "tests/common/snippet_key.h"

namespace velm::testing {

// One snippet as the tests lay it out: its entry header's fields and its
// text, stored, or for method '1' given as the bytes in `packed`. The
// fields the positional form names most often come first: {member, text,
// category, subject, key}.
struct SnippetSpec {
  std::string member = "0095.PAS";
  std::string text{};
  std::string category = "FILES.VLM";
  std::string subject{};
  std::uint32_t key = 0;           // 0: the key of the text (KeyOf)
  char method = '0';
  std::string packed{};            // the packed bytes of text, for method '1'
  std::int32_t unpackedSize = -1;  // default: text.size()
  std::uint16_t time = 0x542F;     // 10:33:30
  std::uint16_t date = 0x2165;     // 1996-11-05
  std::uint16_t attributes = 0x20;
  std::string author{};
  std::string keywords{};

  std::uint32_t Key() const { return key != 0 ? key : KeyOf(text); }
};

inline void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutPascal(std::string& s, const std::string& text, std::size_t width) {
  s += static_cast<char>(text.size());
  s += text;
  s.append(width - text.size(), '\0');
}
// The CRC-16 of data (polynomial A001h, reflected, register from 0, no
// final inversion) computed bit by bit, without the table of the code under
// test, so that a wrong table entry makes the fixtures disagree with it.
inline std::uint16_t Crc16Of(const std::string& data) {
  std::uint16_t crc = 0;
  for (const char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Header and data of one entry, laid out by hand.
inline std::string EntryBytes(const SnippetSpec& e) {
  const std::string& payload = e.method == '1' ? e.packed : e.text;
  std::string h;
  h += static_cast<char>(187 + e.member.size());
  h += '\0';  // sum, below
  h += std::string("-vl") + e.method + "-";
  Put32(h, static_cast<std::uint32_t>(payload.size()));
  Put32(h, static_cast<std::uint32_t>(e.unpackedSize >= 0 ? e.unpackedSize : static_cast<std::int32_t>(e.text.size())));
  Put16(h, e.time);
  Put16(h, e.date);
  Put16(h, e.attributes);
  Put32(h, e.Key());
  PutPascal(h, e.category, 12);
  PutPascal(h, e.subject, 40);
  PutPascal(h, e.author, 35);
  PutPascal(h, e.keywords, 70);
  h += static_cast<char>(e.member.size());
  h += e.member;
  Put16(h, Crc16Of(e.text));
  unsigned sum = 0;
  for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<std::uint8_t>(h[i]);
  h[1] = static_cast<char>(sum & 0xFF);
  return h + payload;
}

// The whole of a string as the codec's one block of input, and its output
// collected in a string.
struct WholeSource : archive::LzhufSource {
  const std::string& d;
  bool done = false;
  explicit WholeSource(const std::string& s) : d(s) {}
  std::ptrdiff_t Read(const std::uint8_t*& p) override {
    if (done) return 0;
    done = true;
    p = reinterpret_cast<const std::uint8_t*>(d.data());
    return static_cast<std::ptrdiff_t>(d.size());
  }
};
struct CollectingSink : archive::LzhufSink {
  std::string out;
  bool Write(const std::uint8_t* p, std::size_t n) override {
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
};

// Packed bytes of data, made with the codec directly.
inline std::string Pack(const std::string& data) {
  WholeSource source(data);
  CollectingSink sink;
  archive::LzhufEncoderPtr encoder = archive::NewLzhufEncoder();
  archive::EncodeLzhuf(*encoder, source, sink);
  return sink.out;
}

// An entry of data packed with the codec, with a subject and an author.
inline SnippetSpec PackedEntry(const std::string& name, const std::string& data, const std::string& subject = "",
                               const std::string& author = "") {
  SnippetSpec e;
  e.member = name;
  e.text = data;
  e.method = '1';
  e.packed = Pack(data);
  e.subject = subject;
  e.author = author;
  return e;
}

// What the codec unpacks from packed bytes for a declared size.
inline std::string Unpack(const std::string& packed, std::int32_t size) {
  WholeSource source(packed);
  CollectingSink sink;
  archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
  archive::DecodeLzhuf(*decoder, source, size, sink);
  return sink.out;
}

// A text of n bytes that packs well but not trivially.
inline std::string SampleText(std::size_t n) {
  std::string s;
  unsigned x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "procedure Line" + std::to_string((x >> 16) % 97) + "; begin WriteLn('x'); end;\r\n";
  }
  s.resize(n);
  return s;
}

inline std::string TrailerBytes(const std::string& title, std::uint16_t count) {
  std::string t;
  PutPascal(t, "VELM ARCHIVE PROJECT  LIBRARY FILE  TAMBEX  VOLUME MARKER", 60);
  PutPascal(t, title, 65);
  Put16(t, count);
  return t;
}

// Entries, the end byte and, unless title is empty, a trailer whose count
// is `count` (by default the number of entries).
inline std::string ArchiveBytes(const std::vector<SnippetSpec>& entries, const std::string& title = "",
                                int count = -1) {
  std::string s;
  for (const SnippetSpec& e : entries) s += EntryBytes(e);
  s += '\0';
  if (!title.empty()) {
    s += TrailerBytes(title, static_cast<std::uint16_t>(count < 0 ? static_cast<int>(entries.size()) : count));
  }
  return s;
}

// A snippet text as DOS keeps it: CR LF line ends and the end-of-text byte.
inline std::string SnippetText(const std::string& body) {
  std::string out;
  for (char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + '\x1a';
}

// Six small stored snippets 0095.PAS to 0100.PAS.
inline std::vector<SnippetSpec> SixSnippets() {
  std::vector<SnippetSpec> v;
  for (int i = 95; i <= 100; ++i) {
    SnippetSpec e;
    e.member = (i < 100 ? "00" : "0") + std::to_string(i) + ".PAS";
    e.text = "snippet " + std::to_string(i) + "\r\n\x1A";
    e.key = 0x1000u + static_cast<std::uint32_t>(i);
    e.subject = "Subject " + std::to_string(i);
    v.push_back(e);
  }
  return v;
}

}  // namespace velm::testing
