// The full-screen browser of a snippet library: its topics, a topic's
// snippets, a snippet's text, a search through the library and one inside
// the open text, and extraction of the open snippet to a file.
#pragma once

#include <string>

namespace velm::browser {

// Runs the browser on a host directory ("" for the library the update
// would propose) until Esc at the topics; the terminal is put back before
// it returns. The exit code: 0, or 1 when no terminal could show it (the
// reason on standard error).
int RunViewer(const std::string& hostDir);

}  // namespace velm::browser
