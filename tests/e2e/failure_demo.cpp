// A small program for the end-to-end tests of the failure trap: it starts
// the services in the update program's order, covers the screen with a
// window, and then fails in the way its one argument names:
//
//   failure_demo divide | range | pointer | uncaught | io | heap | stack |
//                float | io-zero
//
// The first five reach the failure dialog; the others end the standard way
// ("Runtime error ..." on standard error). An exit procedure writes "exit
// procedure ran" to standard error, so that a test sees it ran and in which
// order. Under the address sanitizer, heap exhaustion comes back as a null
// block only with allocator_may_return_null=1.
#include <cfenv>
#ifdef _WIN32
#include <float.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/dos.h"
#include "platform/failure_signals.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/failure_trap.h"
#include "support/strings.h"
#include "update/failure_dialog.h"

namespace {

namespace kit = velm::platform::kit;

volatile int divisor = 0;
volatile int quotient = 0;
volatile int* volatile invalidPointer = reinterpret_cast<int*>(16);
volatile std::size_t hugeSize = std::size_t{1} << 62;
volatile bool stopRecursion = false;
char* volatile keptBlock = nullptr;

[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] void DivideByZero() {
  quotient = 1000 / divisor;
}

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void TouchInvalidPointer() {
  *invalidPointer = 1;
}

[[gnu::noinline]] int Recurse(int n) {
  if (stopRecursion) return 0;
  volatile char frame[1024];
  frame[n % 1024] = static_cast<char>(n);
  return Recurse(n + 1) + frame[(n + 7) % 1024];
}

[[gnu::noinline]] void OverflowFloat() {
#ifdef _WIN32
  unsigned int control = 0;
  ::_controlfp_s(&control, _MCW_EM & ~_EM_OVERFLOW, _MCW_EM);
#else
  feenableexcept(FE_OVERFLOW);
#endif
  volatile double big = 1e308;
  volatile double result = big * big;
  (void)result;
}

[[gnu::noinline]] void FailedOpenUnderChecking() {
  velm::platform::Handle handle = velm::platform::kNoHandle;
  const velm::platform::DosError error =
      velm::platform::TheDos().Open("C:\\NO\\SUCH\\DIR\\FILE.TXT", handle);
  if (error != velm::platform::kOk) throw velm::platform::IoFailure(error);
}

velm::platform::ExitProcedure savedExitProc = nullptr;

void DemoExitProcedure() {
  velm::platform::SetExitProc(savedExitProc);
  std::fputs("exit procedure ran\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: failure_demo KIND\n", stderr);
    return 2;
  }
  const std::string kind = argv[1];
  std::string error;
  if (!velm::platform::StartDos(argv[0], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!kit::StartTerminal(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  velm::screen::InitScreen();
  velm::support::InitCaseTables();
  velm::screen::InitWindows();
  velm::screen::InitKeyboard();
  velm::support::InstallFailureTrap();
  velm::update::InitFailureDialog();
  savedExitProc = velm::platform::GetExitProc();
  velm::platform::SetExitProc(DemoExitProcedure);

  velm::screen::HideCursor();
  kit::ClearScreen(0x07);
  velm::screen::OpenWindow(2, 3, 6, 40, 0x1F, 0x1F, velm::screen::kStyleDouble, velm::screen::kShadowRight,
                   velm::screen::kEffectNone);
  velm::screen::WriteAt(4, 6, 0x1E, "Failure demo: " + kind);
  kit::Delay(50);  // shows the screen before failing

  if (kind == "divide") {
    DivideByZero();
  } else if (kind == "range") {
    velm::platform::RangeCheck(divisor > 0);
  } else if (kind == "pointer") {
    TouchInvalidPointer();
  } else if (kind == "uncaught") {
    throw std::logic_error("nobody catches this");
  } else if (kind == "io") {
    FailedOpenUnderChecking();
  } else if (kind == "heap") {
    // What a checked allocation does when the heap cannot hold the block.
    keptBlock = static_cast<char*>(std::malloc(hugeSize));
    if (keptBlock == nullptr) throw std::bad_alloc();
  } else if (kind == "stack") {
    Recurse(0);
  } else if (kind == "float") {
    OverflowFloat();
  } else if (kind == "io-zero") {
    velm::platform::RaiseIoFailure(velm::platform::kFileNotFound);  // no DOS call failed
  }
  std::fputs("the failure was not stopped\n", stderr);
  velm::platform::Halt(3);
}
