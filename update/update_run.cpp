#include "update/update_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "library/library_discovery.h"
#include "library/reader_settings.h"
#include "platform/directory_lock.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "platform/screen_kit.h"
#include "platform/temp_directory.h"
#include "screen/gauge.h"
#include "screen/input_line.h"
#include "screen/keyboard.h"
#include "screen/screen_writing.h"
#include "screen/text_buffer.h"
#include "screen/window_stack.h"
#include "support/failure_trap.h"
#include "support/format.h"
#include "support/paths.h"
#include "support/status_text.h"
#include "support/strings.h"
#include "update/error_report.h"
#include "update/failure_dialog.h"
#include "update/obsolete_removal.h"
#include "update/payload.h"
#include "update/library_change.h"
#include "update/merge_run.h"
#include "update/topic_archive.h"
#include "update/update_plan.h"

namespace velm::update {

namespace kit = platform::kit;

namespace {

constexpr std::size_t kTextBufferMax = 64000;
constexpr std::size_t kHeapReserve = 64000;

UpdateRun gRun;

// What the run sets up and its exit procedure takes down again.
struct RunServices {
  archive::ArchiveDirectory* mainDirectory = nullptr;
  archive::ArchiveDirectory* targetDirectory = nullptr;
  screen::TextBuffer textBuffer;
  std::vector<std::uint8_t> bufferMemory;
  bool bufferTaken = false;
  screen::Timer timer;
  platform::ExitProcedure savedExitProc = nullptr;
  bool lineModeAtStart = false;
  std::string memberDirectory;
  // The withdrawal's and the merge's share of the run: the archive in
  // hand and the tally.
  LibraryChange change;
  // From the merge's start until its end.
  std::unique_ptr<MergeRun> merge;
};
RunServices gServices;

bool ProgramPathHasRead() { return gRun.programPath.find("READ") != std::string::npos; }

void ShowTime() {
  screen::WriteMarked(16, 59, library::Slot(1), library::Slot(3),
                      "Time : " + screen::FormatElapsed(gServices.timer));
}

std::string InterruptedReport();

void ExitProcedure() {
  platform::SetExitProc(gServices.savedExitProc);
  // A break or a signal: the line says how far the run got.
  if (platform::ExitCode() == 255) platform::SetClosingLine(InterruptedReport());
  screen::CloseAllWindowsNow();
  // Nothing of ours stays behind, whatever way the run ends: a topic archive
  // stopped in the middle of its update is put in order, then the private
  // member directory and the payload copy go.
  gServices.change.hand.Settle();
  // After a fatal stop the archives get the snippets merged before it, as
  // if each had been written at once; after a run-time failure nothing more
  // is risked, and the next run adds them. The snippets in line refer to
  // the work entries, which go next.
  if (gServices.merge) {
    const bool stop = platform::ExitCode() == 0 || platform::ExitCode() == 1;
    (void)gServices.merge->End(stop ? MergeEnd::kWriteQuietly : MergeEnd::kDrop);
    gServices.merge.reset();
  }
  if (ProgramPathHasRead()) library::WriteSettings();
  archive::DisposeDirectory(gServices.mainDirectory);
  archive::DisposeDirectory(gServices.targetDirectory);
  if (gServices.bufferTaken) {
    gServices.bufferMemory.clear();
    gServices.bufferMemory.shrink_to_fit();
    platform::ReleaseBlock(kTextBufferMax);
    gServices.bufferTaken = false;
  }
  platform::Dos& dos = platform::TheDos();
  platform::RemoveTempDirectory(dos, gServices.memberDirectory);
  gServices.memberDirectory.clear();
  if (gRun.payloadCopied && support::FileExists(gRun.workArchive)) support::EraseFile(gRun.workArchive);
  if (kit::InLineMode() != gServices.lineModeAtStart) kit::SetLineMode(gServices.lineModeAtStart);
  screen::ShowCursor();
}

void StartCommonServices() {
  gServices.savedExitProc = platform::GetExitProc();
  platform::SetExitProc(ExitProcedure);
  gServices.mainDirectory = archive::NewArchiveDirectory(archive::kArchiveOrder);
  library::SetSettingsDirectory(gServices.mainDirectory);
  gServices.lineModeAtStart = kit::InLineMode();
  gRun.programPath = support::Cut(support::ProgramFileName(), support::kMaxPath);
  if (ProgramPathHasRead()) library::LocateAndReadSettings();
  library::TidySettings();
  library::ApplyVelmVariable();
  if (library::IsMonochromeDisplay()) library::ColorScheme() = library::kMonochromeScheme;
  const std::size_t largest = platform::LargestFreeBlock();
  if (largest < kHeapReserve + 1) FatalMessage("ERROR : out of memory", true);
  const std::size_t capacity = std::min(kTextBufferMax, largest - kHeapReserve);
  gServices.bufferMemory.assign(capacity, 0);
  platform::TakeBlock(kTextBufferMax);
  gServices.bufferTaken = true;
}

void PayloadStep() {
  gRun.workArchive = kPayloadArchive;
  ReadImageSize(gRun.programPath, gRun.fileSize, gRun.imageSize);
  const std::int32_t need = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(support::FileSizeOf(gRun.programPath)) - gRun.imageSize) * 2);
  const std::int64_t free = platform::TheDos().FreeSpace(0);
  if (free < need) {
    FatalMessage("We Need AT LEAST " + support::NumberText(need, 8, false) + " bytes of FREE disk space",
                 true);
  }
  if (gRun.fileSize == gRun.imageSize) {
    gRun.workArchive = kFallbackArchive;
  } else {
    // The copy goes into the current directory under a fixed name: a run
    // started there before this one works with it and must keep it.
    if (platform::LockDirectory(platform::TheDos(), support::CurrentDirectory()) ==
        platform::kLockViolation) {
      FatalMessage("ERROR : " + gRun.workArchive + " in use by another update", true);
    }
    gRun.payloadCopied = true;
    CopyPayload(gRun.programPath, gRun.workArchive, gRun.imageSize);
  }
}

