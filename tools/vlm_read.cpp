// The verbs that read archives and never change them: l, t, p and x. The
// archive is opened through a read-only handle, so a mistake here cannot
// reach its bytes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "archive/extraction.h"
#include "platform/dos.h"
#include "support/status_text.h"
#include "support/strings.h"
#include "tools/vlm_archive_io.h"
#include "tools/vlm_text.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

using platform::Dos;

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

std::string RatioText(const archive::EntryHeader& h) {
  const double ratio = h.unpackedSize == 0 ? 100.0 : 100.0 * h.packedSize / h.unpackedSize;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ratio);
  return buf;
}

std::string MethodOf(const archive::EntryHeader& h) { return std::string(h.method.data(), h.method.size()); }

// Code page 437 text padded to a width by its characters, then shown.
std::string Column(const std::string& text, std::size_t width) {
  return Cp437ForDisplay(support::LeftAligned(text, static_cast<int>(width)));
}

// Code page 437 text cut to a width, the cut marked by its last character.
std::string Fitted(const std::string& text, std::size_t width) {
  if (text.size() <= width) return Cp437ForDisplay(text);
  if (width == 0) return {};
  return Cp437ForDisplay(text.substr(0, width - 1)) + "\u2026";
}

std::string Number(long long value, int width) { return support::RightAligned(std::to_string(value), width); }

using support::RightAligned;

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*Xh", digits, value);
  return buf;
}

// The widest line of the short listing: one column short of 80, so that a
// terminal of 80 columns never wraps it.
constexpr std::size_t kListWidth = 79;
constexpr std::size_t kMemberWidth = 12;

struct ArchiveListing {
  archive::ArchiveStatus status;  // of the open or the walk
  bool opened = false;
  bool hasTrailer = false;
  std::uint16_t trailerStatus = 0;
  archive::ArchiveTrailer trailer;
  ArchiveOrigin origin;
};

void ReadListing(archive::Archive& archive, const std::string& dosName, archive::ArchiveDirectory& dir,
                 ArchiveListing& out) {
  out.status = OpenArchiveForReading(archive, dosName, true, &out.origin);
  if (!out.status.ok()) {
    archive::CloseArchive(archive);
    return;
  }
  out.opened = true;
  // An empty archive lists as empty.
  if (archive::ArchiveStatus walk = ReadEntries(archive, dir); walk != archive::kStatusNoEntries) {
    out.status = std::move(walk);
  }
  out.trailerStatus = archive::ReadTrailer(archive, out.trailer).code();
  out.hasTrailer = out.trailerStatus == 0;
  archive::CloseArchive(archive);
}

void PrintArchiveLine(const std::string& arg, const ArchiveListing& l) {
  std::cout << "Archive: " << arg;
  if (l.origin.payload) std::cout << " (the payload of an update program, from offset " << l.origin.offset << ")";
  std::cout << '\n';
}

void PrintTrailerLines(const ArchiveListing& l) {
  if (l.hasTrailer) {
    std::cout << "Title: " << Cp437ForDisplay(l.trailer.title.str()) << '\n'
              << "Count: " << l.trailer.entryCount << '\n';
  } else {
    std::cout << "No trailer\n";
  }
}

void PrintShort(const std::string& arg, const archive::ArchiveDirectory& dir, const ArchiveListing& l,
                bool quiet) {
  if (!quiet) {
    PrintArchiveLine(arg, l);
    std::cout << "Member         Packed Unpacked  Ratio Date       Subject\n";
  }
  long long packed = 0, unpacked = 0;
  std::size_t count = 0;
  for (const archive::DirectoryItem* it = dir.first; it; it = it->next) {
    const archive::EntryHeader& h = it->header;
    packed += h.packedSize;
    unpacked += h.unpackedSize;
    ++count;
    // A name too long for its column gets a line of its own.
    const std::string member = h.memberName.str();
    if (member.size() > kMemberWidth) std::cout << Fitted(member, kListWidth) << '\n';
    const std::string line = Column(member.size() > kMemberWidth ? "" : member, kMemberWidth) + ' ' +
                             Number(h.packedSize, 8) + ' ' + Number(h.unpackedSize, 8) + ' ' +
                             RightAligned(RatioText(h) + "%", 6) + ' ' +
                             DosDateText(h.fileDate) + ' ';
    const std::size_t used = line.size();
    std::cout << line << Fitted(h.subject.str(), used < kListWidth ? kListWidth - used : 0) << '\n';
  }
  if (quiet) return;
  char total[32];
  std::snprintf(total, sizeof total, "%.1f%%", unpacked == 0 ? 100.0 : 100.0 * packed / unpacked);
  std::cout << Column(std::to_string(count) + (count == 1 ? " entry" : " entries"), kMemberWidth) << ' '
            << Number(packed, 8) << ' ' << Number(unpacked, 8) << ' ' << RightAligned(total, 6) << '\n';
  PrintTrailerLines(l);
}

