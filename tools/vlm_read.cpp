// The verbs that read archives and never change them: l, t, p and x. The
// archive is opened through a read-only handle, so a mistake here cannot
// reach its bytes.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive_state.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "archive/extraction.h"
#include "platform/dos.h"
#include "support/status_text.h"
#include "tools/vlm_archive_io.h"
#include "tools/vlm_text.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

using platform::Dos;
using platform::TheDos;

// The status whose text says that a file of that name is already there.
constexpr std::uint16_t kStatusFileExists = 9911;

// DOS paths of every archive operand, worked out before anything is
// opened; an operand that cannot be reached is reported and left empty.
std::vector<std::string> ArchivePaths(HostMachine& machine, const std::vector<std::string>& args,
                                      std::size_t first, std::size_t count) {
  std::vector<std::string> paths;
  for (std::size_t i = first; i < first + count && i < args.size(); ++i) {
    paths.push_back(DosPathOfArgument(machine, args[i]));
  }
  return paths;
}

std::string RatioText(const EntryHeader& h) {
  const double ratio = h.unpackedSize == 0 ? 100.0 : 100.0 * h.packedSize / h.unpackedSize;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ratio);
  return buf;
}

std::string MethodOf(const EntryHeader& h) { return std::string(h.method.data(), h.method.size()); }

// Code page 437 text padded to a width by its characters, then shown.
std::string Column(const std::string& text, std::size_t width) {
  std::string t = text;
  if (t.size() < width) t.append(width - t.size(), ' ');
  return Cp437ForDisplay(t);
}

std::string Number(long long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", width, value);
  return buf;
}

struct ArchiveListing {
  std::uint16_t status = 0;  // of the open or the walk
  bool opened = false;
  bool hasTrailer = false;
  std::uint16_t trailerStatus = 0;
  ArchiveTrailer trailer;
};

void ReadListing(const std::string& dosName, ArchiveDirectory& dir, ArchiveListing& out) {
  out.status = OpenArchiveForReading(dosName);
  if (out.status != 0) return;
  out.opened = true;
  out.status = ReadEntries(dir);
  if (out.status == kStatusNoEntries) out.status = 0;  // an empty archive lists as empty
  const std::uint16_t walkStatus = ArcStatus;
  ArcStatus = 0;
  ReadTrailer(out.trailer);
  out.trailerStatus = ArcStatus;
  out.hasTrailer = ArcStatus == 0;
  ArcStatus = walkStatus;
  CloseArchive();
}

void PrintText(const std::string& arg, const ArchiveDirectory& dir, const ArchiveListing& l) {
  std::cout << "Archive: " << arg << '\n'
            << "Member           Packed   Unpacked  Ratio Method Date       Time     Key      "
               "Category     Subject\n";
  long long packed = 0, unpacked = 0;
  std::size_t count = 0;
  for (const DirectoryItem* it = dir.first; it; it = it->next) {
    const EntryHeader& h = it->header;
    packed += h.packedSize;
    unpacked += h.unpackedSize;
    ++count;
    std::cout << Column(h.memberName.str(), 12) << ' ' << Number(h.packedSize, 10) << ' '
              << Number(h.unpackedSize, 10) << ' ' << Column(RatioText(h) + "%", 6) << ' '
              << Column(MethodOf(h), 6) << ' ' << DosDateText(h.fileDate) << ' ' << DosTimeText(h.fileTime)
              << ' ' << Hex8(h.snippetKey) << ' ' << Column(h.category.str(), 12) << ' '
              << Cp437ForDisplay(h.subject.str()) << '\n';
  }
  char total[32];
  std::snprintf(total, sizeof total, "%.1f%%", unpacked == 0 ? 100.0 : 100.0 * packed / unpacked);
  std::cout << Column(std::to_string(count) + (count == 1 ? " entry" : " entries"), 12) << ' '
            << Number(packed, 10) << ' ' << Number(unpacked, 10) << ' ' << total << '\n';
  if (l.hasTrailer) {
    std::cout << "Title: " << Cp437ForDisplay(l.trailer.title.str()) << '\n'
              << "Count: " << l.trailer.entryCount << '\n';
  } else {
    std::cout << "No trailer: " << StatusText(l.trailerStatus) << '\n';
  }
}

