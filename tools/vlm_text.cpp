#include "tools/vlm_text.h"

#include <cstdio>

#include "platform/terminal_writer.h"

namespace velm::tools {
namespace {

// Does not check cp, so surrogates and values above 10FFFFh must be ruled out before the call.
// U+00E9 gives C3 A9.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; false for an invalid one (then
// i moves past one byte).
bool NextUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  int extra = 0;
  // The smallest code point that needs this length; C0 AF decodes to 2Fh, below 80h, and is
  // refused as overlong.
  char32_t min = 0;
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return false;
  }
  if (i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      // Skipping only the lead byte lets the next call start at the byte that broke the sequence,
      // which may be valid by itself.
      ++i;
      return false;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

void AppendJsonChar(char32_t cp, std::string& out) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
    return;
  }
  AppendUtf8(cp, out);
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none.
std::size_t SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) out += c;
    else out += platform::kit::Cp437Utf8(b);
  }
  return out;
}

Utf8TextDecoder::Result Utf8TextDecoder::Convert(std::string_view block, std::string& out) {
  if (result_ != Result::kOk) return result_;
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(block);
    block = joined;
    carry_.clear();
  }
  std::size_t i = 0;
  while (i < block.size()) {
    const auto b = static_cast<unsigned char>(block[i]);
    if (b < 0x80) {
      if (b == '\n') ++line_;
      out += static_cast<char>(b);
      ++i;
      atStart_ = false;
      continue;
    }
    const std::size_t length = SequenceLength(b);
    if (length != 0 && i + length > block.size()) {
      // Complete sequences only: the rest waits for the next block.
      bool prefixOk = true;
      for (std::size_t k = i + 1; k < block.size(); ++k) {
        prefixOk = prefixOk && (static_cast<unsigned char>(block[k]) & 0xC0) == 0x80;
      }
      if (prefixOk) {
        carry_.assign(block.substr(i));
        return result_;
      }
    }
    char32_t cp = 0;
    std::size_t next = i;
    if (!NextUtf8(block, next, cp)) {
      result_ = Result::kNotUtf8;
      return result_;
    }
    i = next;
    if (atStart_ && cp == 0xFEFF) {
      atStart_ = false;
      continue;
    }
    atStart_ = false;
    const int ch = platform::kit::UnicodeToCp437(cp);
    if (ch < 0x80) {
      character_ = cp;
      result_ = Result::kNoCp437;
      return result_;
    }
    out += static_cast<char>(ch);
  }
  return result_;
}

Utf8TextDecoder::Result Utf8TextDecoder::Finish() {
  if (result_ == Result::kOk && !carry_.empty()) result_ = Result::kNotUtf8;
  return result_;
}

std::string CharacterName(char32_t cp) {
  std::string out = "'";
  AppendUtf8(cp, out);
  char buf[16];
  std::snprintf(buf, sizeof buf, "' (U+%04X)", static_cast<unsigned>(cp));
  return out + buf;
}

std::string JsonCp437(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // Control bytes keep their ASCII value here and come out as escapes, not as the glyphs
    // Cp437ForDisplay shows.
    AppendJsonChar(b < 0x80 ? char32_t{b} : platform::kit::Cp437ToUnicode(b), out);
  }
  return out + "\"";
}

std::string JsonHost(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!NextUtf8(text, i, cp)) cp = 0xFFFD;
    AppendJsonChar(cp, out);
  }
  return out + "\"";
}

bool Utf8ToCp437(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!NextUtf8(text, i, cp)) return false;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const int ch = platform::kit::UnicodeToCp437(cp);
    // cp is at least 80h here, so a result below 80h is refused: no such character may turn into
    // an ASCII or control byte. On failure out keeps what was converted before it.
    if (ch < 0x80) return false;
    out += static_cast<char>(ch);
  }
  return true;
}

void SnippetTextWriter::Convert(std::string_view block, std::string& out) {
  for (char c : block) {
    // The flag outlives the block, so a CR ending one block and an LF starting the next stay one
    // line end. A lone CR is passed on as it is.
    if (c == '\n' && !lastWasCr_) out += '\r';
    out += c;
    lastWasCr_ = c == '\r';
    last_ = c;
    any_ = true;
  }
}

void SnippetTextWriter::Finish(std::string& out) {
  if (!any_ || last_ != '\x1a') out += '\x1a';
}

void SnippetTextReader::Convert(std::string_view block, std::string& out) {
  for (char c : block) {
    if (ended_) return;
    // A CR waits for the byte after it, even in the next block: CR CR LF gives CR LF, and a CR
    // before 1Ah is kept.
    if (pendingCr_) {
      pendingCr_ = false;
      if (c != '\n') out += '\r';
    }
    if (c == '\x1a') {
      ended_ = true;
    } else if (c == '\r') {
      pendingCr_ = true;
    } else {
      out += c;
    }
  }
}

void SnippetTextReader::Finish(std::string& out) {
  if (pendingCr_) out += '\r';
  pendingCr_ = false;
}

bool ParseHexKey(std::string_view text, std::uint32_t& key) {
  // Only one marker is taken off, so "0x1Fh" fails on its 'h'. key is left alone on failure.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  // Eight digits fill 32 bits exactly, so the shift below loses none.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  key = v;
  return true;
}

std::string Hex8(std::uint32_t value) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(value));
  return buf;
}

bool IsDosFileName(std::string_view name) {
  // Splitting at the first dot leaves a second one in the extension, where the loop refuses it, as
  // in "A.B.C".
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : name.substr(0, dot)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  for (char c : ext) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '.') return false;
  }
  return name.find_first_of("*?\\/:") == std::string_view::npos;
}

std::string SafeOutputName(std::string_view member) {
  const std::size_t sep = member.find_last_of("\\/:");
  std::string_view name = sep == std::string_view::npos ? member : member.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    // Without the cast, bytes from 80h up would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  }
  return std::string(name);
}

}  // namespace velm::tools