void PrintVerbose(const std::string& arg, const archive::ArchiveDirectory& dir, const ArchiveListing& l,
                  bool quiet) {
  if (!quiet) {
    PrintArchiveLine(arg, l);
    std::cout << "Member           Packed   Unpacked  Ratio Method Date       Time     Key\n";
  }
  for (const archive::DirectoryItem* it = dir.first; it; it = it->next) {
    const archive::EntryHeader& h = it->header;
    const std::string member = h.memberName.str();
    if (member.size() > kMemberWidth) std::cout << Cp437ForDisplay(member) << '\n';
    std::cout << Column(member.size() > kMemberWidth ? "" : member, kMemberWidth) << ' '
              << Number(h.packedSize, 10) << ' ' << Number(h.unpackedSize, 10) << ' '
              << RightAligned(RatioText(h) + "%", 6) << ' ' << Column(MethodOf(h), 6) << ' ' << DosDateText(h.fileDate)
              << ' ' << DosTimeText(h.fileTime) << ' ' << Hex8(h.snippetKey) << '\n'
              << "  Category   " << Cp437ForDisplay(h.category.str()) << '\n'
              << "  Subject    " << Cp437ForDisplay(h.subject.str()) << '\n'
              << "  Author     " << Cp437ForDisplay(h.author.str()) << '\n'
              << "  Keywords   " << Cp437ForDisplay(h.keywords.str()) << '\n'
              << "  Attributes " << Hex(h.attributes, 2) << ", CRC-16 " << Hex(h.dataCrc, 4) << '\n';
  }
  if (!quiet) PrintTrailerLines(l);
}

void PrintJson(const std::string& arg, const archive::ArchiveDirectory& dir, const ArchiveListing& l,
               const std::string& error) {
  std::cout << "{\"archive\":" << JsonHost(arg);
  if (l.origin.payload) std::cout << ",\"payloadOffset\":" << l.origin.offset;
  std::cout << ",\"entries\":[";
  bool firstItem = true;
  for (const archive::DirectoryItem* it = dir.first; it; it = it->next) {
    const archive::EntryHeader& h = it->header;
    std::cout << (firstItem ? "" : ",") << "{\"member\":" << JsonCp437(h.memberName.str())
              << ",\"packed\":" << h.packedSize << ",\"unpacked\":" << h.unpackedSize
              << ",\"ratio\":" << RatioText(h) << ",\"method\":" << JsonCp437(MethodOf(h))
              << ",\"date\":\"" << DosDateText(h.fileDate) << "\",\"time\":\"" << DosTimeText(h.fileTime)
              << "\",\"key\":\"" << Hex8(h.snippetKey) << "\",\"category\":" << JsonCp437(h.category.str())
              << ",\"subject\":" << JsonCp437(h.subject.str()) << ",\"author\":" << JsonCp437(h.author.str())
              << ",\"keywords\":" << JsonCp437(h.keywords.str()) << ",\"attributes\":" << h.attributes
              << ",\"crc16\":" << h.dataCrc << "}";
    firstItem = false;
  }
  std::cout << "],\"trailer\":";
  if (l.hasTrailer) {
    std::cout << "{\"title\":" << JsonCp437(l.trailer.title.str()) << ",\"count\":" << l.trailer.entryCount
              << "}";
  } else {
    std::cout << "null";
  }
  if (!error.empty()) std::cout << ",\"error\":" << JsonHost(error);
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

// Hands unpacked bytes to an open DOS file; as UTF-8 text with LF line
// ends when a text reader is given.
struct FileSink {
  Dos& dos;
  platform::Handle file;
  std::uint16_t* error;
  SnippetTextReader* text = nullptr;

  void Put(const void* data, std::size_t length) const {
    if (*error != 0 || length == 0) return;
    std::uint32_t put = 0;
    std::uint16_t e = dos.Write(file, data, static_cast<std::uint32_t>(length), put);
    if (e == 0 && put < length) e = archive::kStatusDiskFull;
    *error = e;
  }
  void operator()(const std::uint8_t* data, std::uint16_t length) const {
    if (text == nullptr) return Put(data, length);
    std::string converted;
    text->Convert(std::string_view(reinterpret_cast<const char*>(data), length), converted);
    const std::string utf8 = Cp437TextToUtf8(converted);
    Put(utf8.data(), utf8.size());
  }
  void Finish() const {
    if (text == nullptr) return;
    std::string converted;
    text->Finish(converted);
    Put(converted.data(), converted.size());
  }
};

std::string MemberText(const archive::EntryHeader& h) { return Cp437ForDisplay(h.memberName.str()); }

}  // namespace

