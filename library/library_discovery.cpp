/*
 * Settles the library directory and the settings file path, both kept in one state object that
 * callers read and change through references. Start-up begins with the current directory, then
 * either reads the settings file or proposes a library directory. ApplyVelmVariable has to run
 * after LocateAndReadSettings, which would overwrite its directory.
 */
#include "library/library_discovery.h"

#include "library/reader_settings.h"
#include "screen/screen_writing.h"
#include "platform/screen_kit.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm::library {

namespace {
constexpr char kMarkerArchive[] = "CRT.VLM";
// Seven characters and the terminator fill a row, so a longer name needs a wider array.
constexpr char kSearchNames[][8] = {"*.VLM", "CRT.VLM", "DOS.VLM"};

struct DiscoveryState {
  std::string libraryDirSetting;
  std::string settingsFilePath = "READER.INI";
};
DiscoveryState gDiscovery;
}  // namespace

std::string& LibraryDirSetting() { return gDiscovery.libraryDirSetting; }
std::string& SettingsFilePath() { return gDiscovery.settingsFilePath; }

void FindLibraryDirectory(std::string& result) {
  // A separate string, because result may be the setting itself, as it is in
  // LocateAndReadSettings.
  std::string base;
  if (support::FileExists(support::JoinPath(LibraryDirSetting(), kMarkerArchive))) {
    base = LibraryDirSetting();
  } else {
    base = support::EnvironmentVariable("VELM");
  }
  if (LibraryPathExists(base))
    result = support::Cut(support::AppendBackslash(support::ExpandPath(base)), support::kMaxPath);
  // A result already set, by the caller or just above, skips the search; a later name is tried
  // only when the earlier ones found nothing.
  for (const char* name : kSearchNames) {
    if (!result.empty()) break;
    result = support::LocateFile(name);
  }
  if (!result.empty()) {
    result = support::DirComponent(result);
  } else {
    result = support::CurrentDirectory();
  }
}

void LocateAndReadSettings() {
  // These defaults go in before the file is read; set afterwards, they would overwrite what it
  // gave.
  LibraryDirSetting() = support::CurrentDirectory();
  Settings().extractDir = LibraryDirSetting();
  if (!support::FileExists(SettingsFilePath())) {
    screen::WriteAt(platform::kit::ScreenRows(), 1, 0x0F, "..Searching for VELM ..");
    SettingsFilePath() = support::ExpandPath(support::JoinPath(support::ProgramFileName(), "READER.INI"));
  }
  if (!support::FileExists(SettingsFilePath())) {
    FindLibraryDirectory(LibraryDirSetting());
  } else {
    ReadSettings();
  }
}

void ApplyVelmVariable() {
  const std::string value = support::EnvironmentVariable("VELM");
  if (LibraryPathExists(value))
    LibraryDirSetting() =
        support::Cut(support::AppendBackslash(support::ExpandPath(value)), support::kMaxPath);
}

bool LibraryPathExists(std::string_view path) {
  return support::DirectoryExists(path) && (support::IsDirectoryOrDrive(path) || support::FileExists(path));
}

void ResetDiscoveryForTesting() { gDiscovery = DiscoveryState{}; }

}  // namespace velm::library
