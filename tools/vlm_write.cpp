// The verbs that write: a (add files), d (delete members) and bundle (an
// update program with its payload).
#include <filesystem>
#include <system_error>

#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/checksums.h"
#include "archive/directory.h"
#include "archive/insertion.h"
#include "archive/name_list.h"
#include "archive/removal.h"
#include "archive/rewrite.h"
#include "platform/dos.h"
#include "platform/temp_directory.h"
#include "support/status_text.h"
#include "support/strings.h"
#include "tools/vlm_archive_io.h"
#include "tools/vlm_program_image.h"
#include "tools/vlm_text.h"
#include "tools/vlm_verbs.h"

namespace velm::tools {
namespace {

using platform::Dos;

constexpr std::uint32_t kCopyBlock = 65536;
// Stage's answers for a file whose size an entry header cannot carry, and
// for a text with a character code page 437 lacks.
constexpr std::uint16_t kTooLarge = 0xFFFF;
constexpr std::uint16_t kNotInCp437 = 0xFFFE;
// The rewrite names NAME.)1( and NAME.)2( can be this much longer than the
// archive's own name.
constexpr std::size_t kRewriteNameRoom = 4;

// A file to add, as staged in the private directory.
struct StagedFile {
  std::string arg;     // as given
  std::string dosPath; // of the file as given
  std::string member;  // bare name, upper case
  std::uint32_t key = 0xFFFFFFFFu;
  std::uint16_t time = 0, date = 0, attributes = 0;
  bool replaces = false;
  archive::EntryHeader old;  // of the member replaced
};

// The descriptive fields given on the command line; a field not given is
// kept from the member replaced, or left at its default for a new one.
struct EntryFields {
  std::optional<std::string> category, subject, author, keywords;
};

template <std::size_t W>
constexpr std::size_t WidthOf(const archive::FixedString<W>&) {
  return W;
}

// A text option and the width of the field it fills.
struct FieldOption {
  std::string_view name;
  std::size_t width;
  std::optional<std::string>* value;
};

// Removes the private staging directory however the verb ends.
class StagingDirectory {
 public:
  explicit StagingDirectory(HostMachine& machine) : machine_(machine) {}
  ~StagingDirectory() {
    if (!path.empty()) platform::RemoveTempDirectory(machine_.dos(), path);
  }
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  std::string path;  // DOS, with its final backslash

