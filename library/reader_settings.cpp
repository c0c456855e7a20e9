/*
 * Keeps the reader's settings and colour scheme in one shared state and moves them between memory
 * and a key=value file. ReadSettings sets defaults, then lets each recognised line override them
 * in file order, so a later line wins over an earlier one with the same key. TidySettings belongs
 * after it, since it strips the extension just read. WriteSettings turns the state back into lines
 * that ReadSettings understands; the library directory and the file path live with the discovery
 * code.
 */
#include "library/reader_settings.h"

#include <string_view>

#include "archive/directory.h"
#include "library/library_discovery.h"
#include "platform/dos.h"
#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm::library {

namespace {

// The directory pointer is borrowed: nothing here frees it, so it must be reset to nullptr before
// its target goes away.
struct ReaderState {
  SchemeBytes scheme = kLightGrayScheme;
  ReaderSettings settings;
  archive::ArchiveDirectory* directory = nullptr;
};
ReaderState gReader;

// The match is exact, so callers pass upper case. The result points into the constant table, and
// an unknown name gives nullptr.
const SchemeBytes* SchemeNamed(std::string_view name) {
  for (const NamedScheme& s : kNamedSchemes) {
    if (name == s.name) return &s.bytes;
  }
  return nullptr;
}

// A word that is in neither list leaves the setting at its default.
bool IsYes(std::string_view v) { return v == "YES" || v == "TRUE"; }
bool IsNo(std::string_view v) { return v == "NO" || v == "FALSE"; }

// VELMDIR and EXTRACTDIR: a directory (or a drive that answers), else the
// current directory.
void SetDirectorySetting(std::string& setting, const std::string& value) {
  if (support::IsDirectoryOrDrive(value)) {
    setting = support::Cut(support::UpperCase(value), support::kMaxPath);
  } else {
    setting = support::CurrentDirectory();
  }
}

// Reads one line of a text file: up to CR LF, LF or the end; at most 255
// characters are kept, the rest of a longer line is skipped. False at the
// end of the file.
bool ReadLine(platform::Dos& dos, platform::Handle h, std::string& line) {
  line.clear();
  bool any = false;
  char ch = 0;
  std::uint32_t got = 0;
  while (dos.Read(h, &ch, 1, got) == platform::kOk && got == 1) {
    any = true;
    if (ch == '\n') return true;
    // CR is dropped wherever it stands, so "A", CR, "B", LF reads as "AB".
    if (ch == '\r') continue;
    // 0x1A closes the line: text before it is still handed out, and with none the caller is told
    // to stop.
    if (ch == 0x1A) return !line.empty();
    if (line.size() < support::kMaxString) line.push_back(ch);
  }
  // A last line without LF still counts; false means that not one byte was read.
  return any;
}

const char* SchemeName() {
  for (const NamedScheme& s : kNamedSchemes) {
    // The first byte alone identifies a scheme, which works because the six named ones all differ
    // there. A new scheme needs a first byte of its own.
    if (s.bytes[0] == gReader.scheme[0]) return s.name;
  }
  // The monochrome scheme has no name; no reader takes this for one, so the
  // reader's default stays in force.
  return "MONOCHROME";
}

}  // namespace

SchemeBytes& ColorScheme() { return gReader.scheme; }
ReaderSettings& Settings() { return gReader.settings; }
void SetSettingsDirectory(archive::ArchiveDirectory* directory) { gReader.directory = directory; }

bool IsMonochromeDisplay() {
  return platform::kit::DisplayType() == platform::kit::Display::Monochrome ||
         platform::kit::VideoMode() == 7;
}

void ApplyColorScheme(const SchemeBytes& scheme) {
  gReader.scheme = IsMonochromeDisplay() ? kMonochromeScheme : scheme;
  // Passes on the order as it stands now; a later change of listOrder does not reach the directory
  // by itself.
  if (gReader.directory != nullptr) gReader.directory->sortOrder = gReader.settings.listOrder;
}

