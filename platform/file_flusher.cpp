#include "platform/file_flusher.h"

#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/quiet_threads.h"

namespace velm::platform::detail {

namespace {

// Windows has no fork: one process is all there is.
long ThisProcess() {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace

struct FlushJob {
  std::function<DosError()> flush;
  DosError result = kOk;
  bool done = false;
};

void FileFlusher::Main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The thread ends once it has nothing to do, so that none is left
    // between a machine's rewrites (nor in a test's forked child); the next
    // flush starts it again.
    if (queue_.empty()) {
      running_ = false;
      return;
    }
    FlushRef job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const DosError result = job->flush();
    lock.lock();
    job->result = result;
    job->done = true;
    finished_.notify_all();
  }
}

FlushRef FileFlusher::Start(std::function<DosError()> flush) {
  auto job = std::make_shared<FlushJob>();
  job->flush = std::move(flush);
  // In a forked child Wait runs it.
  if (Forked()) return job;
  std::lock_guard lock(mutex_);
  queue_.push_back(job);
  if (!running_) {
    // The thread before has let go of the lock and is ending.
    if (thread_) thread_->join();
    thread_.reset();
    running_ = true;
    startedIn_ = ThisProcess();
    StartQuietThreads([this] { thread_ = std::make_unique<std::thread>([this] { Main(); }); });
  }
  return job;
}

bool FileFlusher::Forked() const { return startedIn_ != 0 && startedIn_ != ThisProcess(); }

DosError FileFlusher::Wait(const FlushRef& job) {
  if (Forked()) {
    // A forked child (a test's): the thread stayed with the parent, and
    // with it anything the lock could have been held for. The child is
    // alone with its copy.
    if (!job->done) {
      job->result = job->flush();
      job->done = true;
    }
    return job->result;
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return job->done; });
  const DosError result = job->result;
  // A thread that has run out of flushes is joined here already, so that
  // none is left unjoined however the process ends.
  if (!running_ && thread_) {
    lock.unlock();
    thread_->join();
    thread_.reset();
  }
  return result;
}

FileFlusher::~FileFlusher() {
  if (!thread_) return;
  if (Forked()) {
    // A forked child's copy: the thread is the parent's to join, and this
    // process can neither join nor let go of it.
    (void)thread_.release();
    return;
  }
  // It ends by itself once the queue is run.
  thread_->join();
}

}  // namespace velm::platform::detail