void LocateWorkArchive() {
  if (support::FileExists(gRun.workArchive)) return;
  std::string full;
  if (support::FindOnPath(gRun.workArchive, full)) {
    gRun.workArchive = support::Cut(full, support::kMaxPath);
  } else {
    FatalMessage("ERROR : " + gRun.workArchive + " file not found !!", true);
  }
}

void ReadWorkArchive() {
  archive::Archive work(platform::TheDos());
  ReportArcStatus(archive::ReadDirectory(work, gRun.workArchive, *gServices.mainDirectory));
  archive::CloseArchive(work);
  // Topic names come from outside: each must name a plain archive file of
  // the library directory before anything is written there.
  for (const archive::DirectoryItem* item = gServices.mainDirectory->first; item != nullptr;
       item = item->next) {
    if (!IsPlainCategory(item->header.category.str()))
      ReportArcStatus(archive::ArchiveStatus(archive::kStatusBadHeader));
  }
}

// The directory the run works on as the user's shell names it: a host
// path, or the DOS path when no host path can be given for it.
std::string LibraryHostDirectory() {
  const std::string dir = support::StripBackslash(support::DirectoryOf(support::ExpandPath(gRun.libraryPath)));
  std::string host;
  if (platform::TheDos().ToHost(dir, host) != platform::kOk) return dir;
  return host;
}

// Whether the library directory holds a snippet archive, of any name.
bool HoldsSnippetArchive() {
  platform::Dos& dos = platform::TheDos();
  const std::string dir = support::DirectoryOf(support::ExpandPath(gRun.libraryPath));
  platform::FindData fd;
  for (platform::DosError e = dos.FindFirst(dir + "*.*", 0x27, fd); e == platform::kOk; e = dos.FindNext(fd)) {
    if ((fd.attributes & 0x10) == 0 && IsSnippetArchive(dir + fd.name)) return true;
  }
  return false;
}

// The path the user gave (an option or the prompt) as the DOS path the run
// works with; false, with the closing line's reason, when it names nothing.
bool TakeLibraryPath(const std::string& given, std::string& dosPath, std::string& problem) {
  dosPath = support::Cut(platform::TheDos().UserPath(given), support::kMaxPath);
  if (dosPath.empty()) {
    problem = given + " is on no drive of this program (VELM_DRIVES)";
    return false;
  }
  if (!library::LibraryPathExists(dosPath)) {
    problem = given + " does not exist";
    return false;
  }
  return true;
}

// Notes a VELM value that discovery ignored, for the closing line.
void NoteIgnoredVelm() {
  const std::string velm = support::EnvironmentVariable("VELM");
  if (support::IsBlank(velm) || library::LibraryPathExists(velm)) return;
  // Named as the user wrote it, not as the drives translate it.
  const char* given = std::getenv("VELM");
  gRun.velmIgnored = given != nullptr ? given : velm;
}

