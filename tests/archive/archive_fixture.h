// Shared pieces of the archive tests: a clean archive state on a fresh
// drive, and archives built byte by byte here rather than by the system's
// own writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/checksums.h"
#include "archive/lzhuf_codec.h"
#include "platform/memory.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {

using namespace bytes;  // the archive tests build their files with these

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
