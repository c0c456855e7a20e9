// A library exported as a static web site: an index of its topics, a page
// per topic and per snippet, each snippet's text as stored for download,
// and a search through the whole library that runs in the page from a
// script file beside it, so the site reads from file:// with no server.
//
// The site is built in a folder of its own inside the output directory
// (made when missing), so that nothing is written anywhere else, and takes
// the place of what that directory held when complete; a directory is
// written into only when it is empty or holds a site made here before and
// nothing else (the marker file lists every file of it). Every byte comes
// from the entries: the same library gives the same site.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/archive_image.h"

namespace velm::browser {

// The file in a site that marks it as one made here, with the list of the
// site's files.
inline constexpr char kSiteMarker[] = ".vlm-site";

enum class ExportOutcome : std::uint8_t {
  kDone,
  kLibraryMissing,     // the library directory does not exist
  kLibraryUnreadable,  // it cannot be listed (or is not a directory)
  kOutputRefused,      // the output is not a directory, or holds other files
  kWriteFailed,        // a file of the site could not be written
  kStopped,            // asked to stop before the site was complete
};

// A file of the library, or a snippet of one, that the site shows as
// damaged or as no archive.
struct ExportProblem {
  std::string path;          // the file as found in the library directory
  ArchiveState state = ArchiveState::kGood;  // the file's (kGood for a snippet's problem)
  std::string member;        // the snippet's member name, for a snippet
  std::uint16_t status = 0;  // why the snippet would not unpack
};

struct ExportReport {
  ExportOutcome outcome = ExportOutcome::kDone;
  std::string failedPath;  // what a failure is about
  std::string error;       // why
  int topics = 0;          // archive files listed
  int snippets = 0;        // snippet pages written
  std::vector<ExportProblem> problems;  // in the order of the index
  std::int64_t siteBytes = 0;           // every file of the site
  std::int64_t searchIndexBytes = 0;    // the search's data file
};

struct ExportRequest {
  std::string libraryDir;
  std::string outDir;
  int threads = 0;  // 0: one per core
  // When given and set (from a signal handler, say), the export stops at
  // the next snippet and leaves everything as it was before it began.
  const std::atomic<bool>* stop = nullptr;
};

ExportReport ExportSite(const ExportRequest& request);

}  // namespace velm::browser
