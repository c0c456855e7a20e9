// Shared pieces of the archive tests: a clean archive state on a fresh
// drive, and archives built byte by byte here rather than by the system's
// own writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
#include "platform/memory.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {

using namespace bytes;  // the archive tests build their files with these

// Bytes that do not pack: the same ones for the same seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Every entry of an archive with its unpacked data, read through the system.
struct ReadEntry {
  EntryHeader header;
  std::int32_t dataPosition;
  std::string data;
};
inline std::vector<ReadEntry> ReadAllEntries(const std::string& name) {
  std::vector<ReadEntry> out;
  ArchiveDirectory dir;
  ReadDirectory(name, dir);
  EXPECT_EQ(ArcStatus, 0);
  for (const DirectoryItem* i = dir.first; i; i = i->next) {
    std::string data;
    SetDataSink([&](const std::uint8_t* p, std::uint16_t n) { data.append(reinterpret_cast<const char*>(p), n); });
    ExtractEntry(*i, "");
    EXPECT_EQ(ArcStatus, 0) << i->header.memberName.str();
    out.push_back({i->header, i->dataPosition, data});
  }
  ClearDirectory(dir);
  return out;
}

// A fresh drive C: as the current one and a clean archive state.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() { ResetArchiveState(); }
  ~ArchiveTest() override {
    ResetArchiveState();
    platform::SetHeapBudgetForTesting(0);
  }

  // Host file names in the drive's root directory.
  std::set<std::string> RootFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive.Root())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TempDrive drive;
};

}  // namespace velm::testing
