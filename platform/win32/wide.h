// UTF-8 host paths and the wide strings the Windows calls take; for the
// Win32 side of platform/ only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace velm::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// A host path ("C:/LIB/A.VLM") as the wide name the file calls take.
std::wstring WidePath(const std::string& hostPath);
// The DOS code of a Windows error (most Windows codes below 100 are the DOS
// ones).
DosError DosErrorFromWindows(DWORD error);
// The DOS code for a failed call on hostPath: a missing name whose
// directory is missing too is "path not found".
DosError ErrorForPath(DWORD error, const std::string& hostPath);
// DOS attributes of a Windows entry; the name decides the hidden bit.
std::uint8_t AttributesOf(DWORD windowsAttributes, std::string_view name);
// Seconds since 1970 of a FILETIME, and back.
std::int64_t UnixSeconds(const FILETIME& ft);
FILETIME FileTimeOf(std::int64_t unixSeconds);

}  // namespace velm::platform::win32
