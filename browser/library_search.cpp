/*
 * Searches archives on a pool of workers while the calling thread hands the results on in path
 * order. A worker takes the next index, loads that archive, runs SearchImage on it without the
 * lock and puts the result into its slot in done; the caller waits for the slot that is next in
 * turn. One mutex guards the slots, both counters and the stop flag, and one condition variable
 * signals every change to them. The request's matcher and examine are shared by the workers, so
 * they must bear calls from several threads at once.
 */
#include "browser/library_search.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace velm::browser {

void SearchImage(const ArchiveImage& image, const SearchRequest& request, archive::LzhufDecoder& decoder,
                 std::string& scratch, ArchiveResult& result) {
  result.state = image.state;
  // May be null only when scope is kText and examine is set; the other two paths call through it.
  const TextMatcher* matcher = request.matcher;
  for (std::size_t i = 0; i < image.entries.size(); ++i) {
    const archive::EntryHeader& h = image.entries[i].header;
    auto hit = [&](int line, std::string_view text) {
      result.hits.push_back(SearchHit{i, h.memberName.str(), h.subject.str(), line, std::string(text)});
      return !request.firstHitOnly;
    };
    if (request.scope == SearchScope::kFields) {
      // The first field that matches ends the look at this entry, so an entry gives at most one
      // hit here, even without firstHitOnly.
      for (const std::string& field : {h.subject.str(), h.author.str(), h.keywords.str()}) {
        if (matcher->MatchesLine(field)) {
          hit(0, field);
          break;
        }
      }
      continue;
    }
    // A nonzero status is noted and the search goes on with the next entry, so one damaged entry
    // does not hide the others.
    if (const std::uint16_t status = UnpackEntry(image, image.entries[i], decoder, scratch)) {
      result.failures.push_back(EntryFailure{h.memberName.str(), status});
      continue;
    }
    MakeSnippetText(scratch);
    if (request.examine) request.examine(i, h, scratch, result);
    else matcher->ForEachMatchingLine(scratch, hit);
  }
}

void SearchArchives(const SearchRequest& request, const std::function<bool(ArchiveResult&)>& deliver) {
  const std::size_t count = request.paths.size();
  // Also keeps the clamp below valid, whose upper bound would otherwise be 0, under its lower
  // bound of 1.
  if (count == 0) return;
  // hardware_concurrency may return 0 when the number is unknown; the clamp raises that to one
  // worker.
  unsigned threads = request.threads > 0 ? static_cast<unsigned>(request.threads) : std::thread::hardware_concurrency();
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::min<std::size_t>(count, 32)));
  // Workers run at most this far ahead of the archive handed on last, so
  // that the results waiting stay few whatever the size of the library.
  const std::size_t window = 2 * std::size_t{threads};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<ArchiveResult>> done(count);
  std::size_t nextToTake = 0, nextToDeliver = 0;
  bool stop = false;

  auto work = [&] {
    archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
    ArchiveImage image;
    std::string scratch;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        // With 4 threads the window is 8: archives 0 to 7 may be taken at once, and 8 only after
        // the caller has picked up 0. The archive due next is always inside the window, so the
        // caller never waits for one that no worker may take.
        changed.wait(lock, [&] { return stop || nextToTake >= count || nextToTake < nextToDeliver + window; });
        if (stop || nextToTake >= count) return;
        i = nextToTake++;
      }
      ArchiveResult result;
      result.index = i;
      result.path = request.paths[i];
      LoadArchive(result.path, image);
      if (decoder && HasEntries(image.state)) SearchImage(image, request, *decoder, scratch, result);
      else result.state = decoder ? image.state : ArchiveState::kUnreadable;
      image.bytes = std::string();  // an archive's bytes are not kept while waiting
      std::lock_guard lock(mutex);
      done[i] = std::move(result);
      // Wakes all, since workers and the caller wait on the same variable for different things,
      // and a single wake-up could reach the wrong one.
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  while (nextToDeliver < count) {
    ArchiveResult result;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return done[nextToDeliver].has_value(); });
      result = std::move(*done[nextToDeliver]);
      done[nextToDeliver].reset();
      // Moved on before deliver runs, and the lock is released by then, so workers go on while the
      // caller handles the result.
      ++nextToDeliver;
      changed.notify_all();
    }
    if (!deliver(result)) {
      std::lock_guard lock(mutex);
      // Workers finish the archive they hold and then leave; results not yet handed on are
      // dropped.
      stop = true;
      changed.notify_all();
      break;
    }
  }
  // The workers use this function's locals by reference, so it must not return before they end.
  for (std::thread& t : pool) t.join();
}

}  // namespace velm::browser
