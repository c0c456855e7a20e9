// The settings file and its line splitter over any bytes. Oracles: the
// splitter's key is upper case and holds no '=', neither key nor value
// keeps a bracket or a semicolon, and both stay within 255 characters;
// the settings read keep their documented bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_drive.h"
#include "library/library_discovery.h"
#include "library/reader_settings.h"
#include "platform/screen_kit.h"
#include "support/strings.h"

namespace {

using namespace velm;

bool HasAny(const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; }

void SplitLine(std::string_view line) {
  std::string key = "stale", value = "stale";
  support::ParseSettingLine(line, key, value);
  FUZZ_CHECK(key.size() <= support::kMaxString && value.size() <= support::kMaxString);
  FUZZ_CHECK(key.find('=') == std::string::npos);
  FUZZ_CHECK(key == support::UpperCase(key));
  FUZZ_CHECK(!HasAny(key, "[];{}") && !HasAny(value, "[];{}"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    support::InitCaseTables();
    return true;
  }();
  (void)started;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : fuzz::Lines(text)) SplitLine(line);

  fuzz::FuzzDrive::Get().Put("READER.INI", data, size);
  platform::kit::ResetForTesting();
  library::ResetSettingsForTesting();
  library::ResetDiscoveryForTesting();
  library::SettingsFilePath() = "C:\\READER.INI";
  library::ReadSettings();
  library::TidySettings();
  const library::ReaderSettings& s = library::Settings();
  FUZZ_CHECK(s.listOrder <= 3);
  FUZZ_CHECK(s.textExt.size() <= 8 && !HasAny(s.textExt, "*."));
  FUZZ_CHECK(s.printer.size() <= 4);
  FUZZ_CHECK(s.extractDir.size() <= support::kMaxPath &&
             library::LibraryDirSetting().size() <= support::kMaxPath);
  return 0;
}
