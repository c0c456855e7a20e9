/*
 * Edits one line of text in a framed window, under a picture mask, and remembers earlier entries
 * in numbered lists. InputLine runs a loop: EditField hands the value to a FieldEditor until an
 * exit key comes, Enter stores the text, and Down offers the list, whose chosen entry is then
 * edited in turn. The value is changed in place, so edits remain whichever key ends the field. All
 * lists share one byte buffer, and adding to one list can push out the oldest entry of another.
 */
#include "screen/input_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/screen_kit.h"
#include "screen/keyboard.h"
#include "screen/pick_list.h"
#include "screen/screen_writing.h"
#include "screen/window_stack.h"

namespace velm::screen {

namespace kit = platform::kit;

namespace {

// --- History store ---------------------------------------------------------
// Records one after the other, oldest first: list number, length, text.
struct HistoryStore {
  // List number and length take one byte each, which is why ValidList stops at 255. Bytes from
  // used onwards are free space and may hold old data.
  std::array<std::uint8_t, kHistoryBytes> bytes{};
  std::size_t used = 0;
};
HistoryStore gHistory;

// The visitor returns false to stop the walk. The text it gets is a view into the buffer, so it
// must be copied before any record is added or removed.
template <typename Visit>
void ForEachRecord(Visit visit) {
  std::size_t pos = 0;
  while (pos + 2 <= gHistory.used) {
    const std::size_t length = gHistory.bytes[pos + 1];
    if (!visit(pos, gHistory.bytes[pos],
               std::string_view(reinterpret_cast<const char*>(gHistory.bytes.data() + pos + 2), length))) {
      return;
    }
    pos += 2 + length;
  }
}

// pos must be the start of a record. With used 20, a record at 7 with 3 characters takes 5 bytes:
// the 8 bytes from 12 on move down to 7 and used becomes 15. The two ranges may overlap, hence
// memmove.
void RemoveRecord(std::size_t pos) {
  const std::size_t size = 2 + gHistory.bytes[pos + 1];
  std::memmove(gHistory.bytes.data() + pos, gHistory.bytes.data() + pos + size, gHistory.used - pos - size);
  gHistory.used -= size;
}

bool ValidList(int list) { return list >= 1 && list <= 255; }

// --- Field editor ----------------------------------------------------------
bool IsPlaceholder(char c) { return c == '!' || c == '#' || c == '*' || c == '@'; }

// Codes outside these ranges are never typed into the field; HandleKey treats them as editing keys
// or ignores them.
bool IsCharacterKey(std::uint8_t k) {
  return (k >= 32 && k <= 126) || (k >= 128 && k <= 168) || (k >= 224 && k <= 239);
}

// Whether the filter mode takes ch, and what it makes of it.
bool Filter(int mode, std::uint8_t& ch) {
  // The lambda holds a copy of ch taken on entry, so a case that changes ch must not rely on it
  // afterwards.
  auto digit = [ch] { return ch >= '0' && ch <= '9'; };
  switch (mode) {
    case kFilterLetters: return ch == ' ' || ch >= 'A';
    case kFilterUpper:
      ch = static_cast<std::uint8_t>(support::UpCaseChar(static_cast<char>(ch)));
      return true;
    case kFilterLower:
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<std::uint8_t>(ch + 32);
      return true;
    case kFilterInteger: return ch == '-' || digit();
    case kFilterDecimal: return ch == '-' || ch == '.' || digit();
    case kFilterDate: return ch == '-' || ch == '/' || digit();
    case kFilterTime:
      return digit() || ch == ':' || ch == 'A' || ch == 'M' || ch == 'P' || ch == 'a' ||
             ch == 'm' || ch == 'p';
    default: return true;
  }
}

// Tracks two positions that have to move together: one in the picture, which includes literals,
// and one in the value, which does not. The value and both key sets are held by reference and must
// outlive the editor.
class FieldEditor {
 public:
  FieldEditor(std::string& value, int row, int col, const support::CharSet& allowed,
              const support::CharSet& exits, std::uint8_t attr, std::string_view picture, int mode)
      : value_(value),
        row_(row),
        col_(col),
        allowed_(allowed),
        exits_(exits),
        attr_(attr),
        picture_(picture),
        mode_(mode) {}

