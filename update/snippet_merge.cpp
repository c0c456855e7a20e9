#include "update/snippet_merge.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "archive/archive_access.h"
#include "archive/archive_state.h"
#include "archive/entry_layout.h"
#include "archive/extraction.h"
#include "archive/insertion.h"
#include "archive/rewrite.h"
#include "library/reader_settings.h"
#include "platform/dos.h"
#include "platform/screen_kit.h"
#include "support/format.h"
#include "support/paths.h"
#include "support/strings.h"
#include "update/error_report.h"

namespace velm {

const char* const CategoryTitles[kCategoryRows] = {
    "ANSI.VLM,ANSI CONTROL & OUTPUT",
    "ARCHIVES.VLM,ARCHIVE HANDLING",
    "CHARS.VLM,CHARACTER HANDLING",
    "CMDLINE.VLM,COMMAND LINE ROUTINES",
    "COLOR.VLM,TEXT/GRAPHICS COLORS",
    "COMM.VLM,COMMUNICATIONS/INT14 ROUTINES",
    "COPYMOVE.VLM,FILE COPY/MOVE ROUTINES",
    "CRC.VLM,16/32 BIT CRC ROUTINES",
    "CRT.VLM,CRT ROUTINES",
    "CURSOR.VLM,CURSOR HANDLING ROUTINES",
    "DATATYPE.VLM,DATA TYPE & COMPARE ROUTINES",
    "DATETIME.VLM,DATE & TIME ROUTINES",
    "DELPHI.VLM,BORLAND DELPHI",
    "DESQVIEW.VLM,DESQVIEW ROUTINES",
    "DIRS.VLM,DIRECTORY HANDLING ROUTINES",
    "DOS.VLM,DOS & ENVIRONMENT ROUTINES",
    "DRIVES.VLM,DISK DRIVE HANDLING ROUTINES",
    "EGAVGA.VLM,EGA/VGA ROUTINES",
    "ENCRYPT.VLM,FILE & ENCRYPTION ROUTINES",
    "ENTRY.VLM,INPUT AND FIELD ENTRY ROUTINES",
    "EXEC.VLM,EXECUTION ROUTINES",
    "FAQ.VLM,FREQUENTLY ASKED QUESTIONS/TUTORIALS",
    "FILES.VLM,FILE HANDLING ROUTINES",
    "FINDREPL.VLM,SEARCH/FIND/REPLACE ROUTINES",
    "GRAPHICS.VLM,GRAPHICS ROUTINES",
    "HARDWARE.VLM,HARDWARE DETECTION",
    "INTERRUP.VLM,INTERRUPT HANDLING ROUTINES",
    "ISR.VLM,ISR HANDLING ROUTINES",
    "JOYSTICK.VLM,JOYSTICK ROUTINES",
    "KEYBOARD.VLM,KEYBOARD I/O ROUTINES",
    "MAIL.VLM,MAIL/QWK/HUDSON FILE ROUTINES",
    "MATH.VLM,MATH ROUTINES",
    "MEMORY.VLM,MEMORY/DPMI MANAGEMENT ROUTINES",
    "MENU.VLM,MENU MANAGEMENT ROUTINES",
    "MISC.VLM,ANYTHING NOT OTHERWISE CLASSIFIED",
    "MOUSE.VLM,RODENT MANAGMENT ROUTINES",
    "NETWORK.VLM,NOVELL/LANTASTIC NETWORK ROUTINES",
    "NUMBERS.VLM,BITWISE TRANSLATIONS ROUTINES",
    "OOP.VLM,OOP/TURBO VISION ROUTINES",
    "PARSING.VLM,PARSING/TOKENIZING ROUTINES",
    "POINTERS.VLM,POINTERS, LINKING, LISTS, TREES",
    "PRINTING.VLM,PRINTING/PRINTER MANAGEMENT ROUTINES",
    "RECORDS.VLM,RECORD RELATED ROUTINES",
    "REDIRECT.VLM,DOS REDIRECTION ROUTINES",
    "SAVESCRN.VLM,SCREEN SAVING ROUTINES",
    "SCREEN.VLM,SCREEN HANDLING ROUTINES",
    "SCROLL.VLM,SCREEN SCROLLING ROUTINES",
    "SORTING.VLM,SORTING ROUTINES",
    "SOUND.VLM,SOUNDBLASTER/ADLIB/SPEAKER ROUTINES",
    "STREAMS.VLM,STREAM HANDLING ROUTINES",
    "STRINGS.VLM,STRING HANDLING ROUTINES",
    "TEXTEDIT.VLM,TEXT EDITING ROUTINES",
    "TEXTFILE.VLM,TEXT FILE MANAGEMENT ROUTINES",
    "TEXTWNDW.VLM,TEXT WINDOWING ROUTINES",
    "TIMING.VLM,TIMER/RESOLUTION ROUTINES",
    "TSR.VLM,TSR UTILITIES AND ROUTINES",
    "TUTOR.VLM,PASCAL TUTORS",
    "UNITINFO.VLM,UNIT INFORMATION ROUTINES",
    "WIN-OS2.VLM,WINDOWS & OS2 STUFF",
};

namespace {

constexpr std::size_t kRowWidth = 49;  // rows are stored padded with blanks

MergeContext gMerge;
// One trailer record serves the whole run.
ArchiveTrailer gTrailer;
// Where the text-buffer sink stands.
std::uint16_t gWritePos = 1;
std::int32_t gRunningTotal = 1;
EntryHeader gSourceHeader;
ArchiveInHand gHeld;

void RefreshTime() {
  if (gMerge.refreshTime != nullptr) gMerge.refreshTime();
}

void TextBufferSink(const std::uint8_t* data, std::uint16_t length) {
  std::int32_t n = length;
  gRunningTotal += n;
  if (gRunningTotal > gMerge.capacity) n -= gRunningTotal - gMerge.capacity;
  if (n > 0) {
    std::memcpy(gMerge.bufferMemory + (gWritePos - 1), data, static_cast<std::size_t>(n));
    gWritePos = static_cast<std::uint16_t>(gWritePos + n);
  }
  gRunningTotal = gWritePos;
}

// The member names the open archive holds.
std::set<std::string> MemberNamesInUse() {
  std::set<std::string> names;
  if (!CurrentArchive.IsOpen()) return names;
  std::int32_t pos = CurrentArchive.firstHeaderPos;
  EntryHeader header;
  HeaderReadAhead reader(CurrentArchive.file);
  while (ReadNextHeader(reader, pos, header).step == WalkStep::kEntry) {
    names.insert(UpperCase(header.memberName.str()));
  }
  return names;
}

}  // namespace

MergeContext& Merge() { return gMerge; }

void RepairMissingTrailer(std::string_view path, std::string_view title) {
  ArchiveTrailer trailer;
  ReadTrailer(trailer);
  if (ArcStatus == 0) return;
  // A rewrite that was interrupted before its trailer was written leaves an
  // archive ending at the end byte; it gets its topic's title and a count of
  // the entries it holds.
  ArcStatus = 0;
  trailer = DefaultTrailer();
  trailer.title.Set(Cut(title.empty() ? CategoryTitle(path) : std::string(title), 65));
  WriteTrailer(trailer, 0);
  ArcStatus = 0;
}

ArchiveInHand& HeldArchive() { return gHeld; }

void SettleHeldArchive() {
  const ArchiveInHand held = std::exchange(gHeld, ArchiveInHand{});
  if (held.path.empty()) return;
  const std::uint16_t status = ArcStatus;
  DropRewrite();
  CloseArchive();
  TidyInterruptedArchive(held.path);
  if (IsSnippetArchive(held.path)) {
    OpenArchive(held.path);
    if (ArcStatus == 0) RepairMissingTrailer(held.path, held.title);
    CloseArchive();
  }
  ArcStatus = status;
}

namespace {

// An archive file without a single entry: empty, or the end byte alone.
bool HoldsNoEntry(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(Cut(path, kMaxPath), h) != platform::kOk) return false;
  std::int64_t size = -1;
  std::uint8_t first = 0xFF;
  std::uint32_t got = 0;
  if (dos.FileSize(h, size) == platform::kOk && size == 1) dos.Read(h, &first, 1, got);
  dos.Close(h);
  return size == 0 || (size == 1 && got == 1 && first == 0);
}

}  // namespace

