// The LZHUF packer and unpacker: round trips, pinned streams, the block
// contracts with source and sink, stopping, damaged streams, and
// cross-checks against independent LHA tools (-lh1- uses the same stream).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
#include "tests/archive/lzhuf_sample_text.h"
#include "tests/common/host_files.h"

namespace velm::archive {
namespace {

namespace fs = std::filesystem;

// Hands out a string in blocks of a chosen size and counts how it is used.
class StringSource : public LzhufSource {
 public:
  explicit StringSource(std::string data, std::size_t block = 4096)
      : data_(std::move(data)), block_(block) {}
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    ++reads;
    if (failAtRead != 0 && reads == failAtRead) return kLzhufSourceFailed;
    const std::size_t n = std::min(block_, data_.size() - pos_);
    if (n == 0) ++readsAtEnd;
    data = reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_;
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int reads = 0;
  int readsAtEnd = 0;  // calls answered with the end of the data
  int failAtRead = 0;  // this call (1-based) reports a failure

 private:
  std::string data_;
  std::size_t block_;
  std::size_t pos_ = 0;
};

class StringSink : public LzhufSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t length) override {
    blocks.push_back(length);
    text.append(reinterpret_cast<const char*>(data), length);
    return refuseAtWrite == 0 || blocks.size() < refuseAtWrite;
  }
  std::string text;
  std::vector<std::size_t> blocks;
  std::size_t refuseAtWrite = 0;  // this call (1-based) reports a write error
};

std::string Pack(const std::string& input, std::size_t block = 4096) {
  auto memory = NewLzhufEncoder();
  StringSource source(input, block);
  StringSink sink;
  const LzhufResult r = EncodeLzhuf(*memory, source, sink);
  EXPECT_EQ(r.end, LzhufEnd::kDone);
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(sink.text.size()));
  return sink.text;
}

struct Unpacked {
  LzhufResult result;
  std::string text;
  std::vector<std::size_t> blocks;
  int readsAtEnd = 0;
};

Unpacked Unpack(const std::string& packed, std::int32_t size, std::size_t block = 4096) {
  auto memory = NewLzhufDecoder();
  StringSource source(packed, block);
  StringSink sink;
  Unpacked u;
  u.result = DecodeLzhuf(*memory, source, size, sink);
  u.text = std::move(sink.text);
  u.blocks = std::move(sink.blocks);
  u.readsAtEnd = source.readsAtEnd;
  return u;
}

using testing::RandomBytes;

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

fs::path GoldenDir() {
#ifdef VELM_SOURCE_DIR
  const char* root = VELM_SOURCE_DIR;
#else
  const char* root = std::getenv("VELM_SOURCE_DIR");
  if (root == nullptr) root = ".";
#endif
  return fs::path(root) / "tests" / "archive" / "golden";
}

struct Sample {
  const char* name;
  std::string data;
};

// Inputs every stream must survive: the ends of the first block, the initial
// space fill, long texts through many tree rebuilds, data that does not
// pack, runs that the ring's zero tail could be confused with.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> s;
    s.push_back({"one_byte", "A"});
    s.push_back({"60_spaces", std::string(60, ' ')});
    s.push_back({"spaces_then_text", std::string(300, ' ') + testing::PascalLikeText(3000, 2)});
    s.push_back({"text_4095", testing::PascalLikeText(4095, 3)});
    s.push_back({"text_4096", testing::PascalLikeText(4096, 3)});
    s.push_back({"text_4097", testing::PascalLikeText(4097, 3)});
    s.push_back({"text_500k", testing::PascalLikeText(500000, 4)});
    s.push_back({"random_64k", RandomBytes(65536, 5)});
    s.push_back({"zeros_70k", std::string(70000, '\0')});
    s.push_back({"pattern_abc", Repeat("abc", 20000)});
    std::string ramp;
    for (int i = 0; i < 256; ++i) ramp += static_cast<char>(i);
    s.push_back({"all_bytes", Repeat(ramp, 300)});
    return s;
  }();
  return samples;
}

TEST(LzhufCodec, EveryPackedStreamUnpacksToItsSource) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const std::string packed = Pack(sample.data);
    const Unpacked u = Unpack(packed, static_cast<std::int32_t>(sample.data.size()));
    EXPECT_EQ(u.result.end, LzhufEnd::kDone);
    EXPECT_EQ(u.result.bytes, static_cast<std::int64_t>(sample.data.size()));
    EXPECT_TRUE(u.text == sample.data);
  }
}

