// The colouring of Pascal source, line by line, with comments carried over
// line ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/pascal_colour.h"

namespace velm::browser {
namespace {

// One letter per byte: . text, K keyword, C comment, S string, N number.
std::string Classes(const std::string& line, PascalState& state) {
  std::vector<PascalClass> classes;
  ClassifyPascalLine(line, state, classes);
  std::string out;
  for (PascalClass c : classes) out += ".KCSN"[static_cast<int>(c)];
  return out;
}

TEST(PascalColour, ClassifiesEachByteOfALine) {
  struct Case {
    const char* line;
    const char* classes;
  } const cases[] = {
      {"begin end;", "KKKKK.KKK."},
      {"BeGiN", "KKKKK"},
      {"beginning", "........."},       // a keyword inside a name is none
      {"x1 := 12;", "......NN."},        // digits in a name are the name's
      {"r := 3.14e-2;", ".....NNNNNNN."},
      {"for i := 1..9 do", "KKK......N..N.KK"},  // a range is no fraction
      {"h := $FF;", ".....NNN."},
      {"s := 'it''s';", ".....SSSSSSS."},
      {"c := #13#10'x';", ".....SSSSSSSSS."},
      {"c := #$1A;", ".....SSSS."},
      {"{ if } x", "CCCCCC.."},
      {"(* if *) x", "CCCCCCCC.."},
      {"x // if then", "..CCCCCCCCCC"},
      {"s := '{ not a comment }';", ".....SSSSSSSSSSSSSSSSSSS."},
      {"'open", "SSSSS"},               // a string left open ends with the line
      {"(*)", "CCC"},                   // opens a comment: the ')' is inside it
  };
  for (const Case& c : cases) {
    PascalState state;
    EXPECT_EQ(Classes(c.line, state), c.classes) << c.line;
  }
}

TEST(PascalColour, CarriesCommentsOverLineEnds) {
  PascalState state;
  EXPECT_EQ(Classes("x { a", state), "..CCC");
  EXPECT_EQ(state.openComment, '{');
  EXPECT_EQ(Classes("begin *) }", state), "CCCCCCCCCC");  // *) does not close {
  EXPECT_EQ(state.openComment, 0);
  EXPECT_EQ(Classes("(* a", state), "CCCC");
  EXPECT_EQ(Classes("} b *) end", state), "CCCCCC.KKK");
  EXPECT_EQ(state.openComment, 0);
  EXPECT_EQ(Classes("", state), "");
}

}  // namespace
}  // namespace velm::browser
