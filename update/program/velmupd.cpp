// The update program. Its payload rides in its own file after the
// executable image. Without arguments the run asks for the library
// directory on its screen; the options are for scripts. --help and
// --version answer before any screen.
#include <array>
#include <cstdio>
#include <cstdlib>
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

// Gives the part after the last slash, so "/opt/velmupd" becomes "velmupd"; a path without a slash
// comes back whole.
std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The text goes to standard output, as it was asked for. It holds two %s, one for each usage line,
// so the name is passed twice; a literal percent sign added to it would have to be doubled.
void PrintUsage(const std::string& name) {
  std::printf(
      "Usage: %s [--library DIR] [--yes] [--dry-run]\n"
      "       %s --help | --version\n"
      "Installs the snippets this update program carries into a VELM library.\n"
      "It proposes the library directory (from VELM, a search of the current drive,\n"
      "or the current directory) and asks for it, removes the snippets the update\n"
      "withdraws and adds every new snippet to the archive of its topic. Snippets the\n"
      "library holds already are skipped, so a second run adds nothing. Esc stops.\n"
      "\n"
      "Options:\n"
      "  --library DIR  update DIR (a host path such as /home/me/velm, or a DOS\n"
      "                 path such as C:\\VELM) instead of the directory discovery\n"
      "                 proposes; a DIR that does not exist ends the run at once\n"
      "  --yes          take the directory without asking (runs without a terminal)\n"
      "  --dry-run      change nothing and draw no screen: print what the run would\n"
      "                 do, one line each, fields separated by tabs:\n"
      "                   withdraw ARCHIVE MEMBER SUBJECT  add COUNT ARCHIVE\n"
      "                   create ARCHIVE                   skip ARCHIVE MEMBER SUBJECT\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "At the prompt a path that starts with '/' or '~' is a host path and keeps its\n"
      "case; any other is a DOS path (C:\\VELM, or Z:\\home\\me\\velm for /home/me/velm).\n"
      "\n"
      "Environment:\n"
      "  VELM         the library directory (a DOS path, or a host path with '/')\n"
      "  VELM_DRIVES  drive letters: C=/srv/velm;D=/media/cdrom (C: is the start directory)\n"
      "  TMPDIR       where the snippets are written on their way into the archives\n"
      "  NO_COLOR     a monochrome screen\n"
      "\n"
      "After the screen is gone, one line on standard error says what was done and\n"
      "names the library directory.\n"
      "Exit status: 0 done or cancelled, 1 a stop with a message or a library path\n"
      "that does not exist, 2 bad usage, 3 standard input ended before the directory\n"
      "was confirmed (no terminal and no --yes), 255 a break or a signal (a rerun\n"
      "finishes the work); a run-time failure ends with its own code (204 an invalid\n"
      "pointer, 200 a division by zero).\n",
      name.c_str(), name.c_str());
}

// Never returns, which the callers rely on: the code after each call runs only when the argument
// was good.
[[noreturn]] void Usage(const std::string& name, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), problem.c_str(), name.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = BaseName(argv[0]);
  velm::update::RunOptions options;
  // Arguments are taken from left to right and the first bad one ends the program, so "--bogus
  // --help" reports the unknown argument and prints no help.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool help = arg == "--help" || arg == "-h";
    const bool version = arg == "--version";
    if (help || version) {
      // Help and version must stand alone: argc is 2 for the program name and the one option.
      // "--yes --help" is therefore a usage error with status 2.
      if (argc != 2) Usage(name, "too many arguments");
      if (help) {
        PrintUsage(name);
      } else if (name == "velmupd") {
        // A bundled update program names the program it is made of.
        std::printf("velmupd %s\n", VELM_VERSION);
      } else {
        // Under any other file name both names are shown: a program called "spring" prints "spring
        // (velmupd", then the version and a closing bracket.
        std::printf("%s (velmupd %s)\n", name.c_str(), VELM_VERSION);
      }
      return 0;
    }
    if (arg == "--yes") {
      options.yes = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--library" || arg.starts_with("--library=")) {
      std::string dir;
      if (arg == "--library") {
        if (i + 1 >= argc) Usage(name, "option '--library' needs a directory");
        // Takes the next argument whatever it looks like and moves i past it, so in "--library
        // --yes" the directory is "--yes" and the option is not set. The test above keeps the
        // index below argc.
        dir = argv[++i];
      } else {
        // Cuts the ten characters of the prefix: "--library=/srv/velm" leaves "/srv/velm".
        dir = arg.substr(std::strlen("--library="));
      }
      // Catches an empty value in both forms, "--library=" as well as an empty next argument.
      if (dir.empty()) Usage(name, "option '--library' needs a directory");
      // A repeated option overwrites the earlier one, so the last directory counts.
      options.library = dir;
    } else {
      Usage(name, "unknown argument '" + arg + "'");
    }
  }
  // A drive table that cannot be built has been reported on standard error.
  std::string error;
  // Comes after the whole command line has been read, so help, version and usage errors end
  // without starting the DOS layer.
  if (!velm::platform::StartDos(argv[0], error)) return 1;
  // Its result, if it has one, is not used: should it return, main runs off its end, which C++
  // defines as status 0. A run that is to end with another status has to exit from inside.
  velm::update::UpdateMain(options);
}