void PrintJson(const std::string& arg, const ArchiveDirectory& dir, const ArchiveListing& l) {
  std::cout << "{\"archive\":" << JsonHost(arg) << ",\"entries\":[";
  bool firstItem = true;
  for (const DirectoryItem* it = dir.first; it; it = it->next) {
    const EntryHeader& h = it->header;
    std::cout << (firstItem ? "" : ",") << "{\"member\":" << JsonCp437(h.memberName.str())
              << ",\"packed\":" << h.packedSize << ",\"unpacked\":" << h.unpackedSize
              << ",\"ratio\":" << RatioText(h) << ",\"method\":" << JsonCp437(MethodOf(h))
              << ",\"date\":\"" << DosDateText(h.fileDate) << "\",\"time\":\"" << DosTimeText(h.fileTime)
              << "\",\"key\":\"" << Hex8(h.snippetKey) << "\",\"category\":" << JsonCp437(h.category.str())
              << ",\"subject\":" << JsonCp437(h.subject.str()) << ",\"author\":" << JsonCp437(h.author.str())
              << ",\"keywords\":" << JsonCp437(h.keywords.str()) << ",\"attributes\":" << h.attributes
              << "}";
    firstItem = false;
  }
  std::cout << "],\"trailer\":";
  if (l.hasTrailer) {
    std::cout << "{\"title\":" << JsonCp437(l.trailer.title.str()) << ",\"count\":" << l.trailer.entryCount
              << "}";
  } else {
    std::cout << "null";
  }
  if (l.status != 0) std::cout << ",\"error\":" << JsonCp437(StatusText(l.status));
  std::cout << "}";
}

// Hands unpacked bytes to standard output.
struct StandardOutputSink {
  bool* failed;
  void operator()(const std::uint8_t* data, std::uint16_t length) const {
    if (*failed) return;
    std::cout.write(reinterpret_cast<const char*>(data), length);
    if (!std::cout) *failed = true;
  }
};

// Hands unpacked bytes to an open DOS file.
struct FileSink {
  platform::Handle file;
  std::uint16_t* error;
  void operator()(const std::uint8_t* data, std::uint16_t length) const {
    if (*error != 0) return;
    std::uint32_t put = 0;
    std::uint16_t e = TheDos().Write(file, data, length, put);
    if (e == 0 && put < length) e = kStatusDiskFull;
    *error = e;
  }
};

std::string MemberText(const EntryHeader& h) { return Cp437ForDisplay(h.memberName.str()); }

}  // namespace

int ListArchives(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.empty()) return UsageError("l", "no archive given");
  const bool json = args.Has("--json");
  const std::vector<std::string> paths =
      ArchivePaths(machine, args.positional, 0, args.positional.size());
  int exit = kExitOk;
  bool printed = false;
  if (json) std::cout << "{\"archives\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& arg = args.positional[i];
    ArchiveDirectory dir;
    ArchiveListing listing;
    if (paths[i].empty()) {
      exit = kExitFailed;
      continue;
    }
    ReadListing(paths[i], dir, listing);
    if (!listing.opened) {
      ReportFailure(arg, OpenFailureText(paths[i], listing.status));
      exit = kExitFailed;
      continue;
    }
    if (printed) std::cout << (json ? "," : "\n");
    printed = true;
    if (json) PrintJson(arg, dir, listing);
    else PrintText(arg, dir, listing);
    if (listing.status != 0) {
      ReportStatus(arg, listing.status);
      exit = kExitFailed;
    }
  }
  if (json) std::cout << "]}\n";
  return exit;
}

