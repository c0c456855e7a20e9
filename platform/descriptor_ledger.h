// A ledger of the host descriptors the platform layer owns, kept in builds
// made to check (VELM_CHECK_DESCRIPTORS: the sanitizer build), empty
// elsewhere. A close of a descriptor the layer does not own, or has closed
// already, or one that another thread is using at that moment, ends the
// process at once with a line naming the descriptor and a stack: such a
// close lets the next open take the number, and a write meant for the old
// file, or for the sanitizer's own pipe, then lands in the new one. Not for
// use outside platform/.
#pragma once

namespace velm::platform::detail {

#ifdef VELM_CHECK_DESCRIPTORS
inline constexpr bool kCheckingDescriptors = true;
// A descriptor the layer has just been given by the host.
void OwnDescriptor(int fd);
// Before close(fd): the layer must own it and no thread may be using it.
// The ledger forgets it.
void ReleaseDescriptor(int fd, const char* where);
// Around a call that another thread makes on a descriptor (a flush): the
// layer must own it, and it may not be released meanwhile.
void BeginUse(int fd, const char* where);
void EndUse(int fd);
#else
inline constexpr bool kCheckingDescriptors = false;
inline void OwnDescriptor(int) {}
inline void ReleaseDescriptor(int, const char*) {}
inline void BeginUse(int, const char*) {}
inline void EndUse(int) {}
#endif

// Closes a descriptor of the layer's own, through the ledger.
int CloseOwned(int fd, const char* where);

// Holds a descriptor in use for the scope.
class DescriptorUse {
 public:
  DescriptorUse(int fd, const char* where) : fd_(fd) { BeginUse(fd, where); }
  ~DescriptorUse() { EndUse(fd_); }
  DescriptorUse(const DescriptorUse&) = delete;
  DescriptorUse& operator=(const DescriptorUse&) = delete;

 private:
  int fd_;
};

}  // namespace velm::platform::detail
