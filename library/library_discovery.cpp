#include "library/library_discovery.h"

#include "library/reader_settings.h"
#include "screen/screen_writing.h"
#include "platform/screen_kit.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm {

namespace {
constexpr char kMarkerArchive[] = "CRT.VLM";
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
  std::string base;
  if (FileExists(JoinPath(LibraryDirSetting(), kMarkerArchive))) {
    base = LibraryDirSetting();
  } else {
    base = EnvironmentVariable("VELM");
  }
  if (DirectoryExists(base)) result = Cut(AppendBackslash(ExpandPath(base)), kMaxPath);
  for (const char* name : kSearchNames) {
    if (!result.empty()) break;
    result = LocateFile(name);
  }
  if (!result.empty()) {
    result = DirComponent(result);
  } else {
    result = CurrentDirectory();
  }
}

void LocateAndReadSettings() {
  LibraryDirSetting() = CurrentDirectory();
  Settings().extractDir = LibraryDirSetting();
  if (!FileExists(SettingsFilePath())) {
    WriteAt(platform::kit::ScreenRows(), 1, 0x0F, "..Searching for VELM ..");
    SettingsFilePath() = ExpandPath(JoinPath(ProgramFileName(), "READER.INI"));
  }
  if (!FileExists(SettingsFilePath())) {
    FindLibraryDirectory(LibraryDirSetting());
  } else {
    ReadSettings();
  }
}

void ApplyVelmVariable() {
  const std::string value = EnvironmentVariable("VELM");
  if (DirectoryExists(value)) LibraryDirSetting() = Cut(AppendBackslash(ExpandPath(value)), kMaxPath);
}

void ResetDiscoveryForTesting() { gDiscovery = DiscoveryState{}; }

}  // namespace velm