namespace {

int List(const ParsedArgs& args, HostMachine& machine, const char* verb, bool verbose) {
  if (args.positional.empty()) return UsageError(verb, "no archive given");
  const bool json = args.Has("--json");
  const bool quiet = args.Has("-q");
  std::vector<std::string> failures(args.positional.size());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.positional.size(); ++i) {
    paths.push_back(DosPathOfArgument(machine, args.positional[i], 0, &failures[i]));
  }
  int exit = kExitOk;
  bool printed = false;
  if (json) std::cout << "{\"archives\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& arg = args.positional[i];
    archive::ArchiveDirectory dir;
    ArchiveListing listing;
    std::string& error = failures[i];
    int code = error.empty() ? kExitOk : kExitFailed;
    if (!paths[i].empty()) {
      archive::Archive archive(machine.dos());
      ReadListing(archive, paths[i], dir, listing);
      if (!listing.opened) error = FailureText(arg, listing.status);
      else if (!listing.status.ok()) error = FailureText(arg, listing.status) + " (the entries after it were not read)";
      if (!error.empty()) code = ExitForStatus(listing.status.code());
    }
    if (!error.empty()) {
      ReportFailure(arg, error);
      exit = WorseExit(exit, code);
    } else if (listing.opened && !listing.hasTrailer) {
      // The entries list whole, but the archive is not: the update would
      // count and title it anew.
      ReportWarning(arg + ": no trailer after the entries; 'vlm t' tells more");
      exit = WorseExit(exit, kExitBadArchive);
    }
    // An archive that cannot be opened is only a record in the JSON; in
    // text the line on standard error says it all.
    if (!listing.opened && !json) continue;
    // Archives are set apart by a blank line; the quiet listing is the
    // entries alone.
    if (printed && (json || !quiet)) std::cout << (json ? "," : "\n");
    printed = true;
    if (json) PrintJson(arg, dir, listing, error);
    else if (verbose) PrintVerbose(arg, dir, listing, quiet);
    else PrintShort(arg, dir, listing, quiet);
    archive::ReleaseDirectoryItems(dir);
  }
  if (json) std::cout << "]}\n";
  return exit;
}

// The end of the entries and the trailer, as a test sees them: empty when
// all is well.
std::string TrailerFault(archive::Archive& archive, std::int32_t endByte, bool walkedToEnd) {
  archive::ArchiveTrailer trailer;
  const bool valid = archive::ReadTrailer(archive, trailer).ok();
  if (!walkedToEnd) return valid ? "" : "missing";
  std::int64_t size = 0;
  archive.dos.FileSize(archive.file, size);
  const std::int64_t after = size - (std::int64_t{endByte} + 1);
  if (after == 0) return "missing (the file ends after its entries)";
  if (after != static_cast<std::int64_t>(archive::kTrailerSize)) {
    return "damaged (" + std::to_string(after) + " bytes follow the entries; a trailer has " +
           std::to_string(archive::kTrailerSize) + ")";
  }
  return valid ? "" : "damaged (it has no archive marker)";
}

}  // namespace

