/*
 * Keeps, in builds with VELM_CHECK_DESCRIPTORS, a process-wide record of the descriptors this
 * program owns and how many uses of each are running. OwnDescriptor enters a number, BeginUse and
 * EndUse bracket work on it, and ReleaseDescriptor strikes it out; opening, using or closing out
 * of that order prints a message and aborts. One mutex guards the record, so the calls may come
 * from different threads.
 */
#include "platform/descriptor_ledger.h"

#include <unistd.h>

#ifdef VELM_CHECK_DESCRIPTORS
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

namespace velm::platform::detail {

#ifdef VELM_CHECK_DESCRIPTORS
namespace {

struct Ledger {
  std::mutex mutex;
  std::map<int, int> owned;  // descriptor -> threads using it now
};

// Never destroyed: descriptors are closed during the end of the process
// too.
Ledger& TheLedger() {
  static Ledger* ledger = new Ledger;
  return *ledger;
}

[[noreturn]] void Fault(const char* what, int fd, const char* where) {
  std::fprintf(stderr, "descriptor ledger: %s descriptor %d (%s)\n", what, fd, where);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  __sanitizer_print_stack_trace();
#endif
  std::abort();
}

}  // namespace

// A negative number is ignored, so the result of a failed dup can be passed unchecked.
void OwnDescriptor(int fd) {
  if (fd < 0) return;
  Ledger& l = TheLedger();
  std::lock_guard lock(l.mutex);
  // The host gave out the number, so nobody of ours may still hold it.
  if (l.owned.count(fd) != 0) Fault("host reissued a held", fd, "open");
  l.owned[fd] = 0;
}

void ReleaseDescriptor(int fd, const char* where) {
  Ledger& l = TheLedger();
  std::lock_guard lock(l.mutex);
  const auto it = l.owned.find(fd);
  if (it == l.owned.end()) Fault("close of a not owned or closed", fd, where);
  if (it->second != 0) Fault("close while another thread uses", fd, where);
  l.owned.erase(it);
}

void BeginUse(int fd, const char* where) {
  Ledger& l = TheLedger();
  std::lock_guard lock(l.mutex);
  const auto it = l.owned.find(fd);
  if (it == l.owned.end()) Fault("use of a not owned or closed", fd, where);
  ++it->second;
}

void EndUse(int fd) {
  Ledger& l = TheLedger();
  std::lock_guard lock(l.mutex);
  const auto it = l.owned.find(fd);
  if (it != l.owned.end()) --it->second;
}
#endif

// Strikes the number out before closing: once close runs, the host may give the same number to
// another thread, whose OwnDescriptor would abort on the stale entry.
int CloseOwned(int fd, const char* where) {
  ReleaseDescriptor(fd, where);
  return ::close(fd);
}

}  // namespace velm::platform::detail