TEST(LzhufCodec, PacksTextAndRunsButNotRandomData) {
  const std::string text = testing::PascalLikeText(100000, 9);
  EXPECT_LT(Pack(text).size(), text.size() / 2);
  EXPECT_LT(Pack(std::string(70000, '\0')).size(), 70000u / 30);  // a match of 60 costs about 10 bits
  // Incompressible data grows a little (literal codes of 8 or 9 bits).
  const std::string noise = RandomBytes(65536, 5);
  const std::size_t packed = Pack(noise).size();
  EXPECT_GT(packed, noise.size());
  EXPECT_LT(packed, noise.size() * 9 / 8 + 16);
}

TEST(LzhufCodec, OneByteIsItsLiteralCodePadded) {
  // In the initial tree 'A' (65) sits at depth 9; its path from the root is
  // 111001101, padded with zeros to two bytes.
  EXPECT_EQ(Pack("A"), std::string("\xE6\x80", 2));
}

TEST(LzhufCodec, LeadingSpacesAreAMatchIntoTheInitialFill) {
  // The first code is that of symbol 313 (a match of 60) in the initial
  // tree, 11000101; the 9 bits after it are position 59 (000 and 111011),
  // the last of the fill positions inserted before the first byte.
  const std::string packed = Pack(std::string(100, ' '));
  ASSERT_GE(packed.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0xC5);
  const unsigned next = static_cast<unsigned char>(packed[1]) << 8 | static_cast<unsigned char>(packed[2]);
  EXPECT_EQ(next >> 7, 59u);
  EXPECT_LE(packed.size(), 6u);
}