  std::uint8_t Run() {
    savedAttr_ = kit::TextAttr();
    kit::SetTextAttr(attr_);
    start_ = value_;
    // A '~' anywhere in the picture asks for the cursor to start after the existing text. It is
    // removed before the picture is measured, so it takes up no cell.
    if (picture_.find('~') != std::string::npos) {
      std::erase(picture_, '~');
      picture_ = support::Trim(picture_);
      appendMode_ = true;
    }
    // Without a picture the field is as long as the value it starts with; if that is empty too,
    // every character is refused.
    if (picture_.empty()) picture_ = std::string(value_.size(), '#');
    Restart();
    for (;;) {
      // In a scrolled field the cursor stays on the last visible cell: width 20 and picture
      // position 25 give col + 19.
      SetCursorPos(row_, col_ + std::min(width_, cursor_) - 1);
      const std::uint8_t key = ReadKey();
      ++keyCount_;
      const auto upper = static_cast<std::uint8_t>(support::UpCaseChar(static_cast<char>(key)));
      // Exit keys are tested before editing, so one that is also a character is never typed.
      // Letters match by their upper-case form, which is also what the caller gets back.
      if (exits_.test(upper)) {
        Display();
        kit::SetTextAttr(savedAttr_);
        return upper;
      }
      HandleKey(key);
    }
  }

 private:
  int MaxLen() const { return static_cast<int>(picture_.size()); }
  bool SlotAt(int pos) const { return pos >= 1 && pos <= MaxLen() && IsPlaceholder(picture_[pos - 1]); }

  // In "##/##" the slot after 2 is 4, past the slash. From the last position it returns one beyond
  // the end, where Type refuses further characters.
  int NextSlot(int p) const {
    if (p >= MaxLen()) return p + 1;
    for (int q = p + 1; q <= MaxLen(); ++q) {
      if (SlotAt(q)) return q;
    }
    return MaxLen();
  }

  void Restart() {
    value_ = start_;
    // Counting starts afresh, so after Ctrl-R too the first character typed replaces the value.
    keyCount_ = 0;
    int x1, y1, x2, y2;
    kit::GetRegion(x1, y1, x2, y2);
    width_ = std::min(MaxLen(), (x2 - 1) - 1);
    home_ = NextSlot(0);
    if (appendMode_) {
      ToEnd();
      // cursor_ is at least 1 here, so the next key makes the count 2 or more and Type adds to the
      // value instead of replacing it.
      keyCount_ = cursor_;
    } else {
      index_ = 0;
      cursor_ = home_;
    }
    Display();
  }

  // After the last character of the value, skipping literals it already
  // shows.
  void ToEnd() {
    index_ = std::min(static_cast<int>(value_.size()), MaxLen());
    const std::string shown = support::MergePicture(value_, picture_);
    std::size_t end = shown.size();
    while (end > 0 && static_cast<std::uint8_t>(shown[end - 1]) <= 32) --end;
    cursor_ = static_cast<int>(end) + 1;
    // Trailing blanks were dropped above, so the cursor may stand on a literal that is already
    // shown; step over it, but not beyond the value's length.
    while (cursor_ < index_ && cursor_ <= static_cast<int>(shown.size()) &&
           shown[cursor_ - 1] == picture_[cursor_ - 1]) {
      ++cursor_;
    }
  }

  // The reverse of NextSlot: from 4 in "##/##" it passes the slash and lands on 2. It never goes
  // left of the first slot.
  void StepBack() {
    while (cursor_ > home_) {
      --cursor_;
      if (SlotAt(cursor_)) break;
    }
  }

  void Display() {
    // A picture wider than the field scrolls: with width 20 and cursor 25, cells 6 to 25 are
    // shown. When both are equally long, first stays 1 even with the cursor one past the end.
    const int first = std::max(1, cursor_ - width_ + (MaxLen() != width_ ? 1 : 0));
    const std::string shown = support::MergePicture(value_, picture_);
    std::string part = static_cast<std::size_t>(first - 1) < shown.size()
                           ? shown.substr(static_cast<std::size_t>(first - 1),
                                          static_cast<std::size_t>(std::max(0, width_)))
                           : std::string();
    // The padding wipes characters left on screen after a deletion.
    part.resize(static_cast<std::size_t>(std::max(0, width_)), ' ');
    WriteAt(row_, col_, attr_, part);
  }

