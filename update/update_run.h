// The update run: start-up, the payload, the work archive, the introduction
// and the path input, the removal of withdrawn snippets, the merge loop and
// the clean-up. It is the program's only driver.
#pragma once

#include <cstdint>
#include <string>

namespace velm::update {

// The introduction shown on the main panel; "~" toggles the highlight.
inline constexpr const char* kIntroLines[10] = {
    "This program will install the new ~VELM~ snippets for November, 1996. You ",
    "will need to tell the program where to find your current ~VELM~ files.    ",
    "",
    "During this process,  all of the  new ~VELM~ snippets will be unpacked and",
    "added to the proper files in the directory you choose.  For this process",
    "to work properly,  all ~VELM~ files should be  in the SAME  directory  and ",
    "MUST be ~VELM~ verison 3.x  files.  If not,  you will have to  convert the",
    "files FIRST !! using  the conversion program included.   Please read the",
    "~NEWFOR.3xx~ files and all documentation files when finished.",
    "",
};

inline constexpr char kPayloadArchive[] = "VELM9611.DDD";
inline constexpr char kFallbackArchive[] = "\\VELM\\FILES\\DIDIDERO.VLM";

// What the command line asks of a run.
struct RunOptions {
  std::string library;  // --library: a host or DOS path, instead of discovery
  bool yes = false;     // --yes: the proposed directory is taken without asking
  bool dryRun = false;  // --dry-run: prints what the run would do, changes nothing
};

// The exit code of a run that had to ask for the library directory and
// could not: no key could come (standard input at its end) and no --yes.
inline constexpr int kExitCannotAsk = 3;

struct UpdateRun {
  std::string workArchive;
  std::string programPath;
  std::int32_t fileSize = 0;
  std::int32_t imageSize = 0;
  std::string libraryPath;
  std::uint8_t exitKey = 0;
  std::uint16_t snippetCounter = 0;
  bool payloadCopied = false;  // the work archive is our copy of the payload
  bool stoppedByEsc = false;   // the merge loop ended on Esc
  bool mergeStarted = false;   // the library may have been changed
  bool heldArchives = false;   // the library directory held a snippet archive before the merge
  std::string velmIgnored;     // a VELM value that named nothing, noted in the closing line
};
UpdateRun& Run();

// The whole program; ends through Halt with exit code 0, 1, 3 or 255.
// After the screen is gone one line on standard error says what the run
// did. A dry run draws no screen and prints its plan on standard output.
[[noreturn]] void UpdateMain(const RunOptions& options = {});

// True when a topic file name from a work entry names a plain archive file
// of the library directory (no directory, drive or device).
bool IsPlainCategory(const std::string& category);


}  // namespace velm::update
