#include "library/library_discovery.h"

#include "library/reader_settings.h"
#include "screen/screen_writing.h"
#include "platform/screen_kit.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm {

std::string LibraryDirSetting;
std::string SettingsFilePath = "READER.INI";

namespace {
constexpr char kMarkerArchive[] = "CRT.VLM";
constexpr char kSearchNames[][8] = {"*.VLM", "CRT.VLM", "DOS.VLM"};
}  // namespace

void FindLibraryDirectory(std::string& result) {
  std::string base;
  if (FileExists(JoinPath(LibraryDirSetting, kMarkerArchive))) {
    base = LibraryDirSetting;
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
  LibraryDirSetting = CurrentDirectory();
  Settings().extractDir = LibraryDirSetting;
  if (!FileExists(SettingsFilePath)) {
    WriteAt(platform::kit::ScreenRows(), 1, 0x0F, "..Searching for VELM ..");
    SettingsFilePath = ExpandPath(JoinPath(ProgramFileName(), "READER.INI"));
  }
  if (!FileExists(SettingsFilePath)) {
    FindLibraryDirectory(LibraryDirSetting);
  } else {
    ReadSettings();
  }
}

void ApplyVelmVariable() {
  const std::string value = EnvironmentVariable("VELM");
  if (DirectoryExists(value)) LibraryDirSetting = Cut(AppendBackslash(ExpandPath(value)), kMaxPath);
}

void ResetDiscoveryForTesting() {
  LibraryDirSetting.clear();
  SettingsFilePath = "READER.INI";
}

}  // namespace velm
