// The few host services the shared part of platform/ needs, one
// implementation per host side (posix/host.cpp, win32/host.cpp). Not for use
// outside platform/.
//
// Host paths are byte strings with '/' between components: "/srv/velm" on
// POSIX, "C:/Users/velm" on Windows (UTF-8, drive letter upper-case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace velm::platform::host {

// Bytes of the root at the front of an absolute host path ("/" or "C:/"),
// 0 for a relative path.
std::size_t RootLength(std::string_view path);
// The characters that separate components of a host path: "/" on POSIX,
// "/\\" on Windows (paths are kept with '/', but arrive with either).
const char* PathSeparators();
// Between the entries of the PATH variable.
char PathListSeparator();

// The spelling stored in directory dir of the entry name (exact match first,
// otherwise the case-insensitive match that sorts first); false when there
// is none. A file system that ignores case finds "STRINGS.VLM" for
// "strings.vlm", so a successful stat alone does not give the stored name.
bool LookUpName(const std::string& dir, std::string_view name, std::string& found);
bool IsDirectory(const std::string& path);
// The physical path of an existing directory (links resolved); false when
// there is none.
bool CanonicalDirectory(const std::string& path, std::string& resolved);
std::string CurrentDirectory();
// The program's own file, found even when argv0 is a bare name from PATH.
std::string ProgramPath(const char* argv0, const std::string& cwd);
// Free bytes for the user on the file system of dir, -1 when unknown.
std::int64_t FreeBytes(const std::string& dir);

// Local time of a host time stamp; false when the host cannot give it.
bool LocalTime(std::int64_t seconds, std::tm& local);
// Seconds and nanoseconds of the wall clock.
void WallClock(std::int64_t& seconds, long& nanoseconds);

// Writes the whole buffer to standard error, unbuffered (also from a
// failure handler).
void WriteStandardError(const char* data, std::size_t size);
// Ends the process at once, without exit handlers.
[[noreturn]] void QuickExit(int code);

}  // namespace velm::platform::host
