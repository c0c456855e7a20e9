// The sanitizer build's ledger of descriptors: a close the platform layer
// has no right to make ends the process there and then, naming the
// descriptor, where it would otherwise close whatever file took the number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/descriptor_ledger.h"
#include "platform/dos.h"
#include "tests/common/temp_drive.h"

// Only the builds that keep the ledger have these tests: a skipped test
// would fail a run under CI.
#ifdef VELM_CHECK_DESCRIPTORS

namespace p = velm::platform;
namespace d = velm::platform::detail;

namespace {

class DescriptorLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  static int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
};

TEST_F(DescriptorLedger, StopsAtACloseItHasNoRightTo) {
  EXPECT_DEATH(d::CloseOwned(OpenNull(), "test"), "close of a not owned or closed descriptor");
  EXPECT_DEATH(
      {
        const int fd = OpenNull();
        d::OwnDescriptor(fd);
        d::CloseOwned(fd, "first");
        d::CloseOwned(fd, "second");
      },
      "close of a not owned or closed descriptor [0-9]+ \\(second\\)");
  EXPECT_DEATH(
      {
        const int fd = OpenNull();
        d::OwnDescriptor(fd);
        const d::DescriptorUse flushing(fd, "flush");
        d::CloseOwned(fd, "Dos::Close");
      },
      "close while another thread uses descriptor");
  EXPECT_DEATH(d::BeginUse(OpenNull(), "flush"), "use of a not owned or closed descriptor");
}

// Every path of the machine's own keeps to the ledger: a background flush
// waited for by Close and by the end of the machine, a directory flush,
// and a refused open of a directory.
TEST_F(DescriptorLedger, TheMachineClosesOnlyWhatItOwns) {
  velm::testing::TempDrive drive;
  {
    p::Dos& dos = drive.Dos();
    p::Handle a = p::kNoHandle, b = p::kNoHandle;
    ASSERT_EQ(dos.Create("C:\\A.DAT", a), p::kOk);
    ASSERT_EQ(dos.Create("C:\\B.DAT", b), p::kOk);
    std::uint32_t put = 0;
    ASSERT_EQ(dos.Write(a, "abc", 3, put), p::kOk);
    ASSERT_EQ(dos.StartCommit(a), p::kOk);
    ASSERT_EQ(dos.StartCommit(b), p::kOk);
    EXPECT_EQ(dos.Close(a), p::kOk);
    EXPECT_EQ(dos.FlushDirectoryOf("C:\\A.DAT"), p::kOk);
    ASSERT_EQ(dos.MakeDir("C:\\SUB"), p::kOk);
    p::Handle dir = p::kNoHandle;
    EXPECT_NE(dos.Open("C:\\SUB", dir), p::kOk);
    EXPECT_EQ(dos.Close(a), p::kInvalidHandle);
  }
  // b's flush is still in flight when the machine goes with the drive.
}

}  // namespace

#endif  // VELM_CHECK_DESCRIPTORS
