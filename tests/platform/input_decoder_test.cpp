#include "platform/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velm::platform::kit::InputDecoder;
using velm::platform::kit::kMouseKeyWord;
using velm::platform::kit::MouseEvent;

namespace {

std::vector<std::uint16_t> Drain(InputDecoder& d) {
  std::vector<std::uint16_t> keys;
  while (d.HasKey()) keys.push_back(d.TakeKey());
  return keys;
}

// Everything arrives in one read and the input then ends.
std::vector<std::uint16_t> DecodeAll(const std::string& bytes) {
  InputDecoder d;
  d.Feed(bytes, 0);
  d.Finish();
  return Drain(d);
}

using Keys = std::vector<std::uint16_t>;

struct Case {
  const char* bytes;
  Keys keys;
};

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown;
    for (char ch : std::string(c.bytes)) {
      shown += ch == 0x1B ? std::string("ESC") : std::string(1, ch);
    }
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << shown;
  }
}

}  // namespace

TEST(InputDecoderTest, PlainKeysCarryTheirScanCodes) {
  RunTable({
      {"a", {0x1E61}},   {"A", {0x1E41}},   {"z", {0x2C7A}},   {"1", {0x0231}},
      {"0", {0x0B30}},   {"!", {0x0221}},   {" ", {0x3920}},   {"-", {0x0C2D}},
      {"\\", {0x2B5C}},  {"~", {0x297E}},   {"/", {0x352F}},   {":", {0x273A}},
      {"\r", {0x1C0D}},  {"\t", {0x0F09}},  {"\x7f", {0x0E08}}, {"\x08", {0x0E08}},
      {"\x01", {0x1E01}}, {"\x1a", {0x2C1A}}, {"\x03", {0x2E03}}, {"\x19", {0x1519}},
      {"ok\r", {0x186F, 0x256B, 0x1C0D}},
  });
}

TEST(InputDecoderTest, TerminalSequencesBecomeExtendedKeys) {
  RunTable({
      // xterm CSI and SS3 cursor keys, with modifiers ignored
      {"\x1b[A", {0x4800}}, {"\x1b[B", {0x5000}}, {"\x1b[C", {0x4D00}}, {"\x1b[D", {0x4B00}},
      {"\x1bOA", {0x4800}}, {"\x1bOD", {0x4B00}}, {"\x1b[1;5A", {0x4800}}, {"\x1b[1;2D", {0x4B00}},
      {"\x1b[H", {0x4700}}, {"\x1b[F", {0x4F00}}, {"\x1bOH", {0x4700}}, {"\x1bOF", {0x4F00}},
      // VT220 editing keys, tmux/screen Home/End, rxvt Home/End
      {"\x1b[1~", {0x4700}}, {"\x1b[4~", {0x4F00}}, {"\x1b[7~", {0x4700}}, {"\x1b[8~", {0x4F00}},
      {"\x1b[2~", {0x5200}}, {"\x1b[3~", {0x5300}}, {"\x1b[5~", {0x4900}}, {"\x1b[6~", {0x5100}},
      {"\x1b[3;5~", {0x5300}}, {"\x1b[3^", {0x5300}}, {"\x1b[2$", {0x5200}},
      // function keys: SS3, VT220 numbers, Linux console
      {"\x1bOP", {0x3B00}}, {"\x1bOS", {0x3E00}}, {"\x1b[1;2Q", {0x3C00}},
      {"\x1b[11~", {0x3B00}}, {"\x1b[14~", {0x3E00}}, {"\x1b[15~", {0x3F00}},
      {"\x1b[17~", {0x4000}}, {"\x1b[21~", {0x4400}}, {"\x1b[23~", {0x8500}},
      {"\x1b[24~", {0x8600}}, {"\x1b[[A", {0x3B00}}, {"\x1b[[E", {0x3F00}},
      {"\x1b[Z", {0x0F00}},
      // several keys in one read
      {"a\x1b[Ab\x1bOBc", {0x1E61, 0x4800, 0x3062, 0x5000, 0x2E63}},
  });
}

TEST(InputDecoderTest, UnknownSequencesAreDroppedWhole) {
  RunTable({
      {"\x1b[99~x", {0x2D78}},           // no such key number
      {"\x1b[<0;12;5mx", {0x2D78}},      // a mouse button released
      {"\x1b[Ix", {0x2D78}},             // focus in
      {"\x1b[Ex", {0x2D78}},             // keypad centre
      {"\x1bOxx", {0x2D78}},
      {"\x1b" "ax", {0x2D78}},             // Alt-a: neither Esc nor a
      {"\x1b[[Zx", {0x2D78}},
      {"\x1b[", {}},                     // cut off by the end of input
      {"\x1b[12;", {}},
      {"\x1b[1\r", {0x1C0D}},            // a control byte ends the sequence and counts
  });
  std::string endless = "\x1b[" + std::string(200, '1') + "~x";
  EXPECT_EQ(DecodeAll(endless), Keys{0x2D78});
}

TEST(InputDecoderTest, EscOnItsOwn) {
  RunTable({
      {"\x1b", {0x011B}},                  // followed by the end of input
      {"\x1b\r", {0x011B, 0x1C0D}},        // followed by a control byte
      {"\x1b\x1b[A", {0x011B, 0x4800}},    // followed by a sequence
  });
}

