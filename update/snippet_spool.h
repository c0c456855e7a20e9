// The snippets in line, one after another in a file of the run's private
// member directory: each is written there unpacked as it comes, so that a
// full disk stops the merge at that snippet, and its packed data replace
// those bytes once a worker has packed it. The rewrites take the members'
// data from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "platform/dos.h"

namespace velm::update {

class SnippetSpool {
 public:
  // The file is made at the first Append.
  explicit SnippetSpool(std::string path) : path_(std::move(path)) {}
  ~SnippetSpool() { Close(); }
  SnippetSpool(const SnippetSpool&) = delete;
  SnippetSpool& operator=(const SnippetSpool&) = delete;

  // Writes the bytes at the end; `at` is where they begin.
  [[nodiscard]] archive::ArchiveStatus Append(std::string_view bytes, std::int64_t& at);
  // Writes over bytes appended before.
  [[nodiscard]] archive::ArchiveStatus Overwrite(std::int64_t at, std::string_view bytes);
  // Once nothing in it is in line any more, it is used again from its start.
  void Rewind() { end_ = 0; }
  platform::Handle handle() const { return handle_; }
  // Closes the file and erases it: the member directory is left as it was
  // found.
  void Close();

 private:
  std::string path_;
  platform::Handle handle_ = platform::kNoHandle;
  std::int64_t end_ = 0;
};

}  // namespace velm::update
