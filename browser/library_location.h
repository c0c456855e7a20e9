// Where the browser and the search look when no directory is named: the
// library the update would propose (the settings, VELM, a search of the
// drive for archives), else the current directory.
#pragma once

#include <string>

namespace velm::browser {

// Reads the reader's settings file where one is found (its colour scheme,
// rows, list order and library directory apply) and VELM. Reads the disk;
// may switch the screen to 43/50 rows.
void LoadReaderSettings();
// The proposed library directory as a host path; "" when its DOS form has
// no host directory.
std::string DefaultLibraryHostDir();

}  // namespace velm::browser
