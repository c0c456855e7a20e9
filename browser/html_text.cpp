/*
 * Rewrites text byte by byte for HTML and for script literals. The Append functions add to the end
 * of the caller's string and do not clear it, so a page can grow in one buffer; the other two
 * return a new string. Both HTML writers share AppendEscapedChar, and the two code page 437
 * functions split the bytes with the same range test, which has to stay equal in both for their
 * glyphs to agree.
 */
#include "browser/html_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/terminal_writer.h"

namespace velm::browser {
namespace {

void AppendEscapedChar(char c, std::string& out) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c; break;
  }
}

}  // namespace

void AppendHtmlEscaped(std::string_view text, std::string& out) {
  for (char c : text) AppendEscapedChar(c, out);
}

void AppendCp437Html(std::string_view cp437, std::string& out) {
  for (char c : cp437) {
    const auto b = static_cast<std::uint8_t>(c);
    // Markup characters all lie in 20h to 7Eh, where the byte is also its own UTF-8 form; 7Fh is
    // left out because it has a glyph here.
    if (b >= 0x20 && b < 0x7F) AppendEscapedChar(c, out);
    else out += platform::kit::Cp437Utf8(b);
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) out += c;
    else out += platform::kit::Cp437Utf8(b);
  }
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) extra = 0, cp = b;
    else if ((b & 0xE0) == 0xC0) extra = 1, cp = b & 0x1Fu, min = 0x80;
    else if ((b & 0xF0) == 0xE0) extra = 2, cp = b & 0x0Fu, min = 0x800;
    else if ((b & 0xF8) == 0xF0) extra = 3, cp = b & 0x07u, min = 0x10000;
    else extra = 99;
    // The last continuation byte must lie inside the text; this is settled before the loop reads
    // any of them, so a sequence cut off at the end is refused.
    bool valid = extra != 99 && i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // E2 82 AC gives 2, 82h, then 20ACh and is kept. C0 80 decodes to 0, below its min of 80h, and
    // is refused as overlong; surrogates are refused too.
    valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, extra + 1));
      i += extra + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips the one bad byte only, so that a good character right behind it survives: E2 41
      // becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

void AppendScriptString(std::string_view utf8, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(utf8[i]);
    // U+2028 and U+2029 end a line in older JavaScript.
    if (b == 0xE2 && i + 2 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) == 0x80 &&
        (static_cast<std::uint8_t>(utf8[i + 2]) == 0xA8 || static_cast<std::uint8_t>(utf8[i + 2]) == 0xA9)) {
      out += static_cast<std::uint8_t>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // The loop's own ++i steps over the third byte.
      i += 2;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7F || b == '<' || b == '>' || b == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(b));
      out += buf;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
}

}  // namespace velm::browser