 private:
  HostMachine& machine_;  // the machine of the moment: Reach may build it anew
};

// Reads a file to be stored as text through once: whether it is UTF-8
// (else its bytes are taken as code page 437), and the first character
// code page 437 lacks. 0, the read error, or kNotInCp437 with the message.
std::uint16_t CheckText(Dos& dos, platform::Handle in, bool& utf8, std::string& message) {
  Utf8TextDecoder decoder;
  std::string block(kCopyBlock, '\0'), ignored;
  Utf8TextDecoder::Result result = Utf8TextDecoder::Result::kOk;
  for (;;) {
    std::uint32_t got = 0;
    if (std::uint16_t e = dos.Read(in, block.data(), kCopyBlock, got)) return e;
    if (got == 0) break;
    ignored.clear();
    result = decoder.Convert(std::string_view(block.data(), got), ignored);
    if (result != Utf8TextDecoder::Result::kOk) break;
  }
  if (result == Utf8TextDecoder::Result::kOk) result = decoder.Finish();
  utf8 = result != Utf8TextDecoder::Result::kNotUtf8;
  if (!utf8) {
    message = "not UTF-8 text (line " + std::to_string(decoder.line()) + "); its bytes are stored as code page 437";
  } else if (result == Utf8TextDecoder::Result::kNoCp437) {
    message = "line " + std::to_string(decoder.line()) + ": the character " + CharacterName(decoder.character()) +
              " has no place in code page 437; nothing was added";
    return kNotInCp437;
  }
  std::int64_t ignoredPos = 0;
  return dos.Seek(in, 0, platform::SeekFrom::Start, ignoredPos);
}

// Copies one file into the staging directory under its member name, as a
// snippet text when asked (UTF-8 read, code page 437 stored), keeping the
// CRC-32 register over what is staged.
std::uint16_t Stage(Dos& dos, StagedFile& f, const std::string& stageDir, bool text, std::string& what,
                    std::string& message) {
  platform::Handle in = platform::kNoHandle;
  if (std::uint16_t e = dos.OpenRead(f.dosPath, in)) {
    what = f.arg;
    return e;
  }
  std::int64_t size = 0;
  if (dos.FileSize(in, size) == 0 && size > INT32_MAX) {
    dos.Close(in);
    what = f.arg;
    return kTooLarge;
  }
  bool utf8 = false;
  if (text) {
    if (std::uint16_t e = CheckText(dos, in, utf8, message)) {
      dos.Close(in);
      what = f.arg;
      return e;
    }
    if (!message.empty()) ReportWarning(f.arg + ": " + message);
  }
  std::uint8_t attr = 0;
  dos.GetFileTime(in, f.time, f.date);
  dos.GetHandleAttributes(in, attr);
  f.attributes = attr & static_cast<std::uint8_t>(~platform::kAttrDirectory);
  platform::Handle out = platform::kNoHandle;
  std::uint16_t e = dos.CreateNew(JoinDos(stageDir, f.member), out);
  if (e != 0) {
    dos.Close(in);
    what = JoinDos(stageDir, f.member);
    return e;
  }
  what = f.arg;
  std::string block(kCopyBlock, '\0');
  std::string converted, decoded;
  SnippetTextWriter writer;
  Utf8TextDecoder decoder;
  std::int64_t total = 0;
  auto put = [&](const std::string& bytes) -> std::uint16_t {
    total += static_cast<std::int64_t>(bytes.size());
    f.key = archive::UpdateCrc32(f.key, bytes.data(), bytes.size());
    return archive::WriteAll(dos, out, bytes.data(), static_cast<std::uint32_t>(bytes.size())).code();
  };
  while (e == 0) {
    std::uint32_t got = 0;
    if ((e = dos.Read(in, block.data(), kCopyBlock, got)) != 0 || got == 0) break;
    converted.clear();
    std::string_view bytes(block.data(), got);
    if (text && utf8) {
      decoded.clear();
      decoder.Convert(bytes, decoded);
      bytes = decoded;
    }
    if (text) writer.Convert(bytes, converted);
    else converted.assign(bytes);
    e = put(converted);
    // Sizes in an entry header are below 2^31.
    if (e == 0 && total > INT32_MAX) e = kTooLarge;
  }
  if (e == 0 && text) {
    converted.clear();
    writer.Finish(converted);
    e = put(converted);
    if (e == 0 && total > INT32_MAX) e = kTooLarge;
  }
  dos.Close(in);
  dos.Close(out);
  return e;
}

// A value longer than its field is cut with a warning, or refused with
// --strict; false with the message then.
bool FitField(std::string_view what, std::size_t width, bool strict, std::string& value, std::string& error) {
  if (value.size() <= width) return true;
  const std::string counts = std::to_string(value.size()) + " characters; the field holds " + std::to_string(width);
  if (strict) {
    error = std::string(what) + " has " + counts;
    return false;
  }
  ReportWarning(std::string(what) + " has " + counts + "; stored as \"" + Cp437ForDisplay(value.substr(0, width)) +
                "\"");
  value.resize(width);
  return true;
}

bool TextOption(const ParsedArgs& args, const FieldOption& option, bool strict, std::string& error) {
  const std::string* v = args.Value(option.name);
  if (v == nullptr) return true;
  std::string text;
  if (!Utf8ToCp437(*v, text)) {
    error = "the value of '" + std::string(option.name) + "' cannot be written in code page 437";
    return false;
  }
  if (!FitField("the value of '" + std::string(option.name) + "'", option.width, strict, text, error)) return false;
  *option.value = text;
  return true;
}

// The archive operand of a and d may not be an update program: its payload
// is changed by extracting, changing and bundling again. False after
// reporting so.
bool RefuseProgram(Dos& dos, const std::string& arg, const std::string& dosPath) {
  bool program = false;
  if (IsProgramFile(dos, dosPath, program) != 0 || !program) return true;
  ReportFailure(arg, "an update program; its payload is not changed in place (extract it with 'vlm x', "
                     "change that archive, then 'vlm bundle -f')");
  return false;
}

// "C:\" or "C:\LIB" for the DOS directory of a path.
std::string DosDirOf(const std::string& dosPath) {
  const std::size_t sep = dosPath.rfind('\\');
  if (sep == std::string::npos) return dosPath;
  return sep <= 2 ? dosPath.substr(0, sep + 1) : dosPath.substr(0, sep);
}

bool HasExtension(const std::string& name) { return name.find('.') != std::string::npos; }

}  // namespace

int AddFiles(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.size() < 2) return UsageError("a", "an archive and at least one file are needed");
  const std::string& arg = args.positional[0];
  const bool quiet = args.Has("-q");
  const bool strict = args.Has("--strict");
  const std::string* givenName = args.Value("--name");
  if (givenName != nullptr && args.positional.size() > 2) {
    return UsageError("a", "--name can be given for one file only");
  }
  std::vector<StagedFile> files;
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    StagedFile f;
    f.arg = args.positional[i];
    f.member =
        support::UpperCase(givenName ? *givenName : HostMachine::NameOf(HostMachine::AbsolutePath(f.arg)));
    if (!IsDosFileName(f.member)) {
      return UsageError("a", (givenName ? "--name " + *givenName : f.arg) +
                                 ": a member name is a DOS file name (up to 8 characters, optionally '.' "
                                 "and up to 3 more)" + (givenName ? "" : "; give one with --name"));
    }
    for (const StagedFile& other : files) {
      if (other.member == f.member) {
        return UsageError("a", f.arg + ": the member name " + f.member + " is given twice");
      }
    }
    files.push_back(std::move(f));
  }
  bool keyGiven = false;
  std::uint32_t key = 0;
  if (const std::string* k = args.Value("--key")) {
    if (!ParseHexKey(*k, key)) return UsageError("a", "--key takes up to 8 hexadecimal digits");
    if (files.size() > 1) return UsageError("a", "--key can be given for one file only");
    keyGiven = true;
  }
  EntryFields fields;
  std::optional<std::string> title;
  std::string error;
  const archive::EntryHeader h;
  const FieldOption options[] = {{"--category", WidthOf(h.category), &fields.category},
                                 {"--subject", WidthOf(h.subject), &fields.subject},
                                 {"--author", WidthOf(h.author), &fields.author},
                                 {"--keywords", WidthOf(h.keywords), &fields.keywords},
                                 {"--title", WidthOf(archive::ArchiveTrailer{}.title), &title}};
  for (const FieldOption& option : options) {
    if (!TextOption(args, option, strict, error)) return UsageError("a", error);
  }
  const bool text = args.Has("--text");

  // Where everything is on the DOS machine, before anything is opened.
  std::string archiveHost = HostMachine::AbsolutePath(arg);
  std::string archiveName = HostMachine::NameOf(archiveHost);
  {
    // As CreateArchive names a new archive without extension: NAME.LZH.
    std::error_code ec;
    if (!HasExtension(archiveName) && !std::filesystem::exists(archiveHost, ec)) {
      archiveName += ".LZH";
      archiveHost += ".LZH";
    }
  }
  {
    // The insertion never packs its own temporary files, so such a file
    // would silently not be added.
    const archive::RewriteNames temp = archive::RewriteNamesOf(support::UpperCase(archiveName));
    for (const StagedFile& f : files) {
      if (f.member == temp.oldName || f.member == temp.newName) {
        return UsageError("a", f.arg + ": " + f.member + " is the name of the archive's temporary file");
      }
    }
  }
  const std::string archiveDirHost = HostMachine::ParentOf(archiveHost);
  if (!machine.Reach(archiveDirHost, archiveName.size() + kRewriteNameRoom, error)) {
    ReportFailure(arg, error);
    return kExitFailed;
  }
  for (StagedFile& f : files) {
    const std::string host = HostMachine::AbsolutePath(f.arg);
    if (!machine.Reach(HostMachine::ParentOf(host), HostMachine::NameOf(host).size(), error)) {
      ReportFailure(f.arg, error);
      return kExitFailed;
    }
  }
  const std::string archive = machine.ToDos(archiveHost);
  // A new member's category is the archive's own name.
  std::string defaultCategory = support::UpperCase(archiveName);
  if (!fields.category &&
      !FitField("the category (the archive's name) " + Cp437ForDisplay(defaultCategory),
                WidthOf(archive::EntryHeader{}.category), strict, defaultCategory, error)) {
    return UsageError("a", error + "; give one with --category");
  }
  if (!RefuseProgram(machine.dos(), arg, archive)) return kExitBadArchive;

  StagingDirectory stage(machine);
  if (std::uint16_t e = platform::MakeTempDirectory(machine.dos(), DosDirOf(archive), stage.path)) {
    ReportFailure("temporary directory", support::StatusText(e));
    return kExitFailed;
  }
  if (stage.path.size() + 12 > support::kMaxPath) {
    std::string host;
    machine.dos().ToHost(stage.path, host);
    while (!HostMachine::IsRoot(host) && host.back() == '/') host.pop_back();
    if (!machine.Reach(host, 12, error)) {
      ReportFailure(host, error);
      return kExitFailed;
    }
    stage.path = JoinDos(machine.ToDos(host), "");
    if (stage.path.back() != '\\') stage.path += '\\';
  }
  for (StagedFile& f : files) f.dosPath = machine.ToDos(HostMachine::AbsolutePath(f.arg));
  for (StagedFile& f : files) {
    std::string what, message;
    if (std::uint16_t e = Stage(machine.dos(), f, stage.path, text, what, message)) {
      if (e == kTooLarge) ReportFailure(what, "too large for an archive entry (2 GiB at most)");
      else if (e == kNotInCp437) ReportFailure(what, message);
      else ReportStatus(what, e);
      return e == kTooLarge || e == kNotInCp437 ? kExitFailed : ExitForStatus(e);
    }
    if (keyGiven) f.key = key;
  }

  // The archive: opened (a rewrite interrupted earlier is recovered first)
  // or created, its title kept for the trailer written afterwards. The
  // staged copies go in under their member names, with the fields given or
  // kept from the members they replace.
  archive::Archive target(machine.dos());
  auto plan = [&](archive::Archive&, const archive::ArchiveDirectory& existing, archive::ArchiveStatus walk,
                  archive::ArchiveTrailer& kept, std::vector<archive::NewMember>& members) {
    if (!walk.ok() && walk != archive::kStatusNoEntries) return walk;
    for (StagedFile& f : files) {
      for (const archive::DirectoryItem* it = existing.first; it; it = it->next) {
        if (it->header.memberName.str() != f.member) continue;
        f.replaces = true;
        f.old = it->header;
      }
    }
    if (title) kept.title.Set(*title);
    kept.entryCount = 0;  // counted anew
    for (const StagedFile& f : files) {
      archive::EntryHeader h;
      h.snippetKey = f.key;
      h.fileTime = f.time;
      h.fileDate = f.date;
      h.attributes = static_cast<std::uint8_t>(f.attributes);
      auto fill = [&f](auto& field, const std::optional<std::string>& given, auto old, const std::string& fallback) {
        if (given) field.Set(*given);
        else if (f.replaces) field = old;
        else field.Set(fallback);
      };
      fill(h.category, fields.category, f.old.category, defaultCategory);
      fill(h.subject, fields.subject, f.old.subject, "");
      fill(h.author, fields.author, f.old.author, "");
      fill(h.keywords, fields.keywords, f.old.keywords, "");
      members.push_back({JoinDos(stage.path, f.member), f.member, h});
    }
    return archive::ArchiveStatus();
  };
  bool created = false;
  archive::ArchiveTrailer trailer;
  if (const archive::ArchiveStatus e = archive::AddMembers(target, archive, plan, trailer, created);
      !e.ok()) {
    ReportStatus(arg, e.code());
    return ExitForStatus(e.code());
  }
  if (quiet) return kExitOk;
  if (created) std::cout << "created " << archiveHost << '\n';
  for (const StagedFile& f : files) {
    std::cout << (f.replaces ? "replaced " : "added ") << f.member << " (key " << Hex8(f.key) << ")\n";
  }
  std::cout << arg << ": " << trailer.entryCount << (trailer.entryCount == 1 ? " entry" : " entries") << '\n';
  return kExitOk;
}

