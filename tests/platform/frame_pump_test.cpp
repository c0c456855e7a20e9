// The frame pump: which frames reach the host's sink, whole or as a
// difference, from the program's thread and from the frame thread, and
// what it counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_pump.h"
#include "platform/kit_session.h"
#include "tests/common/temp_drive.h"

namespace velm::testing {
namespace {

namespace kit = platform::kit;

// Records what it is shown; answers as told.
class RecordingSink final : public kit::detail::FrameSink {
 public:
  struct Shown {
    bool whole;
    bool fromThread;
    std::uint8_t firstChar;
  };
  bool Attached() const override { return attached; }
  bool TakeChanges() override { return lost.exchange(false); }
  long Show(const kit::Frame* previous, const kit::Frame& next, bool fromThread) override {
    std::lock_guard lock(mutex);
    shown.push_back({previous == nullptr, fromThread, next.cells.at(0).ch});
    return answer;
  }
  std::vector<Shown> Taken() {
    std::lock_guard lock(mutex);
    return shown;
  }

  std::atomic<bool> attached{true};
  std::atomic<bool> lost{false};
  std::atomic<long> answer{100};
  std::mutex mutex;
  std::vector<Shown> shown;
};

class FramePumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(kit::detail::ScreenLock());
    kit::detail::Screen().Reset();
  }
  void Draw(char c) {
    std::lock_guard lock(kit::detail::ScreenLock());
    kit::detail::Screen().WriteRun(0, 0x07, std::string(1, c));
  }

  RecordingSink sink_;
  std::recursive_mutex out_;
  kit::detail::FramePump pump_{sink_, out_};
};

TEST_F(FramePumpTest, TheFirstFrameIsWholeThenOnlyChangesGoAsDifferences) {
  Draw('A');
  pump_.Send(false);
  pump_.Send(false);  // nothing changed
  Draw('B');
  pump_.Send(false);
  const auto shown = sink_.Taken();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].whole);
  EXPECT_EQ(shown[0].firstChar, 'A');
  EXPECT_FALSE(shown[1].whole);
  EXPECT_EQ(shown[1].firstChar, 'B');
}

// A terminal that lost what it showed, a frame that could not go out, or
// a host that asks for it: the next frame is whole. Nothing reaches a sink
// with no terminal, and what changed meanwhile is not kept for it.
TEST_F(FramePumpTest, AFrameIsWholeAgainAfterTheTerminalLostTrack) {
  Draw('A');
  pump_.Send(false);
  Draw('B');
  sink_.lost = true;
  pump_.Send(false);
  sink_.answer = -1;
  Draw('C');
  pump_.Send(false);
  sink_.answer = 100;
  Draw('D');
  pump_.Send(false);
  pump_.Forget();
  pump_.Send(false);
  sink_.attached = false;
  Draw('E');
  pump_.Send(false);
  sink_.attached = true;
  pump_.Send(false);  // E was taken away with no terminal there
  const auto shown = sink_.Taken();
  ASSERT_EQ(shown.size(), 5u);
  const char want[] = {'A', 'B', 'C', 'D', 'D'};
  const bool whole[] = {true, true, false, true, true};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].firstChar, want[i]) << i;
    EXPECT_EQ(shown[i].whole, whole[i]) << i;
  }
}

// The frame thread gives up its turn while the program's thread holds the
// screen or the output: it never waits for them.
TEST_F(FramePumpTest, TheFrameThreadNeverWaitsForALock) {
  Draw('A');
  for (const bool holdScreen : {true, false}) {
    SCOPED_TRACE(holdScreen ? "screen held" : "output held");
    std::unique_lock screen(kit::detail::ScreenLock(), std::defer_lock);
    std::unique_lock out(out_, std::defer_lock);
    if (holdScreen) screen.lock();
    else out.lock();
    auto turn = std::async(std::launch::async, [this] { pump_.Send(true); });
    ASSERT_EQ(turn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_TRUE(sink_.Taken().empty());
  pump_.Send(false);
  EXPECT_EQ(sink_.Taken().size(), 1u);
}

TEST_F(FramePumpTest, TheThreadShowsChangesWhileTheProgramMakesNoCall) {
  pump_.Start();
  Draw('A');
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sink_.Taken().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pump_.Stop();
  const auto shown = sink_.Taken();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown[0].fromThread);
  EXPECT_EQ(shown[0].firstChar, 'A');
}

TEST_F(FramePumpTest, TheFiguresGoToTheStatisticsFile) {
  TempDrive drive;
  const std::string path = drive.Host("stats").string();
  ::setenv("VELM_FRAME_STATS", path.c_str(), 1);
  pump_.ReadStatsSetting();
  ::unsetenv("VELM_FRAME_STATS");
  Draw('A');
  pump_.Send(false);
  Draw('B');
  sink_.answer = 0;  // nothing differed: not a frame
  pump_.Send(false);
  sink_.answer = 40;
  Draw('C');
  pump_.Send(false);
  pump_.WriteStats();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("frames 2\nthread_frames 0\nbytes 140\n"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace velm::testing