int TestArchives(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.empty()) return UsageError("t", "no archive given");
  const std::vector<std::string> paths =
      ArchivePaths(machine, args.positional, 0, args.positional.size());
  int exit = kExitOk;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& arg = args.positional[i];
    if (paths[i].empty()) {
      exit = kExitFailed;
      continue;
    }
    if (std::uint16_t e = OpenArchiveForReading(paths[i])) {
      ReportFailure(arg, OpenFailureText(paths[i], e));
      exit = kExitFailed;
      continue;
    }
    std::size_t tested = 0, bad = 0;
    std::int32_t walk = CurrentArchive.firstHeaderPos;
    for (;;) {
      const std::int32_t at = walk;
      DirectoryItem item;
      const HeaderRead r = ReadNextHeader(CurrentArchive.file, walk, item.header);
      if (r.step == WalkStep::kEnd) break;
      ++tested;
      if (r.step == WalkStep::kFailed) {
        ++bad;
        if (walk != at) {
          // The header was read whole but its sum is wrong; the entries
          // after it can still be reached.
          std::cout << arg << ": " << MemberText(item.header) << ": " << StatusText(r.status)
                    << " (header checksum)\n";
          continue;
        }
        std::cout << arg << ": entry at offset " << at << ": " << StatusText(r.status)
                  << " (the entries after it cannot be read)\n";
        break;
      }
      item.dataPosition = r.dataPosition;
      std::int64_t produced = 0;
      SetDataSink([&produced](const std::uint8_t*, std::uint16_t length) { produced += length; });
      ExtractEntry(item, "");
      std::uint16_t status = ArcStatus;
      if (status == 0 && produced != item.header.unpackedSize) status = kStatusBadCrc;
      if (status != 0) {
        ++bad;
        std::cout << arg << ": " << MemberText(item.header) << ": " << StatusText(status) << '\n';
      }
    }
    ArcStatus = 0;
    ArchiveTrailer trailer;
    ReadTrailer(trailer);
    if (ArcStatus != 0) {
      ++bad;
      std::cout << arg << ": trailer: " << StatusText(ArcStatus) << '\n';
    }
    CloseArchive();
    ArcStatus = 0;
    std::cout << arg << ": " << tested << (tested == 1 ? " entry" : " entries") << " tested, "
              << (bad == 0 ? std::string("all good") : std::to_string(bad) + " bad") << '\n';
    if (bad != 0) exit = kExitFailed;
  }
  return exit;
}

// The members named after the archive become masks; the archive is opened
// for reading and its entries read (walk: how the walk ended, 0 also for an
// archive without entries). False, after the failure has been reported,
// when either cannot be done.
bool OpenWithMembers(const ParsedArgs& args, const std::string& arg, const std::string& path,
                     MemberMasks& masks, ArchiveDirectory& dir, std::uint16_t& walk) {
  const std::vector<std::string> members(args.positional.begin() + 1, args.positional.end());
  if (!MasksOf(members, masks)) {
    ReportStatus(arg, kStatusOutOfMemory);
    return false;
  }
  if (std::uint16_t e = OpenArchiveForReading(path)) {
    ReportFailure(arg, OpenFailureText(path, e));
    return false;
  }
  walk = ReadEntries(dir);
  if (walk == kStatusNoEntries) walk = 0;
  return true;
}

int PrintMembers(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.size() < 2) return UsageError("p", "an archive and at least one member are needed");
  const std::string& arg = args.positional[0];
  const std::string path = DosPathOfArgument(machine, arg);
  if (path.empty()) return kExitFailed;
  MemberMasks masks;
  ArchiveDirectory dir;
  std::uint16_t walk = 0;
  if (!OpenWithMembers(args, arg, path, masks, dir, walk)) return kExitFailed;
  int exit = kExitOk;
  std::ios::sync_with_stdio(false);
  bool outputFailed = false;
  for (std::size_t m = 0; m < masks.size() && !outputFailed; ++m) {
    bool found = false;
    for (const DirectoryItem* it = dir.first; it && !outputFailed; it = it->next) {
      if (!MatchesMember(it->header, *masks[m])) continue;
      found = true;
      SetDataSink(StandardOutputSink{&outputFailed});
      ExtractEntry(*it, "");
      if (ArcStatus != 0) {
        ReportFailure(arg, MemberText(it->header) + ": " + StatusText(ArcStatus));
        exit = kExitFailed;
      }
    }
    if (!found && walk == 0) {
      ReportFailure(arg, args.positional[m + 1] + ": " + StatusText(kStatusFileNotFound));
      exit = kExitFailed;
    }
  }
  std::cout.flush();
  if (outputFailed || !std::cout) {
    ReportFailure("standard output", StatusText(kStatusDiskFull));
    exit = kExitFailed;
  }
  if (walk != 0) {
    ReportStatus(arg, walk);
    exit = kExitFailed;
  }
  ClearDirectory(dir);
  return exit;
}

