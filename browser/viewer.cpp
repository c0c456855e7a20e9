#include "browser/viewer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "archive/archive.h"
#include "browser/archive_image.h"
#include "browser/library_index.h"
#include "browser/library_location.h"
#include "browser/library_search.h"
#include "browser/text_matcher.h"
#include "browser/text_view.h"
#include "library/reader_settings.h"
#include "platform/dos.h"
#include "platform/screen_kit.h"
#include "screen/input_line.h"
#include "screen/keyboard.h"
#include "screen/pick_list.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"
#include "support/format.h"
#include "support/status_text.h"
#include "support/strings.h"

namespace velm::browser {
namespace {

namespace kit = platform::kit;
using library::Slot;

constexpr int kLeft = 2;          // the main window's left column
constexpr int kInnerLeft = kLeft + 1;
constexpr int kListLeft = kInnerLeft + 2;  // where a list's text starts
constexpr int kMinRows = 25;
constexpr int kMinCols = 80;
constexpr int kHistorySearch = 1;
constexpr int kHistoryText = 2;
constexpr int kHistoryExtract = 3;
constexpr std::size_t kMaxResults = 5000;
constexpr std::uint8_t kKeyF1 = 0x3B + 128;
constexpr std::uint8_t kKeyCtrlL = 12;
constexpr std::uint8_t kKeyResize = static_cast<std::uint8_t>((kit::kResizeKeyWord >> 8) + 128);

int Rows() { return kit::ScreenRows(); }
int Cols() { return kit::ScreenCols(); }
// The main window spans the screen but for the title row, the key row and
// the shadow.
int MainWidth() { return Cols() - 3; }
int InnerWidth() { return MainWidth() - 2; }
// The text of a list row: the pick list's frame and a space on either side.
int ListWidth() { return MainWidth() - 6; }

// Text cut to a width with "…" where it is cut, and padded to it. A NUL
// byte of the text shows blank, as it always has: the cut mark is the
// screen's character 0.
std::string Fit(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string shown(text);
  std::replace(shown.begin(), shown.end(), kit::kCutMark, ' ');
  if (static_cast<int>(shown.size()) > width) {
    shown.resize(static_cast<std::size_t>(width - 1));
    shown += kit::kCutMark;
  }
  return support::PadRight(shown, width);
}

using support::RightAligned;

struct Session {
  std::string dir;
  std::string shownDir;  // as given, or the library found
  std::vector<Topic> topics;
  bool quit = false;         // q: every level ends
  std::string textPattern;   // the last search in a text, for the next one opened
};

// Declared early because the snippet list above its definition calls it, while it needs
// OpenSnippet and the result list itself.
void LibrarySearch(Session& s);

// The size the screen should have: the terminal's, within what the kit can
// give and what the saved pictures of a few screens (the windows over one
// another, a list's picture, a message) may take of the heap; false when no
// terminal says.
bool ScreenSizeWanted(int& rows, int& cols) {
  constexpr int kMaxSide = 255;
  constexpr int kMaxCells = 48 * 1024;
  if (!kit::TerminalSize(rows, cols)) return false;
  cols = std::min(cols, kMaxSide);
  rows = std::min({rows, kMaxSide, kMaxCells / cols});
  return true;
}

// The screen the size of the terminal; while the terminal is smaller than
// 80 x 25 a line asks for more room, until there is some or q or Esc
// quits. False when the browser is to end.
bool FitScreen(Session& s) {
  for (;;) {
    if (s.quit) return false;
    int rows = 0, cols = 0;
    if (!ScreenSizeWanted(rows, cols)) return true;  // the screen keeps its size
    if (rows != Rows() || cols != Cols()) kit::SetScreenSize(rows, cols);
    if (rows >= kMinRows && cols >= kMinCols) return true;
    screen::HideCursor();
    kit::ClearScreen(0x07);
    const std::string ask = "Make the window at least 80 x 25 (q quits)";
    screen::WriteAt(std::max(1, rows / 2), 1, 0x0F, Fit(ask, cols));
    const std::uint8_t key = screen::ReadKeyCode();
    if (key == 'q' || key == 'Q' || key == screen::kKeyEsc) s.quit = true;
  }
}

// The desktop behind the windows: the title row, the pattern and the help
// row at the bottom.
void HelpLine(std::string_view help) {
  screen::FillRect(Rows(), 1, Rows(), Cols(), Slot(1), ' ');
  screen::WriteMarked(Rows(), 2, Slot(5), Slot(1), help);
}

void DrawDesktop(const Session& s, std::string_view help) {
  screen::HideCursor();
  screen::FillRect(1, 1, Rows(), Cols(), 0x07, static_cast<char>(0xB1));
  screen::WriteAt(1, 1, Slot(4), Fit(" VELM library  " + s.shownDir, Cols()));
  HelpLine(help);
}

// The main window with a title and a line of column headings; the list
// goes below the headings.
void OpenMain(std::string_view title, std::string_view heading) {
  screen::OpenWindow(2, kLeft, Rows() - 3, MainWidth(), Slot(1), Slot(2), screen::kStyleDouble, screen::kShadowRight,
                     screen::kEffectNone);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, Slot(5), Fit(title, MainWidth() - 4));
  if (!heading.empty()) {
    screen::WriteAt(3, kInnerLeft, Slot(3), Fit("", kListLeft - kInnerLeft) + Fit(heading, InnerWidth() - 2));
  }
}

// The keys, in a window over the screen until a key is pressed.
void ShowHelp() {
  struct KeyLine {
    const char* keys;  // with the ~ marks of the highlight
    const char* what;
  };
  static const KeyLine kLines[] = {
      {"~Enter~", "open the topic, snippet or result under the bar"},
      {"~Esc~", "back; at the topics, quit"},
      {"~q~", "quit"},
      {"~\x18 \x19 PgUp PgDn~", "move the bar, or scroll a text"},
      {"~Home End~", "the first and the last"},
      {"~a letter or digit~", "the next entry that starts with it"},
      {"~F~", "find in the library: by subject, author or"},
      {"", "keywords, or through the full text"},
      {"", ""},
      {"In a text:", ""},
      {"~/~", "search the text (case ignored)"},
      {"~N~ ~P~", "the next and the previous match"},
      {"~\x1B \x1A~", "scroll sideways"},
      {"~X~", "extract the snippet to a file"},
      {"", ""},
      {"~Ctrl-L~", "draw the screen anew"},
      {"~F1~ ~?~", "this help"},
  };
  constexpr int kKeysWidth = 21;
  const int count = static_cast<int>(std::size(kLines));
  const int width = std::min(Cols() - 4, 74);
  const int height = std::min(Rows() - 2, count + 4);
  const int top = std::max(1, (Rows() - height) / 2 + 1);
  const int left = std::max(1, (Cols() - width) / 2 + 1);
  screen::OpenWindow(top, left, height, width, Slot(1), Slot(2), screen::kStyleDouble, screen::kShadowRight,
                     screen::kEffectNone);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, Slot(5), " Keys ");
  screen::WindowTitle(screen::kEdgeBottom, screen::kAlignCentre, Slot(5), " Any key goes back ");
  for (int i = 0; i < count && i < height - 4; ++i) {
    const std::string keys = kLines[i].keys;
    const int shown = static_cast<int>(keys.size() - static_cast<std::size_t>(std::count(keys.begin(), keys.end(), '~')));
    const std::string line = keys + std::string(static_cast<std::size_t>(std::max(1, kKeysWidth - shown)), ' ') + kLines[i].what;
    screen::WriteMarked(top + 2 + i, left + 3, Slot(5), Slot(1), line);
  }
  screen::ReadKeyCode();
  screen::CloseWindowNow();
}