int DeleteMembers(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.size() < 2) return UsageError("d", "an archive and at least one member are needed");
  const std::string& arg = args.positional[0];
  const bool quiet = args.Has("-q");
  const std::string archive = DosPathOfArgument(machine, arg, kRewriteNameRoom);
  if (archive.empty()) return kExitFailed;
  const std::vector<std::string> members(args.positional.begin() + 1, args.positional.end());
  MemberMasks each;
  archive::NameList all;
  bool ok = MasksOf(members, each);
  for (const std::string& m : members) ok = ok && archive::AddMask(m, all);
  if (!ok) {
    ReportFailure(arg, support::StatusText(archive::kStatusOutOfMemory));
    return kExitFailed;
  }
  if (!RefuseProgram(machine.dos(), arg, archive)) return kExitBadArchive;

  Dos& dos = machine.dos();
  archive::Archive target(dos);
  archive::ArchiveDirectory dir;
  if (const archive::ArchiveStatus e = archive::ReadDirectory(target, archive, dir);
      !e.ok() && e != archive::kStatusNoEntries) {
    ReportFailure(arg, FailureText(arg, e));
    archive::ClearDirectory(target, dir);
    return ExitForStatus(e.code());
  }
  // Nothing is changed unless every member named is there.
  int exit = kExitOk;
  for (std::size_t m = 0; m < each.size(); ++m) {
    bool found = false;
    for (const archive::DirectoryItem* it = dir.first; it && !found; it = it->next)
      found = MatchesMember(it->header, *each[m]);
    if (!found) {
      ReportFailure(arg, NoMemberText(members[m]));
      exit = kExitNotFound;
    }
  }
  if (exit != kExitOk) {
    archive::ClearDirectory(target, dir);
    return exit;
  }
  archive::RemovalOutcome removal;
  const archive::ArchiveStatus removed =
      archive::RemoveAndRetrail(target, all, archive::TrailerCount::kRecount, removal);
  if (!removed.ok() && !removal.rewritten) {
    ReportStatus(arg, removed.code());
    archive::ClearDirectory(target, dir);
    return ExitForStatus(removed.code());
  }
  for (const archive::DirectoryItem* it = dir.first; it && !quiet; it = it->next) {
    if (MatchesMember(it->header, all)) std::cout << "removed " << Cp437ForDisplay(it->header.memberName.str()) << '\n';
  }
  archive::ClearDirectory(target, dir);
  if (!removed.ok()) {
    ReportStatus(arg, removed.code());
    return kExitFailed;
  }
  if (removal.erased) {
    if (!removal.erase.ok()) {
      ReportFailure(arg, "no entries left, but the archive could not be erased: " +
                             support::StatusText(removal.erase.code()));
      return kExitFailed;
    }
    if (!quiet) std::cout << arg << ": no entries left; archive erased\n";
    return kExitOk;
  }
  const archive::ArchiveTrailer& trailer = removal.trailer;
  if (!quiet) {
    std::cout << arg << ": " << trailer.entryCount << (trailer.entryCount == 1 ? " entry" : " entries") << " left\n";
  }
  return kExitOk;
}

