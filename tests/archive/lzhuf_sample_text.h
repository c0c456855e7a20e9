// A deterministic generator of Pascal-like source text (CR LF line ends,
// indentation, keywords, identifiers, comments, numbers), for tests and
// benchmarks of the packer that need realistic text of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velm::testing {

// Builds the text from whole procedures until it is long enough, then cuts it to size. Every
// choice is drawn from a single generator state started by the seed, so an added, dropped or moved
// draw changes all the text after it.
inline std::string PascalLikeText(std::size_t length, std::uint32_t seed = 1) {
  // Unsigned arithmetic wraps modulo 2^32. The added constant lets seed 0 start at 12345; from a
  // zero state the shifts below could only yield zero.
  std::uint32_t state = seed * 2654435761u + 12345u;
  // Advances the shared state and returns a value from 0 to range - 1. A range of 0 would divide
  // by zero.
  auto next = [&state](std::uint32_t range) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % range;
  };
  static const char* const kNames[] = {
      "Count", "Index", "Buffer", "Line", "Result", "Total", "Ch", "S", "Key", "Value",
      "Screen", "Attr", "Row", "Col", "Width", "Height", "FileName", "Handle", "Size", "Pos",
      "Temp", "Node", "Next", "Head", "Tail", "Item", "Len", "Code", "Mode", "Flag"};
  static const char* const kTypes[] = {"Integer", "Word", "Byte", "LongInt", "Char", "Boolean",
                                       "String", "Pointer", "Real"};
  static const char* const kCalls[] = {"WriteLn", "Write", "ReadLn", "Inc", "Dec", "Move",
                                       "FillChar", "BlockRead", "BlockWrite", "Assign", "Reset",
                                       "Rewrite", "Close", "GotoXY", "Delay", "Halt"};
  static const char* const kWords[] = {"the", "buffer", "is", "kept", "for", "each", "line", "of",
                                       "text", "and", "screen", "when", "file", "ends", "here"};
  // The count passed as n must match the table, as nothing else bounds the index.
  auto pick = [&](const char* const* list, std::size_t n) { return std::string(list[next(n)]); };
  // About one name in three gets a digit, as in Count7, so identifiers repeat often without being
  // all alike.
  auto name = [&] { return pick(kNames, 30) + (next(3) == 0 ? std::to_string(next(10)) : ""); };
  std::string text;
  text.reserve(length + 256);
  int unit = 0;
  while (text.size() < length) {
    text += "{ ---- unit part " + std::to_string(++unit) + " ---- }\r\n";
    text += "procedure " + name() + name() + "(var " + name() + " : " + pick(kTypes, 9) + ");\r\n";
    text += "var\r\n";
    for (std::uint32_t v = 0, n = 1 + next(4); v < n; ++v) {
      text += "  " + name() + " : " + pick(kTypes, 9) + ";\r\n";
    }
    text += "begin\r\n";
    int depth = 1;
    // The count is drawn once, in the initialiser, and gives 3 to 14 statements.
    for (std::uint32_t s = 0, n = 3 + next(12); s < n; ++s) {
      const std::string indent(2 * depth, ' ');
      switch (next(7)) {
        case 0:
          text += indent + "for " + name() + " := 1 to " + std::to_string(next(256)) + " do\r\n";
          text += indent + "  " + pick(kCalls, 16) + "(" + name() + ");\r\n";
          break;
        // Opens a block that a later case 2 or the loop after the statements closes. The indent
        // was taken before depth grew, so begin lines up with its if.
        case 1:
          text += indent + "if " + name() + " > " + std::to_string(next(1000)) + " then\r\n";
          text += indent + "begin\r\n";
          ++depth;
          break;
        // With only the procedure's own block open there is nothing to close here, and an
        // assignment is written instead.
        case 2:
          if (depth > 1) {
            // Depth drops before the indent is made: from depth 2 the end gets 2 spaces, the same
            // as its begin.
            --depth;
            text += std::string(2 * depth, ' ') + "end;\r\n";
            break;
          }
          [[fallthrough]];
        case 3:
          text += indent + name() + " := " + name() + " + " + std::to_string(next(100)) + ";\r\n";
          break;
        case 4:
          text += indent + "{ ";
          for (std::uint32_t w = 0, m = 3 + next(6); w < m; ++w) text += pick(kWords, 15) + " ";
          text += "}\r\n";
          break;
        default:
          text += indent + pick(kCalls, 16) + "('" + pick(kWords, 15) + "', " + name() + ");\r\n";
          break;
      }
    }
    while (depth > 1) {
      --depth;
      text += std::string(2 * depth, ' ') + "end;\r\n";
    }
    text += "end;\r\n\r\n";
  }
  // Trims the overshoot of the last procedure, so the text has exactly the length asked for and
  // may stop in mid-line.
  text.resize(length);
  return text;
}

}  // namespace velm::testing