void Introduction(const RunOptions& options) {
  const int rows = kit::ScreenRows();
  const int cols = kit::ScreenCols();
  screen::OpenPanelWindow(1, 1, rows, cols, rows, library::Slot(1), screen::kNoShadow,
                          screen::kEffectExplode);
  screen::WindowCaption(screen::kEdgeTop, screen::kAlignCentre, 1, library::Slot(4),
                        " VELM Disk Update Program ");
  for (int i = 0; i < 10; ++i)
    screen::WriteMarked(i + 4, 5, library::Slot(3), library::Slot(1), kIntroLines[i]);
  screen::ShowStatus(library::Slot(1), library::Slot(2), library::Slot(5), ".. Finding VELM path ");
  // A directory given on the command line stands in for discovery.
  if (options.library.empty()) {
    library::FindLibraryDirectory(gRun.libraryPath);
    NoteIgnoredVelm();
  }
  screen::CloseWindowNow();
  if (options.yes) {
    gRun.exitKey = screen::kKeyEnter;
    return;
  }
  screen::InputLine(gRun.libraryPath, " Update VELM ", " VELM Files Path : ", library::Slot(1),
                    library::Slot(7), library::Slot(5), screen::kFilterUpper, -1, gRun.exitKey);
}

void MergePhase() {
  // Held for the rest of the run: a second update of the library would
  // find snippets absent that this one is adding, and its rewrites would
  // take the archives from under this one's.
  if (platform::LockDirectory(platform::TheDos(), gRun.libraryPath) == platform::kLockViolation) {
    FatalMessage("ERROR : VELM files in use by another update", true);
  }
  screen::WriteMarked(22, 4, library::Slot(5), library::Slot(1),
                      support::Center("VELM Path : ~" + support::ExpandPath(gRun.libraryPath), 75));
  gRun.snippetCounter = 0;
  gRun.heldArchives = HoldsSnippetArchive();
  gRun.mergeStarted = true;
  screen::StartTimer(gServices.timer, 0x7FFFFFFF);
  screen::OpenFramedWindow(15, 5, 5, 68, library::Slot(1), library::Slot(1), screen::kStyleSingle,
                           screen::kShadowRight, screen::kEffectExplode, screen::kBevelRaised);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, library::Slot(4),
                      " Update VELM : " + support::NameComponent(gRun.workArchive) + " ");

  platform::Dos& dos = platform::TheDos();
  if (platform::DosError e = platform::MakeTempDirectory(dos, gRun.libraryPath, gServices.memberDirectory)) {
    ReportArcStatus(archive::ArchiveStatus(e));
  }
  gServices.change.scratch = gServices.targetDirectory;
  MergeSetup setup;
  setup.libraryPath = gRun.libraryPath;
  setup.workArchive = gRun.workArchive;
  setup.work = gServices.mainDirectory;
  setup.text = {&gServices.textBuffer, gServices.bufferMemory.data(),
                static_cast<std::uint16_t>(gServices.bufferMemory.size())};
  setup.memberDirectory = gServices.memberDirectory;
  setup.refreshTime = ShowTime;
  // VELM_MERGE_BATCH=1 writes every snippet at once, as a check of the
  // batched merge against it.
  if (const long batch = std::strtol(support::EnvironmentVariable("VELM_MERGE_BATCH").c_str(), nullptr, 10);
      batch > 0) {
    setup.batchLimit = static_cast<std::size_t>(batch);
  }

  ReportArcStatus(RemoveObsolete(gRun.libraryPath, gServices.change));
  gServices.merge = std::make_unique<MergeRun>(setup, gServices.change);

  for (const archive::DirectoryItem* item = gServices.mainDirectory->first; item != nullptr;
       item = item->next) {
    if (screen::TakeKeyIf(screen::kKeyEsc)) {
      gRun.stoppedByEsc = true;
      break;
    }
    ++gRun.snippetCounter;
    const archive::EntryHeader& h = item->header;
    const std::string line = support::PadRight(support::NumberText(gRun.snippetCounter, 3, false), 4) +
                             support::PadRight(h.category.str() + " " + h.subject.str(), 58);
    screen::WriteMarked(16, 7, library::Slot(1), library::Slot(3), line);
    ShowTime();
    std::int16_t percent = 0;
    screen::DrawGauge(17, 7, 64, library::Slot(3), gRun.snippetCounter, gServices.mainDirectory->count,
                      percent);
    ReportArcStatus(gServices.merge->MergeEntry(*item));
  }
  ReportArcStatus(gServices.merge->End(MergeEnd::kFinish));
  gServices.merge.reset();
}