// The screen as the last key of a list found it: the pick list takes its
// window away when it ends, and the browser puts the picture back, so that
// what an item opens is seen over the list it came from. A picture of
// another screen size is dropped.
screen::ScreenSnapshot gListPicture;
int gListPictureRows = 0, gListPictureCols = 0;

std::uint8_t ReadKeyKeepingPicture() {
  const std::uint8_t key = screen::ReadKeyCode();
  gListPicture.block.reset();
  screen::SaveScreen(gListPicture);
  gListPictureRows = Rows();
  gListPictureCols = Cols();
  return key;
}

void RestoreListPicture() {
  if (gListPictureRows == Rows() && gListPictureCols == Cols()) screen::RestoreScreen(gListPicture);
  gListPicture.block.reset();
}

bool IsJumpKey(std::uint8_t key) {
  return std::isalnum(key) && key != 'f' && key != 'F' && key != 'q' && key != 'Q';
}

// What a list ended with.
enum class ListEnd { kOpen, kBack, kFind, kQuit, kRedraw };

// A list in the main window under its headings, through the pick list;
// item and top are kept between calls so that a list comes back as left.
// A letter or digit moves the bar to the next item whose jumpKey starts
// with it (case ignored, round to the top).
ListEnd RunList(int count, const std::function<std::string(int)>& text,
                const std::function<std::string(int)>& jumpKey, int& item, int& top, bool canFind) {
  std::string keys = "q?";
  keys += static_cast<char>(kKeyF1);
  keys += static_cast<char>(kKeyCtrlL);
  keys += static_cast<char>(kKeyResize);
  if (canFind) keys += "fF";
  for (int c = 0; c < 256; ++c) {
    if (IsJumpKey(static_cast<std::uint8_t>(c))) keys += static_cast<char>(c);
  }
  for (;;) {
    screen::PickListSettings saved = screen::PickList();
    screen::PickListSettings& p = screen::PickList();
    p.x1 = kInnerLeft;
    p.y1 = 4;
    p.x2 = kLeft + MainWidth() - 2;
    p.y2 = Rows() - 3;
    p.style = screen::kStyleSingle;
    p.shadow = screen::kNoShadow;
    p.title.clear();
    p.colours = {Slot(1), Slot(2), Slot(5), Slot(6), Slot(4), Slot(4)};
    p.exitKeys = keys;
    p.topItem = top;
    const screen::ReadKeyHook hook = screen::CurrentReadKeyHook();
    screen::SetReadKeyHook(ReadKeyKeepingPicture);
    const screen::PickResult r = screen::RunPickList(count, text, item);
    screen::SetReadKeyHook(hook);
    screen::PickList() = saved;
    RestoreListPicture();
    if (!r.shown) return ListEnd::kBack;
    item = r.item;
    top = r.topItem;
    if (r.command == screen::kPickEnter) return ListEnd::kOpen;
    if (r.command == screen::kPickEsc) return ListEnd::kBack;
    const auto key = static_cast<std::uint8_t>(r.key);
    if (key == 'q' || key == 'Q') return ListEnd::kQuit;
    if (key == 'f' || key == 'F') return ListEnd::kFind;
    if (key == kKeyResize) return ListEnd::kRedraw;
    if (key == kKeyCtrlL) {
      kit::RepaintTerminal();
      return ListEnd::kRedraw;
    }
    if (key == '?' || key == kKeyF1) {
      ShowHelp();
      return ListEnd::kRedraw;
    }
    const char wanted = static_cast<char>(std::toupper(key));
    int found = 0;
    for (int step = 1; step <= count && found == 0; ++step) {
      const int i = (item - 1 + step) % count + 1;
      const std::string k = jumpKey(i);
      if (!k.empty() && std::toupper(static_cast<unsigned char>(k[0])) == wanted) found = i;
    }
    if (found == 0) screen::Beep();
    else item = found;
  }
}

