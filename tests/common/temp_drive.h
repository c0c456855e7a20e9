// A DOS machine on a fresh temporary directory, for tests: drive C: is the
// directory, the current directory is its root, and the machine is the
// process-wide one until the fixture ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "platform/dos.h"
#include "tests/common/host_files.h"

namespace velm::testing {

class TempDrive {
 public:
  explicit TempDrive(char letter = 'C') {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("velm-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    root_ = std::filesystem::canonical(root_);
    platform::DriveTable table = platform::DriveTable::Default(root_.string());
    table.Map(letter, root_.string());
    previous_ = platform::InstallDos(std::make_unique<platform::Dos>(table, root_.string()));
  }
  ~TempDrive() {
    platform::InstallDos(std::move(previous_));
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  platform::Dos& Dos() { return platform::TheDos(); }

  // Host helpers for building fixtures.
  std::filesystem::path Host(const std::string& rel) const { return root_ / rel; }
  void WriteFile(const std::string& rel, const std::string& bytes) const { WriteHostFile(Host(rel), bytes); }
  std::string ReadFile(const std::string& rel) const { return ReadHostFile(Host(rel)); }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<platform::Dos> previous_;
};

}  // namespace velm::testing
