// The verbs that write: a (add files), d (delete members) and bundle (an
// update program with its payload).
#include <filesystem>
#include <system_error>

#include <filesystem>
#include <iostream>
#include <optional>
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
#include "platform/temp_names.h"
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

// What vlm a is asked for, as its command line says it.
struct AddRequest {
  std::string arg;  // the archive as given
  bool quiet = false;
  bool strict = false;
  bool text = false;
  std::vector<StagedFile> files;  // argument and member name of each
  std::optional<std::uint32_t> key;
  EntryFields fields;
  std::optional<std::string> title;
};

// Where the addition happens on the DOS machine.
struct AddTarget {
  std::string archiveHost;      // ".LZH" added to a new archive named without extension
  std::string archive;          // its DOS path
  std::string defaultCategory;  // of a new member: the archive's name
};

// What the addition did.
struct AddOutcome {
  bool created = false;
  archive::ArchiveTrailer trailer;  // as written
};

// The command line of vlm a: kExitOk, or the exit code of the usage error
// already reported.
int ParseAdd(const ParsedArgs& args, AddRequest& req) {
  if (args.positional.size() < 2) return UsageError("a", "an archive and at least one file are needed");
  req.arg = args.positional[0];
  req.quiet = args.Has("-q");
  req.strict = args.Has("--strict");
  const std::string* givenName = args.Value("--name");
  if (givenName != nullptr && args.positional.size() > 2) {
    return UsageError("a", "--name can be given for one file only");
  }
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
    for (const StagedFile& other : req.files) {
      if (other.member == f.member) {
        return UsageError("a", f.arg + ": the member name " + f.member + " is given twice");
      }
    }
    req.files.push_back(std::move(f));
  }
  if (const std::string* k = args.Value("--key")) {
    std::uint32_t key = 0;
    if (!ParseHexKey(*k, key)) return UsageError("a", "--key takes up to 8 hexadecimal digits");
    if (req.files.size() > 1) return UsageError("a", "--key can be given for one file only");
    req.key = key;
  }
  std::string error;
  const archive::EntryHeader h;
  const FieldOption options[] = {{"--category", WidthOf(h.category), &req.fields.category},
                                 {"--subject", WidthOf(h.subject), &req.fields.subject},
                                 {"--author", WidthOf(h.author), &req.fields.author},
                                 {"--keywords", WidthOf(h.keywords), &req.fields.keywords},
                                 {"--title", WidthOf(archive::ArchiveTrailer{}.title), &req.title}};
  for (const FieldOption& option : options) {
    if (!TextOption(args, option, req.strict, error)) return UsageError("a", error);
  }
  req.text = args.Has("--text");
  return kExitOk;
}

// Where everything is on the DOS machine, before anything is opened:
// kExitOk, or the exit code of the failure already reported.
int ResolveAdd(HostMachine& machine, AddRequest& req, AddTarget& target) {
  std::string archiveHost = HostMachine::AbsolutePath(req.arg);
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
    for (const StagedFile& f : req.files) {
      if (f.member == temp.oldName || f.member == temp.newName) {
        return UsageError("a", f.arg + ": " + f.member + " is the name of the archive's temporary file");
      }
    }
  }
  std::string error;
  const std::string archiveDirHost = HostMachine::ParentOf(archiveHost);
  if (!machine.Reach(archiveDirHost, archiveName.size() + kRewriteNameRoom, error)) {
    ReportFailure(req.arg, error);
    return kExitFailed;
  }
  for (StagedFile& f : req.files) {
    const std::string host = HostMachine::AbsolutePath(f.arg);
    if (!machine.Reach(HostMachine::ParentOf(host), HostMachine::NameOf(host).size(), error)) {
      ReportFailure(f.arg, error);
      return kExitFailed;
    }
  }
  target.archiveHost = archiveHost;
  target.archive = machine.ToDos(archiveHost);
  target.defaultCategory = support::UpperCase(archiveName);
  if (!req.fields.category &&
      !FitField("the category (the archive's name) " + Cp437ForDisplay(target.defaultCategory),
                WidthOf(archive::EntryHeader{}.category), req.strict, target.defaultCategory, error)) {
    return UsageError("a", error + "; give one with --category");
  }
  if (!RefuseProgram(machine.dos(), req.arg, target.archive)) return kExitBadArchive;
  return kExitOk;
}

