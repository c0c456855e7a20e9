#include "support/worker_pool.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace velm::support {
namespace {

// POSIX only: Windows sends threads no asynchronous signals.
#ifndef _WIN32
struct Ran {
  std::thread::id thread;
  bool signalsBlocked = false;
};

bool EverySignalBlocked() {
  sigset_t mask;
  sigemptyset(&mask);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD, SIGUSR1, SIGALRM}) {
    if (sigismember(&mask, sig) != 1) return false;
  }
  return true;
}

TEST(WorkerPoolTest, JobsRunOnWorkersThatBlockEverySignalAndTheCallerKeepsItsMask) {
  WorkerPool pool(2);
  std::vector<Ran> ran(32);
  std::vector<WorkerPool::TaskRef> tasks;
  for (Ran& r : ran) {
    tasks.push_back(pool.Submit([&r] {
      r.thread = std::this_thread::get_id();
      r.signalsBlocked = EverySignalBlocked();
    }));
  }
  // Not Wait, which would run a job still queued here.
  for (const auto& t : tasks) {
    while (!pool.Finished(t)) std::this_thread::yield();
  }
  for (const Ran& r : ran) {
    EXPECT_NE(r.thread, std::this_thread::get_id());
    EXPECT_TRUE(r.signalsBlocked);
  }
  sigset_t mine;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}
#endif

// A pool of one worker, kept busy by a job until release is set, so that
// the jobs submitted meanwhile stay queued.
struct OneBusyWorker {
  OneBusyWorker() {
    std::atomic<bool> started{false};
    busy = pool.Submit([this, &started] {
      started = true;
      while (!release.load()) std::this_thread::yield();
    });
    while (!started.load()) std::this_thread::yield();
  }
  ~OneBusyWorker() { release = true; }

  std::atomic<bool> release{false};  // outlives the pool, which joins the worker
  WorkerPool pool{1};
  WorkerPool::TaskRef busy;
};

TEST(WorkerPoolTest, AfterStopQueuedJobsRunInWaitAndLaterJobsStartTheWorkersAgain) {
  OneBusyWorker w;
  WorkerPool& pool = w.pool;
  std::thread::id second;
  auto queued = pool.Submit([&second] { second = std::this_thread::get_id(); });
  std::thread stopper([&pool] { pool.Stop(); });
  w.release = true;
  stopper.join();
  EXPECT_TRUE(pool.Finished(w.busy));
  // Taken by the worker before it stopped, or run here.
  pool.Wait(queued);
  EXPECT_NE(second, std::thread::id());

  bool ranAgain = false;
  auto later = pool.Submit([&ranAgain] { ranAgain = true; });
  pool.Wait(later);
  EXPECT_TRUE(ranAgain);
}

TEST(WorkerPoolTest, AWithdrawnJobNeverRunsAndTheOthersStillDo) {
  OneBusyWorker w;
  WorkerPool& pool = w.pool;
  std::atomic<bool> withdrawnRan{false};
  std::atomic<bool> afterRan{false};
  auto withdrawn = pool.Submit([&withdrawnRan] { withdrawnRan = true; });
  auto after = pool.Submit([&afterRan] { afterRan = true; });
  pool.Withdraw(withdrawn);
  // Running already: left to finish.
  pool.Withdraw(w.busy);
  w.release = true;
  while (!pool.Finished(after)) std::this_thread::yield();
  pool.Stop();
  EXPECT_TRUE(pool.Finished(w.busy));
  EXPECT_TRUE(afterRan);
  EXPECT_FALSE(withdrawnRan);
  EXPECT_FALSE(pool.Finished(withdrawn));
}

TEST(WorkerPoolTest, UrgentJobsRunBeforeTheOthersInTheOrderTheyCame) {
  OneBusyWorker w;
  WorkerPool& pool = w.pool;
  std::mutex m;
  std::vector<int> order;
  auto job = [&](int n) {
    return [&order, &m, n] {
      std::lock_guard lock(m);
      order.push_back(n);
    };
  };
  std::vector<WorkerPool::TaskRef> tasks;
  tasks.push_back(pool.Submit(job(1)));
  tasks.push_back(pool.Submit(job(2), true));
  tasks.push_back(pool.Submit(job(3)));
  tasks.push_back(pool.Submit(job(4), true));
  auto withdrawn = pool.Submit(job(5), true);
  pool.Withdraw(withdrawn);  // leaves the urgent ones counted right
  tasks.push_back(pool.Submit(job(6), true));
  w.release = true;
  for (const auto& t : tasks) {
    while (!pool.Finished(t)) std::this_thread::yield();
  }
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 6, 1, 3}));
}

TEST(WorkerPoolTest, WaitHelpingRunsTheQueuedJobsWhileAWorkerRunsTheTask) {
  OneBusyWorker w;
  WorkerPool& pool = w.pool;
  std::vector<int> order;  // filled on this thread only, or the test fails below
  std::vector<std::thread::id> where(3);
  auto first = pool.Submit([&] { order.push_back(1); where[1] = std::this_thread::get_id(); });
  auto second = pool.Submit([&] { order.push_back(2); where[2] = std::this_thread::get_id(); });

  // A task still queued runs at once, ahead of the others.
  pool.WaitHelping(first);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_FALSE(pool.Finished(second));

  // The task runs on the worker: the caller runs what is queued meanwhile,
  // then waits for it.
  std::thread releaser([&] {
    while (!pool.Finished(second)) std::this_thread::yield();
    w.release = true;
  });
  pool.WaitHelping(w.busy);
  releaser.join();
  EXPECT_TRUE(pool.Finished(w.busy));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(where[1], std::this_thread::get_id());
  EXPECT_EQ(where[2], std::this_thread::get_id());
}

TEST(WorkerPoolTest, WithoutWorkersEveryJobRunsOnTheCallerInWait) {
  WorkerPool pool(0);
  std::thread::id where;
  auto task = pool.Submit([&where] { where = std::this_thread::get_id(); });
  EXPECT_FALSE(pool.Finished(task));
  pool.Wait(task);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_TRUE(pool.Finished(task));
}

#ifdef __linux__
std::size_t ThreadsOfTheProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(WorkerPoolTest, AbandonJoinsTheWorkersAfterTheJobTheyRunWhenItCanHaveTheLock) {
  WorkerPool pool(2);
  std::atomic<bool> started{false}, release{false}, finished{false};
  std::atomic<bool> abandonReturned{false}, finishedAfterAbandon{false};
  pool.Submit([&] {
    started = true;
    while (!release) std::this_thread::yield();
    finishedAfterAbandon = abandonReturned.load();
    finished = true;
  });
  while (!started) std::this_thread::yield();
  // Counted with the workers running: a sanitizer's own thread may start
  // with the first of them.
  const std::size_t withWorkers = ThreadsOfTheProcess();
  // The job is let go once Abandon has returned, or after a while if
  // Abandon waits for it, as it must.
  std::thread releaser([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!abandonReturned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    release = true;
  });
  EXPECT_TRUE(pool.Abandon());
  abandonReturned = true;
  releaser.join();
  // Nothing of this test's may be left to a worker that was let go.
  for (int waited = 0; !finished && waited < 10000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(finishedAfterAbandon) << "Abandon returned while a worker still ran its job";
  // A joined thread can stay listed a moment while the kernel lets it go.
  for (int waited = 0; ThreadsOfTheProcess() != withWorkers - 2 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ThreadsOfTheProcess(), withWorkers - 2) << "a worker outlived the pool";
}
#endif

}  // namespace
}  // namespace velm::support
