// Path texts and file tests over the DOS services: joining and splitting
// names, existence tests, erasing, sizes, and the searches along the program
// directory, PATH and the whole current drive. Paths are cut to 79
// characters on entry and on return.
//
// Marked "Reads the disk" below: the answer depends on what is on the disk
// (the DOS machine's files and directories), so the same text can give
// another result after a file appears or goes. The rest work on the text
// alone, or on the machine's current drive and directory and environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/ordered_list.h"

namespace velm::support {

// Services of the platform.
std::string ExpandPath(std::string_view path);
struct FileNameParts {
  std::string dir;   // up to and including the last '\' or ':' (<= 67)
  std::string name;  // up to the first '.' (<= 8)
  std::string ext;   // from that '.' on, '.' included (<= 4)
};
FileNameParts SplitFileName(std::string_view path);
// Reads the disk: the first of name and list's directories holding it.
std::string SearchPathList(std::string_view name, std::string_view list);
std::string EnvironmentVariable(std::string_view name);  // "" when not set
std::string ProgramFileName();                            // the program's full file name

// Path texts.
std::string StripBackslash(std::string_view path);
std::string AppendBackslash(std::string_view path);  // up to 255 characters
void SplitDirAndName(std::string& path, std::string& name);
// Reads the disk: an existing directory is taken whole, whatever its last
// component looks like; otherwise a last component with a dot or a wildcard
// is a file name and is dropped.
std::string DirectoryOf(std::string_view path);
std::string BareDirectoryOf(std::string_view path);  // reads the disk, as DirectoryOf
// Reads the disk: the directory part is found as DirectoryOf finds it, so
// JoinPath("C:\LIB.OLD", "X") depends on whether C:\LIB.OLD is a directory.
std::string JoinPath(std::string_view directory, std::string_view name);
std::string DirComponent(std::string_view path);
std::string NameExtComponent(std::string_view path);
std::string NameComponent(std::string_view path);

// Tests, file operations and searches: each reads the disk; EraseFile
// also writes it (the file goes).
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
bool IsDirectoryOrDrive(std::string_view path);
bool EraseFile(std::string_view path);
std::uint32_t FileSizeOf(std::string_view path);
bool FindOnPath(std::string_view name, std::string& fullPath);
std::string LocateFile(std::string_view name);
char HighestDriveLetter();  // 0 when no drive is mapped
// The current directory of the current drive, "C:\" or "C:\WORK".
std::string CurrentDirectory();

struct DirectoryWalk {
  OrderedList dirList;
  const OrderedList::Node* nextNode = nullptr;
  std::string walkPath;
  std::uint16_t foundCount = 0;
};
// Reads the disk. Adds every directory below path (and, when count is 0, path itself) to
// list in key order, counting them; directories named "$$FM$$...", names
// beginning with a dot, links and other file systems are left out.
void CollectDirectories(std::string_view path, OrderedList& list, std::uint16_t& count);
// The walk of every directory of the current drive: WalkStart reads the
// whole tree from the disk; WalkNext and WalkReset only move through it.
void WalkReset(DirectoryWalk& walk);
void WalkStart(DirectoryWalk& walk);
void WalkNext(DirectoryWalk& walk);

}  // namespace velm::support
