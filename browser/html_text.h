// Text for web pages: HTML escaping, code page 437 shown in UTF-8, and
// string literals for the scripts of an exported site.
#pragma once

#include <string>
#include <string_view>

namespace velm::browser {

// Appends UTF-8 text with &, <, >, " and ' as character references, so
// that it reads the same inside an element or a quoted attribute.
void AppendHtmlEscaped(std::string_view text, std::string& out);

// Appends code page 437 text as escaped UTF-8: every byte as the glyph the
// viewer shows for it (01h as a smiling face, 7Fh as a house; 00h as a
// space), so that no byte of an archive reaches a page as markup or as a
// control character.
void AppendCp437Html(std::string_view cp437, std::string& out);

// Code page 437 text in UTF-8, glyph for glyph as above, unescaped.
std::string Cp437ToUtf8(std::string_view cp437);

// Host text (a file name) as valid UTF-8: a byte that starts no valid
// sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// Appends a double-quoted string literal of UTF-8 text that is valid both
// as JSON and as JavaScript, and safe inside a script element: quotes,
// backslashes, control characters, <, >, & and U+2028/U+2029 are escaped.
void AppendScriptString(std::string_view utf8, std::string& out);

}  // namespace velm::browser
