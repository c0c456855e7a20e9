// DOS attributes of a POSIX stat result; for the POSIX files of Dos only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velm::platform::detail {

// DOS attributes of a host entry (st from stat, not lstat). The name decides
// the hidden bit; hostPath, when given, is asked whether it may be written.
// A search that knows whether the directory's file system is mounted
// read-only passes it (0 or 1) and saves that question for the files the
// user owns.
std::uint8_t AttributesOf(const struct stat& st, std::string_view name, const std::string& hostPath,
                          int readOnlyFs = -1);

}  // namespace velm::platform::detail
