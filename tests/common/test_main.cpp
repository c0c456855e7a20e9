// The main of every test program. Under CI (CI=true) a skipped test fails,
// with the reason it gave for skipping: a machine that lacks what a test
// needs must not pass while testing less. Elsewhere a skip stays a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

class SkipFailsInCi : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped()) continue;
      ADD_FAILURE_AT(part.file_name() != nullptr ? part.file_name() : "(unknown)", part.line_number())
          << "skipped, which fails the run under CI=true: " << part.message();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // End events reach the listeners last appended first: this one fails the
  // test before the printer reports it.
  if (RunningInCi()) ::testing::UnitTest::GetInstance()->listeners().Append(new SkipFailsInCi);
  return RUN_ALL_TESTS();
}