// Copies the files into the private staging directory, as the entries will
// hold them: kExitOk, or the exit code of the failure already reported.
int StageFiles(HostMachine& machine, AddRequest& req, const AddTarget& target, StagingDirectory& stage) {
  if (std::uint16_t e = platform::MakeTempDirectory(machine.dos(), DosDirOf(target.archive), stage.path)) {
    ReportFailure("temporary directory", support::StatusText(e));
    return kExitFailed;
  }
  if (stage.path.size() + 12 > support::kMaxPath) {
    std::string error;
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
  // Named on the machine once the staging directory is reached: reaching
  // it may have given the machine another drive.
  for (StagedFile& f : req.files) f.dosPath = machine.ToDos(HostMachine::AbsolutePath(f.arg));
  for (StagedFile& f : req.files) {
    std::string what, message;
    if (std::uint16_t e = Stage(machine.dos(), f, stage.path, req.text, what, message)) {
      if (e == kTooLarge) ReportFailure(what, "too large for an archive entry (2 GiB at most)");
      else if (e == kNotInCp437) ReportFailure(what, message);
      else ReportStatus(what, e);
      return e == kTooLarge || e == kNotInCp437 ? kExitFailed : ExitForStatus(e);
    }
    if (req.key) f.key = *req.key;
  }
  return kExitOk;
}

// The header of a staged file: the fields given, else those of the member
// it replaces, else the defaults of a new member.
archive::EntryHeader HeaderOf(const StagedFile& f, const EntryFields& fields, const std::string& defaultCategory) {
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
  return h;
}

// The archive: opened (a rewrite interrupted earlier is recovered first)
// or created, its title kept for the trailer written afterwards. The
// staged copies go in under their member names, with the fields given or
// kept from the members they replace.
archive::ArchiveStatus InsertStaged(HostMachine& machine, AddRequest& req, const AddTarget& target,
                                    const std::string& stageDir, AddOutcome& out) {
  archive::Archive archive(machine.dos());
  auto plan = [&](archive::Archive&, const archive::ArchiveDirectory& existing, archive::ArchiveStatus walk,
                  archive::ArchiveTrailer& kept, std::vector<archive::NewMember>& members) {
    if (!walk.ok() && walk != archive::kStatusNoEntries) return walk;
    for (StagedFile& f : req.files) {
      for (const archive::DirectoryItem* it = existing.first; it; it = it->next) {
        if (it->header.memberName.str() != f.member) continue;
        f.replaces = true;
        f.old = it->header;
      }
    }
    if (req.title) kept.title.Set(*req.title);
    kept.entryCount = 0;  // counted anew
    for (const StagedFile& f : req.files) {
      members.push_back({JoinDos(stageDir, f.member), f.member, HeaderOf(f, req.fields, target.defaultCategory)});
    }
    return archive::ArchiveStatus();
  };
  return archive::AddMembers(archive, target.archive, plan, out.trailer, out.created);
}

void PrintAdd(const AddRequest& req, const AddTarget& target, const AddOutcome& out) {
  if (req.quiet) return;
  if (out.created) std::cout << "created " << target.archiveHost << '\n';
  for (const StagedFile& f : req.files) {
    std::cout << (f.replaces ? "replaced " : "added ") << f.member << " (key " << Hex8(f.key) << ")\n";
  }
  std::cout << req.arg << ": " << out.trailer.entryCount << (out.trailer.entryCount == 1 ? " entry" : " entries")
            << '\n';
}

}  // namespace

