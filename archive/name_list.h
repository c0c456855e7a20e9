// Lists of DOS-style names and masks: the members a walk takes, the members
// to remove, the disk files an insertion adds. Names are kept split into
// directory, name and extension, upper case, with '\' separators; in a mask
// '?' matches any one character.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.h"

namespace velm::archive {

struct NameNode {
  std::string dir;   // up to and including the final '\' or ':' (<= 67), may be empty
  std::string name;  // <= 8
  std::string ext;   // <= 3, without the '.'
  NameNode* next = nullptr;
};

// Singly linked; owns its nodes.
struct NameList {
  NameNode* first = nullptr;
  NameNode* last = nullptr;

  NameList() = default;
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  bool empty() const { return first == nullptr; }
};

// Appends a mask: an empty name or extension matches any, '*' fills the rest
// of its part with '?', a lone '.' means "no extension". False when memory
// runs out (the caller's status 8). No disk, as for the other functions
// here but ExpandMasks.
bool AddMask(std::string_view path, NameList& list);
// Appends a plain file name, without wildcard treatment.
bool AddFileName(std::string_view path, NameList& list);
// fileName must already be upper case with '\' separators.
bool MatchesMask(std::string_view fileName, const NameNode& mask);
// True for an empty list; otherwise whether any mask matches the name.
bool MatchesAny(std::string_view fileName, const NameList& list);
// Adds the disk files (normal, read-only and archive files) matching each
// mask, with the mask's directory in front, searching the disk. 2 when a
// mask matches nothing, the I/O code when its directory cannot be searched,
// 8 when memory runs out; the expansion ends at the first failure.
ArchiveStatus ExpandMasks(platform::Dos& dos, const NameList& masks, NameList& files);
// Ascending by directory, then name, then extension.
void SortNameList(NameList& list);
void DisposeNameList(NameList& list);

}  // namespace velm::archive
