#include "platform/frame_pump.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/kit_session.h"
#include "platform/quiet_threads.h"

namespace velm::platform::kit::detail {

namespace {

constexpr int kFramePeriodMs = 20;
constexpr std::int64_t kMinFrameGapNs = 16'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void FramePump::Forget() {
  std::lock_guard out(outLock_);
  haveLast_ = false;
}

// Takes the frame to show, or nothing when the screen has not changed since
// the last one (or, for the frame thread, when the program's thread is
// drawing). Called with the output lock held.
bool FramePump::TakeFrame(bool fromThread, Frame& frame) {
  std::unique_lock lock(ScreenLock(), std::defer_lock);
  if (!fromThread) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  VirtualScreen& screen = Screen();
  if (!sink_.Attached()) {
    screen.ClearChanges();
    return false;
  }
  if (haveLast_ && !screen.Changed()) return false;
  frame.rows = screen.Rows();
  frame.cols = screen.Cols();
  frame.cells = screen.Cells();
  frame.cursorRow = screen.CursorRow();
  frame.cursorCol = screen.CursorCol();
  frame.cursorVisible = !screen.CursorHidden();
  frame.blink = screen.BlinkOn();
  frame.monochrome = monochrome_;
  frame.backdrop = screen.Backdrop();
  screen.ClearChanges();
  return true;
}

void FramePump::Send(bool fromThread) {
  std::unique_lock out(outLock_, std::defer_lock);
  if (!fromThread) {
    out.lock();
  } else if (!out.try_lock()) {
    return;
  }
  const std::int64_t start = NowNs();
  if (fromThread && start - lastFrameNs_ < kMinFrameGapNs) return;
  // Entered again from a signal handler that interrupted a frame: what the
  // terminal shows is no longer known.
  static thread_local bool sending = false;
  if (sending) haveLast_ = false;
  struct Mark {
    bool was = sending;
    Mark() { sending = true; }
    ~Mark() { sending = was; }
  } mark;

  if (sink_.TakeChanges()) haveLast_ = false;
  Frame frame;
  if (!TakeFrame(fromThread, frame)) return;
  const long sent = sink_.Show(haveLast_ ? &last_ : nullptr, frame, fromThread);
  if (sent == 0) return;
  haveLast_ = sent > 0;
  if (sent < 0) return;
  last_ = std::move(frame);
  lastFrameNs_ = NowNs();
  Count(fromThread, sent, start, lastFrameNs_);
}

void FramePump::Count(bool fromThread, long bytes, std::int64_t start, std::int64_t end) {
  stats_.frames += 1;
  if (fromThread) stats_.threadFrames += 1;
  stats_.bytes += bytes;
  stats_.busyNs += end - start;
  std::int64_t none = 0;
  stats_.firstNs.compare_exchange_strong(none, start);
  stats_.lastNs = end;
}

void FramePump::ThreadMain() {
  std::unique_lock lock(threadMutex_);
  while (!stop_.wait_for(lock, std::chrono::milliseconds(kFramePeriodMs), [this] { return stopping_; })) {
    lock.unlock();
    // It never waits for a lock (Send), so joining it waits for one frame
    // at most.
    if (sink_.Attached()) Send(true);
    lock.lock();
  }
}

void FramePump::Start() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  // It takes no signal: they are all for the program's thread.
  StartQuietThreads([this] { thread_ = std::thread([this] { ThreadMain(); }); });
}

void FramePump::Stop() {
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void FramePump::ReadStatsSetting() {
  if (const char* path = std::getenv("VELM_FRAME_STATS")) stats_.path = path;
}

void FramePump::WriteStats() const {
  if (stats_.path.empty()) return;
  if (std::FILE* f = std::fopen(stats_.path.c_str(), "w")) {
    std::fprintf(f, "frames %ld\nthread_frames %ld\nbytes %ld\nbusy_us %lld\nspan_us %lld\n",
                 stats_.frames.load(), stats_.threadFrames.load(), stats_.bytes.load(),
                 static_cast<long long>(stats_.busyNs.load() / 1000),
                 static_cast<long long>((stats_.lastNs.load() - stats_.firstNs.load()) / 1000));
    std::fclose(f);
  }
}

}  // namespace velm::platform::kit::detail