void TidyInterruptedArchive(std::string_view path) {
  RecoverArchive(path);
  // Beside an archive in place, NAME.)1( is the old copy of a rewrite that
  // was committed but stopped before it removed that copy; it goes first,
  // or a later open would bring it back in place of an emptied archive.
  if (FileExists(path)) {
    const RewriteNames temp = RewriteNamesOf(path);
    if (FileExists(temp.oldName)) EraseFile(temp.oldName);
    if (FileExists(temp.newName)) EraseFile(temp.newName);
  }
  // A run stopped between creating an archive and its first insertion, or
  // between removing an archive's last entry and erasing it, leaves a file
  // without entries. Taken for a foreign file it would make every snippet
  // of its topic count as present; it goes, as the run would have had it.
  if (HoldsNoEntry(path)) EraseFile(path);
}

std::string MemberNameFor(std::uint32_t count) {
  return NumberText(static_cast<std::int32_t>(count), 4, true) + ".PAS";
}

bool IsSnippetArchive(std::string_view path) {
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  if (dos.OpenRead(Cut(path, kMaxPath), h) != platform::kOk) return false;
  char head[5] = {0, 0, 0, 0, 0};
  std::uint32_t got = 0;
  const platform::DosError err = dos.Read(h, head, sizeof head, got);
  dos.Close(h);
  return err == platform::kOk && got == sizeof head && head[2] == '-' && head[3] == 'v' &&
         head[4] == 'l';
}

