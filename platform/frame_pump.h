// Frames of the virtual screen on their way to the host's terminal or
// console: one pump for the process, shared by both host sides, which give
// it a sink that shows a frame. Not for use outside platform/.
//
// Frames go out from a thread of the pump's own every 20 ms while the
// screen changes, so that long work that makes no kit call is still seen;
// the program's thread sends one itself before it waits. The frame thread
// never blocks on a lock the program's thread holds (it skips its turn), so
// a signal handler that draws, or an end from one, cannot hang on it; and it
// leaves a frame that went out just now (before a delay) its time on the
// screen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/terminal_writer.h"

namespace velm::platform::kit::detail {

// What the host does with frames.
class FrameSink {
 public:
  // Whether a frame may be shown now: a terminal shows the screen.
  virtual bool Attached() const = 0;
  // With the output lock held, before a frame is taken: the host takes in
  // what it has noticed (a resize, a terminal that lost what it showed) and
  // says whether the next frame must be drawn whole.
  virtual bool TakeChanges() = 0;
  // Shows next; previous is the frame shown last, nullptr when what the
  // terminal shows is not known. The bytes that went out; 0 when nothing
  // differed; -1 when the frame could not go out (the terminal is closed to
  // frames for a moment), so that the next one is drawn whole.
  virtual long Show(const Frame* previous, const Frame& next, bool fromThread) = 0;

 protected:
  ~FrameSink() = default;
};

class FramePump {
 public:
  // outLock is held while a frame is made and shown, and by the host while
  // anything else goes to its terminal.
  FramePump(FrameSink& sink, std::recursive_mutex& outLock) : sink_(sink), outLock_(outLock) {}
  // The hosts' pumps are never destroyed: their thread may run while the
  // process ends. Another one stops its thread first.
  ~FramePump() { Stop(); }
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  // Shows what changed since the last frame. The program's thread waits for
  // the locks; the frame thread (fromThread) gives up its turn instead.
  void Send(bool fromThread);
  // What the terminal shows is not known any more: the next frame is whole.
  void Forget();
  // The display counts as monochrome in the frames from now on.
  void SetMonochrome(bool on) { monochrome_ = on; }

  // The frame thread: started once, and joined by Stop, which waits for one
  // frame at most. Never from a signal handler.
  void Start();
  void Stop();

  // VELM_FRAME_STATS names a file that the figures of what was sent go to
  // when WriteStats is called (at exit).
  void ReadStatsSetting();
  void WriteStats() const;

 private:
  bool TakeFrame(bool fromThread, Frame& frame);
  void Count(bool fromThread, long bytes, std::int64_t start, std::int64_t end);
  void ThreadMain();

  FrameSink& sink_;
  std::recursive_mutex& outLock_;
  // Guarded by outLock_.
  Frame last_;
  bool haveLast_ = false;
  std::int64_t lastFrameNs_ = 0;  // when the last frame went out
  std::atomic<bool> monochrome_{false};

  std::mutex threadMutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;

  struct Stats {
    std::atomic<long> frames{0};
    std::atomic<long> threadFrames{0};  // sent by the frame thread
    std::atomic<long> bytes{0};
    std::atomic<std::int64_t> busyNs{0};  // making and writing frames
    std::atomic<std::int64_t> firstNs{0}, lastNs{0};
    std::string path;
  } stats_;
};

}  // namespace velm::platform::kit::detail