void Notice(std::string_view text) {
  std::uint8_t key = 0;
  const std::string shown = Fit(text, std::min(static_cast<int>(text.size()), Cols() - 6));
  const int col = std::max(1, (Cols() - static_cast<int>(shown.size()) - 4) / 2);
  screen::MessageBox(Rows() / 2 - 1, col, Slot(8), shown, key);
}

bool AskYes(std::string_view text) {
  std::uint8_t key = 0;
  const int col = std::max(1, (Cols() - static_cast<int>(text.size()) - 4) / 2);
  screen::MessageBox(Rows() / 2 - 1, col, Slot(8), text, key);
  return key == 'y' || key == 'Y';
}

// An entry's data written to a host file: through a file of its own beside
// the target, renamed over it when complete, so that a failed write leaves
// what was there; the entry's date becomes the file's.
bool WriteEntryFile(const std::string& path, const std::string& data, const archive::EntryHeader& h,
                    std::string& error) {
  namespace fs = std::filesystem;
  std::string temp;
  std::FILE* f = nullptr;
  // The "x" mode makes fopen fail on a name that exists, so a file left by another run is passed
  // over, not overwritten: .part0 is tried first, then .part1, up to .part99. A directory that
  // cannot be written fails all hundred and ends in the error below.
  for (int n = 0; n < 100 && f == nullptr; ++n) {
    temp = path + ".part" + std::to_string(n);
    f = std::fopen(temp.c_str(), "wbx");
  }
  if (f == nullptr) {
    error = "cannot create a file beside " + path;
    return false;
  }
  // fclose is checked as well because buffered bytes may reach the disk only then. An entry of no
  // bytes passes, since fwrite returns the 0 it is compared with.
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temp, ec);
    error = "cannot write " + path + " (disk full?)";
    return false;
  }
  const auto stamp = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(platform::UnpackDosTime(h.fileTime, h.fileDate))));
  // The date is set before the rename, so the target appears with it already in place. The rename
  // sets ec anew, which means that a date the file system refuses does not fail the extraction.
  fs::last_write_time(temp, stamp, ec);
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    error = "cannot write " + path;
    return false;
  }
  return true;
}

void ExtractSnippet(const std::string& data, const archive::EntryHeader& h) {
  std::string name = h.memberName.str();
  std::uint8_t exitKey = 0;
  // The field starts with the member's name and is edited in place; only Enter accepts it, and a
  // blank name counts as giving up.
  screen::InputLine(name, " Extract ", " File : ", Slot(1), Slot(7), Slot(5), screen::kFilterAny, kHistoryExtract,
                    exitKey);
  screen::HideCursor();
  if (exitKey != screen::kKeyEnter || support::IsBlank(name)) return;
  name = support::Trim(name);
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    Notice(" " + name + " is a directory ");
    return;
  }
  // symlink_status looks at the link and not at what it points to, so a dangling link also counts
  // as existing and brings up the question. The rename then replaces the link itself.
  if (std::filesystem::exists(std::filesystem::symlink_status(name, ec)) &&
      !AskYes(" " + name + " exists. Overwrite it (Y/N)? ")) {
    return;
  }
  std::string error;
  if (WriteEntryFile(name, data, h, error)) {
    Notice(" Written: " + name + " (" + std::to_string(data.size()) + " bytes) ");
  } else {
    Notice(" " + error + " ");
  }
}

// --- The text level ----------------------------------------------------------

class TextScreen {
 public:
  // With search, the text opens at startLine (1-based) with the first match
  // there current; without, the session's last pattern is marked.
  TextScreen(Session& session, const Topic& topic, const SnippetEntry& entry, std::string data,
             std::unique_ptr<TextMatcher> search)
      : session_(session), topic_(topic), entry_(entry), data_(std::move(data)),
        lines_([this] {
          std::string text = data_;
          MakeSnippetText(text);
          return text;
        }()),
        palette_(PaletteFor(library::IsMonochromeDisplay() || kit::DisplayType() == kit::Display::Monochrome,
                            Slot(6))) {
    if (search) {
      SetSearch(std::move(search));
    } else if (!session_.textPattern.empty()) {
      std::string error;
      SetSearch(TextMatcher::Make(session_.textPattern, MatchOptions{true, false, false}, error));
    }
  }