bool SnippetPresent(std::string_view targetPath) {
  // An archive left under its temporary name by an interrupted rewrite takes
  // its name back first, so that its snippets are counted.
  TidyInterruptedArchive(targetPath);
  if (!FileExists(targetPath)) return false;
  if (!IsSnippetArchive(targetPath)) return true;
  ArchiveDirectory& dir = *gMerge.targetDirectory;
  ReadDirectory(targetPath, dir);
  ReportArcStatus(ArcStatus);
  RepairMissingTrailer(targetPath);
  bool present = false;
  for (const DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
    if (item->header.snippetKey == gMerge.workItem->header.snippetKey) {
      present = true;
      break;
    }
  }
  ClearDirectory(dir);
  return present;
}

void ExtractToTextBuffer(const DirectoryItem& item) {
  SetDataSink(TextBufferSink);
  std::memset(gMerge.bufferMemory, 0, gMerge.capacity);
  gWritePos = 1;
  gRunningTotal = 1;
  ExtractEntry(item, "");
  ReportArcStatus(ArcStatus);
  if (gWritePos < 2 || gMerge.bufferMemory[gWritePos - 2] != kEndOfText) {
    gMerge.bufferMemory[gWritePos - 1] = kEndOfText;
  }
  const int cols = platform::kit::ScreenCols();
  const int rows = platform::kit::ScreenRows();
  InitTextBuffer(*gMerge.textBuffer, 2, 8, cols - 1, rows - 5, Slot(1), Slot(5), true, true, true,
                 cols - 1, 32767, gMerge.capacity, gMerge.bufferMemory);
}

std::string CategoryTitle(std::string_view path) {
  const std::string name = NameExtComponent(path);
  for (const char* row : CategoryTitles) {
    const std::string text = PadRight(row, kRowWidth);
    if (!name.empty() && text.find(name) != std::string::npos) {
      return Trim(text.substr(text.find(',') + 1));
    }
  }
  return "UNKNOWN TITLE";
}

void CopyHeaderFields(EntryHeader& header) {
  header.fileTime = gSourceHeader.fileTime;
  header.fileDate = gSourceHeader.fileDate;
  header.attributes = gSourceHeader.attributes;
  header.snippetKey = gSourceHeader.snippetKey;
  header.category = gSourceHeader.category;
  header.subject = gSourceHeader.subject;
  header.author = gSourceHeader.author;
  header.keywords = gSourceHeader.keywords;
}