int ListArchives(const ParsedArgs& args, HostMachine& machine) { return List(args, machine, "l", false); }

int ListVerbose(const ParsedArgs& args, HostMachine& machine) { return List(args, machine, "v", true); }

int TestArchives(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.empty()) return UsageError("t", "no archive given");
  const bool quiet = args.Has("-q");
  const std::vector<std::string> paths =
      ArchivePaths(machine, args.positional, 0, args.positional.size());
  int exit = kExitOk;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& arg = args.positional[i];
    if (paths[i].empty()) {
      exit = WorseExit(exit, kExitFailed);
      continue;
    }
    archive::Archive archive(machine.dos());
    if (const archive::ArchiveStatus e = OpenArchiveForReading(archive, paths[i]); !e.ok()) {
      ReportFailure(arg, FailureText(arg, e));
      exit = WorseExit(exit, ExitForStatus(e.code()));
      continue;
    }
    std::size_t tested = 0, bad = 0;
    std::int32_t walk = archive.firstHeaderPos;
    std::string breaksOff;  // where the walk stopped short of the end byte
    for (;;) {
      const std::int32_t at = walk;
      archive::DirectoryItem item;
      const archive::HeaderRead r = archive::ReadNextHeader(archive.dos, archive.file, walk, item.header);
      if (r.step == archive::WalkStep::kEnd) break;
      if (r.step == archive::WalkStep::kFailed) {
        if (walk != at) {
          // The header was read whole but its sum is wrong; the entries
          // after it can still be reached.
          ++tested;
          ++bad;
          std::cout << arg << ": " << MemberText(item.header) << ": " << support::StatusText(r.status)
                    << " (header checksum)\n";
          continue;
        }
        breaksOff = std::to_string(at);
        std::cout << arg << ": offset " << at << ": " << support::StatusText(r.status)
                  << " (no entry can be read from here on)\n";
        break;
      }
      ++tested;
      item.dataPosition = r.dataPosition;
      std::int64_t produced = 0;
      std::uint16_t status =
          archive::ExtractEntry(archive, item, "", [&produced](const std::uint8_t*, std::uint16_t length) {
            produced += length;
          }).code();
      if (status == 0 && produced != item.header.unpackedSize) status = archive::kStatusBadCrc;
      if (status != 0) {
        ++bad;
        std::cout << arg << ": " << MemberText(item.header) << ": " << support::StatusText(status) << '\n';
      }
    }
    const std::string trailer = TrailerFault(archive, walk, breaksOff.empty());
    if (!trailer.empty()) std::cout << arg << ": trailer: " << trailer << '\n';
    archive::CloseArchive(archive);
    std::string summary = std::to_string(tested) + (tested == 1 ? " entry" : " entries") + " tested, " +
                          (bad == 0 ? std::string("all good") : std::to_string(bad) + " bad");
    if (!breaksOff.empty()) summary += "; the entries break off at offset " + breaksOff;
    if (!trailer.empty()) summary += trailer.rfind("missing", 0) == 0 ? "; no trailer" : "; damaged trailer";
    if (!quiet) std::cout << arg << ": " << summary << '\n';
    if (bad != 0 || !breaksOff.empty() || !trailer.empty()) exit = WorseExit(exit, kExitFault);
  }
  return exit;
}