  void Run(int startLine) {
    const archive::EntryHeader& h = entry_.header;
    Open();
    top_ = 0;
    if (startLine > 0) {
      const auto at = std::lower_bound(matches_.begin(), matches_.end(), TextMatch{startLine - 1, 0, 0}, Before);
      if (at != matches_.end() && at->line == startLine - 1) current_ = static_cast<int>(at - matches_.begin());
      Show(startLine - 1);
    }
    for (;;) {
      Draw();
      const std::uint8_t key = screen::ReadKey();
      const int page = PageRows();
      switch (key) {
        case screen::kKeyEsc: screen::CloseWindowNow(); return;
        case 'q': case 'Q':
          session_.quit = true;
          screen::CloseWindowNow();
          return;
        case screen::kKeyUp: top_ -= 1; break;
        case screen::kKeyDown: top_ += 1; break;
        case screen::kKeyPgUp: top_ -= page; break;
        case screen::kKeyPgDn: top_ += page; break;
        case screen::kKeyHome: top_ = 0; left_ = 0; break;
        case screen::kKeyEnd: top_ = lines_.Count(); break;
        case screen::kKeyLeft: left_ = std::max(0, left_ - kTabWidth); break;
        case screen::kKeyRight: left_ = std::min(left_ + kTabWidth, 255); break;
        case '/': AskSearch(); break;
        case 'n': case 'N': Next(true); break;
        case 'p': case 'P': Next(false); break;
        case 'x': case 'X': ExtractSnippet(data_, h); break;
        case '?': case kKeyF1: ShowHelp(); break;
        case kKeyCtrlL: kit::RepaintTerminal(); break;
        case kKeyResize: break;
        default: break;
      }
      // A dialog may have read the resize: the size is looked at after
      // every key.
      if (!SizeIsTheTerminals()) {
        screen::CloseWindowNow();
        if (!FitScreen(session_)) return;
        Open();
      }
    }
  }

 private:
  static bool Before(const TextMatch& a, const TextMatch& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  }

  static bool SizeIsTheTerminals() {
    int rows = 0, cols = 0;
    return !ScreenSizeWanted(rows, cols) || (rows == Rows() && cols == Cols());
  }

  void Open() {
    const archive::EntryHeader& h = entry_.header;
    screen::FillRect(1, 1, Rows(), Cols(), 0x07, static_cast<char>(0xB1));
    screen::WriteAt(1, 1, Slot(4), Fit(" VELM library  " + session_.shownDir, Cols()));
    HelpLine("~\x18\x19 PgUp PgDn~ Scroll  ~/~ Search  ~N~/~P~ Next/Previous  ~X~ Extract  ~F1~ Help  ~Esc~ Back");
    OpenMain(" " + topic_.file + " : " + h.memberName.str() + " ", "");
    screen::WriteAt(3, kInnerLeft, Slot(3), Fit(h.subject.str() + "  \xB3  " + h.author.str() + "  \xB3  " +
                                                     support::DosDateText(h.fileDate),
                                                 InnerWidth()));
  }

  int FirstRow() const { return 4; }
  int PageRows() const { return Rows() - 2 - FirstRow(); }  // rows 4 .. R-3 hold text

  void Clamp() {
    top_ = std::clamp(top_, 0, std::max(0, lines_.Count() - PageRows()));
  }
  // Brings a line into view, with a little of what comes before it.
  void Show(int line) {
    if (line < top_ || line >= top_ + PageRows()) top_ = line - 3;
    Clamp();
  }

  void SetSearch(std::unique_ptr<TextMatcher> search) {
    search_ = std::move(search);
    matches_ = search_ ? FindMatches(lines_, *search_) : std::vector<TextMatch>{};
    current_ = -1;
  }

  void Draw() {
    Clamp();
    const int page = PageRows();
    const int width = InnerWidth();
    std::string shown;
    std::vector<PascalClass> classes;
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(width) * 2);
    std::vector<std::uint8_t> marks;  // per column: 0, 1 a match, 2 the current one
    auto match = std::lower_bound(matches_.begin(), matches_.end(), TextMatch{top_, 0, 0}, Before);
    for (int r = 0; r < page; ++r) {
      const int index = top_ + r;
      for (int c = 0; c < width; ++c) {
        cells[2 * static_cast<std::size_t>(c)] = ' ';
        cells[2 * static_cast<std::size_t>(c) + 1] = palette_.text;
      }
      if (index < lines_.Count()) {
        lines_.Expanded(index, shown, classes);
        marks.assign(shown.size(), 0);
        for (; match != matches_.end() && match->line == index; ++match) {
          const bool isCurrent = current_ >= 0 && match - matches_.begin() == current_;
          for (int i = match->column; i < match->column + match->length && i < static_cast<int>(marks.size()); ++i) {
            marks[static_cast<std::size_t>(i)] = isCurrent ? 2 : 1;
          }
        }
        for (int c = 0; c < width; ++c) {
          const std::size_t i = static_cast<std::size_t>(left_ + c);
          if (i >= shown.size()) break;
          // A NUL of the text is blank, never the screen's cut mark.
          const char ch = shown[i] == kit::kCutMark ? ' ' : shown[i];
          cells[2 * static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(ch);
          cells[2 * static_cast<std::size_t>(c) + 1] =
              marks[i] == 2 ? palette_.current : marks[i] == 1 ? palette_.match : AttrOf(classes[i]);
        }
      }
      kit::WriteCells(FirstRow() + r - 1, kInnerLeft - 1, width, cells.data());
    }
    // The bottom edge is drawn whole every time: a message of the last key
    // must not outlive it.
    const int edgeRow = Rows() - 2;
    const int edgeLeft = kLeft + 1, edgeRight = kLeft + MainWidth() - 2;
    screen::FillRect(edgeRow, edgeLeft, edgeRow, edgeRight, Slot(2), static_cast<char>(0xCD));
    const int last = std::min(lines_.Count(), top_ + page);
    std::string mark = " Line " + std::to_string(top_ + 1) + "-" + std::to_string(last) + " of " +
                       std::to_string(lines_.Count()) + " ";
    if (left_ > 0) mark += "Col " + std::to_string(left_ + 1) + " ";
    const int room = edgeRight - edgeLeft - 1;
    const std::string counter = Counter();
    const int counterWidth = std::min(static_cast<int>(counter.size()), room / 2);
    if (counterWidth > 0) {
      screen::WriteAt(edgeRow, edgeRight - 1 - counterWidth + 1, Slot(5), Fit(counter, counterWidth));
    }
    const int leftRoom = room - counterWidth - 1;
    screen::WriteAt(edgeRow, edgeLeft + 1, Slot(4), Fit(mark, std::min(leftRoom, static_cast<int>(mark.size()))));
    const int statusRoom = leftRoom - static_cast<int>(mark.size()) - 1;
    if (!status_.empty() && statusRoom > 0) {
      screen::WriteAt(edgeRow, edgeLeft + 1 + static_cast<int>(mark.size()) + 1, Slot(5),
                      Fit(status_, std::min(statusRoom, static_cast<int>(status_.size()))));
    }
    status_.clear();
  }

