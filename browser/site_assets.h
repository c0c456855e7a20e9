// The style sheet and the script every page of an exported site shares:
// the colours of Pascal source, narrow screens and print; sorting of the
// snippet lists, keyboard navigation and the search through the library,
// which loads its data (search.js) only when a search is made.
#pragma once

#include <string_view>

namespace velm::browser {

extern const std::string_view kSiteStyle;
extern const std::string_view kSiteScript;

}  // namespace velm::browser