TEST(LzhufCodec, GoldenStreamsStayPinned) {
  const std::string pascal = ReadFile(GoldenDir() / "lzhuf_pascal.pas");
  ASSERT_GT(pascal.size(), 2000u) << "golden source missing under " << GoldenDir();
  const struct {
    const char* file;
    std::string source;
  } cases[] = {
      {"lzhuf_letter_a.packed", "A"},
      {"lzhuf_100_spaces.packed", std::string(100, ' ')},
      {"lzhuf_pascal.packed", pascal},
      // Near the end of the input the search compares past the last byte,
      // into ring bytes that start as zeros; here that makes the final
      // "abc" match the farther "abc\0" rather than the nearer "abcX".
      {"lzhuf_short_tail.packed", std::string("abc\0abcXabc", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = ReadFile(GoldenDir() / c.file);
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(Pack(c.source) == golden);
    EXPECT_TRUE(Unpack(golden, static_cast<std::int32_t>(c.source.size())).text == c.source);
  }
}

TEST(LzhufCodec, StreamsDoNotDependOnHowInputIsSplit) {
  const std::string text = testing::PascalLikeText(20000, 11);
  const std::string packed = Pack(text);
  for (std::size_t block : {1u, 7u, 1000u, 65536u}) {
    SCOPED_TRACE(block);
    EXPECT_TRUE(Pack(text, block) == packed);
    EXPECT_TRUE(Unpack(packed, static_cast<std::int32_t>(text.size()), block).text == text);
  }
}

TEST(LzhufCodec, WorkingMemoryIsResetForEveryStream) {
  const std::string first = testing::PascalLikeText(30000, 12);
  const std::string second = RandomBytes(100, 13) + std::string(200, ' ') + "tail";
  auto encoder = NewLzhufEncoder();
  auto decoder = NewLzhufDecoder();
  std::string packedSecond;
  for (const std::string* input : {&first, &second}) {
    StringSource source(*input);
    StringSink sink;
    EncodeLzhuf(*encoder, source, sink);
    packedSecond = sink.text;
    StringSource packedSource(sink.text);
    StringSink out;
    DecodeLzhuf(*decoder, packedSource, static_cast<std::int32_t>(input->size()), out);
    EXPECT_TRUE(out.text == *input);
  }
  EXPECT_TRUE(packedSecond == Pack(second));
}

TEST(LzhufCodec, OutputBlocksFollowTheBlockContract) {
  const std::string text = testing::PascalLikeText(40000, 14);
  auto encoder = NewLzhufEncoder();
  StringSource source(text, 333);
  StringSink packed;
  EncodeLzhuf(*encoder, source, packed);
  ASSERT_GE(packed.blocks.size(), 2u);
  for (std::size_t i = 0; i + 1 < packed.blocks.size(); ++i) EXPECT_EQ(packed.blocks[i], kLzhufBlockSize);
  EXPECT_GE(packed.blocks.back(), 1u);
  EXPECT_LE(packed.blocks.back(), kLzhufBlockSize);

  // Unpacked blocks: each one handed on once 4096 or more bytes are there
  // after a symbol, so at most 4096 + 59; the last one holds the rest.
  for (std::size_t size : {6497u, 40000u}) {
    SCOPED_TRACE(size);
    const std::string input = text.substr(0, size);
    const Unpacked u = Unpack(Pack(input), static_cast<std::int32_t>(size));
    ASSERT_GE(u.blocks.size(), 2u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < u.blocks.size(); ++i) {
      total += u.blocks[i];
      EXPECT_GE(u.blocks[i], i + 1 < u.blocks.size() ? kLzhufBlockSize : 1u);
      EXPECT_LE(u.blocks[i], kLzhufOutputCapacity - 1);
    }
    EXPECT_EQ(total, size);
  }
}

TEST(LzhufCodec, MatchPastTheSizeIsCutAtTheSize) {
  // The first symbol of 100 spaces is a match of 60: a size of 10 ends
  // inside it, and only those 10 bytes are produced.
  const Unpacked u = Unpack(Pack(std::string(100, ' ')), 10);
  EXPECT_EQ(u.result.end, LzhufEnd::kDone);
  EXPECT_EQ(u.result.bytes, 10);
  EXPECT_EQ(u.text, std::string(10, ' '));
}

TEST(LzhufCodec, ShiftedRealStreamStopsAtTheDeclaredSize) {
  // A real stream read two bytes late decodes to garbage whose last symbol
  // is a match running 17 bytes past the declared size; none of those
  // bytes may come out, however the packed bytes arrive.
  const std::string pascal = ReadFile(GoldenDir() / "lzhuf_pascal.pas");
  const std::string shifted = ReadFile(GoldenDir() / "lzhuf_pascal.packed").substr(2);
  const auto size = static_cast<std::int32_t>(pascal.size());
  const Unpacked longer = Unpack(shifted, size + kLzhufMaxMatch);
  for (std::size_t block : {1u, 4096u}) {
    SCOPED_TRACE(block);
    const Unpacked u = Unpack(shifted, size, block);
    EXPECT_EQ(u.result.end, LzhufEnd::kDone);
    EXPECT_EQ(u.result.bytes, size);
    EXPECT_EQ(u.text.size(), pascal.size());
    EXPECT_TRUE(u.text == longer.text.substr(0, pascal.size()));
    EXPECT_FALSE(u.text == pascal);
  }
}

TEST(LzhufCodec, EmptyInputGivesEmptyStreamAndNoSizeUnpacksNothing) {
  EXPECT_EQ(Pack(""), "");
  for (std::int32_t size : {0, -1}) {
    const Unpacked u = Unpack(Pack("some text"), size);
    EXPECT_EQ(u.result.end, LzhufEnd::kDone);
    EXPECT_EQ(u.result.bytes, 0);
    EXPECT_TRUE(u.blocks.empty());
  }
}

TEST(LzhufCodec, PackerStopsOnWriteErrorOrFailedRead) {
  const std::string noise = RandomBytes(20000, 15);
  {
    auto encoder = NewLzhufEncoder();
    StringSource source(noise);
    StringSink sink;
    sink.refuseAtWrite = 1;
    const LzhufResult r = EncodeLzhuf(*encoder, source, sink);
    EXPECT_EQ(r.end, LzhufEnd::kStopped);
    EXPECT_EQ(sink.blocks.size(), 1u);  // nothing after the refused block
    EXPECT_EQ(source.reads, 1);         // and no further input was read
  }
  {
    auto encoder = NewLzhufEncoder();
    StringSource source(noise);
    source.failAtRead = 3;
    StringSink sink;
    const LzhufResult r = EncodeLzhuf(*encoder, source, sink);
    EXPECT_EQ(r.end, LzhufEnd::kStopped);
    EXPECT_EQ(source.reads, 3);
    // Two source blocks of noise pack to two full blocks; no short final
    // block follows the failure.
    EXPECT_EQ(sink.blocks, (std::vector<std::size_t>{kLzhufBlockSize, kLzhufBlockSize}));
  }
}

TEST(LzhufCodec, UnpackerStopsOnWriteErrorOrFailedRead) {
  const std::string text = testing::PascalLikeText(50000, 16);
  const std::string packed = Pack(text);
  {
    auto decoder = NewLzhufDecoder();
    StringSource source(packed);
    StringSink sink;
    sink.refuseAtWrite = 1;
    const LzhufResult r = DecodeLzhuf(*decoder, source, static_cast<std::int32_t>(text.size()), sink);
    EXPECT_EQ(r.end, LzhufEnd::kStopped);
    EXPECT_EQ(sink.blocks.size(), 1u);
    EXPECT_LT(r.bytes, static_cast<std::int64_t>(kLzhufOutputCapacity));
  }
  {
    auto decoder = NewLzhufDecoder();
    StringSource source(packed, 1000);
    source.failAtRead = 2;
    StringSink sink;
    const LzhufResult r = DecodeLzhuf(*decoder, source, static_cast<std::int32_t>(text.size()), sink);
    EXPECT_EQ(r.end, LzhufEnd::kStopped);
    EXPECT_EQ(source.reads, 2);
    EXPECT_TRUE(sink.blocks.empty());  // 1000 packed bytes do not fill a block
  }
}

// A damaged stream must end within a few bytes past its packed data and
// never produce more than the unpacked size.
void ExpectBoundedDecode(const std::string& packed, std::int32_t size) {
  const Unpacked u = Unpack(packed, size);
  EXPECT_LE(u.readsAtEnd, 1);  // the end of the data is asked for once
  // Each symbol takes at least one bit and yields at most F bytes.
  const std::int64_t bitsAvailable =
      8 * (static_cast<std::int64_t>(packed.size()) + static_cast<std::int64_t>(kLzhufMaxOverrun) + 8);
  EXPECT_LE(u.result.bytes, bitsAvailable * kLzhufMaxMatch);
  const auto delivered = static_cast<std::int64_t>(u.text.size());
  if (u.result.end == LzhufEnd::kDone) {
    EXPECT_EQ(delivered, u.result.bytes);
    EXPECT_EQ(u.result.bytes, size);
  } else {
    EXPECT_EQ(u.result.end, LzhufEnd::kRanDry);
    EXPECT_LT(u.result.bytes, size);
    EXPECT_LE(delivered, u.result.bytes);
  }
}

TEST(LzhufCodec, DamagedStreamsEndPromptlyAndInBounds) {
  const std::string text = testing::PascalLikeText(20000, 17);
  const std::string packed = Pack(text);
  const auto size = static_cast<std::int32_t>(text.size());
  std::mt19937 rng(18);
  for (int trial = 0; trial < 150; ++trial) {
    std::string damaged = packed;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
      damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
    }
    SCOPED_TRACE(trial);
    ExpectBoundedDecode(damaged, size);
  }
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, packed.size() / 2, packed.size() * 9 / 10}) {
    SCOPED_TRACE(keep);
    const Unpacked u = Unpack(packed.substr(0, keep), size);
    EXPECT_EQ(u.result.end, LzhufEnd::kRanDry);
    ExpectBoundedDecode(packed.substr(0, keep), size);
  }
  for (std::uint32_t seed = 0; seed < 20; ++seed) ExpectBoundedDecode(RandomBytes(3000, seed), size);
}