  // "match 2 of 8", or how many there are while none is current.
  std::string Counter() const {
    if (!search_) return {};
    const std::size_t n = matches_.size();
    if (n == 0) return " no match ";
    if (current_ >= 0) return " match " + std::to_string(current_ + 1) + " of " + std::to_string(n) + " ";
    return " " + std::to_string(n) + (n == 1 ? " match " : " matches ");
  }

  std::uint8_t AttrOf(PascalClass c) const {
    switch (c) {
      case PascalClass::kKeyword: return palette_.keyword;
      case PascalClass::kComment: return palette_.comment;
      case PascalClass::kString: return palette_.string;
      case PascalClass::kNumber: return palette_.number;
      case PascalClass::kText: break;
    }
    return palette_.text;
  }

  void AskSearch() {
    std::string pattern;
    std::uint8_t exitKey = 0;
    screen::InputLine(pattern, " Search text ", " Find : ", Slot(1), Slot(7), Slot(5), screen::kFilterAny, kHistoryText,
                      exitKey);
    screen::HideCursor();
    if (exitKey != screen::kKeyEnter || pattern.empty()) return;
    std::string error;
    auto matcher = TextMatcher::Make(pattern, MatchOptions{true, false, false}, error);
    if (!matcher) return;
    session_.textPattern = pattern;
    SetSearch(std::move(matcher));
    // The first match from the top of the page on.
    const auto at = std::lower_bound(matches_.begin(), matches_.end(), TextMatch{top_, 0, 0}, Before);
    if (at == matches_.end()) {
      status_ = matches_.empty() ? " Not found " : " No more matches below ";
      screen::Beep();
      return;
    }
    current_ = static_cast<int>(at - matches_.begin());
    Show(at->line);
  }

  // The next or previous match: from the current one while it is on the
  // page, from the page's edge otherwise.
  void Next(bool forward) {
    if (!search_) {
      AskSearch();
      return;
    }
    const int page = PageRows();
    const bool currentShown = current_ >= 0 && matches_[static_cast<std::size_t>(current_)].line >= top_ &&
                              matches_[static_cast<std::size_t>(current_)].line < top_ + page;
    int found = -1;
    const int n = static_cast<int>(matches_.size());
    if (currentShown) {
      found = forward ? current_ + 1 : current_ - 1;
    } else if (forward) {
      found = static_cast<int>(std::lower_bound(matches_.begin(), matches_.end(), TextMatch{top_, 0, 0}, Before) -
                               matches_.begin());
    } else {
      found = static_cast<int>(std::lower_bound(matches_.begin(), matches_.end(), TextMatch{top_ + page, 0, 0},
                                                Before) -
                               matches_.begin()) -
              1;
    }
    if (found < 0 || found >= n) {
      status_ = forward ? " No more matches below " : " No more matches above ";
      screen::Beep();
      return;
    }
    current_ = found;
    Show(matches_[static_cast<std::size_t>(found)].line);
  }

  Session& session_;
  const Topic& topic_;
  const SnippetEntry& entry_;
  std::string data_;  // as stored, for extraction
  TextLines lines_;
  std::unique_ptr<TextMatcher> search_;
  std::vector<TextMatch> matches_;
  int current_ = -1;  // index into matches_, -1 for none
  TextPalette palette_;
  int top_ = 0;
  int left_ = 0;
  std::string status_;
};

// Unpacks an entry and shows it; a damaged one is reported instead.
void OpenSnippet(Session& s, const Topic& topic, const ArchiveImage& image, std::size_t index, int line,
                 std::unique_ptr<TextMatcher> search) {
  archive::LzhufDecoderPtr decoder = archive::NewLzhufDecoder();
  std::string data;
  const SnippetEntry& entry = image.entries[index];
  // A decoder that could not be made is given a status of its own, so both failures end in the one
  // notice below.
  const std::uint16_t status = decoder ? UnpackEntry(image, entry, *decoder, data) : archive::kStatusOutOfMemory;
  if (status != 0) {
    Notice(" " + entry.header.memberName.str() + ": " + support::StatusText(status) + " ");
    return;
  }
  TextScreen(s, topic, entry, std::move(data), std::move(search)).Run(line);
}

// The narrowest subject column that still tells the subjects apart (each
// shown up to one character past what it shares with another), at least 16
// and at most the field's 40.
int SubjectWidthFor(std::vector<std::string> subjects) {
  for (std::string& subject : subjects) subject = support::Trim(subject);
  std::sort(subjects.begin(), subjects.end());
  subjects.erase(std::unique(subjects.begin(), subjects.end()), subjects.end());
  std::size_t width = 16;
  for (std::size_t i = 1; i < subjects.size(); ++i) {
    const std::string& a = subjects[i - 1];
    const std::string& b = subjects[i];
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    // A cut subject ends in the cut mark, so the character that differs
    // must come before it.
    width = std::max(width, std::min(common + 2, std::max(a.size(), b.size())));
  }
  return static_cast<int>(std::min<std::size_t>(width, 40));
}

