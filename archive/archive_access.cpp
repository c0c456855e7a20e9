#include "archive/archive_access.h"

#include "archive/archive_state.h"
#include "platform/dos.h"
#include "support/strings.h"

namespace velm {
namespace {

using platform::Dos;
using platform::TheDos;

}  // namespace

RewriteNames RewriteNamesOf(std::string_view archiveName) {
  const std::string name = Cut(archiveName, kMaxPath);
  const std::size_t sep = name.find_last_of("\\:");
  const std::size_t fileStart = sep == std::string::npos ? 0 : sep + 1;
  const std::size_t dot = name.find('.', fileStart);
  const std::string base = name.substr(0, dot);
  return {Cut(base + ".)1(", kMaxPath), Cut(base + ".)2(", kMaxPath)};
}

std::uint16_t RecoverArchive(std::string_view name) {
  Dos& dos = TheDos();
  const std::string archive = Cut(name, kMaxPath);
  std::uint8_t attr = 0;
  if (dos.GetAttributes(archive, attr) != platform::kFileNotFound) return kStatusOk;
  const RewriteNames temp = RewriteNamesOf(archive);
  if (dos.GetAttributes(temp.oldName, attr) != 0 || (attr & platform::kAttrDirectory)) {
    return kStatusOk;
  }
  if (platform::DosError e = dos.Rename(temp.oldName, archive)) return e;
  dos.Delete(temp.newName);
  dos.FlushDirectoryOf(archive);
  return kStatusOk;
}

void CloseArchive() {
  if (CurrentArchive.IsOpen()) TheDos().Close(CurrentArchive.file);
  CurrentArchive.file = platform::kNoHandle;
}

void OpenArchive(std::string_view name) {
  CloseArchive();
  CurrentArchive.name = Cut(name, kMaxPath);
  CurrentArchive.newlyCreated = false;
  if (std::uint16_t e = RecoverArchive(CurrentArchive.name)) {
    ArcStatus = e;
    return;
  }
  platform::Handle h = platform::kNoHandle;
  ArcStatus = TheDos().Open(CurrentArchive.name, h);
  if (ArcStatus != 0) return;
  CurrentArchive.file = h;
  std::int32_t first = 0;
  ArcStatus = FindFirstHeader(h, first);
  if (ArcStatus == 0) CurrentArchive.firstHeaderPos = CurrentArchive.walkPos = first;
}

void CreateArchive(std::string_view name) {
  std::string n = Cut(name, kMaxPath);
  const std::size_t sep = n.rfind('\\');
  if (n.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) {
    n = Cut(n + ".LZH", kMaxPath);
  }
  // A failed recovery must not let a new archive take the name: the next
  // rewrite would then remove the only copy of the old one.
  if (std::uint16_t e = RecoverArchive(n)) {
    ArcStatus = e;
    return;
  }
  Dos& dos = TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.Open(n, h) == 0) {
    dos.Close(h);
    ArcStatus = kStatusArchiveExists;
    return;
  }
  CloseArchive();
  CurrentArchive.name = n;
  const platform::DosError e = dos.CreateNew(n, h);
  ArcStatus = e == platform::kFileExists ? kStatusArchiveExists : e;
  if (e == 0) CurrentArchive.file = h;
  CurrentArchive.newlyCreated = true;
}

void ReadTrailer(ArchiveTrailer& trailer) {
  trailer = DefaultTrailer();
  if (!CurrentArchive.IsOpen()) return;
  Dos& dos = TheDos();
  std::int64_t size = 0;
  platform::DosError e = dos.FileSize(CurrentArchive.file, size);
  if (e == 0 && size == 0) return;
  if (e == 0 && size < static_cast<std::int64_t>(kTrailerSize)) e = kStatusNotArchive;
  TrailerImage img{};
  if (e == 0) {
    std::int64_t at = 0;
    std::uint32_t got = 0;
    e = dos.Seek(CurrentArchive.file, size - static_cast<std::int64_t>(kTrailerSize),
                 platform::SeekFrom::Start, at);
    if (e == 0) e = dos.Read(CurrentArchive.file, img.data(), kTrailerSize, got);
    if (e == 0 && got < kTrailerSize) e = kStatusShortRead;
  }
  if (ArcStatus == 0) ArcStatus = e;
  if (ArcStatus != 0) return;
  const ArchiveTrailer scratch = TrailerFromImage(img);
  if (scratch.marker.str().find(kTrailerMarkerTag) == std::string::npos) {
    ArcStatus = kStatusNotArchive;
    return;
  }
  trailer = scratch;
}

std::int32_t FindArchiveEnd() {
  CurrentArchive.walkPos = CurrentArchive.firstHeaderPos;
  CurrentArchive.entriesCounted = 0;
  HeaderReadAhead reader(CurrentArchive.file);
  while (ArcStatus == 0) {
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, CurrentArchive.walkPos, header);
    if (r.step == WalkStep::kEntry) {
      ++CurrentArchive.entriesCounted;
      continue;
    }
    if (r.step == WalkStep::kFailed) ArcStatus = r.status;
    break;
  }
  return CurrentArchive.walkPos + 1;
}

void WriteTrailer(ArchiveTrailer& trailer, std::int32_t count) {
  if (!CurrentArchive.IsOpen()) return;
  Dos& dos = TheDos();
  std::int64_t size = 0;
  if (dos.FileSize(CurrentArchive.file, size) != 0 || size == 0) return;
  trailer.marker.Set(kTrailerMarker);
  const std::int32_t end = FindArchiveEnd();
  if (ArcStatus != 0) return;
  trailer.entryCount = static_cast<std::uint16_t>(count != 0 ? count : CurrentArchive.entriesCounted);
  const TrailerImage img = ToImage(trailer);
  std::int64_t at = 0;
  std::uint32_t put = 0;
  platform::DosError e = dos.Seek(CurrentArchive.file, end, platform::SeekFrom::Start, at);
  if (e == 0) e = dos.Write(CurrentArchive.file, img.data(), kTrailerSize, put);
  if (e == 0 && put < kTrailerSize) e = kStatusDiskFull;
  // Cut whatever stood after the trailer (an older, longer tail).
  if (e == 0) e = dos.Truncate(CurrentArchive.file);
  ArcStatus = e;
}

}  // namespace velm
