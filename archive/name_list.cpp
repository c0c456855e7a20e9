/*
 * Turns DOS paths and masks into split, upper-case nodes and compares names against them. AddMask
 * and AddFileName both normalise, split and append, but only AddMask fills in wildcards.
 * ExpandMasks runs each mask through a disk search and feeds the hits to AddFileName, so one list
 * of masks yields a second list of plain names. Nodes belong to their list until DisposeNameList,
 * which the destructor also calls.
 */
#include "archive/name_list.h"

#include <new>
#include <utility>

#include "platform/dos.h"
#include "platform/memory.h"
#include "support/paths.h"
#include "support/strings.h"

namespace velm::archive {
namespace {

// Cut, '/' made '\', upper case.
std::string Normalise(std::string_view path) {
  std::string p = support::UpperCase(support::Cut(path, support::kMaxPath));
  support::ReplaceChar(p, '/', '\\');
  return p;
}

std::string ExtWithoutDot(const std::string& ext) { return ext.empty() ? ext : ext.substr(1); }

void FillWildcard(std::string& part, std::size_t width) {
  const std::size_t star = part.find('*');
  if (star == std::string::npos) return;
  part.resize(width, '?');
  for (std::size_t i = star; i < width; ++i) part[i] = '?';
}

bool Append(NameList& list, support::FileNameParts parts) {
  if (platform::LargestFreeBlock() < sizeof(NameNode) + parts.dir.size() + 1) return false;
  auto* node = new (std::nothrow) NameNode;
  if (node == nullptr) return false;
  node->dir = std::move(parts.dir);
  node->name = std::move(parts.name);
  node->ext = std::move(parts.ext);
  if (list.last) list.last->next = node; else list.first = node;
  list.last = node;
  return true;
}

bool MatchPart(const std::string& mask, const std::string& part) {
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = i < part.size() ? part[i] : '\0';
    if (mask[i] != '?' && mask[i] != c) return false;
  }
  return true;
}

bool NodeLess(const NameNode& a, const NameNode& b) {
  if (a.dir != b.dir) return a.dir < b.dir;
  if (a.name != b.name) return a.name < b.name;
  return a.ext < b.ext;
}

}  // namespace

NameList::~NameList() { DisposeNameList(*this); }

bool AddMask(std::string_view path, NameList& list) {
  support::FileNameParts parts = support::SplitFileName(Normalise(path));
  if (parts.name.empty()) parts.name = "????????";
  if (parts.ext.empty()) parts.ext = "???";
  else parts.ext = ExtWithoutDot(parts.ext);
  FillWildcard(parts.name, 8);
  FillWildcard(parts.ext, 3);
  return Append(list, std::move(parts));
}

bool AddFileName(std::string_view path, NameList& list) {
  support::FileNameParts parts = support::SplitFileName(Normalise(path));
  parts.ext = ExtWithoutDot(parts.ext);
  return Append(list, std::move(parts));
}

bool MatchesMask(std::string_view fileName, const NameNode& mask) {
  support::FileNameParts parts = support::SplitFileName(fileName);
  parts.ext = ExtWithoutDot(parts.ext);
  if (parts.name.size() > mask.name.size() || parts.ext.size() > mask.ext.size()) return false;
  // A mask without a directory matches in every directory; otherwise the directories must be
  // equal, as wildcards do not apply to them.
  if (!mask.dir.empty() && mask.dir != parts.dir) return false;
  return MatchPart(mask.name, parts.name) && MatchPart(mask.ext, parts.ext);
}

bool MatchesAny(std::string_view fileName, const NameList& list) {
  if (list.empty()) return true;
  const std::string name = Normalise(fileName);
  for (const NameNode* m = list.first; m; m = m->next) {
    if (MatchesMask(name, *m)) return true;
  }
  return false;
}

ArchiveStatus ExpandMasks(platform::Dos& dos, const NameList& masks, NameList& files) {
  for (const NameNode* m = masks.first; m; m = m->next) {
    // The mask's directory is searched in place; the current directory of
    // the process stays as it is.
    std::string prefix = m->dir;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != ':') prefix += '\\';
    const std::string pattern = m->dir + m->name + "." + m->ext;
    platform::FindData fd;
    platform::DosError e = dos.FindFirst(pattern, platform::kAttrReadOnly | platform::kAttrArchive, fd);
    if (e != 0) {
      // Names added by earlier masks stay in the list on this path, whereas running out of memory
      // empties it.
      return ArchiveStatus(e == platform::kNoMoreFiles ? kStatusFileNotFound : e);
    }
    while (e == 0) {
      if (!AddFileName(prefix + fd.name, files)) {
        DisposeNameList(files);
        return ArchiveStatus(kStatusOutOfMemory);
      }
      e = dos.FindNext(fd);
    }
  }
  return ArchiveStatus();
}

// Selection sort that swaps the strings and leaves the links alone, so first and last stay valid.
void SortNameList(NameList& list) {
  for (NameNode* cur = list.first; cur; cur = cur->next) {
    NameNode* least = cur;
    for (NameNode* n = cur->next; n; n = n->next) {
      if (NodeLess(*n, *least)) least = n;
    }
    if (least != cur) {
      std::swap(cur->dir, least->dir);
      std::swap(cur->name, least->name);
      std::swap(cur->ext, least->ext);
    }
  }
}

void DisposeNameList(NameList& list) {
  NameNode* n = list.first;
  while (n) {
    NameNode* next = n->next;
    delete n;
    n = next;
  }
  // Clearing both pointers lets the list be filled again and makes a second disposal harmless.
  list.first = list.last = nullptr;
}

}  // namespace velm::archive