namespace {

// The members named after the archive become masks; the archive is opened
// for reading and its entries read (walk: how the walk ended, 0 also for an
// archive without entries). The exit code, after the failure has been
// reported, when either cannot be done; 0 when both are.
int OpenWithMembers(archive::Archive& archive, const ParsedArgs& args, const std::string& arg,
                    const std::string& path, MemberMasks& masks, archive::ArchiveDirectory& dir,
                    std::uint16_t& walk) {
  const std::vector<std::string> members(args.positional.begin() + 1, args.positional.end());
  if (!MasksOf(members, masks)) {
    ReportFailure(arg, support::StatusText(archive::kStatusOutOfMemory));
    return kExitFailed;
  }
  if (const archive::ArchiveStatus e = OpenArchiveForReading(archive, path); !e.ok()) {
    archive::CloseArchive(archive);
    ReportFailure(arg, FailureText(arg, e));
    return ExitForStatus(e.code());
  }
  walk = ReadEntries(archive, dir).code();
  if (walk == archive::kStatusNoEntries) walk = 0;
  return kExitOk;
}

// The entries the member arguments select, in the order they are named
// (archive order when none is); used[m] tells whether mask m matched.
std::vector<const archive::DirectoryItem*> Selected(const archive::ArchiveDirectory& dir,
                                                    const MemberMasks& masks, std::vector<bool>& used) {
  std::vector<const archive::DirectoryItem*> items;
  used.assign(masks.size(), false);
  for (const archive::DirectoryItem* it = dir.first; it && masks.empty(); it = it->next) items.push_back(it);
  for (std::size_t m = 0; m < masks.size(); ++m) {
    for (const archive::DirectoryItem* it = dir.first; it; it = it->next) {
      if (MatchesMember(it->header, *masks[m])) {
        items.push_back(it);
        used[m] = true;
      }
    }
  }
  return items;
}

// Reports the member arguments that matched nothing and the failure of
// the walk, if any; the exit code for what was reported.
int ReportUnmatched(const ParsedArgs& args, const std::string& arg, const std::vector<bool>& used,
                    std::uint16_t walk) {
  int exit = kExitOk;
  for (std::size_t m = 0; m < used.size(); ++m) {
    if (!used[m] && walk == 0) {
      ReportFailure(arg, NoMemberText(args.positional[m + 1]));
      exit = WorseExit(exit, kExitNotFound);
    }
  }
  if (walk != 0) {
    ReportFailure(arg, FailureText(arg, walk) + " (the entries after it were not read)");
    exit = WorseExit(exit, ExitForStatus(walk));
  }
  return exit;
}

}  // namespace

int PrintMembers(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.empty()) return UsageError("p", "no archive given");
  const std::string& arg = args.positional[0];
  const bool text = args.Has("--text");
  const std::string path = DosPathOfArgument(machine, arg);
  if (path.empty()) return kExitFailed;
  MemberMasks masks;
  archive::ArchiveDirectory dir;
  std::uint16_t walk = 0;
  archive::Archive archive(machine.dos());
  if (const int e = OpenWithMembers(archive, args, arg, path, masks, dir, walk)) return e;
  std::vector<bool> used;
  const std::vector<const archive::DirectoryItem*> items = Selected(dir, masks, used);
  const bool headings = items.size() > 1 && !args.Has("-q");
  int exit = kExitOk;
  std::ios::sync_with_stdio(false);
  bool outputFailed = false;
  char last = '\n';
  // The unpacker hands on about 4 KiB at a time, and standard output's own
  // buffer is smaller than that, so each block would be a write of its own
  // (some 1,300 for 5 MB). Collected here, they go out in writes of 256 KiB.
  constexpr std::size_t kOutputBuffer = 256 * 1024;
  std::string pending;
  pending.reserve(kOutputBuffer);
  auto drain = [&] {
    if (!outputFailed && !pending.empty()) {
      std::cout.write(pending.data(), static_cast<std::streamsize>(pending.size()));
      if (!std::cout) outputFailed = true;
    }
    pending.clear();
  };
  auto put = [&](std::string_view bytes) {
    if (outputFailed || bytes.empty()) return;
    pending.append(bytes);
    last = bytes.back();
    if (pending.size() >= kOutputBuffer) drain();
  };
  for (const archive::DirectoryItem* it : items) {
    if (outputFailed) break;
    if (headings) {
      if (last != '\n') put("\n");
      put("==> " + MemberText(it->header) + " <==\n");
    }
    SnippetTextReader reader;
    std::string converted;
    const archive::ArchiveStatus status =
        archive::ExtractEntry(archive, *it, "", [&](const std::uint8_t* data, std::uint16_t length) {
          const std::string_view block(reinterpret_cast<const char*>(data), length);
          if (!text) return put(block);
          converted.clear();
          reader.Convert(block, converted);
          put(Cp437TextToUtf8(converted));
        });
    converted.clear();
    reader.Finish(converted);
    put(converted);
    if (!status.ok()) {
      drain();  // what came before the failure is out before its report
      ReportFailure(arg, MemberText(it->header) + ": " + FailureText(arg, status.code()));
      exit = WorseExit(exit, ExitForStatus(status.code()));
    }
  }
  drain();
  std::cout.flush();
  if (outputFailed || !std::cout) {
    ReportFailure("standard output", support::StatusText(archive::kStatusDiskFull));
    exit = WorseExit(exit, kExitFailed);
  }
  exit = WorseExit(exit, ReportUnmatched(args, arg, used, walk));
  archive::ClearDirectory(archive, dir);
  return exit;
}