// The program's name as the user called it, for the closing line.
std::string ProgramName() {
  const std::string& host = platform::TheDos().ProgramHostPath();
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

std::string Counted(int n, const char* one, const char* many) {
  return support::NumberText(n, 0, false) + " " + (n == 1 ? one : many);
}

// The closing line's start: the program, and a line of its own before it
// for a VELM value that was ignored.
std::string LinePrefix() {
  std::string line;
  if (!gRun.velmIgnored.empty()) {
    line = ProgramName() + ": VELM=" + gRun.velmIgnored + " names nothing that exists; it was ignored\n";
  }
  return line + ProgramName() + ": ";
}

// What the merge did, in true numbers, and where.
std::string TallyText(bool newLibrary = false) {
  const MergeTally& t = gServices.change.tally;
  return Counted(t.added, "snippet", "snippets") + " added to " + LibraryHostDirectory() +
         (newLibrary ? " (a new library)" : "") + ", " + support::NumberText(t.present, 0, false) +
         " already present, " + support::NumberText(t.withdrawn, 0, false) + " withdrawn, " +
         Counted(static_cast<int>(t.touched.size()), "topic archive", "topic archives") + " changed, " +
         screen::FormatElapsed(gServices.timer) + " elapsed";
}

std::string HowFar() {
  return support::NumberText(gRun.snippetCounter, 0, false) + " of " +
         Counted(gServices.mainDirectory->count, "snippet", "snippets");
}

std::string MergeReport() {
  if (gRun.stoppedByEsc) return LinePrefix() + "update stopped by Esc after " + HowFar() + ": " + TallyText();
  // The first snippet archive in a directory that held none.
  const bool started = !gRun.heldArchives && HoldsSnippetArchive();
  return LinePrefix() + "update done: " + TallyText(started);
}

std::string InterruptedReport() {
  if (!gRun.mergeStarted) return LinePrefix() + "update interrupted: nothing was changed";
  return LinePrefix() + "update interrupted after " + HowFar() + ": " + TallyText() +
         "; run it again to finish the update";
}

[[noreturn]] void CleanUp(int exitCode, const std::string& report) {
  archive::DisposeDirectory(gServices.targetDirectory);
  archive::ReleaseDirectoryItems(*gServices.mainDirectory);
  if (gRun.workArchive.find("DIDIDERO") == std::string::npos) support::EraseFile(gRun.workArchive);
  gRun.payloadCopied = false;
  screen::ShowCursor();
  screen::CloseAllWindowsNow();
  kit::ClearScreen(0x07);
  platform::SetClosingLine(report);
  platform::Halt(exitCode);
}

}  // namespace

UpdateRun& Run() { return gRun; }

bool IsPlainCategory(const std::string& category) {
  if (category.empty() || category.size() > 12) return false;
  for (char c : category) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return false;
  }
  if (category == "." || category == "..") return false;
  // A name without extension would be created as NAME.LZH, not as the
  // archive it names; a rewrite's temporary name is never an archive: a
  // merge into it would delete its own file.
  const std::size_t dot = category.find('.');
  if (dot == std::string::npos) return false;
  const std::string ext = category.substr(dot + 1);
  if (ext == ")1(" || ext == ")2(") return false;
  const std::string base = support::UpperCase(category.substr(0, category.find('.')));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return false;
  }
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
      base[3] <= '9') {
    return false;
  }
  return true;
}

