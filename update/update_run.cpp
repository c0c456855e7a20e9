#include "update/update_run.h"

#include <algorithm>
#include <cstdlib>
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
#include "support/strings.h"
#include "update/error_report.h"
#include "update/failure_dialog.h"
#include "update/obsolete_removal.h"
#include "update/payload.h"
#include "update/snippet_merge.h"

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
};
RunServices gServices;

bool ProgramPathHasRead() { return gRun.programPath.find("READ") != std::string::npos; }

void ShowTime() {
  screen::WriteMarked(16, 59, library::Slot(1), library::Slot(3),
                      "Time : " + screen::FormatElapsed(gServices.timer));
}

void ExitProcedure() {
  platform::SetExitProc(gServices.savedExitProc);
  screen::CloseAllWindowsNow();
  // Nothing of ours stays behind, whatever way the run ends: a topic archive
  // stopped in the middle of its update is put in order, then the private
  // member directory and the payload copy go.
  SettleHeldArchive();
  // After a fatal stop the archives get the snippets merged before it, as
  // if each had been written at once; after a run-time failure nothing more
  // is risked, and the next run adds them. The snippets in line refer to
  // the work entries, which go next.
  if (platform::ExitCode() == 0 || platform::ExitCode() == 1) {
    WritePendingQuietly();
  } else {
    DropPendingSnippets();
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

void Introduction() {
  const int rows = kit::ScreenRows();
  const int cols = kit::ScreenCols();
  screen::OpenPanelWindow(1, 1, rows, cols, rows, library::Slot(1), screen::kNoShadow,
                          screen::kEffectExplode);
  screen::WindowCaption(screen::kEdgeTop, screen::kAlignCentre, 1, library::Slot(4),
                        " VELM Disk Update Program ");
  for (int i = 0; i < 10; ++i)
    screen::WriteMarked(i + 4, 5, library::Slot(3), library::Slot(1), kIntroLines[i]);
  screen::ShowStatus(library::Slot(1), library::Slot(2), library::Slot(5), ".. Finding VELM path ");
  library::FindLibraryDirectory(gRun.libraryPath);
  screen::CloseWindowNow();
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
  screen::StartTimer(gServices.timer, 0x7FFFFFFF);
  screen::OpenFramedWindow(15, 5, 5, 68, library::Slot(1), library::Slot(1), screen::kStyleSingle,
                           screen::kShadowRight, screen::kEffectExplode, screen::kBevelRaised);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, library::Slot(4),
                      " Update VELM : " + support::NameComponent(gRun.workArchive) + " ");

  platform::Dos& dos = platform::TheDos();
  if (platform::DosError e = platform::MakeTempDirectory(dos, gRun.libraryPath, gServices.memberDirectory)) {
    ReportArcStatus(archive::ArchiveStatus(e));
  }
  MergeContext& merge = Merge();
  merge.targetDirectory = gServices.targetDirectory;
  merge.textBuffer = &gServices.textBuffer;
  merge.bufferMemory = gServices.bufferMemory.data();
  merge.capacity = static_cast<std::uint16_t>(gServices.bufferMemory.size());
  merge.memberDirectory = gServices.memberDirectory;
  merge.refreshTime = ShowTime;
  // VELM_MERGE_BATCH=1 writes every snippet at once, as a check of the
  // batched merge against it.
  if (const long batch = std::strtol(support::EnvironmentVariable("VELM_MERGE_BATCH").c_str(), nullptr, 10);
      batch > 0) {
    merge.batchLimit = static_cast<std::size_t>(batch);
  }

  RemoveObsolete(gRun.libraryPath);
  BeginMerge(*gServices.mainDirectory, gRun.libraryPath);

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
    MergeWorkEntry(*item, gRun.libraryPath, gRun.workArchive);
  }
  FinishMerge();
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

// What the merge did, in true numbers.
std::string MergeReport() {
  const MergeTally& t = Merge().tally;
  std::string line = ProgramName() + ": ";
  if (gRun.stoppedByEsc) {
    line += "update stopped by Esc after " + support::NumberText(gRun.snippetCounter, 0, false) + " of " +
            Counted(gServices.mainDirectory->count, "snippet", "snippets") + ": ";
  } else {
    line += "update done: ";
  }
  return line + Counted(t.added, "snippet", "snippets") + " added, " +
         support::NumberText(t.present, 0, false) + " already present, " +
         support::NumberText(t.withdrawn, 0, false) + " withdrawn, " +
         Counted(static_cast<int>(t.touched.size()), "topic archive", "topic archives") + " changed, " +
         screen::FormatElapsed(gServices.timer) + " elapsed";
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

void UpdateMain() {
  std::string reason;
  if (!kit::StartTerminal(reason)) {
    kit::ReportLine(reason);
    platform::Halt(1);
  }
  screen::InitScreen();
  support::InitCaseTables();
  screen::InitWindows();
  screen::InitKeyboard();
  support::InstallFailureTrap();
  InitFailureDialog();
  screen::InitHistory();
  StartCommonServices();

  screen::HideCursor();
  kit::ClearScreen(0x07);
  screen::FillRect(1, 1, kit::ScreenRows(), kit::ScreenCols(), 0x07, static_cast<char>(0xB1));

  PayloadStep();
  ClearObsoleteTable();
  gServices.targetDirectory = archive::NewArchiveDirectory(archive::kArchiveOrder);
  LocateWorkArchive();
  ReadWorkArchive();
  Introduction();
  // A path that does not exist is a failure; leaving the input (Esc, or an
  // emptied field) is the user's choice.
  if (gRun.exitKey != screen::kKeyEnter || support::IsBlank(gRun.libraryPath)) {
    CleanUp(0, ProgramName() + ": update cancelled: nothing was changed");
  }
  if (!support::DirectoryExists(gRun.libraryPath)) {
    CleanUp(1, ProgramName() + ": " + gRun.libraryPath + " does not exist: nothing was changed");
  }
  MergePhase();
  CleanUp(0, MergeReport());
}

}  // namespace velm::update
