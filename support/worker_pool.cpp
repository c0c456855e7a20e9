#include "support/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/quiet_threads.h"

namespace velm::support {

struct WorkerPool::Task {
  std::function<void()> job;
  bool urgent = false;
  bool done = false;
};

unsigned WorkerPool::WorkersFor(unsigned limit) {
  // The processors the process may use, not the machine's: confined to two
  // (taskset, a container), the merge must not run four workers on them.
  const unsigned cores = platform::UsableCores();
  return cores <= 1 ? 0 : std::min(cores - 1, limit);
}

void WorkerPool::Start() {
  if (!threads_.empty() || workers_ == 0) return;
  stopping_ = false;
  // The workers are std::threads that take no signal: a signal sent to the
  // process is for the main thread, whose handlers expect it.
  platform::StartQuietThreads([this] {
    for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back(&WorkerPool::WorkerMain, this);
  });
}

WorkerPool::TaskRef WorkerPool::Submit(std::function<void()> job, bool urgent) {
  auto task = std::make_shared<Task>();
  task->job = std::move(job);
  task->urgent = urgent;
  if (workers_ == 0) return task;
  {
    std::lock_guard lock(mutex_);
    if (urgent) {
      // With two urgent tasks queued, the new one goes in at index 2, just ahead of the first
      // plain one.
      queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(urgentQueued_), task);
      ++urgentQueued_;
    } else {
      queue_.push_back(task);
    }
  }
  if (threads_.empty()) Start();
  queued_.notify_one();
  return task;
}

void WorkerPool::Unqueue(std::deque<TaskRef>::iterator at) {
  if ((*at)->urgent) --urgentQueued_;
  queue_.erase(at);
}

void WorkerPool::Wait(const TaskRef& task) {
  std::unique_lock lock(mutex_);
  if (task->done) return;
  const auto queuedAt = std::find(queue_.begin(), queue_.end(), task);
  if (queuedAt != queue_.end() || workers_ == 0) {
    if (queuedAt != queue_.end()) Unqueue(queuedAt);
    lock.unlock();
    task->job();
    lock.lock();
    task->done = true;
    return;
  }
  finished_.wait(lock, [&] { return task->done; });
}

void WorkerPool::WaitHelping(const TaskRef& task) {
  std::unique_lock lock(mutex_);
  while (!task->done) {
    TaskRef run;
    if (const auto queuedAt = std::find(queue_.begin(), queue_.end(), task); queuedAt != queue_.end()) {
      Unqueue(queuedAt);
      run = task;
    } else if (workers_ == 0) {
      run = task;
    } else if (!queue_.empty()) {
      // Workers take from the front, so helping from the back leaves them the urgent jobs while
      // others are queued.
      run = queue_.back();
      Unqueue(queue_.end() - 1);
    } else {
      finished_.wait(lock, [&] { return task->done; });
      return;
    }
    lock.unlock();
    run->job();
    lock.lock();
    run->done = true;
    finished_.notify_all();
  }
}

bool WorkerPool::Finished(const TaskRef& task) {
  std::lock_guard lock(mutex_);
  return task->done;
}

void WorkerPool::Withdraw(const TaskRef& task) {
  std::lock_guard lock(mutex_);
  if (const auto queuedAt = std::find(queue_.begin(), queue_.end(), task); queuedAt != queue_.end()) {
    Unqueue(queuedAt);
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) return;
    stopping_ = true;
  }
  queued_.notify_all();
  // Joined with the mutex released, since a worker needs it to wake, see stopping_ and mark its
  // last task done.
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

bool WorkerPool::Abandon() {
  // A worker holds the lock for a moment at a time; the failing thread, if
  // it holds it, for good. So the lock is tried for a while, never waited
  // for.
  bool locked = mutex_.try_lock();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!locked && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
    locked = mutex_.try_lock();
  }
  if (locked) {
    stopping_ = true;
    mutex_.unlock();
    queued_.notify_all();
  }
  // With the lock had, each worker ends after the job it runs, which takes
  // nothing but memory and time; without it, one could wait for it forever.
  for (std::thread& t : threads_) locked ? t.join() : t.detach();
  threads_.clear();
  return locked;
}

void WorkerPool::WorkerMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    TaskRef task = queue_.front();
    Unqueue(queue_.begin());
    lock.unlock();
    task->job();
    lock.lock();
    task->done = true;
    finished_.notify_all();
  }
}

}  // namespace velm::support
