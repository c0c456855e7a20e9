#include "tools/vlm_archive_io.h"

#include "archive/archive_access.h"
#include "archive/archive_state.h"
#include "archive/entry_layout.h"
#include "platform/dos.h"
#include "support/status_text.h"
#include "support/strings.h"

namespace velm::tools {

std::uint16_t OpenArchiveForReading(const std::string& dosName) {
  CloseArchive();
  CurrentArchive = CurrentArchiveState{};
  CurrentArchive.name = Cut(dosName, kMaxPath);
  platform::Handle h = platform::kNoHandle;
  ArcStatus = platform::TheDos().OpenRead(CurrentArchive.name, h);
  if (ArcStatus != 0) return ArcStatus;
  CurrentArchive.file = h;
  std::int32_t first = 0;
  ArcStatus = FindFirstHeader(h, first);
  if (ArcStatus == 0) CurrentArchive.firstHeaderPos = CurrentArchive.walkPos = first;
  return ArcStatus;
}

std::string OpenFailureText(const std::string& dosName, std::uint16_t status) {
  std::string text = StatusText(status);
  if (status == kStatusFileNotFound) {
    std::uint8_t attr = 0;
    const RewriteNames temp = RewriteNamesOf(dosName);
    if (platform::TheDos().GetAttributes(temp.oldName, attr) == 0) {
      text += " (an interrupted rewrite left " + DosNameOf(temp.oldName) +
              "; 'vlm a' or 'vlm d' on the archive restores it)";
    }
  }
  return text;
}

std::uint16_t ReadEntries(ArchiveDirectory& directory) {
  ArcStatus = kStatusOk;
  CollectEntries(directory, nullptr);
  for (DirectoryItem* item = directory.first; item; item = item->next) item->tagged = false;
  return ArcStatus;
}

bool MasksOf(const std::vector<std::string>& members, MemberMasks& masks) {
  for (const std::string& m : members) {
    auto list = std::make_unique<NameList>();
    if (!AddMask(m, *list)) return false;
    masks.push_back(std::move(list));
  }
  return true;
}

bool MatchesMember(const EntryHeader& header, const NameList& mask) {
  return MatchesAny(header.memberName.str(), mask);
}

std::string DosNameOf(const std::string& dosPath) {
  const std::size_t sep = dosPath.find_last_of("\\:");
  return sep == std::string::npos ? dosPath : dosPath.substr(sep + 1);
}

}  // namespace velm::tools