int ExtractMembers(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.empty()) return UsageError("x", "no archive given");
  const std::string& arg = args.positional[0];
  const bool force = args.Has("-f");
  const std::string* dirArg = args.Value("-C");
  const std::string targetArg = dirArg ? *dirArg : std::string(".");
  const std::string path = DosPathOfArgument(machine, arg);
  if (path.empty()) return kExitFailed;
  // Every safe member name fits a header, so room for the longest one.
  const std::string targetHost = HostMachine::AbsoluteDirectory(targetArg);
  std::string error;
  if (!machine.Reach(targetHost, kMaxStoredMemberName, error)) {
    ReportFailure(targetArg, error);
    return kExitFailed;
  }
  const std::string targetDos = machine.ToDos(targetHost);
  Dos& dos = TheDos();
  std::uint8_t attr = 0;
  if (std::uint16_t e = dos.GetAttributes(targetDos, attr)) {
    ReportStatus(targetArg, e == kStatusFileNotFound ? kStatusPathNotFound : e);
    return kExitFailed;
  }
  if ((attr & platform::kAttrDirectory) == 0) {
    ReportStatus(targetArg, kStatusPathNotFound);
    return kExitFailed;
  }
  MemberMasks masks;
  ArchiveDirectory dir;
  std::uint16_t walk = 0;
  if (!OpenWithMembers(args, arg, path, masks, dir, walk)) return kExitFailed;
  int exit = kExitOk;
  std::vector<bool> used(masks.size(), false);
  for (const DirectoryItem* it = dir.first; it; it = it->next) {
    bool wanted = masks.empty();
    for (std::size_t m = 0; m < masks.size(); ++m) {
      if (MatchesMember(it->header, *masks[m])) wanted = used[m] = true;
    }
    if (!wanted) continue;
    const std::string member = it->header.memberName.str();
    // Member names come from the archive and are not trusted: only a bare
    // file name is ever created, inside the target directory.
    const std::string name = SafeOutputName(member);
    if (name.empty()) {
      ReportFailure(arg, MemberText(it->header) + ": unsafe member name, not extracted");
      exit = kExitFailed;
      continue;
    }
    if (name != member) {
      ReportFailure(arg, MemberText(it->header) + ": unsafe member name, extracted as " +
                             Cp437ForDisplay(name));
    }
    const std::string out = JoinDos(targetDos, name);
    if (force) {
      // The old name goes first (a link is removed, never written through);
      // the new file is then created exclusively.
      const std::uint16_t e = dos.Delete(out);
      if (e != 0 && e != kStatusFileNotFound) {
        ReportFailure(arg, MemberText(it->header) + ": " + StatusText(e));
        exit = kExitFailed;
        continue;
      }
    }
    platform::Handle h = platform::kNoHandle;
    if (std::uint16_t e = dos.CreateNew(out, h)) {
      const std::string why = e == platform::kFileExists
                                  ? StatusText(kStatusFileExists) + " (use -f to replace it)"
                                  : StatusText(e);
      ReportFailure(arg, MemberText(it->header) + ": " + why);
      exit = kExitFailed;
      continue;
    }
    std::uint16_t writeError = 0;
    SetDataSink(FileSink{h, &writeError});
    ExtractEntry(*it, "");
    const std::uint16_t status = ArcStatus != 0 ? ArcStatus : writeError;
    if (status == 0) dos.SetFileTime(h, it->header.fileTime, it->header.fileDate);
    dos.Close(h);
    if (status != 0) {
      // A file that failed its check is not left looking like a good one.
      dos.Delete(out);
      ReportFailure(arg, MemberText(it->header) + ": " + StatusText(status));
      exit = kExitFailed;
      continue;
    }
    std::cout << "extracted " << Cp437ForDisplay(name) << '\n';
  }
  for (std::size_t m = 0; m < masks.size(); ++m) {
    if (!used[m] && walk == 0) {
      ReportFailure(arg, args.positional[m + 1] + ": " + StatusText(kStatusFileNotFound));
      exit = kExitFailed;
    }
  }
  if (walk != 0) {
    ReportStatus(arg, walk);
    exit = kExitFailed;
  }
  ClearDirectory(dir);
  return exit;
}

}  // namespace velm::tools