void ReadSettings() {
  // Defaults come before the file is opened, so a file that cannot be opened still leaves usable
  // settings. CYAN must stay in the table, as the result is dereferenced unchecked.
  ApplyColorScheme(*SchemeNamed("CYAN"));
  gReader.settings.addFlag = true;
  gReader.settings.statsFlag = false;
  gReader.settings.unzipFlag = false;
  gReader.settings.textExt = "PAS";
  gReader.settings.printer = "LPT1";
  gReader.settings.listOrder = 0;

  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(SettingsFilePath(), h) != platform::kOk) return;
  std::string line, key, value;
  while (ReadLine(dos, h, line)) {
    support::ParseSettingLine(line, key, value);
    value = support::UpperCase(value);
    if (key.empty()) continue;
    if (key == "COLOR") {
      // An unknown colour name, such as the "MONOCHROME" that WriteSettings can produce, keeps the
      // scheme in force.
      if (const SchemeBytes* s = SchemeNamed(value)) ApplyColorScheme(*s);
    } else if (key == "43/50") {
      if (IsYes(value) && platform::kit::EgaOrBetter()) platform::kit::SetLineMode(true);
    } else if (key == "VELMADDS") {
      if (IsNo(value)) gReader.settings.addFlag = false;
    } else if (key == "SHOWSTATS") {
      if (IsYes(value)) gReader.settings.statsFlag = true;
    } else if (key == "USEPKUNZIP") {
      if (IsNo(value)) gReader.settings.unzipFlag = false;
    } else if (key == "SORT") {
      if (!value.empty()) {
        // The first letter decides, so "DATE" and "D" both give 3. The numbers index
        // kListOrderNames, whose words WriteSettings puts out.
        switch (value[0]) {
          case 'N': gReader.settings.listOrder = 0; break;
          case 'F': gReader.settings.listOrder = 1; break;
          case 'S': gReader.settings.listOrder = 2; break;
          case 'D': gReader.settings.listOrder = 3; break;
          default: break;
        }
      }
    } else if (key == "TEXTEXT") {
      // The cut comes before TidySettings removes '*' and '.', so "*.LONGNAME" becomes "*.LONGNA"
      // and finally "LONGNA".
      if (!value.empty()) gReader.settings.textExt = support::Cut(value, 8);
    } else if (key == "PRINTER") {
      if (!value.empty()) gReader.settings.printer = support::Cut(value, 4);
    } else if (key == "VELMDIR") {
      SetDirectorySetting(LibraryDirSetting(), value);
    } else if (key == "EXTRACTDIR") {
      SetDirectorySetting(gReader.settings.extractDir, value);
    }
  }
  dos.Close(h);
}

void TidySettings() {
  support::CharSet set;
  set.set('*');
  set.set('.');
  support::RemoveChars(gReader.settings.textExt, set);
}

void WriteSettings() {
  if (!support::FileExists(SettingsFilePath())) {
    SettingsFilePath() =
        support::Cut(support::ExpandPath(support::JoinPath(support::LocateFile("READER.EXE"), "READER.INI")),
                     support::kMaxPath);
  }
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  // Create comes after the path is settled; if it fails, the function returns without reporting
  // it.
  if (dos.Create(SettingsFilePath(), h) != platform::kOk) return;
  std::string lineMode, adds, stats;
  screen::BoolWord(lineMode, platform::kit::InLineMode() ? 1 : 0, 1);
  screen::BoolWord(adds, gReader.settings.addFlag ? 1 : 0, 1);
  screen::BoolWord(stats, gReader.settings.statsFlag ? 1 : 0, 1);
  // The mask on listOrder keeps the index within the four names: 5 would select entry 1, "FROM".
  const std::string lines[] = {
      std::string("COLOR=") + SchemeName(),
      "43/50=" + lineMode,
      std::string("SORT=") + kListOrderNames[gReader.settings.listOrder & 3],
      "TEXTEXT=" + gReader.settings.textExt,
      "EXTRACTDIR=" + support::AppendBackslash(gReader.settings.extractDir),
      "PRINTER=" + gReader.settings.printer,
      "VELMDIR=" + support::AppendBackslash(LibraryDirSetting()),
      "VELMADDS=" + adds,
      "SHOWSTATS=" + stats,
  };
  for (const std::string& l : lines) {
    const std::string out = l + "\r\n";
    std::uint32_t put = 0;
    // A failed write ends the loop but not the function, so the handle is still closed; lines
    // already written remain.
    if (dos.Write(h, out.data(), static_cast<std::uint32_t>(out.size()), put) != platform::kOk) break;
  }
  dos.Close(h);
}

void ResetSettingsForTesting() { gReader = ReaderState{}; }

}  // namespace velm::library
