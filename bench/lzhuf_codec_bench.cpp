// Packing and unpacking speed on about 1 MB of Pascal-like text, for the
// codec and for the classic-style baseline, whose streams must be the same.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/lzhuf_codec.h"
#include "bench/lzhuf_baseline.h"
#include "tests/archive/lzhuf_sample_text.h"

namespace {

using velm::archive::LzhufSink;
using velm::archive::LzhufSource;

constexpr std::size_t kCorpusSize = 1 << 20;

// The static is built on the first call and kept until exit, so each benchmark works on the same
// text and may hold on to the returned reference.
const std::string& Corpus() {
  static const std::string text = velm::testing::PascalLikeText(kCorpusSize, 7);
  return text;
}

// Hands out a string in 4096-byte blocks, as the archive's file reads do.
class BlockSource : public velm::archive::LzhufSource {
 public:
  // Keeps a reference, not a copy: the string must outlive the source and stay unchanged while it
  // is read.
  explicit BlockSource(const std::string& data) : data_(data) {}
  // Points data into the string instead of copying, so a block costs almost nothing in the
  // timings. The last block may be short, and after it the count is 0: 10,000 bytes come out as
  // 4096, 4096, 1808 and then 0. pos_ stops at the size, so the subtraction cannot wrap.
  std::ptrdiff_t Read(const std::uint8_t*& data) override {
    const std::size_t n = std::min<std::size_t>(4096, data_.size() - pos_);
    data = reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_;
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const std::string& data_;
  std::size_t pos_ = 0;
};

class StringSink : public velm::archive::LzhufSink {
 public:
  // Accepts all output, so a run is not cut short from this side.
  bool Write(const std::uint8_t* data, std::size_t length) override {
    text.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  std::string text;
};

std::string Pack(const std::string& input) {
  auto memory = velm::archive::NewLzhufEncoder();
  BlockSource source(input);
  StringSink sink;
  sink.text.reserve(input.size());
  velm::archive::EncodeLzhuf(*memory, source, sink);
  return sink.text;
}

const std::string& PackedCorpus() {
  static const std::string packed = Pack(Corpus());
  return packed;
}

// The baseline works on stdio streams, as the classic program did.
std::string BaselinePack(const std::string& input) {
  // fmemopen wants a non-const buffer; the "rb" mode only reads it, so the cast does not lead to a
  // write into the string.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  velm::bench::BaselineEncode(in, out);
  std::fclose(in);
  // The close must come before buffer and size are used, since open_memstream brings them up to
  // date only on a flush or close. The buffer is then the caller's to free.
  std::fclose(out);
  std::string packed(buffer, size);
  std::free(buffer);
  return packed;
}

// The packed stream carries no length of its own here, so the caller passes the unpacked size.
std::string BaselineUnpack(const std::string& packed, long size) {
  std::FILE* in = fmemopen(const_cast<char*>(packed.data()), packed.size(), "rb");
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  velm::bench::BaselineDecode(in, out, size);
  std::fclose(in);
  std::fclose(out);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

void BM_Pack(benchmark::State& state) {
  const std::string& input = Corpus();
  // One encoder serves all iterations, which keeps its allocation out of the timing; source and
  // sink start afresh in each.
  auto memory = velm::archive::NewLzhufEncoder();
  std::size_t packed = 0;
  for (auto _ : state) {
    BlockSource source(input);
    StringSink sink;
    sink.text.reserve(input.size());
    packed = static_cast<std::size_t>(velm::archive::EncodeLzhuf(*memory, source, sink).bytes);
    benchmark::DoNotOptimize(sink.text.data());
  }
  // The rate counts unpacked bytes, here and in the other benchmarks, so packing and unpacking
  // speeds can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  // Packed size in percent of the input, from the last iteration: 400,000 bytes out of 1,048,576
  // would show as about 38.1.
  state.counters["ratio%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(input.size());
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
  const std::string& input = Corpus();
  const std::string& packed = PackedCorpus();
  auto memory = velm::archive::NewLzhufDecoder();
  for (auto _ : state) {
    BlockSource source(packed);
    StringSink sink;
    sink.text.reserve(input.size() + 64);
    velm::archive::DecodeLzhuf(*memory, source, static_cast<std::int32_t>(input.size()), sink);
    // The comparison runs inside the timed loop and is part of the result; a mismatch marks the
    // benchmark as failed.
    if (sink.text != input) state.SkipWithError("unpacked text differs from the source");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond);

void BM_BaselinePack(benchmark::State& state) {
  const std::string& input = Corpus();
  for (auto _ : state) {
    // The time includes opening and closing the memory streams and copying the result into a
    // string.
    const std::string packed = BaselinePack(input);
    if (packed != PackedCorpus()) state.SkipWithError("baseline stream differs from the codec's");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_BaselinePack)->Unit(benchmark::kMillisecond);

void BM_BaselineUnpack(benchmark::State& state) {
  const std::string& input = Corpus();
  for (auto _ : state) {
    // Unpacks the codec's stream, not the baseline's own, so this also checks that the one reads
    // what the other wrote.
    const std::string text = BaselineUnpack(PackedCorpus(), static_cast<long>(input.size()));
    if (text != input) state.SkipWithError("baseline unpacked text differs from the source");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_BaselineUnpack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
