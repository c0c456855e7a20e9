// What the merge knows of each topic archive, from its first work entry on:
// the content keys it holds or will hold, the snippets in line for it, and
// where the merge leaves it. By upper-case path: the library is locked for
// the run, so nothing but the run itself changes an archive once it has
// been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/directory.h"
#include "update/snippet_job.h"

namespace velm::update {

struct Topic {
  bool known = false;    // looked at (LookAt)
  bool foreign = false;  // a file of that name that is no snippet archive
  std::unordered_set<std::uint32_t> keys;  // held, and in line
  // In line: how many, the last one's ticket, and the path the first of
  // them named the archive by, for its rewrite.
  std::size_t inLine = 0;
  std::uint64_t lastTicket = 0;
  std::string path;
  // Those in line whose packed data are in the spool, in the order they came.
  std::vector<std::unique_ptr<SnippetJob>> batch;
  const archive::DirectoryItem* lastItem = nullptr;  // where the merge leaves it
};

class TopicBook {
 public:
  Topic& Of(const std::string& upper) { return topics_[upper]; }
  // Whether the merge can tell already that the topic holds the key.
  bool SeenPresent(const std::string& upper, std::uint32_t key) const;
  // The first test of a topic: an archive left by an interrupted run is put
  // in order, then its keys are read into `topic`, through `scratch`.
  [[nodiscard]] static archive::ArchiveStatus LookAt(std::string_view path, Topic& topic,
                                                     archive::ArchiveDirectory& scratch);

  // Puts the snippet in line for its topic, which holds its key from now
  // on; the topic is named by path if it is its first.
  void PutInLine(const std::string& upper, std::string_view path, SnippetJob& job, std::uint64_t ticket);
  // A snippet in line whose packed data are in the spool joins its topic's
  // batch.
  void Land(std::unique_ptr<SnippetJob> job);
  // The topic's snippets leave the line: those in the batch are handed over.
  std::vector<std::unique_ptr<SnippetJob>> TakeOutOfLine(const std::string& upper);
  // The topics with snippets in line, in the order of their first one.
  const std::vector<std::string>& inLineOrder() const { return inLineOrder_; }

  // Topics whose last work entry the merge has passed, in that order, each
  // with the count of work entries passed when it was left.
  void NoteLeft(const std::string& upper, std::uint64_t entriesPassed) { left_.push_back({upper, entriesPassed}); }
  // The next topic left `lag` entries or more before `entriesPassed` (any
  // when `every`), or an empty string.
  std::string TakeLeft(std::uint64_t entriesPassed, std::uint64_t lag, bool every);

  // Forgets the snippets in line (their records go) and the topics left.
  void DropLines();

 private:
  struct Left {
    std::string upper;
    std::uint64_t leftAt;
  };
  std::map<std::string, Topic> topics_;
  std::vector<std::string> inLineOrder_;
  std::deque<Left> left_;
};

}  // namespace velm::update
