// The update program. Its payload rides in its own file after the
// executable image; the run takes no arguments besides --help and
// --version, which answer before any screen.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "support/updater_mark.h"
#include "update/update_run.h"

namespace {

// What `vlm bundle` looks for in an updater's image before it appends a
// payload: kept in the image although nothing here reads it.
[[gnu::used]] constexpr std::array<char, velm::support::kUpdaterMarkSize> kUpdaterMark =
    velm::support::UpdaterMarkBytes();

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void PrintUsage(const std::string& name) {
  std::printf(
      "Usage: %s [--help | --version]\n"
      "Installs the snippets this update program carries into a VELM library.\n"
      "It proposes the library directory (from VELM, a search of the current drive,\n"
      "or the current directory) and asks for it, removes the snippets the update\n"
      "withdraws and adds every new snippet to the archive of its topic. Snippets the\n"
      "library holds already are skipped, so a second run adds nothing. Esc stops.\n"
      "\n"
      "Environment:\n"
      "  VELM         the library directory (a DOS path, or a host path with '/')\n"
      "  VELM_DRIVES  drive letters: C=/srv/velm;D=/media/cdrom (C: is the start directory)\n"
      "  TMPDIR       where the snippets are written on their way into the archives\n"
      "  NO_COLOR     a monochrome screen\n"
      "\n"
      "After the screen is gone, one line on standard error says what was done.\n"
      "Exit status: 0 done or cancelled, 1 a stop with a message or a library path\n"
      "that does not exist, 2 bad usage, 255 a break; a run-time failure ends with\n"
      "its own code (204 an invalid pointer, 200 a division by zero).\n",
      name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = BaseName(argv[0]);
  if (argc > 1) {
    const std::string arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    const bool version = arg == "--version";
    if (argc == 2 && help) {
      PrintUsage(name);
      return 0;
    }
    if (argc == 2 && version) {
      // A bundled update program names the program it is made of.
      if (name == "velmupd") {
        std::printf("velmupd %s\n", VELM_VERSION);
      } else {
        std::printf("%s (velmupd %s)\n", name.c_str(), VELM_VERSION);
      }
      return 0;
    }
    const std::string problem = help || version ? "too many arguments" : "unknown argument '" + arg + "'";
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), problem.c_str(), name.c_str());
    return 2;
  }
  // A drive table that cannot be built has been reported on standard error.
  std::string error;
  if (!velm::platform::StartDos(argv[0], error)) return 1;
  velm::update::UpdateMain();
}
