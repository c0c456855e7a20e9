// READER.INI, the key=value file the library's programs share: colour
// schemes, the 43/50-line mode, the list order, the extraction and library
// directories. Read at start-up and written at exit only by a program whose
// own path contains "READ".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/directory.h"

namespace velm::library {

// Nine attribute bytes; slot n (1..9) is element n - 1.
using SchemeBytes = std::array<std::uint8_t, 9>;

struct NamedScheme {
  const char* name;
  SchemeBytes bytes;
};
inline constexpr NamedScheme kNamedSchemes[] = {
    {"LIGHTGRAY", {0x78, 0x78, 0x70, 0x7F, 0x7E, 0x2F, 0x3F, 0x38, 0x3F}},
    {"BLUE", {0x1F, 0x1F, 0x13, 0x1F, 0x1E, 0x7F, 0x78, 0x38, 0x3F}},
    {"CYAN", {0x3F, 0x3F, 0x31, 0x3F, 0x3E, 0x7F, 0x78, 0x38, 0x3F}},
    {"GREEN", {0x2F, 0x2F, 0x20, 0x2F, 0x2E, 0x7F, 0x78, 0x28, 0x2F}},
    {"MAGENTA", {0x5F, 0x5F, 0x50, 0x5F, 0x5E, 0x7F, 0x78, 0x38, 0x3F}},
    {"RED", {0x4F, 0x4F, 0x47, 0x4F, 0x4E, 0x7F, 0x78, 0x38, 0x3F}},
};
inline constexpr SchemeBytes kLightGrayScheme = kNamedSchemes[0].bytes;
inline constexpr SchemeBytes kMonochromeScheme = {0x70, 0x7F, 0x70, 0x7F, 0x7E, 0x0F, 0x7F, 0x7E, 0x7F};

// The scheme in force.
SchemeBytes& ColorScheme();
inline std::uint8_t Slot(int n) { return ColorScheme()[static_cast<std::size_t>(n - 1)]; }

inline constexpr const char* kListOrderNames[] = {"NUMBER", "FROM", "SUBJECT", "DATE"};

struct ReaderSettings {
  bool addFlag = true;
  bool statsFlag = false;
  bool unzipFlag = false;
  std::uint8_t listOrder = 0;
  std::string textExt = "PAS";
  std::string printer = "LPT1";
  std::string extractDir;
};
ReaderSettings& Settings();

// The directory whose list settings a scheme change re-applies (the update
// run's main directory); nullptr when none.
void SetSettingsDirectory(archive::ArchiveDirectory* directory);

bool IsMonochromeDisplay();
// Copies a scheme into ColorScheme (the monochrome one on a monochrome
// display) and gives the main directory the list order in force.
void ApplyColorScheme(const SchemeBytes& scheme);
// Reads SettingsFilePath() (located already) from the disk.
void ReadSettings();
// Start-up's last word on the settings: the text extension loses '*' and '.'.
void TidySettings();
// Writes the settings file (nine lines, CR LF) to the disk. When the file
// read is no longer there, a READER.INI beside READER.EXE is written, found
// by a search of the disk (PATH, then the drive).
void WriteSettings();

void ResetSettingsForTesting();

}  // namespace velm::library
