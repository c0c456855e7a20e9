// The update program. It takes no arguments; its payload rides in its own
// file after the executable image.
#include <string>

#include "platform/dos.h"
#include "update/update_run.h"

int main(int /*argc*/, char** argv) {
  // A drive table that cannot be built has been reported on standard error.
  std::string error;
  if (!velm::platform::StartDos(argv[0], error)) return 1;
  velm::UpdateMain();
}