int AddFiles(const ParsedArgs& args, HostMachine& machine) {
  AddRequest req;
  if (const int exit = ParseAdd(args, req); exit != kExitOk) return exit;
  AddTarget target;
  if (const int exit = ResolveAdd(machine, req, target); exit != kExitOk) return exit;
  StagingDirectory stage(machine);
  if (const int exit = StageFiles(machine, req, target, stage); exit != kExitOk) return exit;
  AddOutcome out;
  if (const archive::ArchiveStatus e = InsertStaged(machine, req, target, stage.path, out); !e.ok()) {
    ReportStatus(req.arg, e.code());
    return ExitForStatus(e.code());
  }
  PrintAdd(req, target, out);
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

namespace {

// What vlm bundle is asked for, and where the files are on the DOS machine.
struct BundleRequest {
  std::string updaterArg, payloadArg, outArg;  // as given
  std::string updater, payload, out;           // DOS paths
  std::string outHost;
  bool force = false;
  bool quiet = false;
};

// The arguments of vlm bundle, named on the machine: kExitOk, or the exit
// code of the failure already reported.
int ParseBundle(const ParsedArgs& args, HostMachine& machine, BundleRequest& req) {
  if (args.positional.size() != 3) return UsageError("bundle", "bundle takes UPDATER PAYLOAD OUT");
  req.updaterArg = args.positional[0];
  req.payloadArg = args.positional[1];
  req.outArg = args.positional[2];
  req.updater = DosPathOfArgument(machine, req.updaterArg);
  req.payload = DosPathOfArgument(machine, req.payloadArg);
  req.out = DosPathOfArgument(machine, req.outArg, platform::kTempSuffixLength);
  if (req.updater.empty() || req.payload.empty() || req.out.empty()) return kExitFailed;
  req.outHost = HostMachine::AbsolutePath(req.outArg);
  req.force = args.Has("-f");
  req.quiet = args.Has("-q");
  return kExitOk;
}

// OUT may be replaced only when asked, and never when it is a directory.
int CheckBundleOutput(const BundleRequest& req) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(req.outHost, ec);
  if (!std::filesystem::exists(st)) return kExitOk;
  if (std::filesystem::is_directory(st)) {
    ReportFailure(req.outArg, "Is a directory");
    return kExitFailed;
  }
  if (!req.force) {
    ReportFailure(req.outArg, "file already exists (use -f to replace it)");
    return kExitFailed;
  }
  return kExitOk;
}

// The updater must be a program image; a payload it already carries is
// left out, and only replaced when asked.
int CheckUpdater(Dos& dos, const BundleRequest& req, ProgramImage& image) {
  {
    platform::Handle h = platform::kNoHandle;
    std::uint16_t e = dos.OpenRead(req.updater, h);
    if (e == 0) {
      e = InspectImage(dos, h, image);
      dos.Close(h);
    }
    if (e != 0) {
      ReportStatus(req.updaterArg, e);
      return ExitForStatus(e);
    }
  }
  if (!image.IsProgram()) {
    ReportFailure(req.updaterArg, "not a program image (ELF, MZ or PE); the updater is the velmupd program");
    return kExitBadArchive;
  }
  {
    // Any program would run the payload's recipients' machines as it
    // pleases: only the update program's own image is taken.
    bool marked = false;
    platform::Handle h = platform::kNoHandle;
    std::uint16_t e = dos.OpenRead(req.updater, h);
    if (e == 0) {
      e = HasUpdaterMark(dos, h, image.imageSize, marked);
      dos.Close(h);
    }
    if (e != 0) {
      ReportStatus(req.updaterArg, e);
      return ExitForStatus(e);
    }
    if (!marked) {
      ReportFailure(req.updaterArg, "not an update program (its image lacks the mark of velmupd); the updater is "
                                    "the velmupd program");
      return kExitBadArchive;
    }
  }
  if (image.HasPayload() && !req.force) {
    ReportFailure(req.updaterArg, "already carries a payload (" + std::to_string(image.fileSize - image.imageSize) +
                                      " bytes after the program image; use -f to replace it)");
    return kExitFailed;
  }
  return kExitOk;
}

// The payload must be an archive the update program can read whole.
int CheckPayload(Dos& dos, const BundleRequest& req) {
  archive::ArchiveStatus readable;
  {
    archive::Archive check(dos);
    readable = OpenArchiveForReading(check, req.payload, false);
    archive::ArchiveDirectory dir;
    if (readable.ok()) readable = ReadEntries(check, dir);
  }
  if (readable.ok()) return kExitOk;
  ReportFailure(req.payloadArg, FailureText(req.payloadArg, readable) +
                                    "; a payload must be a snippet archive whose entries all read");
  return ExitForStatus(readable.code());
}

// Copies the program image and then the whole payload to `tmp`: 0 with the
// bytes written, or the I/O error and the argument of the file it struck.
std::uint16_t CopyBundle(Dos& dos, const BundleRequest& req, const ProgramImage& image, platform::Handle tmp,
                         std::int64_t& total, std::string& failedFile) {
  std::uint16_t e = 0;
  std::string block(kCopyBlock, '\0');
  struct Source {
    const std::string& dos;
    const std::string& arg;
    std::int64_t length;  // bytes to copy; -1 for all
  };
  const Source sources[] = {{req.updater, req.updaterArg, image.imageSize}, {req.payload, req.payloadArg, -1}};
  for (const Source& source : sources) {
    platform::Handle in = platform::kNoHandle;
    if ((e = dos.OpenRead(source.dos, in)) != 0) {
      failedFile = source.arg;
      return e;
    }
    for (std::int64_t left = source.length; left != 0;) {
      std::uint32_t got = 0;
      const std::uint32_t want =
          left < 0 || left > std::int64_t{kCopyBlock} ? kCopyBlock : static_cast<std::uint32_t>(left);
      if ((e = dos.Read(in, block.data(), want, got)) != 0) {
        failedFile = source.arg;
        break;
      }
      if (got == 0) break;
      if ((e = archive::WriteAll(dos, tmp, block.data(), got).code()) != 0) {
        failedFile = req.outArg;
        break;
      }
      total += got;
      if (left > 0) left -= got;
    }
    dos.Close(in);
    if (e != 0) return e;
  }
  return 0;
}

// Writes the program image and the payload to OUT, which takes its name
// only once it is complete: kExitOk with the bytes written, or the exit
// code of the failure already reported.
int WriteBundle(Dos& dos, const BundleRequest& req, const ProgramImage& image, std::int64_t& total) {
  platform::Handle tmp = platform::kNoHandle;
  std::string tmpDos;
  std::uint16_t e = platform::CreateTempBeside(dos, req.out, tmp, tmpDos);
  if (e != 0) {
    ReportStatus(req.outArg, e);
    return kExitFailed;
  }
  std::string failedFile;
  e = CopyBundle(dos, req, image, tmp, total, failedFile);
  if (e == 0 && (e = dos.Commit(tmp)) != 0) failedFile = req.outArg;
  dos.Close(tmp);
  std::string tmpHost;
  if (e == 0 && (e = dos.ToHost(tmpDos, tmpHost)) != 0) failedFile = req.outArg;
  if (e != 0) {
    dos.Delete(tmpDos);
    ReportStatus(failedFile, e);
    return kExitFailed;
  }
  // DOS has neither mode bits nor a rename that replaces its target, and
  // OUT must never be seen half-written: the finished file takes its name
  // in one step.
  std::error_code ec;
  std::filesystem::permissions(tmpHost, std::filesystem::perms(0755), ec);
  if (!ec) std::filesystem::rename(tmpHost, req.outHost, ec);
  if (ec) {
    dos.Delete(tmpDos);
    ReportStatus(req.outArg, platform::DosErrorFromErrno(ec.value()));
    return kExitFailed;
  }
  dos.FlushDirectoryOf(req.out);
  return kExitOk;
}

}  // namespace

int Bundle(const ParsedArgs& args, HostMachine& machine) {
  BundleRequest req;
  if (const int exit = ParseBundle(args, machine, req); exit != kExitOk) return exit;
  if (const int exit = CheckBundleOutput(req); exit != kExitOk) return exit;
  Dos& dos = machine.dos();
  ProgramImage image;
  if (const int exit = CheckUpdater(dos, req, image); exit != kExitOk) return exit;
  if (const int exit = CheckPayload(dos, req); exit != kExitOk) return exit;
  std::int64_t total = 0;
  if (const int exit = WriteBundle(dos, req, image, total); exit != kExitOk) return exit;
  if (!req.quiet) std::cout << "wrote " << req.outArg << " (" << total << " bytes)\n";
  return kExitOk;
}

}  // namespace velm::tools
