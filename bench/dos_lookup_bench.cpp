// Cost of the case-insensitive name lookup and of find-first over host
// directories of growing size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

#include "platform/dos.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

// A directory of n lower-case files "f00000.pas" ... on drive C:.
class Tree {
 public:
  explicit Tree(int n) {
    // The process id and n keep concurrent runs and different sizes apart.
    root_ = fs::temp_directory_path() / ("velm-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(root_ / "lib");
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05d.pas", i);
      std::ofstream(root_ / "lib" / name) << "x";
    }
    // canonical needs an existing path, so it comes after the files are made; it resolves symbolic
    // links before the root becomes the drive.
    root_ = fs::canonical(root_);
    dos_ = std::make_unique<p::Dos>(p::DriveTable::Default(root_.string()), root_.string());
  }
  ~Tree() {
    dos_.reset();
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  p::Dos& Dos() { return *dos_; }

 private:
  fs::path root_;
  std::unique_ptr<p::Dos> dos_;
};

// The name is asked for exactly as the host spells it. Building the tree lies outside the timed
// loop; n must be at least 8 for f00007.pas to exist.
void BM_ToHostExactCase(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  std::string host;
  for (auto _ : state) {
    tree.Dos().ToHost("C:\\lib\\f00007.pas", host);
    benchmark::DoNotOptimize(host);
  }
}

// Same file, but directory and name both differ in case from the host's spelling.
void BM_ToHostOtherCase(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  std::string host;
  for (auto _ : state) {
    tree.Dos().ToHost("C:\\LIB\\F00007.PAS", host);
    benchmark::DoNotOptimize(host);
  }
}

void BM_FindAll(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    p::FindData fd;
    int count = 0;
    for (p::DosError e = tree.Dos().FindFirst("C:\\LIB\\*.PAS", 0, fd); e == p::kOk; e = tree.Dos().FindNext(fd)) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  // Each iteration steps through all n files, so the rate is files per second and compares across
  // sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ToHostExactCase)->Arg(60)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ToHostOtherCase)->Arg(60)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindAll)->Arg(60)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