namespace {

// Makes the extraction directory and its missing parents; the ones made
// are removed again unless Keep() is called (only while they are empty).
class MadeDirectories {
 public:
  ~MadeDirectories() {
    std::error_code ec;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::filesystem::remove(*it, ec);
  }
  // 0, or the status for the failure; why holds the host's words for it.
  std::uint16_t Make(const std::string& dir, std::string& why) {
    namespace fs = std::filesystem;
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = fs::absolute(dir, ec).lexically_normal(); !p.empty(); p = p.parent_path()) {
      if (fs::exists(fs::symlink_status(p, ec)) || p == p.parent_path()) break;
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!fs::create_directory(*it, ec) && ec) {
        why = ec.message();
        return platform::DosErrorFromErrno(ec.value());
      }
      made_.push_back(*it);
    }
    return 0;
  }
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace

namespace {

// What vlm x is asked for, as its command line says it.
struct ExtractRequest {
  std::string arg;        // the archive as given
  std::string path;       // its DOS path
  std::string targetArg;  // the directory as given, "." by default
  bool force = false;
  bool quiet = false;
  bool text = false;
};

// The directory the members go to, made and reached on the machine.
struct ExtractTarget {
  std::string host;
  std::string dos;
};

// kExitOk, or the exit code of the failure already reported.
int ParseExtract(const ParsedArgs& args, HostMachine& machine, ExtractRequest& req) {
  if (args.positional.empty()) return UsageError("x", "no archive given");
  req.arg = args.positional[0];
  req.force = args.Has("-f");
  req.quiet = args.Has("-q");
  req.text = args.Has("--text");
  const std::string* dirArg = args.Value("-C");
  req.targetArg = dirArg ? *dirArg : std::string(".");
  req.path = DosPathOfArgument(machine, req.arg);
  return req.path.empty() ? kExitFailed : kExitOk;
}

// Makes the target directory with its missing parents and names it on the
// machine: kExitOk, or the exit code of the failure already reported.
int ResolveExtractTarget(HostMachine& machine, const ExtractRequest& req, MadeDirectories& made,
                         ExtractTarget& target) {
  std::string why;
  if (std::uint16_t e = made.Make(req.targetArg, why)) {
    // Every missing parent is made, so this is a refusal of the system's.
    ReportFailure(req.targetArg,
                  "the directory cannot be made: " + (why.empty() ? FailureText(req.targetArg, e) : why));
    return kExitFailed;
  }
  // Every safe member name fits a header, so room for the longest one.
  target.host = HostMachine::AbsoluteDirectory(req.targetArg);
  std::string error;
  if (!machine.Reach(target.host, archive::kMaxStoredMemberName, error)) {
    ReportFailure(req.targetArg, error);
    return kExitFailed;
  }
  target.dos = machine.ToDos(target.host);
  std::uint8_t attr = 0;
  if (std::uint16_t e = machine.dos().GetAttributes(target.dos, attr)) {
    ReportFailure(req.targetArg, "directory not found: " + FailureText(req.targetArg, e));
    return ExitForStatus(e);
  }
  if ((attr & platform::kAttrDirectory) == 0) {
    ReportFailure(req.targetArg, "Not a directory");
    return kExitFailed;
  }
  return kExitOk;
}

// Extracts one member into the target directory under a safe name (`name`
// on success): kExitOk, or the exit code of the failure already reported.
// No file is left behind by a member that did not unpack whole.
int ExtractOne(Dos& dos, archive::Archive& archive, const ExtractRequest& req, const ExtractTarget& target,
               const archive::DirectoryItem& item, MadeDirectories& made, std::string& name) {
  const std::string& arg = req.arg;
  const std::string member = item.header.memberName.str();
  // Member names come from the archive and are not trusted: only a bare
  // file name is ever created, inside the target directory.
  name = SafeOutputName(member);
  if (name.empty()) {
    ReportFailure(arg, MemberText(item.header) + ": unsafe member name, not extracted");
    return kExitFailed;
  }
  if (name != member) {
    ReportFailure(arg, MemberText(item.header) + ": unsafe member name, extracted as " + Cp437ForDisplay(name));
  }
  const std::string out = JoinDos(target.dos, name);
  const std::string outHost = target.host + "/" + name;
  if (req.force) {
    // The old name goes first (a link is removed, never written through);
    // the new file is then created exclusively.
    const std::uint16_t e = dos.Delete(out);
    if (e != 0 && e != archive::kStatusFileNotFound) {
      ReportFailure(arg, MemberText(item.header) + ": " + FailureText(outHost, e));
      return ExitForStatus(e);
    }
  }
  platform::Handle h = platform::kNoHandle;
  if (std::uint16_t e = dos.CreateNew(out, h)) {
    const std::string why = e == platform::kFileExists
                                ? support::StatusText(kStatusFileExists) + " (use -f to replace it)"
                                : FailureText(outHost, e);
    ReportFailure(arg, MemberText(item.header) + ": " + why);
    return e == platform::kFileExists ? kExitFailed : ExitForStatus(e);
  }
  made.Keep();
  std::uint16_t writeError = 0;
  SnippetTextReader reader;
  const FileSink sink{dos, h, &writeError, req.text ? &reader : nullptr};
  const archive::ArchiveStatus extracted = archive::ExtractEntry(archive, item, "", sink);
  if (extracted.ok()) sink.Finish();
  const std::uint16_t status = !extracted.ok() ? extracted.code() : writeError;
  if (status == 0) dos.SetFileTime(h, item.header.fileTime, item.header.fileDate);
  dos.Close(h);
  if (status != 0) {
    // A file that failed its check is not left looking like a good one.
    dos.Delete(out);
    ReportFailure(arg, MemberText(item.header) + ": " + FailureText(outHost, status));
    return ExitForStatus(status);
  }
  return kExitOk;
}

}  // namespace

