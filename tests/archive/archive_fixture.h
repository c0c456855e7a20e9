// Shared pieces of the archive tests: an archive object on a fresh drive, and archives built byte by byte here rather than by the system's
// own writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
#include "platform/memory.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {

using namespace bytes;  // the archive tests build their files with these


// Every entry of an archive with its unpacked data, read through the system.
struct ReadEntry {
  archive::EntryHeader header;
  std::int32_t dataPosition;
  std::string data;
};
inline std::vector<ReadEntry> ReadAllEntries(const std::string& name) {
  std::vector<ReadEntry> out;
  archive::Archive archive(platform::TheDos());
  archive::ArchiveDirectory dir;
  EXPECT_EQ(archive::ReadDirectory(archive, name, dir), archive::kStatusOk);
  for (const archive::DirectoryItem* i = dir.first; i; i = i->next) {
    std::string data;
    const archive::ArchiveStatus s = archive::ExtractEntry(
        archive, *i, "",
        [&](const std::uint8_t* p, std::uint16_t n) { data.append(reinterpret_cast<const char*>(p), n); });
    EXPECT_EQ(s, archive::kStatusOk) << i->header.memberName.str();
    out.push_back({i->header, i->dataPosition, data});
  }
  archive::ClearDirectory(archive, dir);
  return out;
}

// A fresh drive C: as the current one and an archive object on it.
class ArchiveTest : public ::testing::Test {
 protected:
  ~ArchiveTest() override { platform::SetHeapBudgetForTesting(0); }

  // Host file names in the drive's root directory.
  std::set<std::string> RootFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive.Root())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TempDrive drive;
  archive::Archive arc{drive.Dos()};
  // What the operation a test ran last on arc returned.
  archive::ArchiveStatus st;
};

}  // namespace velm::testing
