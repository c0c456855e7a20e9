/*
 * Loads the reader's settings and then applies VELM, and turns the DOS directory that discovery
 * settles on into a host path without trailing slashes, a lone "/" excepted.
 */
#include "browser/library_location.h"

#include "library/library_discovery.h"
#include "library/reader_settings.h"
#include "platform/dos.h"

namespace velm::browser {

void LoadReaderSettings() {
  library::LocateAndReadSettings();
  library::TidySettings();
  library::ApplyVelmVariable();
}

std::string DefaultLibraryHostDir() {
  library::ApplyVelmVariable();
  std::string dos;
  library::FindLibraryDirectory(dos);
  std::string host;
  if (platform::TheDos().ToHost(dos, host) != platform::kOk) return {};
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace velm::browser
