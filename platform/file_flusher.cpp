#include "platform/file_flusher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#endif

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
  FlushRef running;
  bool started = false;
  Flusher* parent = nullptr;  // in a forked child: the flusher it was forked with, kept

  void Main() {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [&] { return !queue.empty(); });
      running = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      const DosError result = running->flush();
      lock.lock();
      running->result = result;
      running->done = true;
      running.reset();
      finished.notify_all();
    }
  }

  // With the lock held.
  void EnsureThread() {
    if (started) return;
    started = true;
    StartQuietThreads([this] { std::thread([this] { Main(); }).detach(); });
  }
};

Flusher* NewFlusher();

// Never destroyed and its thread never joined: the program may end from
// anywhere (an exit procedure, a failure), and a flush still running then
// only delays the end of the process by that flush.
Flusher*& TheFlusher() {
  static Flusher* flusher = NewFlusher();
  return flusher;
}

#ifndef _WIN32
// A forked child has no flushing thread: it gets a flusher of its own with
// the flushes that were queued or running, which it runs once it waits for
// one. The lock held across the fork keeps the queue whole.
void LockBeforeFork() { TheFlusher()->mutex.lock(); }
void UnlockInParent() { TheFlusher()->mutex.unlock(); }
void RenewInChild() {
  Flusher* const old = TheFlusher();
  auto* fresh = new Flusher;
  fresh->parent = old;
  if (old->running) fresh->queue.push_back(old->running);
  for (FlushRef& job : old->queue) fresh->queue.push_back(job);
  TheFlusher() = fresh;
}
#endif

Flusher* NewFlusher() {
#ifndef _WIN32
  ::pthread_atfork(LockBeforeFork, UnlockInParent, RenewInChild);
#endif
  return new Flusher;
}

}  // namespace

FlushRef StartFlush(std::function<DosError()> flush) {
  Flusher& f = *TheFlusher();
  auto job = std::make_shared<FlushJob>();
  job->flush = std::move(flush);
  std::lock_guard lock(f.mutex);
  f.EnsureThread();
  f.queue.push_back(job);
  f.queued.notify_one();
  return job;
}

DosError WaitForFlush(const FlushRef& job) {
  Flusher& f = *TheFlusher();
  std::unique_lock lock(f.mutex);
  if (!job->done) f.EnsureThread();
  f.finished.wait(lock, [&] { return job->done; });
  return job->result;
}

}  // namespace velm::platform::detail