TEST(LzhufCodec, HugeDeclaredSizeFromFewBytesStopsAtOnce) {
  for (const std::string& packed : {std::string(), std::string("\x12\x34\x56", 3), Pack("A"),
                                    std::string(4, '\xFF'), std::string(4, '\0')}) {
    const Unpacked u = Unpack(packed, INT32_MAX);
    EXPECT_EQ(u.result.end, LzhufEnd::kRanDry);
    EXPECT_LE(u.result.bytes, 8 * (static_cast<std::int64_t>(packed.size()) + 16) * kLzhufMaxMatch);
    EXPECT_LE(u.readsAtEnd, 1);
  }
}

TEST(LzhufCodec, ExactEndOfValidStreamIsNotAnOverrun) {
  // Valid streams never need bits past their last byte, however the last
  // byte is split across source blocks.
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const std::string packed = Pack(sample.data);
    const Unpacked u = Unpack(packed, static_cast<std::int32_t>(sample.data.size()), 1);
    EXPECT_EQ(u.result.end, LzhufEnd::kDone);
  }
}

// ---- cross-checks with independent LHA tools --------------------------------

bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velm_codec_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A one-member LHA archive with a level-0 header, method -lh1-.
std::string Lh1Archive(const std::string& original, const std::string& packed) {
  const std::string name = "OUT.TXT";
  std::string body = "-lh1-";
  PutLe(body, static_cast<std::uint32_t>(packed.size()), 4);
  PutLe(body, static_cast<std::uint32_t>(original.size()), 4);
  PutLe(body, 0x0000, 2);  // time
  PutLe(body, 0x5021, 2);  // date 2020-01-01
  body += '\x20';          // attribute
  body += '\x00';          // header level
  body += static_cast<char>(name.size());
  body += name;
  PutLe(body, UpdateCrc16(0, original.data(), original.size()), 2);
  std::uint8_t sum = 0;
  for (char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  std::string archive;
  archive += static_cast<char>(body.size());
  archive += static_cast<char>(sum);
  archive += body;
  archive += packed;
  archive += '\0';
  return archive;
}

std::string RunAndCapture(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(LzhufCrossCheck, LhasaUnpacksOurStreams) {
  if (!HaveCommand("lhasa")) GTEST_SKIP() << "lhasa is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const fs::path archive = dir.path() / (std::string(sample.name) + ".lzh");
    WriteFile(archive, Lh1Archive(sample.data, Pack(sample.data)));
    // Only the test verb's status tells a wrong CRC: printing the member
    // succeeds with any.
    const int tested = std::system(("lhasa t '" + archive.string() + "' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(tested) && WEXITSTATUS(tested) == 0) << "lhasa t refused the archive";
    const std::string out = RunAndCapture("lhasa -pq '" + archive.string() + "' 2>/dev/null");
    EXPECT_EQ(out.size(), sample.data.size());
    EXPECT_TRUE(out == sample.data);
  }
}

TEST(LzhufCrossCheck, WeUnpackStreamsOfAnotherLh1Packer) {
  // The jlha library (from jlha-utils) packs -lh1- with its own match
  // search, so its streams exercise choices our packer never makes.
  const fs::path jar = "/usr/share/java/jlha.jar";
  if (!fs::exists(jar) || !HaveCommand("java")) {
    GTEST_SKIP() << "java or " << jar << " is missing (scripts/deps.sh installs jlha-utils)";
  }
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  WriteFile(dir.path() / "PackLh1.java",
            "import java.io.*;\n"
            "import java.nio.file.*;\n"
            "import jp.gr.java_conf.dangan.util.lha.CompressMethod;\n"
            "public class PackLh1 {\n"
            "  public static void main(String[] a) throws Exception {\n"
            "    for (int k = 0; k + 1 < a.length; k += 2) {\n"
            "      byte[] data = Files.readAllBytes(Paths.get(a[k]));\n"
            "      OutputStream out = CompressMethod.connectEncoder(new FileOutputStream(a[k + 1]),\n"
            "          CompressMethod.LH1, new java.util.Properties());\n"
            "      out.write(data);\n"
            "      out.close();\n"
            "    }\n"
            "  }\n"
            "}\n");
  std::string command = "cd '" + dir.path().string() + "' && java -cp '" + jar.string() + "' PackLh1.java";
  for (const Sample& sample : Samples()) {
    WriteFile(dir.path() / (std::string(sample.name) + ".in"), sample.data);
    command += std::string(" ") + sample.name + ".in " + sample.name + ".packed";
  }
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const std::string theirs = ReadFile(dir.path() / (std::string(sample.name) + ".packed"));
    ASSERT_FALSE(theirs.empty());
    const Unpacked u = Unpack(theirs, static_cast<std::int32_t>(sample.data.size()));
    EXPECT_EQ(u.result.end, LzhufEnd::kDone);
    EXPECT_TRUE(u.text == sample.data);
  }
}

}  // namespace
}  // namespace velm::archive
