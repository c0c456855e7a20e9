// The thread that flushes files to the disk in the background for
// Dos::StartCommit. Each machine owns one, started when a flush is queued
// and ending once none is left; the end of the machine joins it, after
// every file of the machine is closed, which waits for the file's flush:
// no flush outlives the descriptor it works on. It runs one flush after another in the order given; a flush is
// a host call on a host file and nothing else, so the thread never touches
// a Dos object. Not for use outside platform/.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dos.h"

namespace velm::platform::detail {

struct FlushJob;
using FlushRef = std::shared_ptr<FlushJob>;

class FileFlusher {
 public:
  FileFlusher() = default;
  // Joins the thread, which runs what is queued first.
  ~FileFlusher();
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // Queues the flush; the thread is started if it is not running, with
  // every signal blocked.
  FlushRef Start(std::function<DosError()> flush);
  // Returns once the flush has run, with what it gave. A process forked
  // from the one that started the thread has no such thread: there the
  // caller runs the flush itself, and every later one too.
  DosError Wait(const FlushRef& job);

 private:
  void Main();
  // This is a forked child's copy of a flusher whose thread was started.
  bool Forked() const;

  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<FlushRef> queue_;
  bool running_ = false;  // the thread runs the queue
  std::unique_ptr<std::thread> thread_;
  long startedIn_ = 0;  // the process the thread runs in
};

}  // namespace velm::platform::detail