namespace {

[[noreturn]] void EndBeforeTheScreen(int code, const std::string& line) {
  platform::SetClosingLine(line);
  platform::Halt(code);
}

// --dry-run: no screen, nothing written; the plan on standard output.
[[noreturn]] void DryRun(const RunOptions& options) {
  gRun.programPath = support::Cut(support::ProgramFileName(), support::kMaxPath);
  if (options.library.empty()) {
    library::ApplyVelmVariable();
    library::FindLibraryDirectory(gRun.libraryPath);
    NoteIgnoredVelm();
  }
  archive::ArchiveDirectory work;
  std::int32_t fileSize = 0, imageSize = 0;
  ReadImageSize(gRun.programPath, fileSize, imageSize);
  std::string workArchive = gRun.programPath;
  if (fileSize == imageSize) {
    workArchive = kFallbackArchive;
    imageSize = 0;
    std::string full;
    if (!support::FileExists(workArchive) && !support::FindOnPath(workArchive, full))
      EndBeforeTheScreen(1, LinePrefix() + "ERROR : " + workArchive + " file not found !!");
    if (!full.empty()) workArchive = full;
  }
  if (const archive::ArchiveStatus s = ReadWorkEntries(workArchive, imageSize, work); !s.ok())
    EndBeforeTheScreen(1, LinePrefix() + "the update's archive cannot be read: " + support::StatusText(s.code()));
  FillObsoleteTable();
  const UpdatePlan plan = PlanUpdate(work, gRun.libraryPath);
  const std::string text = PlanText(plan);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  const std::string dir = LibraryHostDirectory();
  if (!plan.failure.empty()) EndBeforeTheScreen(1, LinePrefix() + "dry run on " + dir + " stopped: " + plan.failure);
  std::set<std::string> touched(plan.creations.begin(), plan.creations.end());
  for (const auto& [archive, count] : plan.additions) touched.insert(archive);
  for (const PlannedEntry& w : plan.withdrawals) touched.insert(w.archive);
  EndBeforeTheScreen(0, LinePrefix() + "dry run: " + Counted(plan.Added(), "snippet", "snippets") + " to add to " +
                            dir + (plan.Added() > 0 && !HoldsSnippetArchive() ? " (a new library)" : "") + ", " + support::NumberText(static_cast<int>(plan.skips.size()), 0, false) +
                            " already present, " +
                            support::NumberText(static_cast<int>(plan.withdrawals.size()), 0, false) +
                            " to withdraw, " +
                            Counted(static_cast<int>(touched.size()), "topic archive", "topic archives") +
                            " to change (" + support::NumberText(static_cast<int>(plan.creations.size()), 0, false) +
                            " to create); nothing was changed");
}

}  // namespace

void UpdateMain(const RunOptions& options) {
  support::InitCaseTables();
  // A directory named on the command line is checked before anything is
  // shown or touched.
  if (!options.library.empty()) {
    std::string problem;
    if (!TakeLibraryPath(options.library, gRun.libraryPath, problem))
      EndBeforeTheScreen(1, ProgramName() + ": " + problem + ": nothing was changed");
  }
  if (options.dryRun) DryRun(options);
  std::string reason;
  if (!kit::StartTerminal(reason)) {
    kit::ReportLine(ProgramName() + ": " + reason);
    platform::Halt(1);
  }
  screen::InitScreen();
  screen::InitWindows();
  screen::InitKeyboard();
  support::InstallFailureTrap();
  InitFailureDialog();
  screen::InitHistory();
  StartCommonServices();

  screen::HideCursor();
  kit::ClearScreen(0x07);
  screen::FillRect(1, 1, kit::ScreenRows(), kit::ScreenCols(), 0x07, static_cast<char>(0xB1));
  // A larger terminal shows the rest of its window in the same shade.
  kit::SetBackdrop(kit::Cell{0xB1, 0x07});

  PayloadStep();
  ClearObsoleteTable();
  gServices.targetDirectory = archive::NewArchiveDirectory(archive::kArchiveOrder);
  LocateWorkArchive();
  ReadWorkArchive();
  Introduction(options);
  // A path that does not exist is a failure; leaving the input (Esc, or an
  // emptied field) is the user's choice. An Esc that no one typed, given
  // because the input has ended, answered nothing.
  if (gRun.exitKey != screen::kKeyEnter || support::IsBlank(gRun.libraryPath)) {
    if (gRun.exitKey == screen::kKeyEsc && kit::InputEndMet()) {
      CleanUp(kExitCannotAsk, LinePrefix() +
                                  "standard input ended before the library directory was confirmed: nothing was "
                                  "changed (--yes confirms it without asking)");
    }
    CleanUp(0, LinePrefix() + "update cancelled: nothing was changed");
  }
  // The prompt may hold a host path; what it names must exist, as a whole.
  const std::string given = gRun.libraryPath;
  std::string problem;
  if (!TakeLibraryPath(given, gRun.libraryPath, problem)) CleanUp(1, LinePrefix() + problem + ": nothing was changed");
  MergePhase();
  CleanUp(0, MergeReport());
}

}  // namespace velm::update
