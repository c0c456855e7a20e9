/*
 * Lists a directory's archives, probes them in parallel and sorts a topic's entries. ReadTopics
 * builds on LibraryArchivePaths and keeps its order: topics are laid out in full before a thread
 * starts, and each probe then fills in a summary by index. EntryOrder works apart from these, on
 * entries already read, and returns indexes without moving the entries.
 */
#include "browser/library_index.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <thread>

#include "platform/quiet_threads.h"

namespace velm::browser {
namespace {

std::string Upper(std::string text) {
  // Changes ASCII letters only, whatever the locale; other bytes keep their value and sort by it.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

bool IsArchiveName(const std::string& name) {
  // The size test comes first because substr needs at least four characters; a file named just
  // ".vlm" is no archive.
  return name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".VLM";
}

}  // namespace

bool LibraryArchivePaths(const std::string& hostDir, std::vector<std::string>& paths, std::string& error) {
  namespace fs = std::filesystem;
  paths.clear();
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> found;  // upper-cased name, path
  // A failure to open or to advance ends the loop with ec set. It is checked after the loop,
  // before paths gets its first element, so a failed call leaves paths empty.
  for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from ec so that one entry whose type cannot be read does not end the scan;
    // is_directory then returns false and the entry is listed.
    std::error_code typeError;
    if (!IsArchiveName(name) || it->is_directory(typeError)) continue;
    found.emplace_back(Upper(name), it->path().string());
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  // Names that differ only in case compare equal in the first member, and the path then decides,
  // so the result does not depend on the directory's own order.
  std::sort(found.begin(), found.end());
  for (auto& f : found) paths.push_back(std::move(f.second));
  return true;
}

bool ReadTopics(const std::string& hostDir, std::vector<Topic>& topics, std::string& error) {
  std::vector<std::string> paths;
  if (!LibraryArchivePaths(hostDir, paths, error)) return false;
  topics.assign(paths.size(), Topic{});
  for (std::size_t i = 0; i < paths.size(); ++i) {
    topics[i].file = std::filesystem::path(paths[i]).filename().string();
    topics[i].hostPath = std::move(paths[i]);
  }
  // Each probe walks its archive's headers: a few threads share them, each
  // writing only the topics it takes.
  std::atomic<std::size_t> next{0};
  auto probe = [&] {
    // The atomic next++ gives each index to one thread, and topics is not resized meanwhile, so
    // the writes need no lock.
    for (std::size_t i = next++; i < topics.size(); i = next++) topics[i].summary = ProbeArchive(topics[i].hostPath);
  };
  const unsigned threads = std::clamp<unsigned>(platform::UsableCores(), 1, 8);
  std::vector<std::thread> helpers;
  // Counts from 1 because the calling thread probes too: 5 topics on 8 cores start 4 helpers.
  for (unsigned t = 1; t < threads && t < topics.size(); ++t) helpers.emplace_back(probe);
  probe();
  for (std::thread& t : helpers) t.join();
  return true;
}

std::vector<std::size_t> EntryOrder(const std::vector<SnippetEntry>& entries, std::uint8_t listOrder) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto key = [&](std::size_t i) -> std::string {
    const archive::EntryHeader& h = entries[i].header;
    switch (listOrder) {
      case 1: return Upper(h.author.str());
      case 2: return Upper(h.subject.str());
      case 3: {
        // Date above time in fixed-width hex makes string order equal number order: date 5A21h and
        // time 6000h give "5A216000". Without the zero padding a shorter number could sort after a
        // larger one.
        const unsigned stamp = (unsigned{h.fileDate} << 16) | h.fileTime;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", stamp);
        return buf;
      }
      default: return {};
    }
  };
  if (listOrder < 1 || listOrder > 3) return order;
  std::vector<std::string> keys(entries.size());
  // Keys are made once per entry, as the sort compares each of them many times.
  for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = key(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace velm::browser
