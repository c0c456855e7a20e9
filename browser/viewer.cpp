/*
 * Runs nested loops over one Session: the topics, a topic's snippets and an open text, with a
 * library search that starts from either list. A list level paints the desktop, opens its window,
 * waits in RunList and calls the next level as a plain function; when that returns, it closes its
 * window and draws everything again. Windows therefore close in the reverse of the order they
 * opened, and an early return has to close its own. RunViewer brings the terminal up before the
 * first level and puts it back after the last.
 */
#include "browser/viewer.h"

#include <algorithm>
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
#include "support/status_text.h"
#include "support/strings.h"

namespace velm::browser {
namespace {

namespace kit = platform::kit;
using library::Slot;

constexpr int kLeft = 2;
constexpr int kWidth = 77;        // the main window, columns 2 to 78
constexpr int kInnerLeft = kLeft + 1;
constexpr int kInnerWidth = kWidth - 2;
constexpr int kHistorySearch = 1;
constexpr int kHistoryText = 2;
constexpr int kHistoryExtract = 3;
constexpr std::size_t kMaxResults = 5000;

int Rows() { return kit::ScreenRows(); }

// Gives a table column of fixed width: longer text is cut and shorter text is padded, so the
// columns after it line up.
std::string Fit(std::string_view text, int width) {
  return support::PadRight(support::Cut(text, static_cast<std::size_t>(std::max(0, width))), width);
}

// Pads on the left and never cuts: Right("42", 4) gives "  42", while a five-digit number in four
// columns is returned whole and moves the rest of its row along.
std::string Right(const std::string& text, int width) {
  return static_cast<int>(text.size()) >= width ? text : std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// A DOS date packs the years since 1980 in the top 7 bits, the month in 4 and the day in 5: 0x5A21
// is 45, 1 and 1, shown as 2025-01-01. The year cannot pass 2107, so the text always fits the
// buffer; a zero date reads 1980-00-00.
std::string DateText(std::uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u);
  return buf;
}

// Shared by all levels by reference. RunViewer fills it before the first list is drawn and the
// levels only read it, so a Topic reference or an index into topics stays good while they run.
struct Session {
  std::string dir;
  std::string shownDir;  // as given, or the library found
  std::vector<Topic> topics;
};

// Declared early because the snippet list above its definition calls it, while it needs
// OpenSnippet and the result list itself.
void LibrarySearch(Session& s);

// The desktop behind the windows: the title row, the pattern and the help
// row at the bottom.
void HelpLine(std::string_view help) {
  screen::FillRect(Rows(), 1, Rows(), kit::ScreenCols(), Slot(1), ' ');
  screen::WriteMarked(Rows(), 2, Slot(5), Slot(1), help);
}

// Paints the whole screen, so it has to come before OpenMain; called afterwards it would cover the
// window.
void DrawDesktop(const Session& s, std::string_view help) {
  screen::HideCursor();
  screen::FillRect(1, 1, Rows(), kit::ScreenCols(), 0x07, static_cast<char>(0xB1));
  screen::WriteAt(1, 1, Slot(4), Fit(" VELM library  " + s.shownDir, kit::ScreenCols()));
  HelpLine(help);
}

// The main window with a title and a line of column headings; the list
// goes below the headings.
void OpenMain(std::string_view title, std::string_view heading) {
  // The third argument is a height, as kWidth is a width: on 25 rows it is 22, which puts the
  // frame on rows 2 to 23. Its bottom edge is thus row Rows() - 2, where the levels write their
  // marks.
  screen::OpenWindow(2, kLeft, Rows() - 3, kWidth, Slot(1), Slot(2), screen::kStyleDouble, screen::kShadowRight,
                     screen::kEffectNone);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignCentre, Slot(5), title);
  if (!heading.empty()) screen::WriteAt(3, kInnerLeft, Slot(3), Fit(heading, kInnerWidth));
}

// The screen as the last key of a list found it: the pick list takes its
// window away when it ends, and the browser puts the picture back, so that
// what an item opens is seen over the list it came from.
screen::ScreenSnapshot gListPicture;

// Takes the place of the key reader while RunList has the pick list going; the key itself is
// passed on unchanged.
std::uint8_t ReadKeyKeepingPicture() {
  const std::uint8_t key = screen::ReadKeyCode();
  screen::RestoreScreen(gListPicture);  // releases the previous picture
  screen::SaveScreen(gListPicture);
  return key;
}

// A list in the main window under its headings, through the pick list;
// item and top are kept between calls so that a list comes back as left.
screen::PickResult RunList(int count, const std::function<std::string(int)>& text, int& item, int& top,
                           std::string_view keys, std::string_view title) {
  // The pick list takes its set-up from one shared settings object. It is copied here and put back
  // after the run, so that a list leaves no colours, exit keys or position behind for the next
  // user.
  screen::PickListSettings saved = screen::PickList();
  screen::PickListSettings& p = screen::PickList();
  // The list lies inside the main window's frame: columns 3 to 77 within 2 to 78, from row 4, just
  // below the headings on row 3.
  p.x1 = kInnerLeft;
  p.y1 = 4;
  p.x2 = kLeft + kWidth - 2;
  p.y2 = Rows() - 3;
  p.style = screen::kStyleSingle;
  p.shadow = screen::kNoShadow;
  p.title = std::string(title);
  p.colours = {Slot(1), Slot(2), Slot(5), Slot(6), Slot(4), Slot(4)};
  p.exitKeys = std::string(keys);
  p.topItem = top;
  // The hook is global too; the earlier one goes back as soon as the list ends, so that keys read
  // by other code do not touch the list's picture.
  const screen::ReadKeyHook hook = screen::CurrentReadKeyHook();
  screen::SetReadKeyHook(ReadKeyKeepingPicture);
  const screen::PickResult r = screen::RunPickList(count, text, item);
  screen::SetReadKeyHook(hook);
  screen::PickList() = saved;
  screen::RestoreScreen(gListPicture);
  // A list that could not be shown leaves item and top as they were; callers test r.shown before
  // they use the item.
  if (r.shown) {
    item = r.item;
    top = r.topItem;
  }
  return r;
}

// Centres the box by the text's length: 20 characters on 80 columns start at column 28. Text wider
// than the screen starts at column 1 instead of at a negative one. The key that ends the box is
// dropped.
void Notice(std::string_view text) {
  std::uint8_t key = 0;
  const int col = std::max(1, (kit::ScreenCols() - static_cast<int>(text.size()) - 4) / 2);
  screen::MessageBox(Rows() / 2 - 1, col, Slot(8), text, key);
}

// Only y or Y counts as consent; Esc, Enter and the rest mean no.
bool AskYes(std::string_view text) {
  std::uint8_t key = 0;
  const int col = std::max(1, (kit::ScreenCols() - static_cast<int>(text.size()) - 4) / 2);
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
  // Keeps references to the topic and the entry, so the Session and the ArchiveImage they come
  // from must outlive the object. It takes over the data and the matcher; a null matcher means
  // that nothing is marked yet.
  TextScreen(Session& session, const Topic& topic, const SnippetEntry& entry, std::string data,
             std::unique_ptr<TextMatcher> search)
      : session_(session), topic_(topic), entry_(entry), data_(std::move(data)),
        lines_([this] {
          // Works on a copy, because data_ has to stay as stored for extraction. data_ is declared
          // before lines_ and is therefore already filled when this runs; swapping the two members
          // would read it too early.
          std::string text = data_;
          MakeSnippetText(text);
          return text;
        }()),
        search_(std::move(search)),
        palette_(PaletteFor(library::IsMonochromeDisplay() || kit::DisplayType() == kit::Display::Monochrome,
                            Slot(6))) {}

  void Run(int startLine) {
    const archive::EntryHeader& h = entry_.header;
    HelpLine("~\x18\x19 PgUp PgDn Home End~ Scroll  ~/~ Search  ~N~/~P~ Next/Previous  ~X~ Extract  ~Esc~ Back");
    OpenMain(" " + topic_.file + " : " + h.memberName.str() + " ", "");
    screen::WriteAt(3, kInnerLeft, Slot(3), Fit(h.subject.str() + "  \xB3  " + h.author.str() + "  \xB3  " +
                                                     DateText(h.fileDate),
                                                 kInnerWidth));
    top_ = 0;
    if (startLine > 0) Show(startLine - 1);
    for (;;) {
      Draw();
      const std::uint8_t key = screen::ReadKey();
      const int page = PageRows();
      switch (key) {
        case screen::kKeyEsc: screen::CloseWindowNow(); return;
        // The keys move top_ without looking at the limits; Draw clamps it before using it. That
        // is why End may simply set it to the line count.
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
        default: break;
      }
    }
  }

 private:
  int FirstRow() const { return 4; }
  int PageRows() const { return Rows() - 2 - FirstRow(); }  // rows 4 .. R-3 hold text

  void Clamp() {
    // With 100 lines and 19 rows the last top is 81, so the final page is full. The inner max
    // keeps the upper limit at 0 for a text shorter than a page, as std::clamp needs it not below
    // the lower one.
    top_ = std::clamp(top_, 0, std::max(0, lines_.Count() - PageRows()));
  }
  // Brings a line into view, with a little of what comes before it.
  void Show(int line) {
    matchLine_ = line;
    // A line already on the page does not move the text; otherwise it lands on the fourth row,
    // unless Clamp stops it at either end.
    if (line < top_ || line >= top_ + PageRows()) top_ = line - 3;
    Clamp();
  }

  void Draw() {
    Clamp();
    const int page = PageRows();
    std::string shown;
    std::vector<PascalClass> classes;
    // Two bytes for each column, the character and then its attribute; every row is first filled
    // with blanks so that short lines and rows past the end wipe what stood there.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(kInnerWidth) * 2);
    for (int r = 0; r < page; ++r) {
      const int index = top_ + r;
      for (int c = 0; c < kInnerWidth; ++c) {
        cells[2 * static_cast<std::size_t>(c)] = ' ';
        cells[2 * static_cast<std::size_t>(c) + 1] = palette_.text;
      }
      if (index < lines_.Count()) {
        lines_.Expanded(index, shown, classes);
        // Marks are found on the expanded line, so their positions are already screen columns and
        // the sideways scroll is a plain offset. The whole line is searched, so a match that
        // begins left of the view is still marked in its visible part.
        std::vector<bool> marked(shown.size(), false);
        if (search_) {
          std::size_t from = 0, start = 0, length = 0;
          while (from <= shown.size() && search_->Find(shown, from, start, length)) {
            for (std::size_t i = start; i < start + length && i < marked.size(); ++i) marked[i] = true;
            // Steps at least one column on, as a match of length 0 would otherwise be found at the
            // same place forever: after an empty match at 5 the next search starts at 6.
            from = start + std::max<std::size_t>(length, 1);
          }
        }
        for (int c = 0; c < kInnerWidth; ++c) {
          const std::size_t i = static_cast<std::size_t>(left_ + c);
          if (i >= shown.size()) break;
          cells[2 * static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(shown[i]);
          // A match's colour wins over the colour of the source class.
          cells[2 * static_cast<std::size_t>(c) + 1] = marked[i] ? palette_.match : AttrOf(classes[i]);
        }
      }
      // Row and column are passed one lower than WriteAt takes them, because WriteCells counts
      // from 0.
      kit::WriteCells(FirstRow() + r - 1, kInnerLeft - 1, kInnerWidth, cells.data());
    }
    const int last = std::min(lines_.Count(), top_ + page);
    std::string mark = " Line " + std::to_string(top_ + 1) + "-" + std::to_string(last) + " of " +
                       std::to_string(lines_.Count()) + " ";
    if (left_ > 0) mark += "Col " + std::to_string(left_ + 1) + " ";
    // Draws the double edge again first, since the new mark may be shorter than the last one, for
    // example after Home drops the "Col" part.
    screen::FillRect(Rows() - 2, kLeft + 2, Rows() - 2, kLeft + 40, Slot(2), static_cast<char>(0xCD));
    screen::WriteAt(Rows() - 2, kLeft + 2, Slot(4), mark);
    if (!status_.empty()) {
      screen::WriteAt(Rows() - 2, kLeft + 2 + static_cast<int>(mark.size()) + 1, Slot(5), status_);
      status_.clear();
    }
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
    // Plain text, ignoring case. The pattern is not empty here and is no regular expression, so
    // Make has no ground to return null; with a null matcher Next would open the question again.
    search_ = TextMatcher::Make(pattern, MatchOptions{true, false, false}, error);
    // Puts the last match just above the page, so that a new search takes in the top visible line.
    matchLine_ = top_ - 1;
    Next(true);
  }

  void Next(bool forward) {
    if (!search_) {
      AskSearch();
      return;
    }
    const int from = matchLine_ >= top_ && matchLine_ < top_ + PageRows() ? matchLine_ : forward ? top_ - 1 : top_;
    const int found = lines_.FindLine(*search_, from, forward);
    // The search does not wrap round; on failure the page and the last match stay where they are.
    if (found < 0) {
      status_ = forward ? " No more matches below " : " No more matches above ";
      screen::Beep();
      return;
    }
    Show(found);
  }

  Session& session_;
  const Topic& topic_;
  const SnippetEntry& entry_;
  std::string data_;  // as stored, for extraction
  TextLines lines_;
  std::unique_ptr<TextMatcher> search_;
  TextPalette palette_;
  // Index of the first line shown, from 0; it may be out of range between a key and the next
  // Clamp.
  int top_ = 0;
  int left_ = 0;
  // Index of the line last brought into view by Show, from 0; -1 before there is one.
  int matchLine_ = -1;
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

// --- The snippets of a topic ---------------------------------------------

void SnippetsLevel(Session& s, const Topic& topic) {
  ArchiveImage image;
  LoadArchive(topic.hostPath, image);
  // An archive whose header goes bad part of the way still has entries and is listed up to there,
  // with the damage noted on the frame; only a state without entries ends here.
  if (!HasEntries(image.state)) {
    Notice(" " + topic.file + ": " + std::string(StateText(image.state)) + " ");
    return;
  }
  if (image.entries.empty()) {
    Notice(" " + topic.file + " holds no snippets ");
    return;
  }
  // Maps list rows to entries: with an order of 2, 0, 1 the first row shows entries[2], and its
  // "No." column reads 3, the place in the archive. Rows count from 1, hence the i - 1 and item -
  // 1 below.
  const std::vector<std::size_t> order = EntryOrder(image.entries, library::Settings().listOrder);
  int item = 1, top = 0;
  const std::string title = " " + topic.file + " \xC4 " + support::Cut(image.trailer.title.str(), 40) + " ";
  const std::string damage = image.state == ArchiveState::kBadHeader
                                 ? " bad header after entry " + std::to_string(image.entries.size()) + " "
                                 : "";
  for (;;) {
    DrawDesktop(s, "~Enter~ Read  ~\x18\x19 PgUp PgDn~ Move  ~F~ Find in library  ~Esc~ Back");
    OpenMain(title, "  No.  Subject                        Author           Date          Size");
    if (!damage.empty()) screen::WriteAt(Rows() - 2, kLeft + 2, Slot(5), damage);
    auto text = [&](int i) {
      const std::size_t e = order[static_cast<std::size_t>(i - 1)];
      const archive::EntryHeader& h = image.entries[e].header;
      return Right(std::to_string(e + 1), 4) + " " + Fit(h.subject.str(), 30) + " " + Fit(h.author.str(), 16) + " " +
             DateText(h.fileDate) + " " + Right(std::to_string(h.unpackedSize), 7);
    };
    // The exit keys end the list with kPickKey, which starts the search; item and top survive the
    // loop, so the list comes back at the same row.
    const screen::PickResult r = RunList(static_cast<int>(order.size()), text, item, top, "fF", "");
    if (!r.shown || r.command == screen::kPickEsc) {
      screen::CloseWindowNow();
      return;
    }
    if (r.command == screen::kPickKey) LibrarySearch(s);
    else OpenSnippet(s, topic, image, order[static_cast<std::size_t>(item - 1)], 0, nullptr);
    screen::CloseWindowNow();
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
  // A list that reached the limit is titled "5000+ found", as there may be more.
  const std::string title = " " + std::to_string(found.size()) + (found.size() >= kMaxResults ? "+" : "") +
                            " found: " + support::Cut(pattern, 30) + " ";
  for (;;) {
    DrawDesktop(s, "~Enter~ Read  ~\x18\x19 PgUp PgDn~ Move  ~Esc~ Back");
    OpenMain(title, fullText ? " Topic        Member       Subject          Line: text"
                             : " Topic        Member       Subject");
    auto text = [&](int i) {
      const Found& f = found[static_cast<std::size_t>(i - 1)];
      std::string line = Fit(s.topics[f.topic].file, 12) + " " + Fit(f.hit.member, 12) + " ";
      if (!fullText) return line + f.hit.subject;
      std::string shown = f.hit.text;
      std::replace(shown.begin(), shown.end(), '\t', ' ');
      return line + Fit(f.hit.subject, 16) + " " + std::to_string(f.hit.line) + ": " + support::Trim(shown);
    };
    const screen::PickResult r = RunList(static_cast<int>(found.size()), text, item, top, "", "");
    if (!r.shown || r.command != screen::kPickEnter) {
      screen::CloseWindowNow();
      return;
    }
    const Found& f = found[static_cast<std::size_t>(item - 1)];
    // The archive last opened is kept, so reading several hits from one topic loads it once; a hit
    // from another topic replaces it.
    if (!image || imageTopic != f.topic) {
      image = std::make_unique<ArchiveImage>();
      LoadArchive(s.topics[f.topic].hostPath, *image);
      imageTopic = f.topic;
    }
    // The file is read again after the search and may hold fewer entries by now. An index past the
    // end is reported here, before OpenSnippet would use it.
    if (f.hit.entry >= image->entries.size()) {
      Notice(" " + s.topics[f.topic].file + " has changed; search again ");
      screen::CloseWindowNow();
      continue;
    }
    std::string error;
    // Made again for each hit because the text screen takes ownership of it. Hits on the fields
    // open with no marks.
    auto marker = fullText ? TextMatcher::Make(pattern, options, error) : nullptr;
    OpenSnippet(s, s.topics[f.topic], *image, f.hit.entry, f.hit.line, std::move(marker));
    screen::CloseWindowNow();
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
  p.x1 = 24;
  p.y1 = Rows() / 2 - 2;
  p.x2 = 56;
  // Room for the two choices between the upper and lower frame rows.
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
  // Sends the message to the terminal before the search begins, as no key is read in the meantime.
  kit::FlushScreen();
  SearchRequest request;
  // Only borrowed: matcher has to live until SearchArchives returns.
  request.matcher = matcher.get();
  request.scope = fullText ? SearchScope::kText : SearchScope::kFields;
  // Added in the order of s.topics, so that a result's index serves directly as a topic index in
  // Found.
  for (const Topic& t : s.topics) request.paths.push_back(t.hostPath);
  std::vector<Found> found;
  SearchArchives(request, [&](ArchiveResult& r) {
    for (SearchHit& hit : r.hits) {
      // Tested before a hit is moved in, so found never holds more than kMaxResults; the first hit
      // beyond that ends the callback with false.
      if (found.size() >= kMaxResults) return false;
      found.push_back(Found{r.index, std::move(hit)});
    }
    return true;
  });
  screen::CloseWindowNow();
  if (found.empty()) {
    Notice(" Nothing found: " + support::Cut(pattern, 40) + " ");
    return;
  }
  // The calling list's window is still open underneath. ShowResults paints over it and closes only
  // its own, and the caller closes the other one when this returns.
  ShowResults(s, found, fullText, pattern, options);
}

void TopicsLevel(Session& s) {
  int item = 1, top = 0;
  for (;;) {
    DrawDesktop(s, "~Enter~ Open  ~\x18\x19 PgUp PgDn~ Move  ~F~ Find in library  ~Esc~ Quit");
    OpenMain(" Topics ", " File         Title                                              Snippets");
    if (s.topics.empty()) {
      screen::WriteAt(5, kInnerLeft + 1, Slot(3), "No archives (*.VLM) in " + support::Cut(s.dir, 50));
      // There is no pick list to wait in here, so the key is read directly; keys other than Esc
      // just draw the screen again.
      const std::uint8_t key = screen::ReadKey();
      screen::CloseWindowNow();
      if (key == screen::kKeyEsc) return;
      continue;
    }
    auto text = [&](int i) {
      const Topic& t = s.topics[static_cast<std::size_t>(i - 1)];
      const ArchiveSummary& a = t.summary;
      std::string line = Fit(t.file, 12) + " ";
      // Such a topic shows its state in place of title and count. The states let through below get
      // theirs added after the count, unless it is kGood.
      if (!HasEntries(a.state) || a.state == ArchiveState::kBadHeader) {
        return line + "(" + std::string(StateText(a.state)) + ")";
      }
      // A negative count means that the number is not known; the question mark fills the same six
      // columns.
      line += Fit(a.title, 50) + " " + (a.count >= 0 ? Right(std::to_string(a.count), 6) : "     ?");
      if (a.state != ArchiveState::kGood) line += " (" + std::string(StateText(a.state)) + ")";
      return line;
    };
    const screen::PickResult r = RunList(static_cast<int>(s.topics.size()), text, item, top, "fF", "");
    if (!r.shown || r.command == screen::kPickEsc) {
      screen::CloseWindowNow();
      return;
    }
    if (r.command == screen::kPickKey) LibrarySearch(s);
    else SnippetsLevel(s, s.topics[static_cast<std::size_t>(item - 1)]);
    screen::CloseWindowNow();
  }
}

}  // namespace

int RunViewer(const std::string& hostDir) {
  std::string reason;
  // Comes before all other set-up, so that a failure leaves nothing to undo and the reason goes to
  // standard error as plain text.
  if (!kit::StartTerminal(reason)) {
    std::cerr << "vlm: view: " << reason << '\n';
    return 1;
  }
  screen::InitScreen();
  support::InitCaseTables();
  screen::InitWindows();
  screen::InitKeyboard();
  screen::InitHistory();
  kit::SetMouseReporting(true);
  // Noted before the session can change the mode, so that the end can put it back.
  const bool lineModeAtStart = kit::InLineMode();
  LoadReaderSettings();
  // Follows the reader settings, so that on a monochrome display this scheme has the last word.
  if (library::IsMonochromeDisplay()) library::ColorScheme() = library::kMonochromeScheme;

  Session s;
  s.dir = hostDir.empty() ? DefaultLibraryHostDir() : hostDir;
  if (s.dir.empty()) s.dir = ".";
  std::error_code ec;
  // Makes the path absolute and folds its dots by text alone: "/a/../snip" becomes "/snip". If the
  // absolute path cannot be had, the directory is used as given.
  const std::filesystem::path absolute = std::filesystem::absolute(s.dir, ec);
  if (!ec) s.dir = absolute.lexically_normal().string();
  s.shownDir = hostDir.empty() ? s.dir : hostDir;
  std::string error;
  // A library that cannot be read is reported on the screen, and the exit code is still 0.
  if (!ReadTopics(s.dir, s.topics, error)) {
    DrawDesktop(s, "~Esc~ Quit");
    Notice(" " + support::Cut(s.dir, 40) + ": " + error + " ");
  } else {
    TopicsLevel(s);
  }
  // From here the set-up is undone, with the terminal last because the calls before it still write
  // to it.
  screen::CloseAllWindowsNow();
  if (kit::InLineMode() != lineModeAtStart) kit::SetLineMode(lineModeAtStart);
  kit::ClearScreen(0x07);
  screen::ShowCursor();
  kit::SetMouseReporting(false);
  kit::RestoreTerminal();
  return 0;
}

}  // namespace velm::browser