  void Type(std::uint8_t key) {
    std::uint8_t ch = key;
    // The allowed set sees the key as typed, before Filter changes its case, so an upper-case
    // field must still allow lower-case letters.
    if (cursor_ > MaxLen() || !allowed_.test(key) || !Filter(mode_, ch)) {
      ErrorTone();
      return;
    }
    // Any earlier key, even an arrow, raises the count and so keeps the proposed value.
    if (keyCount_ == 1) {
      // Typing straight away replaces the proposed value.
      WriteAt(row_, col_, attr_, std::string(static_cast<std::size_t>(std::max(0, width_)), ' '));
      value_.clear();
    }
    // Typing inserts, so a full field gives up its last character to make room.
    if (static_cast<int>(value_.size()) >= MaxLen() && !value_.empty()) value_.pop_back();
    ++index_;
    // Bounded by the size because inserting beyond the end of a string throws.
    const auto at = std::min(static_cast<std::size_t>(index_ - 1), value_.size());
    value_.insert(at, 1, static_cast<char>(ch));
    // A host path ("/home/me/velm", "~/velm") keeps the case it is typed
    // in: there the case of a name matters.
    if (mode_ == kFilterUpper && (value_[0] == '/' || value_[0] == '~')) value_[at] = static_cast<char>(key);
    cursor_ = NextSlot(cursor_);
    Display();
  }

  void HandleKey(std::uint8_t key) {
    if (IsCharacterKey(key)) {
      Type(key);
      return;
    }
    switch (key) {
      case kKeyLeft:
      // Control codes double the special keys: 19 is Ctrl-S, 4 Ctrl-D, 1 Ctrl-A, 6 Ctrl-F and 7
      // Ctrl-G.
      case 19:
        if (index_ > 0) {
          --index_;
          StepBack();
        }
        break;
      case kKeyRight:
      case 4:
        if (index_ < static_cast<int>(value_.size())) {
          ++index_;
          cursor_ = NextSlot(cursor_);
        }
        break;
      case kKeyHome:
      case 1:
        index_ = 0;
        cursor_ = home_;
        break;
      case kKeyEnd:
      case 6:
        ToEnd();
        break;
      case kKeyDel:
      case 7:
        // Deletes the character under the cursor, so neither position moves.
        if (static_cast<std::size_t>(index_) < value_.size()) value_.erase(static_cast<std::size_t>(index_), 1);
        break;
      case kKeyBackspace:
        if (index_ > 0) {
          if (static_cast<std::size_t>(index_) <= value_.size()) {
            value_.erase(static_cast<std::size_t>(index_ - 1), 1);
          }
          --index_;
          StepBack();
        }
        break;
      case 18:  // Ctrl-R: back to the start value
        Restart();
        // Restart has already redrawn the field.
        return;
      case 25:  // Ctrl-Y: empty the field
        index_ = 0;
        cursor_ = home_;
        value_.clear();
        break;
      default:
        return;
    }
    Display();
  }

