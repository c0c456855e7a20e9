/*
 * Keeps one record per topic archive, which tells whether a snippet is already there and gathers
 * new snippets until the archive is rewritten. LookAt fills a record from disk; PutInLine adds a
 * key ahead of its data, Land collects the jobs whose data have arrived, and TakeOutOfLine hands
 * the batch over. Keys outlast that hand-over, so a later duplicate is still recognised.
 */
#include "update/topic_book.h"

#include <algorithm>
#include <utility>

#include "platform/dos.h"
#include "support/paths.h"
#include "update/topic_archive.h"

namespace velm::update {

// A false answer may only mean that the topic has not been looked at yet. The lookup uses find
// because operator[] would add an empty record.
bool TopicBook::SeenPresent(const std::string& upper, std::uint32_t key) const {
  const auto it = topics_.find(upper);
  if (it == topics_.end() || !it->second.known) return false;
  return it->second.foreign || it->second.keys.count(key) != 0;
}

archive::ArchiveStatus TopicBook::LookAt(std::string_view path, Topic& topic, archive::ArchiveDirectory& scratch) {
  topic.known = true;
  // An archive left under its temporary name by an interrupted rewrite takes
  // its name back first, so that its snippets are counted.
  TidyInterruptedArchive(path);
  if (!support::FileExists(path)) return archive::ArchiveStatus();
  if (!IsSnippetArchive(path)) {
    topic.foreign = true;
    return archive::ArchiveStatus();
  }
  archive::Archive archive(platform::TheDos());
  if (const archive::ArchiveStatus read = archive::ReadDirectory(archive, path, scratch); !read.ok()) return read;
  RepairMissingTrailer(archive, path);
  for (const archive::DirectoryItem* item = scratch.first; item != nullptr; item = item->next) {
    topic.keys.insert(item->header.snippetKey);
  }
  archive::ClearDirectory(archive, scratch);
  return archive::ArchiveStatus();
}

void TopicBook::PutInLine(const std::string& upper, std::string_view path, SnippetJob& job, std::uint64_t ticket) {
  Topic& topic = topics_[upper];
  topic.keys.insert(job.item->header.snippetKey);
  if (topic.inLine == 0) {
    inLineOrder_.push_back(upper);
    topic.path = std::string(path);
  }
  ++topic.inLine;
  topic.lastTicket = ticket;
  job.ticket = ticket;
  job.topic = upper;
}

void TopicBook::Land(std::unique_ptr<SnippetJob> job) {
  // Relies on PutInLine having written the topic's name into the job.
  Topic& topic = topics_[job->topic];
  topic.batch.push_back(std::move(job));
}

std::vector<std::unique_ptr<SnippetJob>> TopicBook::TakeOutOfLine(const std::string& upper) {
  Topic& topic = topics_[upper];
  topic.inLine = 0;
  std::erase(inLineOrder_, upper);
  return std::exchange(topic.batch, {});
}

std::string TopicBook::TakeLeft(std::uint64_t entriesPassed, std::uint64_t lag, bool every) {
  // A topic left at 10 with a lag of 5 is due once 15 entries have passed. Testing the front is
  // enough while topics are noted in the order they were left.
  if (left_.empty() || !(every || left_.front().leftAt + lag <= entriesPassed)) return {};
  std::string upper = std::move(left_.front().upper);
  left_.pop_front();
  return upper;
}

void TopicBook::DropLines() {
  for (const std::string& upper : inLineOrder_) {
    topics_[upper].inLine = 0;
    topics_[upper].batch.clear();
  }
  inLineOrder_.clear();
  left_.clear();
}

}  // namespace velm::update
