// The update program. It takes no arguments; its payload rides in its own
// file after the executable image.
#include <string>

#include "platform/dos.h"
#include "platform/screen_kit.h"
#include "update/update_run.h"

int main(int /*argc*/, char** argv) {
  std::string error;
  if (!velm::platform::StartDos(argv[0], error)) {
    velm::platform::kit::ReportLine(error);
    return 1;
  }
  velm::UpdateMain();
}
