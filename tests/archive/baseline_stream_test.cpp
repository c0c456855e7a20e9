// The packer's streams against those of the classic-style baseline in
// bench/, a separate transcription of the algorithm with the original's
// byte-wise match search and tree update: the same bytes, on real Pascal
// source and on text long enough for many tree rebuilds; and the baseline
// unpacks our streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/lzhuf_codec.h"
#include "bench/lzhuf_baseline.h"
#include "tests/archive/lzhuf_sample_text.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"

namespace velm::archive {
namespace {

// Runs a baseline routine from one temporary stdio file into another
// (tmpfile, because the memory streams of POSIX are missing on Windows).
template <typename Run>
std::string ThroughStdio(const std::string& input, Run run) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(in != nullptr && out != nullptr);
  if (in == nullptr || out == nullptr) return {};
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
  std::rewind(in);
  run(in, out);
  std::rewind(out);
  std::string result;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) result.append(chunk, n);
  std::fclose(in);
  std::fclose(out);
  return result;
}

TEST(BaselineStreams, PackerMatchesTheBaselineAndTheBaselineUnpacksIt) {
  const std::string pascal = testing::ReadHostFile(VELM_SOURCE_DIR "/tests/archive/golden/lzhuf_pascal.pas");
  ASSERT_EQ(pascal.size(), 2202u);
  std::string repeated;
  for (int i = 0; i < 40; ++i) repeated += pascal;
  // Three letters at random: deep trees, long shared prefixes and many
  // matches of equal length to choose between.
  std::string threeLetters = testing::RandomBytes(60000, 23);
  for (char& c : threeLetters) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"one byte", "A"},
      {"spaces into the initial fill", std::string(100, ' ')},
      {"real Pascal source", pascal},
      {"real Pascal source repeated (full-length matches)", repeated},
      {"long Pascal-like text (many tree rebuilds)", testing::PascalLikeText(600000, 21)},
      {"every byte value", testing::RandomBytes(40000, 22)},
      {"three letters at random", threeLetters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ours = testing::Pack(c.text);
    const std::string theirs =
        ThroughStdio(c.text, [](std::FILE* in, std::FILE* out) { velm::bench::BaselineEncode(in, out); });
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    const auto size = static_cast<long>(c.text.size());
    const std::string back =
        ThroughStdio(ours, [size](std::FILE* in, std::FILE* out) { velm::bench::BaselineDecode(in, out, size); });
    EXPECT_TRUE(back == c.text);
  }
}

}  // namespace
}  // namespace velm::archive
