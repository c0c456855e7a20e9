// Texts the tool shows and takes: code page 437 to and from UTF-8, JSON
// strings, snippet text conversion, keys, dates and member names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/html_text.h"
#include "support/format.h"

namespace velm::tools {

// Code page 437 text for a terminal: every byte as its glyph, so that no
// control character or escape sequence from an archive reaches the screen.
inline std::string Cp437ForDisplay(std::string_view text) { return browser::Cp437ToUtf8(text); }
// A JSON string literal (quotes included) of code page 437 text.
std::string JsonCp437(std::string_view text);
// A JSON string literal of host text taken as UTF-8; bytes that are not
// valid UTF-8 become U+FFFD.
std::string JsonHost(std::string_view text);
// UTF-8 text in code page 437; false when it is not valid UTF-8 or holds a
// character code page 437 lacks.
bool Utf8ToCp437(std::string_view text, std::string& out);

// Code page 437 text as UTF-8 text: ASCII (control characters included)
// stays as it is, every byte from 80h on becomes its character.
std::string Cp437TextToUtf8(std::string_view text);

// UTF-8 text to code page 437, block by block (a character may be split
// between blocks), for storing a host file as snippet text. A byte order
// mark at the start is dropped.
class Utf8TextDecoder {
 public:
  enum class Result { kOk, kNotUtf8, kNoCp437 };
  // Appends the code page 437 form of the block; after a fault nothing
  // more is converted and the fault is answered again.
  Result Convert(std::string_view block, std::string& out);
  // kNotUtf8 when the text ends inside a character.
  Result Finish();
  // Where the fault is: its line (from 1) and, for kNoCp437, the character.
  int line() const { return line_; }
  char32_t character() const { return character_; }

 private:
  std::string carry_;  // the start of a character the next block ends
  Result result_ = Result::kOk;
  int line_ = 1;
  char32_t character_ = 0;
  bool atStart_ = true;
};

// "'€' (U+20AC)": a character as a message names it.
std::string CharacterName(char32_t cp);

// Snippet text form, block by block: line ends become CR LF, and the end
// of text gets one 1Ah unless the text already ends with it.
class SnippetTextWriter {
 public:
  // Appends the converted form of the next block to out.
  void Convert(std::string_view block, std::string& out);
  // Appends what ends the text.
  void Finish(std::string& out);

 private:
  bool lastWasCr_ = false;
  bool any_ = false;
  char last_ = 0;
};

// The other way, for reading a snippet text: CR LF becomes LF, and the
// text ends at its first 1Ah (nothing after it is given out).
class SnippetTextReader {
 public:
  void Convert(std::string_view block, std::string& out);
  // Appends a CR held back at the end of the last block.
  void Finish(std::string& out);

 private:
  bool pendingCr_ = false;
  bool ended_ = false;
};

// Up to eight hexadecimal digits, an optional "0x" or trailing "h".
bool ParseHexKey(std::string_view text, std::uint32_t& key);
std::string Hex8(std::uint32_t value);

// "1996-11-05" and "14:32:10" of DOS packed words.
using support::DosDateText;
using support::DosTimeText;

// Whether a bare file name can be a member name as the archive's name rules
// store it: a name of 1 to 8 characters, optionally a '.' and an extension
// of 1 to 3, no wildcards, separators or control characters.
bool IsDosFileName(std::string_view name);

// The file name an untrusted member name may be extracted under: what
// follows its last '\', '/' or ':'. Empty when nothing safe is left ("",
// "." or "..") or when the name holds a control character.
std::string SafeOutputName(std::string_view member);

}  // namespace velm::tools
