// The topic table: each topic archive's file name and the title its trailer
// is given when the update creates or retitles it.
#pragma once

#include <string>
#include <string_view>

namespace velm::update {

inline constexpr int kCategoryRows = 59;
// Archive file name + "," + title, as the lookup scans them.
extern const char* const CategoryTitles[kCategoryRows];

// The title of the topic whose row holds the path's file name, or
// "UNKNOWN TITLE".
std::string CategoryTitle(std::string_view path);

}  // namespace velm::update
