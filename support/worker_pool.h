// A few worker threads that run jobs handed to them, in the order given,
// for work that needs nothing but memory of its own: a job must not touch
// the screen, the DOS machine, the failure trap or anything else the main
// thread owns. The workers block every signal, so signals sent to the
// process keep going to the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velm::support {

class WorkerPool {
 public:
  struct Task;
  using TaskRef = std::shared_ptr<Task>;

  // No workers until the first job.
  explicit WorkerPool(unsigned workers) : workers_(workers) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // A pool of min(cores - 1, limit) workers; none on a single core, where
  // every job runs in Wait.
  static unsigned WorkersFor(unsigned limit);

  // Queues the job; it runs on a worker, or on the caller in Wait. An
  // urgent job goes before every job that is not, after the urgent ones
  // queued before it: it is one the caller will soon wait for, where the
  // others can wait.
  TaskRef Submit(std::function<void()> job, bool urgent = false);
  // Returns once the task has run: a task no worker has taken yet runs on
  // the caller.
  void Wait(const TaskRef& task);
  // Wait for a caller with nothing else to do: while a worker runs the
  // task, the caller runs the jobs still queued, the last queued first.
  void WaitHelping(const TaskRef& task);
  bool Finished(const TaskRef& task);
  // Takes a task no worker has taken yet out of the queue: it never runs,
  // and must not be waited for. A task running or done is left as it is.
  void Withdraw(const TaskRef& task);
  // Lets the workers finish the job each is running and joins them; the
  // jobs still queued stay there, for Wait. Jobs submitted later start the
  // workers again.
  void Stop();
  // For an end in the middle of a failure (perhaps in a signal handler),
  // where joining could wait on a lock the failing thread holds: the lock
  // is tried for half a second, never waited for; had, the workers are
  // stopped and joined after the job each runs (true); otherwise they are
  // let go, and the pool must then live until the process ends (false).
  // The jobs still queued never run.
  bool Abandon();

 private:
  void Start();
  void WorkerMain();
  // Takes a queued task out of the queue; the mutex is held.
  void Unqueue(std::deque<TaskRef>::iterator at);

  unsigned workers_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<TaskRef> queue_;
  std::size_t urgentQueued_ = 0;  // the urgent jobs, at the front of queue_
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace velm::support
