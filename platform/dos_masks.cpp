// DOS wildcard masks over host names.
#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace velm::platform {

namespace detail {

namespace {

bool MatchPart(std::string_view mask, std::string_view name) {
  std::size_t j = 0;
  for (char c : mask) {
    if (c == '*') return true;  // DOS ignores what follows a star in its part
    if (c == '?') {
      if (j < name.size()) ++j;  // or stands for the blank padding at the end
      continue;
    }
    if (j >= name.size() || UpperAscii(c) != UpperAscii(name[j])) return false;
    ++j;
  }
  return j == name.size();
}

void SplitAtLastDot(std::string_view s, std::string_view& base, std::string_view& ext) {
  const std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

bool MatchesDosMask(std::string_view mask, std::string_view name) {
  std::string_view maskBase, maskExt, nameBase, nameExt;
  SplitAtLastDot(mask, maskBase, maskExt);
  SplitAtLastDot(name, nameBase, nameExt);
  return MatchPart(maskBase, nameBase) && MatchPart(maskExt, nameExt);
}

void SplitDosMask(std::string_view mask, std::string_view& dirPart, std::string_view& namePart) {
  mask = mask.substr(0, mask.find('\0'));
  const std::size_t sep = mask.find_last_of("\\/:");
  dirPart = sep == std::string_view::npos ? std::string_view() : mask.substr(0, sep + 1);
  namePart = sep == std::string_view::npos ? mask : mask.substr(sep + 1);
}

}  // namespace detail

}  // namespace velm::platform
