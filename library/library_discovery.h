// Where the snippet library is: the configured directory, the VELM
// variable, a search of the disk for archives, or the current directory.
#pragma once

#include <string>
#include <string_view>

namespace velm::library {

// The configured library directory (at most 79 characters), set at start-up.
std::string& LibraryDirSetting();
// The settings file, "READER.INI" until the file actually used is known.
std::string& SettingsFilePath();

// Reads the disk (the marker archive, the VELM directory, and when neither
// is there a search of the current drive). Fills result with the proposed
// library directory. A non-empty incoming
// value stays when nothing better is found and is reduced to its directory.
void FindLibraryDirectory(std::string& result);

// Start-up of a program whose path contains "READ": finds the settings file
// (current directory, then beside the program) and reads it, or discovers
// the library directory when there is none. Reads the disk.
void LocateAndReadSettings();

// Always at start-up: an existing directory named by VELM becomes the
// configured directory (with a trailing backslash); a value that names
// nothing (LibraryPathExists) is ignored. Reads the disk (whether the
// directory exists).
void ApplyVelmVariable();

// Whether a path given for the library names something that exists: a
// directory or drive, or a file, which stands for its directory. The
// directory test alone looks only at the directory part, so that a last
// component that names nothing ("C:\NOPE.X") would mean the directory
// above it. Reads the disk.
bool LibraryPathExists(std::string_view path);

void ResetDiscoveryForTesting();

}  // namespace velm::library