  std::string& value_;
  const int row_, col_;
  const support::CharSet& allowed_;
  const support::CharSet& exits_;
  const std::uint8_t attr_;
  std::string picture_;
  const int mode_;
  std::string start_;
  bool appendMode_ = false;
  // cursor_ and home_ count picture positions from 1; index_ is the number of value characters
  // before the cursor, so 0 means the start.
  int width_ = 0, cursor_ = 1, index_ = 0, home_ = 1, keyCount_ = 0;
  std::uint8_t savedAttr_ = 0x07;
};

support::CharSet KeySet(std::initializer_list<std::uint8_t> keys) {
  support::CharSet set;
  for (auto k : keys) set.set(k);
  return set;
}

}  // namespace

int HistoryCount(int list) {
  int n = 0;
  ForEachRecord([&](std::size_t, std::uint8_t id, std::string_view) {
    if (id == list) ++n;
    return true;
  });
  return n;
}

// text must not point into the history buffer, since removing records moves its bytes.
void HistoryAdd(int list, std::string_view text) {
  if (text.empty() || !ValidList(list)) return;
  // Cut before the search, so that an overlong text still matches its stored form.
  text = text.substr(0, support::kMaxString);
  bool found = false;
  std::size_t at = 0;
  ForEachRecord([&](std::size_t pos, std::uint8_t id, std::string_view entry) {
    if (id == list && entry == text) {
      found = true;
      at = pos;
      return false;
    }
    return true;
  });
  // Removing the equal entry and appending the text again makes it the newest of its list without
  // a duplicate. This waits until the walk is over because it shifts the records.
  if (found) RemoveRecord(at);
  const std::size_t need = 2 + text.size();
  while (gHistory.used + need > kHistoryBytes) RemoveRecord(0);
  gHistory.bytes[gHistory.used] = static_cast<std::uint8_t>(list);
  gHistory.bytes[gHistory.used + 1] = static_cast<std::uint8_t>(text.size());
  std::memcpy(gHistory.bytes.data() + gHistory.used + 2, text.data(), text.size());
  gHistory.used += need;
}

// Index 0 is the oldest entry of the list; an index out of range gives an empty string.
std::string HistoryEntry(int list, int index) {
  std::string result;
  int n = 0;
  ForEachRecord([&](std::size_t, std::uint8_t id, std::string_view entry) {
    if (id != list) return true;
    if (n++ == index) {
      result = entry;
      return false;
    }
    return true;
  });
  return result;
}

std::size_t HistoryBytesUsed() { return gHistory.used; }

void InitHistory() { gHistory = HistoryStore{}; }

void EditField(std::string& value, int row, int col, const support::CharSet& allowedChars,
               const support::CharSet& exitKeys, std::uint8_t attr, std::string_view picture, int mode,
               std::uint8_t& exitKey) {
  FieldEditor editor(value, row, col, allowedChars, exitKeys, attr, picture, mode);
  exitKey = editor.Run();
}

void InputLine(std::string& value, std::string_view title, std::string_view prompt,
               std::uint8_t boxAttr, std::uint8_t fieldAttr, std::uint8_t titleAttr, int mode,
               int historyId, std::uint8_t& exitKey) {
  // The pick list settings are shared and get overwritten below, so they are put back at the end.
  const PickListSettings savedPick = PickList();
  const int row = HalfRows() + 2;
  const int col = HalfCols() - kit::ScreenCols() / 3 - 5;
  for (int hz = 1001; hz <= 1150; ++hz) kit::Sound(hz);
  kit::NoSound();
  OpenFramedWindow(row, col, 3, 65, boxAttr, boxAttr, 3, kShadowLeft, kEffectExplode,
                   kBevelSunken);

  const support::CharSet allowed = support::CharRange(32, 168) | support::CharRange(224, 239);
  const support::CharSet exits = KeySet({kKeyEnter, kKeyEsc, kKeyDown});
  const int promptLength = static_cast<int>(prompt.size());
  // Prompt and field share 62 cells: a 10-character prompt leaves 52, which end at col + 63, just
  // before the history mark.
  const std::string picture(static_cast<std::size_t>(std::max(0, 62 - promptLength)), '#');
  const bool withHistory = historyId > 0;
  for (;;) {
    WindowTitle(kEdgeTop, kAlignCentre, titleAttr, title);
    if (withHistory && HistoryCount(historyId) > 0) WriteAt(row + 1, col + 64, titleAttr, "\x19");
    WriteAt(row + 1, col + 2, boxAttr, prompt);
    ShowCursor();
    EditField(value, row + 1, col + promptLength + 2, allowed, exits, fieldAttr, picture, mode,
              exitKey);
    if (exitKey == kKeyEnter && withHistory) HistoryAdd(historyId, value);
    // Down with no history to show ends the input, and the caller receives kKeyDown.
    if (exitKey != kKeyDown || !withHistory || HistoryCount(historyId) == 0) break;

    PickListSettings& pick = PickList();
    pick.x1 = col + 5;
    pick.y1 = row + 2;
    pick.x2 = col + 33;
    pick.y2 = row + 9;
    pick.style = 3;
    pick.shadow = kShadowLeft;
    pick.title = " History List ";
    pick.colours = {boxAttr, boxAttr, boxAttr, ContrastAttr(boxAttr, fieldAttr), 15, 15};
    const int count = HistoryCount(historyId);
    // The pick list counts items from 1 and HistoryEntry from 0, hence the minus one here and
    // below.
    const PickResult picked = RunPickList(
        count, [historyId](int i) { return HistoryEntry(historyId, i - 1); }, count);
    if (!picked.shown) break;
    // Esc closes only the list; editing goes on with the value as it was.
    if (picked.command == kPickEsc) continue;
    if (picked.command != kPickEnter) break;
    // The choice is only proposed: the next round edits it, Enter accepts it, and typing at once
    // replaces it.
    value = HistoryEntry(historyId, picked.item - 1);
  }
  HideCursor();
  CloseWindow();
  PickList() = savedPick;
}

}  // namespace velm::screen
