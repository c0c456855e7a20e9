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
#include "tests/common/archive_reading.h"
#include "tests/common/host_files.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {


// Every entry of an archive with its unpacked text, read through the
// system, which must read them all.
inline std::vector<ReadEntry> ReadAllEntries(const std::string& name) {
  const ArchiveReadBack read = ReadBack(platform::TheDos(), name);
  EXPECT_EQ(read.directory, archive::kStatusOk);
  for (const ReadEntry& e : read.entries) EXPECT_EQ(e.status, archive::kStatusOk) << e.header.memberName.str();
  return read.entries;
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