void AddSnippet(std::string_view targetPath, TextBuffer& buffer) {
  RefreshTime();
  if (FileExists(targetPath) && !IsSnippetArchive(targetPath)) return;
  gTrailer = ArchiveTrailer{};
  std::set<std::string> inUse;
  bool created = false;
  HeldArchive() = {std::string(targetPath), ""};
  OpenArchive(targetPath);
  switch (ArcStatus) {
    case 0:
      ReadTrailer(gTrailer);
      // An archive whose trailer is missing or damaged keeps every entry:
      // it is treated as untitled, which recounts and retitles it below.
      if (ArcStatus != 0) {
        ArcStatus = 0;
        gTrailer = DefaultTrailer();
      }
      inUse = MemberNamesInUse();
      if (gTrailer.title.str() == kUntitled) {
        gTrailer.title.Set(Cut(CategoryTitle(targetPath), 65));
        WriteTrailer(gTrailer, 0);
      }
      break;
    case 2:
      gTrailer.title.Set(Cut(CategoryTitle(targetPath), 65));
      CreateArchive(targetPath);
      created = ArcStatus == 0;
      break;
    default:
      ReportArcStatus(ArcStatus);
      return;
  }
  gTrailer.entryCount = static_cast<std::uint16_t>(gTrailer.entryCount + 1);
  // The count can lag behind the member numbers (after removals), and a new
  // member under an existing name would replace that snippet: take the next
  // number that is free.
  std::uint32_t number = gTrailer.entryCount;
  std::string member = MemberNameFor(number);
  while (inUse.count(member) != 0) member = MemberNameFor(++number);

  platform::Dos& dos = platform::TheDos();
  const std::string memberPath = JoinPath(gMerge.memberDirectory, member);
  const int saved = SaveTextBuffer(buffer, memberPath, false);
  // A member file cut short by a full disk would go in as a damaged snippet
  // under the key of the whole one, and the next run would take it as
  // present: nothing is added.
  if (saved == kSaveWriteFailed || saved == kSaveCloseFailed) {
    CloseArchive();
    EraseFile(memberPath);
    if (created) EraseFile(targetPath);
    ReportArcStatus(kStatusDiskFull);
    return;
  }
  HeldArchive().title = gTrailer.title.str();
  SetHeaderFillHook(CopyHeaderFields);
  bareMemberNames = true;
  gSourceHeader = gMerge.workItem->header;

  // The member file is inserted from its own directory, so that it merges
  // among the archive's members by its bare name as it would from the
  // current directory; the current drive and directories are put back.
  const std::string memberDir = DirComponent(memberPath);
  const int drive = dos.CurrentDrive();
  const int memberDrive = memberDir[0] - 'A';
  std::string dir, memberDriveDir;
  dos.GetCurrentDir(drive + 1, dir);
  dos.GetCurrentDir(memberDrive + 1, memberDriveDir);
  dos.SelectDrive(memberDrive);
  dos.ChangeDir(StripBackslash(memberDir));
  InsertFile(member);
  dos.ChangeDir(memberDir.substr(0, 3) + memberDriveDir);
  dos.SelectDrive(drive);
  dos.ChangeDir(std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir);

  RefreshTime();
  CloseArchive();
  EraseFile(memberPath);
  if (ArcStatus == 0) {
    OpenArchive(targetPath);
    WriteTrailer(gTrailer, gTrailer.entryCount);
    CloseArchive();
    // A trailer that could not be written is no success; the end of the
    // run gives the archive its trailer back.
    ReportArcStatus(ArcStatus);
    HeldArchive() = {};
    ++gMerge.tally.added;
    gMerge.tally.touched.insert(UpperCase(targetPath));
  } else {
    // The archive this step created is empty again after the failed
    // insertion: it goes, so the library stands as before the step.
    const std::uint16_t failure = ArcStatus;
    if (created) EraseFile(targetPath);
    ReportArcStatus(failure);
  }
}

void MergeWorkEntry(const DirectoryItem& item, std::string_view libraryPath,
                    std::string_view workArchive) {
  gMerge.workItem = &item;
  const std::string category = item.header.category.str();
  if (SnippetPresent(UpperCase(JoinPath(libraryPath, category)))) {
    ++gMerge.tally.present;
    return;
  }
  OpenArchive(workArchive);
  ExtractToTextBuffer(item);
  CloseArchive();
  AddSnippet(JoinPath(libraryPath, category), *gMerge.textBuffer);
}

}  // namespace velm
