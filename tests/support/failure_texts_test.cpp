/*
 * Looks up texts and classes for numeric error codes and compares them with fixed expectations.
 * ErrorText and StatusText each turn a code into wording from their own table, so the same code
 * can read differently: 106 is a numeric format error in one and a packed window error in the
 * other. Both fall back to a message containing the number. ErrorClass writes a class through its
 * second argument, and only for codes it knows, so the caller's value survives any other code.
 */
#include "support/failure_texts.h"

#include <gtest/gtest.h>

#include "support/status_text.h"

namespace velm::support {
namespace {

TEST(ErrorText, KeepsTheTableWordingExactly) {
  struct Case {
    std::uint16_t code;
    std::string text;
  };
  // Texts are compared byte for byte, so near twins must stay separate entries: 94 and 1008 differ
  // only in a trailing space, and 20 and 151 only in the case of one letter.
  const Case cases[] = {
      {1, "Invalid DOS Function Number"},
      {2, "File not found "},  // trailing spaces are part of the texts
      {15, "Invalid drive number "},
      {14, "Unknown Unit"},
      {20, "Unknown Unit"},
      {151, "Unknown unit"},
      {36, "Sharing Buffer Exceeded"},
      {50, "Unsupported Network Request"},
      {72, "Print or Disk File Paused"},
      {80, "File Already Exists"},
      {90, "Required Component NOT Installed"},
      {94, "EMS Memory Swap Error"},
      {1008, "EMS Memory Swap Error "},
      {98, "Disk Full"},
      {100, "Disk read error"},
      {106, "Invalid numeric format"},
      {150, "Disk is write_protected"},
      {162, "Hardware Failure"},
      {163, "Sharing Confilct"},
      {200, "Division by zero "},
      {207, "Invalid floating point operation "},
      {390, "Serial Port TIMEOUT"},
      {399, "Serial Port NOT Responding"},
      {9900, "Invalid path name"},
      {9908, "Invalid access code"},
      {10000, "Page buffer is smaller than \xAE" "MaxHeight\xAF"},
      {10120, "\xAEPageSize\xAF incompatible with Fileblock"},
      {10121, "\xAEMaxKeyLen\xAF too small"},
      {10150, "Too less handles for flush in net"},
      {10322, "Close of fileblock not possible because of a not removeable lock"},
      {10397, "A lock prevents the doing"},
      {10465, ".SAV File already Exists !!"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorText, RangesAndSharedTexts) {
  for (std::uint16_t code = 10001; code <= 10009; ++code)
    EXPECT_EQ(ErrorText(code), "Serious I/O error occurred while in save mode") << code;
  for (std::uint16_t code = 10340; code <= 10342; ++code)
    EXPECT_EQ(ErrorText(code), "Fileblock unlock attempt failed") << code;
  EXPECT_EQ(ErrorText(10010), "File defect, that can be corrected by rebuild");
  // The code just past the range has no text of its own, which pins the range's upper end at
  // 10342.
  EXPECT_EQ(ErrorText(10343), "Unknown error #10343 ");

  const std::vector<std::vector<std::uint16_t>> groups = {
      {10030, 10040}, {10090, 10100, 10356}, {10355, 10399}, {10240, 10250}, {10245, 10260},
      {10255, 10265}, {10280, 10285},        {10322, 10323}, {10130, 10135}, {10420, 10425},
  };
  for (const auto& group : groups) {
    for (std::uint16_t code : group) EXPECT_EQ(ErrorText(code), ErrorText(group.front())) << code;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The shared text has to be a real entry, not the fallback.
    EXPECT_EQ(ErrorText(group.front()).rfind("Unknown", 0), std::string::npos) << group.front();
  }
}

TEST(ErrorText, UnknownCodesShowTheirNumber) {
  struct Case {
    std::uint16_t code;
    std::string text;
  };
  // The number is padded with spaces to three places and followed by one space, so 0 gives two
  // spaces before the digit, while 7000 is shown in full. Several codes sit right beside known
  // ones, such as 37 after 36 and 99 between 98 and 100.
  const Case cases[] = {
      {0, "Unknown error #  0 "},     {37, "Unknown error # 37 "},    {73, "Unknown error # 73 "},
      {81, "Unknown error # 81 "},    {99, "Unknown error # 99 "},    {107, "Unknown error #107 "},
      {164, "Unknown error #164 "},   {208, "Unknown error #208 "},   {7000, "Unknown error #7000 "},
      {9907, "Unknown error #9907 "}, {10468, "Unknown error #10468 "}, {65535, "Unknown error #65535 "},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorClass, SetsTheClassOfListedCodes) {
  struct Case {
    std::uint16_t code;
    std::uint8_t errorClass;
  };
  const Case cases[] = {
      {94, 5},    {98, 1},    {100, 1},   {105, 1},    {106, 100},  {150, 1},    {152, 1},
      {153, 100}, {154, 100}, {155, 1},   {158, 1},    {159, 4},    {160, 1},    {161, 1},
      {162, 100}, {163, 10},  {200, 100}, {201, 5},    {207, 5},    {390, 4},    {399, 4},
      {1008, 5},  {1009, 15}, {2000, 15}, {9900, 50},  {9908, 50},  {10000, 50}, {10465, 50},
      {10999, 50},
  };
  for (const Case& c : cases) {
    // No case expects class 0, so a code that ErrorClass failed to set would show up here.
    std::uint8_t errorClass = 0;
    ErrorClass(c.code, errorClass);
    EXPECT_EQ(errorClass, c.errorClass) << c.code;
  }
}

TEST(ErrorClass, LeavesEveryOtherCodeAlone) {
  // Pairs are first and last code, both included. They fill gaps between listed codes: 95 to 97,
  // for example, lies between 94 and 98, which do have a class.
  const std::pair<unsigned, unsigned> untouched[] = {
      {0, 93}, {95, 97}, {99, 99}, {107, 149}, {164, 199}, {208, 389}, {391, 398},
      {400, 1007}, {2001, 9899}, {11000, 65535},
  };
  for (auto [first, last] : untouched) {
    // The counter is wider than the code on purpose: a 16-bit one would wrap from 65535 to 0 and
    // the last range would never end.
    for (unsigned code = first; code <= last; ++code) {
      // 77 is a class that none of the listed codes gets, so any write by ErrorClass would be
      // noticed.
      std::uint8_t errorClass = 77;
      ErrorClass(static_cast<std::uint16_t>(code), errorClass);
      ASSERT_EQ(errorClass, 77) << code;
    }
  }
}

TEST(StatusText, LooksUpTheCodeModulo10000) {
  struct Case {
    std::uint16_t code;
    std::string text;
  };
  // The remainder picks the text: 19906 finds the entry for 9906, 10002 the one for 2, and 20000
  // the one for 0. The fallback shows the code as it was passed, so 12345 is not shortened to
  // 2345.
  const Case cases[] = {
      {0, "Ok"},
      {8, "Insufficient memory"},
      {18, "No more files"},
      {102, "File not Assigned"},
      {106, "Invalid format for packed window"},
      {150, "Disk is write-protected"},
      {162, "General failure"},
      {9911, "file already exists"},
      {19906, "No files in VELM file"},
      {19960, "Unknown compression method"},
      {19962, "Bad CRC, file is probably corrupted"},
      {9965, "Not an LZH file"},
      {9966, "Not a ZIP file"},
      {10002, "File not found"},
      {20000, "Ok"},
      // Unknown: the full code, at least four digits.
      {98, "Unknown error code 0098"},
      {7, "Unknown error code 0007"},
      {9967, "Unknown error code 9967"},
      {12345, "Unknown error code 12345"},
      {19907, "Unknown error code 19907"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace velm::support
