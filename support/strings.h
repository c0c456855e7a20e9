// Byte strings in code page 437: trimming, padding, centring, splitting,
// case conversion by the country case map, picture templates and the
// settings-line splitter. Results are cut to 255 characters.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace velm::support {

inline constexpr std::size_t kMaxString = 255;
inline constexpr std::size_t kMaxPath = 79;

using CharSet = std::bitset<256>;
CharSet CharRange(std::uint8_t first, std::uint8_t last);

// The first n characters of s (all of it when shorter).
std::string Cut(std::string_view s, std::size_t n);

std::string CharString(char ch, int count);
std::string UpperCase(std::string_view text);
char UpCaseChar(char ch);
char LoCaseChar(char ch);
bool IsBlank(std::string_view text);
std::string TrimLeading(std::string_view text);
std::string TrimTrailing(std::string_view text);
std::string Trim(std::string_view text);
std::string PadLeft(std::string_view text, int width);
std::string PadRight(std::string_view text, int width);
// Text in a column of width characters, aligned to its right or its left
// edge: unlike the padding above, a longer text is kept whole and nothing is
// cut to 255 characters (listings, not Pascal strings).
std::string RightAligned(std::string_view text, int width);
std::string LeftAligned(std::string_view text, int width);
std::string Center(std::string_view text, int width);
std::string Truncate(std::string_view text, int count);
std::string SplitHead(std::string& text, char delimiter);
void ReplaceChar(std::string& text, char oldCh, char newCh);
void RemoveChars(std::string& text, const CharSet& set);
int LastPos(std::string_view pattern, std::string_view text);
std::string MergePicture(std::string_view text, std::string_view mask);
void ParseSettingLine(std::string_view line, std::string& key, std::string& value);

// Start-up: the working upper-case table from the built-in one (or from a
// country case map, where the platform offers one).
void InitCaseTables();

}  // namespace velm::support
