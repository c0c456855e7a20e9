// Whole-archive operations on a large topic archive: reading its directory
// and inserting one snippet (a full rewrite).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/checksums.h"
#include "archive/directory.h"
#include "archive/insertion.h"
#include "tests/common/temp_drive.h"

namespace {

using namespace velm;

// Low byte first: 0x542F goes out as 2F 54.
void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Length byte, text, then zeros up to width, so the field takes width + 1 bytes. The text must not
// be longer than width, or the unsigned padding count wraps.
void PutPascal(std::string& s, const std::string& text, std::size_t width) {
  s += static_cast<char>(text.size());
  s += text;
  s.append(width - text.size(), '\0');
}

// A stored entry laid out by hand.
std::string Entry(const std::string& name, const std::string& data, std::uint32_t key) {
  std::string h;
  // The header's size without its first two bytes: 187 fixed bytes, CRC included, plus the name.
  // 0001.PAS gives 195, a header of 197 bytes.
  h += static_cast<char>(187 + name.size());
  h += '\0';
  h += "-vl0-";
  Put32(h, static_cast<std::uint32_t>(data.size()));
  Put32(h, static_cast<std::uint32_t>(data.size()));
  Put16(h, 0x542F);
  Put16(h, 0x2165);
  Put16(h, 0x20);
  Put32(h, key);
  PutPascal(h, "FILES.VLM", 12);
  PutPascal(h, "Subject of snippet " + std::to_string(key), 40);
  PutPascal(h, "Author", 35);
  PutPascal(h, "FILES,BENCH", 70);
  h += static_cast<char>(name.size());
  h += name;
  Put16(h, archive::UpdateCrc16(0, data.data(), data.size()));
  // The sum skips the size byte and its own slot, and covers the CRC, so it can be taken only once
  // the header is complete.
  unsigned sum = 0;
  for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<std::uint8_t>(h[i]);
  h[1] = static_cast<char>(sum & 0xFF);
  return h + data;
}

// entries stored snippets of dataSize bytes each, end byte, no trailer.
std::string BigArchive(int entries, std::size_t dataSize) {
  std::string s;
  for (int i = 1; i <= entries; ++i) {
    // Four digits are a minimum: entry 10000 becomes 10000.PAS, nine characters.
    char name[16];
    std::snprintf(name, sizeof name, "%04d.PAS", i);
    // One letter repeated, changing from entry to entry: entry 1 is all b, entry 26 all a.
    std::string data(dataSize, static_cast<char>('a' + i % 26));
    s += Entry(name, data, static_cast<std::uint32_t>(i));
  }
  s += '\0';
  return s;
}

void BM_ReadDirectory10000(benchmark::State& state) {
  velm::testing::TempDrive drive;
  archive::Archive archive(drive.Dos());
  drive.WriteFile("FILES.VLM", BigArchive(10000, 300));
  archive::ArchiveDirectory dir;
  for (auto _ : state) {
    const archive::ArchiveStatus s = archive::ReadDirectory(archive, "FILES.VLM", dir);
    if (!s.ok() || dir.count != 10000) state.SkipWithError("directory read failed");
    // Clearing is inside the timed loop, so the figure covers it as well as the read.
    archive::ClearDirectory(archive, dir);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadDirectory10000)->Unit(benchmark::kMillisecond);

void BM_InsertIntoFiveMegabytes(benchmark::State& state) {
  velm::testing::TempDrive drive;
  archive::Archive target(drive.Dos());
  const std::string archive = BigArchive(10000, 300);  // about 5 MB
  drive.WriteFile("FILES.VLM", archive);
  std::string text;
  while (text.size() < 3000) text += "procedure Demo; begin WriteLn('snippet'); end;\r\n";
  drive.WriteFile("9999.PAS", text);
  for (auto _ : state) {
    // Appended once, then replaced in place.
    if (!archive::OpenArchive(target, "FILES.VLM").ok() || !archive::InsertFile(target, "9999.PAS").ok()) {
      state.SkipWithError("insertion failed");
    }
  }
  // Counts the archive as first built, without the inserted text: 9,999 entries of 197 + 300
  // bytes, one of 498 and the end byte make 4,970,002 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(BM_InsertIntoFiveMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
