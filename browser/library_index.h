// The topics of a library directory: its archives (*.VLM in any case),
// each looked at through its head, its trailer and its entry headers, and a
// topic's snippets in the order the reader's settings ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browser/archive_image.h"

namespace velm::browser {

struct Topic {
  std::string file;      // the name in the directory
  std::string hostPath;
  ArchiveSummary summary;
};

// The archive files of a host directory, sorted by name (case ignored);
// false with a reason when the directory cannot be read.
bool LibraryArchivePaths(const std::string& hostDir, std::vector<std::string>& paths, std::string& error);
// The same, each probed (no entry data is read), on a few threads.
bool ReadTopics(const std::string& hostDir, std::vector<Topic>& topics, std::string& error);

// Indexes into entries in a list order of the settings: 0 archive order,
// 1 by author, 2 by subject, 3 by date (and time); case is ignored and
// equal keys keep their archive order.
std::vector<std::size_t> EntryOrder(const std::vector<SnippetEntry>& entries, std::uint8_t listOrder);

}  // namespace velm::browser