TEST(InputDecoderTest, UnicodeInputBecomesCodePage437) {
  RunTable({
      {"\xC3\xA9", {0x0082}},           // é
      {"\xC3\x87", {0x0080}},           // Ç
      {"\xE2\x96\x91", {0x00B0}},       // ░
      {"\xCF\x80", {0x00E3}},           // π
      {"\xE2\x82\xAC" "a", {0x1E61}},   // € has no glyph: dropped
      {"\xE2\x98\xBA", {}},             // ☺ would be a control character
      {"\x82", {0x0082}},               // not UTF-8: taken as the byte itself
      {"\xC3" "a", {0x00C3, 0x1E61}},
  });
}

TEST(InputDecoderTest, SequenceSplitAcrossReadsIsOneKey) {
  const std::vector<std::vector<std::string>> splits = {
      {"\x1b", "[A"}, {"\x1b[", "A"}, {"\x1b", "[", "1", "5", "~"}, {"\x1bO", "P"},
      {"\x1b[1;", "5A"}, {"\xE2\x96", "\x91"},
  };
  const Keys expected[] = {{0x4800}, {0x4800}, {0x3F00}, {0x3B00}, {0x4800}, {0x00B0}};
  for (std::size_t i = 0; i < splits.size(); ++i) {
    InputDecoder d;
    std::int64_t t = 1000;
    for (const std::string& part : splits[i]) {
      d.Feed(part, t);
      d.Settle(t);
      EXPECT_FALSE(d.HasKey() && d.Holding()) << i;
      t += 5;  // the parts follow each other quickly
    }
    EXPECT_FALSE(d.Holding()) << i;
    EXPECT_EQ(Drain(d), expected[i]) << i;
  }
}

TEST(InputDecoderTest, LoneEscIsTakenAfterTheWaitNotBefore) {
  InputDecoder d;
  d.Feed("\x1b", 1000);
  ASSERT_TRUE(d.Holding());
  EXPECT_GE(d.SettleAt(), 1025);
  EXPECT_LE(d.SettleAt(), 1050);
  d.Settle(1024);
  EXPECT_FALSE(d.HasKey());
  d.Settle(1050);
  EXPECT_FALSE(d.Holding());
  EXPECT_EQ(Drain(d), Keys{0x011B});

  // What follows later is read afresh: Esc then the letter, not Alt.
  d.Feed("[", 1100);
  EXPECT_EQ(Drain(d), Keys{0x1A5B});

  // The wait counts from the Esc, not from later bytes of an unfinished
  // sequence; a sequence that never ends is dropped.
  d.Feed("\x1b", 2000);
  d.Feed("[1", 2020);
  d.Settle(2030);
  EXPECT_FALSE(d.Holding());
  EXPECT_EQ(Drain(d), Keys{});

  // Keys decoded before a held Esc are available at once.
  d.Feed("q\x1b", 3000);
  EXPECT_TRUE(d.Holding());
  EXPECT_EQ(Drain(d), Keys{0x1071});
  d.Feed("[B", 3010);
  EXPECT_EQ(Drain(d), Keys{0x5000});
}

TEST(InputDecoderTest, ClearForgetsHeldBytesAndKeys) {
  InputDecoder d;
  d.Feed("ab\x1b[", 0);
  d.Clear();
  EXPECT_FALSE(d.Holding());
  EXPECT_FALSE(d.HasKey());
  d.Feed("A", 10);  // not the end of the forgotten sequence
  EXPECT_EQ(Drain(d), Keys{0x1E41});
}

TEST(InputDecoderTest, SgrMouseReportsBecomeEventsAndTheWheelArrows) {
  constexpr std::uint16_t kUp = 0x4800, kDown = 0x5000, kX = 0x2D78;
  struct MouseCase {
    const char* bytes;
    Keys keys;
    std::vector<MouseEvent> events;
  };
  const MouseCase cases[] = {
      {"\x1b[<0;12;5M", {kMouseKeyWord}, {{0, 12, 5}}},   // left button at column 12, row 5
      {"\x1b[<2;80;50M", {kMouseKeyWord}, {{2, 80, 50}}},  // right button
      {"\x1b[<0;12;5M\x1b[<0;12;5m", {kMouseKeyWord}, {{0, 12, 5}}},  // the release is no event
      {"\x1b[<64;3;3M", {kUp, kUp, kUp}, {}},              // wheel up: three lines
      {"\x1b[<65;3;3Mx", {kDown, kDown, kDown, kX}, {}},
      {"\x1b[<66;3;3Mx", {kX}, {}},                        // sideways wheel
      {"\x1b[<32;4;4Mx", {kX}, {}},                        // motion with a button held
      {"\x1b[<4;4;4M", {kMouseKeyWord}, {{0, 4, 4}}},      // with Shift: still the left button
      {"\x1b[<0;4Mx", {kX}, {}},                           // a coordinate missing
      {"\x1b[<0;4;4;4Mx", {kX}, {}},                       // one too many
      {"\x1b[<0;0;0M", {kMouseKeyWord}, {{0, 1, 1}}},      // kept on the screen
      {"\x1b[<0;99999;3M", {kMouseKeyWord}, {{0, 9999, 3}}},
  };
  for (const MouseCase& c : cases) {
    InputDecoder d;
    d.Feed(c.bytes, 0);
    d.Finish();
    EXPECT_EQ(Drain(d), c.keys) << c.bytes + 1;
    std::vector<MouseEvent> events;
    while (d.HasMouse()) events.push_back(d.TakeMouse());
    EXPECT_EQ(events, c.events) << c.bytes + 1;
  }
  // Split over reads, the report is one event.
  InputDecoder d;
  d.Feed("\x1b[<0;1", 0);
  d.Feed("0;7M", 5);
  EXPECT_EQ(Drain(d), Keys{kMouseKeyWord});
  EXPECT_EQ(d.TakeMouse(), (MouseEvent{0, 10, 7}));
}