// --- The snippets of a topic ---------------------------------------------

// What the list shows of a topic's damage, "" for a whole archive.
std::string DamageText(ArchiveState state, std::size_t readable, bool cutShort) {
  if (state == ArchiveState::kBadHeader) return "bad header after entry " + std::to_string(readable);
  if (cutShort) return "cut short after entry " + std::to_string(readable);
  if (state == ArchiveState::kGood) return "";
  return std::string(StateText(state));
}

// The count column of a topic: the trailer's count, or the readable
// entries against it when they differ.
std::string CountText(const ArchiveSummary& a) {
  if (a.count < 0) return std::to_string(a.readable);
  if (a.readable == a.count) return std::to_string(a.count);
  return std::to_string(a.readable) + " of " + std::to_string(a.count);
}

std::string TopicState(const ArchiveSummary& a) {
  std::string state = DamageText(a.state, static_cast<std::size_t>(a.readable), a.cutShort);
  if (state.empty() && a.count >= 0 && a.readable != a.count) state = "the trailer counts " + std::to_string(a.count);
  return state;
}

void SnippetsLevel(Session& s, const Topic& topic) {
  ArchiveImage image;
  LoadArchive(topic.hostPath, image);
  if (!HasEntries(image.state)) {
    Notice(" " + topic.file + ": " + std::string(StateText(image.state)) + " ");
    return;
  }
  if (image.entries.empty()) {
    Notice(" " + topic.file + " holds no snippets ");
    return;
  }
  const std::vector<std::size_t> order = EntryOrder(image.entries, library::Settings().listOrder);
  std::vector<std::string> subjects;
  for (const SnippetEntry& e : image.entries) subjects.push_back(e.header.subject.str());
  const int neededSubject = SubjectWidthFor(subjects);
  int item = 1, top = 0;
  const std::string title = " " + topic.file + " \xC4 " + image.trailer.title.str() + " ";
  // The topics' word for the damage, while the file is as it was probed.
  std::string damage = topic.summary.readable == static_cast<int>(image.entries.size())
                           ? TopicState(topic.summary)
                           : DamageText(image.state, image.entries.size(), false);
  if (!damage.empty()) damage = " " + damage + " ";
  for (;;) {
    if (!FitScreen(s)) return;
    // Subject and author share the room, the subject as much as tells the
    // snippets apart; neither needs more than its field.
    const int room = ListWidth() - (4 + 1 + 1 + 1 + 10 + 1 + 7);
    const int authorWidth = std::clamp(room * 35 / 100, 16, 35);
    const int subjectWidth = std::min(40, std::max(room - authorWidth, std::min(neededSubject, room - 10)));
    const int authorShown = std::min(35, room - subjectWidth);
    DrawDesktop(s, "~Enter~ Read  ~\x18\x19 PgUp PgDn~ Move  ~F~ Find in library  ~F1~ Help  ~Esc~ Back");
    OpenMain(title, RightAligned("No.", 4) + " " + Fit("Subject", subjectWidth) + " " + Fit("Author", authorShown) + " " +
                        Fit("Date", 10) + " " + RightAligned("Size", 7));
    if (!damage.empty()) screen::WriteAt(Rows() - 2, kLeft + 2, Slot(5), damage);
    auto header = [&](int i) -> const archive::EntryHeader& {
      return image.entries[order[static_cast<std::size_t>(i - 1)]].header;
    };
    auto text = [&](int i) {
      const archive::EntryHeader& h = header(i);
      return RightAligned(std::to_string(order[static_cast<std::size_t>(i - 1)] + 1), 4) + " " +
             Fit(h.subject.str(), subjectWidth) + " " + Fit(h.author.str(), authorShown) + " " +
             support::DosDateText(h.fileDate) + " " + RightAligned(std::to_string(h.unpackedSize), 7);
    };
    // A letter finds the next subject, or the next author in the author order.
    const bool byAuthor = library::Settings().listOrder == 1;
    auto jump = [&](int i) { return support::Trim(byAuthor ? header(i).author.str() : header(i).subject.str()); };
    const ListEnd end = RunList(static_cast<int>(order.size()), text, jump, item, top, true);
    if (end == ListEnd::kBack || end == ListEnd::kQuit) {
      if (end == ListEnd::kQuit) s.quit = true;
      screen::CloseWindowNow();
      return;
    }
    if (end == ListEnd::kFind) LibrarySearch(s);
    else if (end == ListEnd::kOpen) OpenSnippet(s, topic, image, order[static_cast<std::size_t>(item - 1)], 0, nullptr);
    screen::CloseWindowNow();
    if (s.quit) return;
  }
}

// --- The search of the library ---------------------------------------------

struct Found {
  // Index into Session::topics, not a position among the results.
  std::size_t topic = 0;
  SearchHit hit;
};