int Bundle(const ParsedArgs& args, HostMachine& machine) {
  if (args.positional.size() != 3) return UsageError("bundle", "bundle takes UPDATER PAYLOAD OUT");
  const std::string& updaterArg = args.positional[0];
  const std::string& payloadArg = args.positional[1];
  const std::string& outArg = args.positional[2];
  constexpr std::size_t kTempSuffix = 12;  // ".~" and ten characters
  const std::string updater = DosPathOfArgument(machine, updaterArg);
  const std::string payload = DosPathOfArgument(machine, payloadArg);
  const std::string out = DosPathOfArgument(machine, outArg, kTempSuffix);
  if (updater.empty() || payload.empty() || out.empty()) return kExitFailed;
  const std::string outHost = HostMachine::AbsolutePath(outArg);
  const bool force = args.Has("-f");
  Dos& dos = machine.dos();

  {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(outHost, ec);
    if (std::filesystem::exists(st)) {
      if (std::filesystem::is_directory(st)) {
        ReportFailure(outArg, "Is a directory");
        return kExitFailed;
      }
      if (!force) {
        ReportFailure(outArg, "file already exists (use -f to replace it)");
        return kExitFailed;
      }
    }
  }

  // The updater must be a program image; a payload it already carries is
  // left out, and only replaced when asked.
  ProgramImage image;
  {
    platform::Handle h = platform::kNoHandle;
    std::uint16_t e = dos.OpenRead(updater, h);
    if (e == 0) {
      e = InspectImage(dos, h, image);
      dos.Close(h);
    }
    if (e != 0) {
      ReportStatus(updaterArg, e);
      return ExitForStatus(e);
    }
  }
  if (!image.IsProgram()) {
    ReportFailure(updaterArg, "not a program image (ELF, MZ or PE); the updater is the velmupd program");
    return kExitBadArchive;
  }
  {
    // Any program would run the payload's recipients' machines as it
    // pleases: only the update program's own image is taken.
    bool marked = false;
    platform::Handle h = platform::kNoHandle;
    std::uint16_t e = dos.OpenRead(updater, h);
    if (e == 0) {
      e = HasUpdaterMark(dos, h, image.imageSize, marked);
      dos.Close(h);
    }
    if (e != 0) {
      ReportStatus(updaterArg, e);
      return ExitForStatus(e);
    }
    if (!marked) {
      ReportFailure(updaterArg, "not an update program (its image lacks the mark of velmupd); the updater is "
                                "the velmupd program");
      return kExitBadArchive;
    }
  }
  if (image.HasPayload() && !force) {
    ReportFailure(updaterArg, "already carries a payload (" + std::to_string(image.fileSize - image.imageSize) +
                                  " bytes after the program image; use -f to replace it)");
    return kExitFailed;
  }

  // The payload must be an archive the update program can read whole.
  archive::ArchiveStatus readable;
  {
    archive::Archive check(dos);
    readable = OpenArchiveForReading(check, payload, false);
    archive::ArchiveDirectory dir;
    if (readable.ok()) readable = ReadEntries(check, dir);
  }
  if (!readable.ok()) {
    ReportFailure(payloadArg, FailureText(payloadArg, readable) +
                                  "; a payload must be a snippet archive whose entries all read");
    return ExitForStatus(readable.code());
  }

  std::uint16_t e = 0;
  platform::Handle tmp = platform::kNoHandle;
  std::string tmpDos;
  std::mt19937 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string suffix = ".~";
    for (int i = 0; i < 10; ++i) suffix += kDigits[gen() % 16];
    tmpDos = out + suffix;
    e = dos.CreateNew(tmpDos, tmp);
    if (e != platform::kFileExists) break;
  }
  if (e != 0) {
    ReportStatus(outArg, e);
    return kExitFailed;
  }
  std::string failedFile;
  std::int64_t total = 0;
  std::string block(kCopyBlock, '\0');
  struct Source {
    const std::string& dos;
    const std::string& arg;
    std::int64_t length;  // bytes to copy; -1 for all
  };
  for (const Source& source : {Source{updater, updaterArg, image.imageSize}, Source{payload, payloadArg, -1}}) {
    const std::string& sourceArg = source.arg;
    platform::Handle in = platform::kNoHandle;
    if ((e = dos.OpenRead(source.dos, in)) != 0) {
      failedFile = sourceArg;
      break;
    }
    for (std::int64_t left = source.length; left != 0;) {
      std::uint32_t got = 0;
      const std::uint32_t want =
          left < 0 || left > std::int64_t{kCopyBlock} ? kCopyBlock : static_cast<std::uint32_t>(left);
      if ((e = dos.Read(in, block.data(), want, got)) != 0) {
        failedFile = sourceArg;
        break;
      }
      if (got == 0) break;
      if ((e = archive::WriteAll(dos, tmp, block.data(), got).code()) != 0) {
        failedFile = outArg;
        break;
      }
      total += got;
      if (left > 0) left -= got;
    }
    dos.Close(in);
    if (e != 0) break;
  }
  if (e == 0 && (e = dos.Commit(tmp)) != 0) failedFile = outArg;
  dos.Close(tmp);
  std::string tmpHost;
  if (e == 0 && (e = dos.ToHost(tmpDos, tmpHost)) != 0) failedFile = outArg;
  if (e == 0) {
    // DOS has neither mode bits nor a rename that replaces its target, and
    // OUT must never be seen half-written: the finished file takes its name
    // in one step.
    std::error_code ec;
    std::filesystem::permissions(tmpHost, std::filesystem::perms(0755), ec);
    if (!ec) std::filesystem::rename(tmpHost, outHost, ec);
    if (ec) {
      dos.Delete(tmpDos);
      ReportStatus(outArg, platform::DosErrorFromErrno(ec.value()));
      return kExitFailed;
    }
    dos.FlushDirectoryOf(out);
    if (!args.Has("-q")) std::cout << "wrote " << outArg << " (" << total << " bytes)\n";
    return kExitOk;
  }
  dos.Delete(tmpDos);
  ReportStatus(failedFile, e);
  return kExitFailed;
}

}  // namespace velm::tools