int ExtractMembers(const ParsedArgs& args, HostMachine& machine) {
  ExtractRequest req;
  if (const int exit = ParseExtract(args, machine, req); exit != kExitOk) return exit;
  MadeDirectories made;
  ExtractTarget target;
  if (const int exit = ResolveExtractTarget(machine, req, made, target); exit != kExitOk) return exit;
  MemberMasks masks;
  archive::ArchiveDirectory dir;
  std::uint16_t walk = 0;
  archive::Archive archive(machine.dos());
  if (const int e = OpenWithMembers(archive, args, req.arg, req.path, masks, dir, walk)) return e;
  int exit = kExitOk;
  std::vector<bool> used;
  const std::vector<const archive::DirectoryItem*> items = Selected(dir, masks, used);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A member named twice (or matched by two masks) is extracted once.
    bool again = false;
    for (std::size_t j = 0; j < i && !again; ++j) again = items[j] == items[i];
    if (again) continue;
    std::string name;
    const int one = ExtractOne(machine.dos(), archive, req, target, *items[i], made, name);
    exit = WorseExit(exit, one);
    if (one == kExitOk && !req.quiet) std::cout << "extracted " << Cp437ForDisplay(name) << '\n';
  }
  exit = WorseExit(exit, ReportUnmatched(args, req.arg, used, walk));
  archive::ClearDirectory(archive, dir);
  return exit;
}

}  // namespace velm::tools
