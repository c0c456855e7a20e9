/*
 * Opens, recovers, creates and closes archives, and reads and writes the trailer behind their
 * entries. Opening for change goes through RecoverArchive, then the open, then FindFirstEntry,
 * which sets the positions that later walks start from; a read-only open skips the recovery and
 * leaves the first header for the caller to find. WriteTrailer depends on FindArchiveEnd for both
 * its position and its default count. Failures carry the archive's name, so the open functions
 * store that name before they touch the disk.
 */
#include "archive/archive_access.h"

#include <algorithm>

#include "archive/rewrite.h"
#include "platform/dos.h"
#include "support/strings.h"

namespace velm::archive {
namespace {

using platform::Dos;

// Whether the letters of a text are all of one case, and which.
enum class LetterCase { kLower, kUpper, kMixed };
// Text with no letters counts as kMixed, just like text with both cases: for "123" both flags stay
// false, for "Crt" both become true, and in either case they are equal. "CRT2" gives kUpper, since
// digits are ignored.
LetterCase CaseOf(const std::string& text) {
  bool lower = false, upper = false;
  for (const char c : text) {
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (lower == upper) return LetterCase::kMixed;
  return lower ? LetterCase::kLower : LetterCase::kUpper;
}

// The name the archive is moved back under: the name asked for, with the
// spelling its NAME.)1( has on disk (the archive's host spelling), and an
// extension in the case of that spelling when it is all of one case.
std::string RestoredName(Dos& dos, const std::string& archive, const std::string& oldName) {
  // For "C:\LIB\CRT.LZH" whose old file is spelled "crt.)1(" on disk, base becomes "crt", the
  // extension is lowered to match, and the result is "C:\LIB\crt.lzh". Whenever the two names
  // can't be matched up, the name asked for is returned as it came.
  std::string host;
  if (dos.ToHost(oldName, host) != 0) return archive;
  const std::string spelled = dos.ToDos(host);
  const std::size_t spelledStart = spelled.find_last_of("\\:") + 1;  // npos + 1 is 0
  const std::size_t nameStart = archive.find_last_of("\\:") + 1;
  const std::size_t dot = archive.find('.', nameStart);
  // The 4 is the length of ".)1(", which is cut off below; a shorter spelling would make that
  // subtraction wrap around.
  if (dot == std::string::npos || spelled.size() < spelledStart + 4) return archive;
  const std::string base = spelled.substr(spelledStart, spelled.size() - spelledStart - 4);
  // A base of another length is not the same name in another case, so its spelling is not taken
  // over.
  if (base.size() != dot - nameStart) return archive;
  std::string ext = archive.substr(dot);
  const LetterCase letters = CaseOf(base);
  if (letters == LetterCase::kLower) {
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  } else if (letters == LetterCase::kUpper) {
    ext = support::UpperCase(ext);
  }
  return support::Cut(archive.substr(0, nameStart) + base + ext, support::kMaxPath);
}

// A failed open of the archive. A user who finds the archive gone needs to
// know where its only copy stands when an interrupted rewrite left it under
// NAME.)1( and it could not be, or was not to be, moved back.
ArchiveStatus OpenFailure(const Archive& a, platform::DosError e) {
  // Other errors mean the archive may well be there, so pointing to NAME.)1( would mislead.
  if (e == kStatusFileNotFound) {
    const RewriteNames temp = RewriteNamesOf(a.name);
    std::uint8_t attr = 0;
    if (a.dos.GetAttributes(temp.oldName, attr) == 0) {
      return ArchiveStatus(e, a.name, InterruptedRewriteDetail(temp.oldName));
    }
  }
  return a.Failure(e);
}

}  // namespace

Archive::~Archive() {
  if (rewrite.active) DropRewrite(*this);
  CloseArchive(*this);
}

// The dot is looked for after the last separator, so a dot in a directory name is not taken for
// the extension: "C:\V1.0\CRT" gives "C:\V1.0\CRT.)1(". Without a dot, substr gets npos and keeps
// the whole name.
RewriteNames RewriteNamesOf(std::string_view archiveName) {
  const std::string name = support::Cut(archiveName, support::kMaxPath);
  const std::size_t sep = name.find_last_of("\\:");
  const std::size_t fileStart = sep == std::string::npos ? 0 : sep + 1;
  const std::size_t dot = name.find('.', fileStart);
  const std::string base = name.substr(0, dot);
  return {support::Cut(base + ".)1(", support::kMaxPath), support::Cut(base + ".)2(", support::kMaxPath)};
}

ArchiveStatus RecoverArchive(Dos& dos, std::string_view name) {
  const std::string archive = support::Cut(name, support::kMaxPath);
  std::uint8_t attr = 0;
  // Any other result, success or error, means there is nothing to recover here; the caller's own
  // open then meets whatever error there is.
  if (dos.GetAttributes(archive, attr) != platform::kFileNotFound) return ArchiveStatus();
  const RewriteNames temp = RewriteNamesOf(archive);
  // A directory that happens to bear the name is not an archive and must not be moved.
  if (dos.GetAttributes(temp.oldName, attr) != 0 || (attr & platform::kAttrDirectory)) {
    return ArchiveStatus();
  }
  const std::string restored = RestoredName(dos, archive, temp.oldName);
  // The move comes before the delete, so when it fails both temporary files are still there.
  if (platform::DosError e = dos.Rename(temp.oldName, restored)) return ArchiveStatus(e, temp.oldName);
  // The result is ignored: NAME.)2( often may not exist, and the archive is already back under its
  // name.
  dos.Delete(temp.newName);
  dos.FlushDirectoryOf(restored);
  return ArchiveStatus();
}

std::string InterruptedRewriteDetail(std::string_view oldName) {
  const std::size_t sep = oldName.find_last_of("\\:");
  const std::string_view leftover = sep == std::string_view::npos ? oldName : oldName.substr(sep + 1);
  return "an interrupted rewrite left " + std::string(leftover);
}

void CloseArchive(Archive& a) {
  if (a.IsOpen()) a.dos.Close(a.file);
  a.file = platform::kNoHandle;
}

ArchiveStatus OpenArchive(Archive& a, std::string_view name) {
  // The old handle is closed before the name changes, so name and file do not describe different
  // archives.
  CloseArchive(a);
  a.name = support::Cut(name, support::kMaxPath);
  a.newlyCreated = false;
  if (ArchiveStatus recovered = RecoverArchive(a.dos, a.name); !recovered.ok()) return recovered;
  platform::Handle h = platform::kNoHandle;
  if (platform::DosError e = a.dos.Open(a.name, h)) return OpenFailure(a, e);
  a.file = h;
  return FindFirstEntry(a, 0);
}

ArchiveStatus OpenArchiveReadOnly(Archive& a, std::string_view name) {
  CloseArchive(a);
  a.name = support::Cut(name, support::kMaxPath);
  // Left at 0 until the caller runs FindFirstEntry, so no position of a previously opened archive
  // survives.
  a.firstHeaderPos = a.walkPos = 0;
  a.newlyCreated = false;
  a.entriesCounted = 0;
  platform::Handle h = platform::kNoHandle;
  const platform::DosError e = a.dos.OpenRead(a.name, h);
  if (e != 0) return OpenFailure(a, e);
  a.file = h;
  return ArchiveStatus();
}

ArchiveStatus FindFirstEntry(Archive& a, std::int32_t from) {
  std::int32_t first = 0;
  // The search fills a local, so a failed one leaves both positions as they were.
  if (std::uint16_t e = FindFirstHeader(a.dos, a.file, first, from)) return a.Failure(e);
  a.firstHeaderPos = a.walkPos = first;
  return ArchiveStatus();
}

ArchiveStatus CreateArchive(Archive& a, std::string_view name) {
  std::string n = support::Cut(name, support::kMaxPath);
  const std::size_t sep = n.rfind('\\');
  // Searching from behind the last backslash keeps a dotted directory from counting as an
  // extension: "C:\V1.0\CRT" becomes "C:\V1.0\CRT.LZH".
  if (n.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) {
    n = support::Cut(n + ".LZH", support::kMaxPath);
  }
  // A failed recovery must not let a new archive take the name: the next
  // rewrite would then remove the only copy of the old one.
  if (ArchiveStatus recovered = RecoverArchive(a.dos, n); !recovered.ok()) return recovered;
  Dos& dos = a.dos;
  platform::Handle h = platform::kNoHandle;
  // Up to here the archive object is unchanged, so a refusal leaves the file it already had open
  // in place.
  if (dos.Open(n, h) == 0) {
    dos.Close(h);
    return ArchiveStatus(kStatusArchiveExists, n);
  }
  CloseArchive(a);
  a.name = n;
  const platform::DosError e = dos.CreateNew(n, h);
  if (e == 0) a.file = h;
  a.newlyCreated = true;
  // CreateNew can still find the name taken although the open above failed; that gets the same
  // code as the check. With e at 0, Failure yields a success status without a path.
  return a.Failure(e == platform::kFileExists ? kStatusArchiveExists : e);
}

ArchiveStatus ReadTrailer(Archive& a, ArchiveTrailer& trailer, const ArchiveStatus& walk) {
  // Set first, so every early return below hands back the defaults.
  trailer = DefaultTrailer();
  if (!walk.ok()) return walk;
  if (!a.IsOpen()) return ArchiveStatus();
  Dos& dos = a.dos;
  std::int64_t size = 0;
  platform::DosError e = dos.FileSize(a.file, size);
  if (e == 0 && size == 0) return ArchiveStatus();
  if (e == 0 && size < static_cast<std::int64_t>(kTrailerSize)) e = kStatusNotArchive;
  TrailerImage img{};
  if (e == 0) {
    std::int64_t at = 0;
    std::uint32_t got = 0;
    // The trailer is taken from the last kTrailerSize bytes of the file, without walking the
    // entries.
    e = dos.Seek(a.file, size - static_cast<std::int64_t>(kTrailerSize), platform::SeekFrom::Start, at);
    if (e == 0) e = dos.Read(a.file, img.data(), kTrailerSize, got);
    // A read can succeed and still deliver fewer bytes, so the count is checked separately.
    if (e == 0 && got < kTrailerSize) e = kStatusShortRead;
  }
  if (e != 0) return a.Failure(e);
  // Decoded into a scratch record, so the caller's record keeps the defaults when the marker is
  // missing.
  const ArchiveTrailer scratch = TrailerFromImage(img);
  if (scratch.marker.str().find(kTrailerMarkerTag) == std::string::npos) return a.Failure(kStatusNotArchive);
  trailer = scratch;
  return ArchiveStatus();
}

ArchiveStatus FindArchiveEnd(Archive& a, std::int32_t& end) {
  // The walk restarts from the first header, whatever position an earlier one left, and moves
  // walkPos along as it goes.
  a.walkPos = a.firstHeaderPos;
  a.entriesCounted = 0;
  HeaderReadAhead reader(a.dos, a.file);
  ArchiveStatus status;
  for (;;) {
    EntryHeader header;
    const HeaderRead r = ReadNextHeader(reader, a.walkPos, header);
    if (r.step == WalkStep::kEntry) {
      ++a.entriesCounted;
      continue;
    }
    if (r.step == WalkStep::kFailed) status = a.Failure(r.status);
    break;
  }
  // At a normal end walkPos stands on the end byte: with that byte at 500, end is 501. After a
  // failure the value means nothing, so callers check the status first.
  end = a.walkPos + 1;
  return status;
}

ArchiveStatus WriteTrailer(Archive& a, ArchiveTrailer& trailer, std::int32_t count) {
  if (!a.IsOpen()) return ArchiveStatus();
  Dos& dos = a.dos;
  std::int64_t size = 0;
  if (dos.FileSize(a.file, size) != 0 || size == 0) return ArchiveStatus();
  trailer.marker.Set(kTrailerMarker);
  std::int32_t end = 0;
  if (ArchiveStatus walked = FindArchiveEnd(a, end); !walked.ok()) return walked;
  // Must follow the walk, which fills entriesCounted. The cast keeps 16 bits, so a count of 70000
  // is stored as 4464.
  trailer.entryCount = static_cast<std::uint16_t>(count != 0 ? count : a.entriesCounted);
  const TrailerImage img = ToImage(trailer);
  std::int64_t at = 0;
  std::uint32_t put = 0;
  platform::DosError e = dos.Seek(a.file, end, platform::SeekFrom::Start, at);
  if (e == 0) e = dos.Write(a.file, img.data(), kTrailerSize, put);
  // A full disk shows up as a short write without an error code, and the file is then not
  // truncated.
  if (e == 0 && put < kTrailerSize) e = kStatusDiskFull;
  // Cut whatever stood after the trailer (an older, longer tail).
  if (e == 0) e = dos.Truncate(a.file);
  return a.Failure(e);
}

}  // namespace velm::archive
