#include "platform/file_flusher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/quiet_threads.h"

namespace velm::platform::detail {

struct FlushJob {
  std::function<DosError()> flush;
  DosError result = kOk;
  bool done = false;
};

namespace {

struct Flusher {
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable finished;
  std::deque<FlushRef> queue;
  bool started = false;

  void Main() {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [&] { return !queue.empty(); });
      FlushRef job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      const DosError result = job->flush();
      lock.lock();
      job->result = result;
      job->done = true;
      finished.notify_all();
    }
  }
};

// Never destroyed and its thread never joined: the program may end from
// anywhere (an exit procedure, a failure), and a flush still running then
// only delays the end of the process by the flush.
Flusher& TheFlusher() {
  static Flusher* const flusher = new Flusher;
  return *flusher;
}

}  // namespace

FlushRef StartFlush(std::function<DosError()> flush) {
  Flusher& f = TheFlusher();
  auto job = std::make_shared<FlushJob>();
  job->flush = std::move(flush);
  std::lock_guard lock(f.mutex);
  if (!f.started) {
    StartQuietThreads([&f] { std::thread([&f] { f.Main(); }).detach(); });
    f.started = true;
  }
  f.queue.push_back(job);
  f.queued.notify_one();
  return job;
}

DosError WaitForFlush(const FlushRef& job) {
  Flusher& f = TheFlusher();
  std::unique_lock lock(f.mutex);
  f.finished.wait(lock, [&] { return job->done; });
  return job->result;
}

}  // namespace velm::platform::detail