void ShowResults(Session& s, const std::vector<Found>& found, bool fullText, const std::string& pattern,
                 const MatchOptions& options) {
  int item = 1, top = 0;
  std::unique_ptr<ArchiveImage> image;
  std::size_t imageTopic = 0;
  const std::string title = " " + std::to_string(found.size()) + (found.size() >= kMaxResults ? "+" : "") +
                            " found: " + pattern + " ";
  std::size_t fileLength = 5, memberLength = 6;
  for (const Found& f : found) {
    fileLength = std::max(fileLength, s.topics[f.topic].file.size());
    memberLength = std::max(memberLength, f.hit.member.size());
  }
  std::vector<std::string> subjects;
  for (const Found& f : found) subjects.push_back(f.hit.subject);
  const int neededSubject = SubjectWidthFor(subjects);
  int longestSubject = 0;
  for (const Found& f : found) longestSubject = std::max(longestSubject, static_cast<int>(support::Trim(f.hit.subject).size()));
  longestSubject = std::min(longestSubject, 40);
  for (;;) {
    if (!FitScreen(s)) return;
    const int fileWidth = std::min(static_cast<int>(fileLength), ListWidth() / 4);
    const int memberWidth = std::min(static_cast<int>(memberLength), 12);
    const int rest = ListWidth() - fileWidth - memberWidth - 2;
    // The subject takes half the room unless more tells the subjects
    // apart; the matching line keeps 12 columns at least.
    const int subjectWidth =
        fullText ? std::clamp(std::max(neededSubject, std::min(longestSubject, rest / 2)), 16, std::max(16, rest - 13))
                 : rest;
    DrawDesktop(s, "~Enter~ Read  ~\x18\x19 PgUp PgDn~ Move  ~F1~ Help  ~Esc~ Back");
    OpenMain(title, Fit("Topic", fileWidth) + " " + Fit("Member", memberWidth) + " " +
                        (fullText ? Fit("Subject", subjectWidth) + " Line: text" : std::string("Subject")));
    auto text = [&](int i) {
      const Found& f = found[static_cast<std::size_t>(i - 1)];
      std::string line = Fit(s.topics[f.topic].file, fileWidth) + " " + Fit(f.hit.member, memberWidth) + " ";
      if (!fullText) return line + Fit(f.hit.subject, subjectWidth);
      std::string shown = f.hit.text;
      std::replace(shown.begin(), shown.end(), '\t', ' ');
      line += Fit(f.hit.subject, subjectWidth) + " ";
      return line + Fit(std::to_string(f.hit.line) + ": " + support::Trim(shown), ListWidth() - static_cast<int>(line.size()));
    };
    auto jump = [&](int i) { return s.topics[found[static_cast<std::size_t>(i - 1)].topic].file; };
    const ListEnd end = RunList(static_cast<int>(found.size()), text, jump, item, top, false);
    if (end == ListEnd::kBack || end == ListEnd::kQuit) {
      if (end == ListEnd::kQuit) s.quit = true;
      screen::CloseWindowNow();
      return;
    }
    if (end != ListEnd::kOpen) {
      screen::CloseWindowNow();
      continue;
    }
    const Found& f = found[static_cast<std::size_t>(item - 1)];
    if (!image || imageTopic != f.topic) {
      image = std::make_unique<ArchiveImage>();
      LoadArchive(s.topics[f.topic].hostPath, *image);
      imageTopic = f.topic;
    }
    if (f.hit.entry >= image->entries.size()) {
      Notice(" " + s.topics[f.topic].file + " has changed; search again ");
      screen::CloseWindowNow();
      continue;
    }
    std::string error;
    auto marker = fullText ? TextMatcher::Make(pattern, options, error) : nullptr;
    if (marker) s.textPattern = pattern;
    OpenSnippet(s, s.topics[f.topic], *image, f.hit.entry, f.hit.line, std::move(marker));
    screen::CloseWindowNow();
    if (s.quit) return;
  }
}

void LibrarySearch(Session& s) {
  // Earlier patterns are in the input line's history (Down).
  std::string pattern;
  std::uint8_t exitKey = 0;
  screen::InputLine(pattern, " Find in library ", " Find : ", Slot(1), Slot(7), Slot(5), screen::kFilterAny,
                    kHistorySearch, exitKey);
  screen::HideCursor();
  if (exitKey != screen::kKeyEnter || pattern.empty()) return;

  screen::PickListSettings saved = screen::PickList();
  screen::PickListSettings& p = screen::PickList();
  p.x1 = Cols() / 2 - 16;
  p.y1 = Rows() / 2 - 2;
  p.x2 = p.x1 + 32;
  p.y2 = p.y1 + 3;
  p.style = screen::kStyleSingle;
  p.shadow = screen::kShadowRight;
  p.title = " Search in ";
  p.colours = {Slot(1), Slot(2), Slot(5), Slot(6), Slot(4), Slot(4)};
  p.exitKeys.clear();
  p.topItem = 0;
  static const char* const kScopes[] = {"Subject, author, keywords", "Full text"};
  const screen::PickResult scope = screen::RunPickList(2, [](int i) { return std::string(kScopes[i - 1]); }, 1);
  screen::PickList() = saved;
  if (!scope.shown || scope.command != screen::kPickEnter) return;
  const bool fullText = scope.item == 2;

  const MatchOptions options{true, false, false};
  std::string error;
  const auto matcher = TextMatcher::Make(pattern, options, error);
  if (!matcher) return;
  screen::ShowStatus(Slot(1), Slot(2), Slot(5), " Searching the library ... ");
  kit::FlushScreen();
  SearchRequest request;
  request.matcher = matcher.get();
  request.scope = fullText ? SearchScope::kText : SearchScope::kFields;
  for (const Topic& t : s.topics) request.paths.push_back(t.hostPath);
  std::vector<Found> found;
  SearchArchives(request, [&](ArchiveResult& r) {
    for (SearchHit& hit : r.hits) {
      if (found.size() >= kMaxResults) return false;
      found.push_back(Found{r.index, std::move(hit)});
    }
    return true;
  });
  screen::CloseWindowNow();
  if (found.empty()) {
    Notice(" Nothing found: " + pattern + " ");
    return;
  }
  ShowResults(s, found, fullText, pattern, options);
}

