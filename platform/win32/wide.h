// UTF-8 host paths and the wide strings the Windows calls take; for the
// Win32 side of platform/ only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/host_files.h"

namespace velm::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// A host path ("C:/LIB/A.VLM") as the wide name the file calls take.
std::wstring WidePath(const std::string& hostPath);
// The host error of a Windows error code, and its DOS code.
host::Error ErrorOfWindows(DWORD error);
DosError DosErrorFromWindows(DWORD error);
// Seconds since 1970 of a FILETIME, and back.
std::int64_t UnixSeconds(const FILETIME& ft);
FILETIME FileTimeOf(std::int64_t unixSeconds);

}  // namespace velm::platform::win32