void TopicsLevel(Session& s) {
  int item = 1, top = 0;
  std::size_t fileLength = 4, countLength = 8, stateLength = 0;
  for (const Topic& t : s.topics) {
    fileLength = std::max(fileLength, t.file.size());
    if (HasEntries(t.summary.state)) {
      countLength = std::max(countLength, CountText(t.summary).size());
      stateLength = std::max(stateLength, TopicState(t.summary).size());
    }
  }
  for (;;) {
    if (!FitScreen(s)) return;
    const int fileWidth = std::min(static_cast<int>(fileLength), ListWidth() / 3);
    const int countWidth = static_cast<int>(countLength);
    // The state column takes what the longest state needs, the title the rest.
    const int titleRoom = ListWidth() - fileWidth - countWidth - 2;
    const int stateWidth = stateLength == 0 ? 0 : std::min(static_cast<int>(stateLength) + 1, titleRoom / 2);
    const int titleWidth = titleRoom - stateWidth;
    DrawDesktop(s, "~Enter~ Open  ~\x18\x19 PgUp PgDn~ Move  ~F~ Find in library  ~F1~ Help  ~q~ Quit");
    OpenMain(" Topics ", Fit("File", fileWidth) + " " + Fit("Title", titleWidth) + " " +
                             RightAligned("Snippets", countWidth) +
                             (stateWidth > 0 ? " " + Fit("State", stateWidth - 1) : std::string()));
    if (s.topics.empty()) {
      screen::WriteAt(5, kInnerLeft + 1, Slot(3), Fit("No archives (*.VLM) in " + s.dir, InnerWidth() - 2));
      const std::uint8_t key = screen::ReadKey();
      screen::CloseWindowNow();
      if (key == screen::kKeyEsc || key == 'q' || key == 'Q') return;
      if (key == '?' || key == kKeyF1) ShowHelp();
      continue;
    }
    auto text = [&](int i) {
      const Topic& t = s.topics[static_cast<std::size_t>(i - 1)];
      const ArchiveSummary& a = t.summary;
      std::string line = Fit(t.file, fileWidth) + " ";
      if (!HasEntries(a.state)) return line + "(" + std::string(StateText(a.state)) + ")";
      line += Fit(a.title, titleWidth) + " " + RightAligned(CountText(a), countWidth);
      if (stateWidth > 0) line += " " + Fit(TopicState(a), stateWidth - 1);
      return line;
    };
    auto jump = [&](int i) { return s.topics[static_cast<std::size_t>(i - 1)].file; };
    const ListEnd end = RunList(static_cast<int>(s.topics.size()), text, jump, item, top, true);
    if (end == ListEnd::kBack || end == ListEnd::kQuit) {
      screen::CloseWindowNow();
      return;
    }
    if (end == ListEnd::kFind) LibrarySearch(s);
    else if (end == ListEnd::kOpen) SnippetsLevel(s, s.topics[static_cast<std::size_t>(item - 1)]);
    screen::CloseWindowNow();
    if (s.quit) return;
  }
}

}  // namespace

int RunViewer(const std::string& hostDir) {
  // A browser that cannot read a key or show its screen would end at once,
  // as if Esc had been pressed.
  if (!kit::KeysTyped()) {
    std::cerr << "vlm: view: needs a terminal (standard input is not one, and the keys are read there)\n";
    return 1;
  }
  std::string reason;
  if (!kit::StartTerminal(reason)) {
    std::cerr << "vlm: view: " << reason << '\n';
    return 1;
  }
  if (!kit::TerminalAttached()) {
    kit::RestoreTerminal();
    std::cerr << "vlm: view: needs a terminal (there is none to draw on)\n";
    return 1;
  }
  screen::InitScreen();
  support::InitCaseTables();
  screen::InitWindows();
  screen::InitKeyboard();
  screen::InitHistory();
  kit::SetMouseReporting(true);
  kit::SetResizeKeys(true);
  const bool lineModeAtStart = kit::InLineMode();
  LoadReaderSettings();
  if (library::IsMonochromeDisplay()) library::ColorScheme() = library::kMonochromeScheme;

  Session s;
  // The settings' 43/50-line mode is the window's own size here.
  FitScreen(s);
  screen::InitWindows();
  s.dir = hostDir.empty() ? DefaultLibraryHostDir() : hostDir;
  if (s.dir.empty()) s.dir = ".";
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(s.dir, ec);
  if (!ec) s.dir = absolute.lexically_normal().string();
  s.shownDir = hostDir.empty() ? s.dir : hostDir;
  std::string error;
  if (!ReadTopics(s.dir, s.topics, error)) {
    DrawDesktop(s, "~Esc~ Quit");
    Notice(" " + s.dir + ": " + error + " ");
  } else {
    TopicsLevel(s);
  }
  screen::CloseAllWindowsNow();
  if (kit::InLineMode() != lineModeAtStart) kit::SetLineMode(lineModeAtStart);
  kit::ClearScreen(0x07);
  screen::ShowCursor();
  kit::SetMouseReporting(false);
  kit::SetResizeKeys(false);
  kit::RestoreTerminal();
  return 0;
}

}  // namespace velm::browser
