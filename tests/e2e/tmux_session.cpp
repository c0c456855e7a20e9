/*
 * Each operation here runs one tmux command line through a shell and reads what it prints.
 * TmuxSession::Tmux adds the session's socket and hands the command to Capture, and the session's
 * input, capture and format calls go through it. Plain captures feed the text waits, while
 * captures with escapes are parsed by Cells into a grid whose look ApplySgr updates, and TextAt,
 * AttrAt and FindInRow read that grid. DosAttr and Glyph translate between pane cells and DOS
 * attributes and characters, so that a test can state its expectations in DOS terms. A look-up
 * captures the pane anew, so callers wait for the expected text, and if need be for a settled
 * frame, before they compare cells.
 */
#include "tests/e2e/tmux_session.h"

#include "tests/common/host_files.h"
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velm::e2e {

namespace {

// Output of a shell command (stdout only).
std::string Capture(const std::string& command, int* status = nullptr) {
  // When popen fails, the result is empty and *status stays as the caller set it. Otherwise
  // *status is the wait status from pclose, where 0 means a normal exit with code 0.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// Indexed by the character itself, 0 to 31. Character 0 shows as a space, so a cell holding it
// compares equal to a blank.
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Indexed by the character less 128: 218 takes entry 90, U+250C, the upper left corner of a box.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes in at most three bytes, which covers code points up to U+FFFF and so both tables above.
// U+2592 becomes E2 96 92.
std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Applies the parameters of one SGR sequence to the current look.
void ApplySgr(const std::string& params, PaneCell& look) {
  // The look carries over from one sequence to the next, so each code changes just its own part of
  // it. An empty parameter counts as 0.
  std::vector<int> p;
  std::stringstream ss(params);
  std::string item;
  while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
  // A sequence with no parameters at all is a reset, the same as 0.
  if (p.empty()) p.push_back(0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      look = PaneCell{};
    } else if (v == 1) {
      look.bold = true;
    } else if (v == 5) {
      look.blink = true;
    } else if (v == 7) {
      look.reverse = true;
    } else if (v == 22) {
      look.bold = false;
    } else if (v == 25) {
      look.blink = false;
    } else if (v == 27) {
      look.reverse = false;
    } else if (v >= 30 && v <= 37) {
      look.fg = v - 30;
    } else if (v >= 90 && v <= 97) {
      // Bright colours take 8 to 15: 93 gives 11, which is colour 3 with the bright bit 8.
      look.fg = v - 90 + 8;
    } else if (v == 39) {
      look.fg = -1;
    } else if (v >= 40 && v <= 47) {
      look.bg = v - 40;
    } else if (v >= 100 && v <= 107) {
      look.bg = v - 100 + 8;
    } else if (v == 49) {
      look.bg = -1;
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      // Extended colours take several parameters. A palette index below 16 fits the model of
      // PaneCell; a higher one, or an RGB colour, is recorded as the default, -1.
      int colour = -1;
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        colour = p[i + 2] < 16 ? p[i + 2] : -1;
        i += 2;
      } else if (p[i + 1] == 2) {
        // Steps over the 2 and the three colour components, so that they are not read as codes of
        // their own: in 38;2;1;5;7 the last three would otherwise turn on bold, blink and reverse.
        i += 4;
      }
      (v == 38 ? look.fg : look.bg) = colour;
    }
  }
}

// Together with the process id this keeps the socket names of sessions in one test process apart.
std::atomic<int> sessionCounter{0};

}  // namespace

bool TmuxAvailable() {
  // Starts as a failure, so that a shell that could not be started counts as no tmux.
  int status = -1;
  Capture("command -v tmux >/dev/null 2>&1 && tmux -V", &status);
  return status == 0;
}

std::uint8_t DosAttr(const PaneCell& cell) {
  // ANSI and DOS swap the red and blue bits: ANSI 1, red, is DOS 4. The bright bit 8 is carried
  // over as it is.
  static constexpr int kAnsiToDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  auto dos = [](int ansi, int fallback) {
    if (ansi < 0) return fallback;
    return kAnsiToDos[ansi & 7] | (ansi & 8);
  };
  int fg = dos(cell.fg, 7);
  int bg = dos(cell.bg, 0);
  // Bold is the bright bit of the foreground and is set before reverse swaps the two colours. The
  // background has three bits, so brightness that lands there is dropped. Foreground 11 on
  // background 4 gives 14 on 1, or 0x1E; default colours reversed give 0x70.
  if (cell.bold) fg |= 8;
  if (cell.reverse) std::swap(fg, bg);
  return static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) | (cell.blink ? 0x80 : 0));
}

std::string Glyph(std::uint8_t ch) {
  if (ch < 32) return Utf8(kLow[ch]);
  if (ch == 127) return Utf8(0x2302);
  if (ch < 128) return std::string(1, static_cast<char>(ch));
  return Utf8(kHigh[ch - 128]);
}

std::string Glyphs(std::string_view cp437) {
  std::string s;
  for (char c : cp437) s += Glyph(static_cast<std::uint8_t>(c));
  return s;
}

// A quote inside the text closes the quoted part, adds an escaped quote and opens a new part: it's
// becomes 'it'\''s'. Empty text gives '', which still counts as an argument.
std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

TmuxSession::TmuxSession(const std::string& command, int cols, int rows)
    : cols_(cols), rows_(rows) {
  // tmux errors are discarded and nothing is thrown here, so a session that did not start shows up
  // later as an empty screen and a wait that times out.
  socket_ = std::filesystem::temp_directory_path().string() + "/velm-e2e-" +
            std::to_string(::getpid()) + "-" + std::to_string(sessionCounter++) + ".sock";
  // -f /dev/null: no user configuration; the pane keeps its size even with
  // no client attached.
  Tmux("-f /dev/null new-session -d -s e2e -x " + std::to_string(cols) + " -y " +
       std::to_string(rows) + " " + ShellQuote(command) +
       " \\; set-option -g window-size manual \\; set-option -g remain-on-exit on");
}

TmuxSession::~TmuxSession() {
  // The server goes first, then its socket file. The error code overload keeps a failed removal
  // from throwing out of the destructor.
  Tmux("kill-server");
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
}

std::string TmuxSession::Tmux(const std::string& args) {
  // A tmux of the surrounding session must not be taken for ours.
  return Capture("env -u TMUX tmux -S " + ShellQuote(socket_) + " " + args + " 2>/dev/null");
}

void TmuxSession::Resize(int cols, int rows) {
  Tmux("resize-window -t e2e -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  // Cells pads its grid to these sizes, so they must follow the pane.
  cols_ = cols;
  rows_ = rows;
}

void TmuxSession::SendKeys(std::initializer_list<std::string> keys) {
  std::string args = "send-keys -t e2e";
  for (const auto& k : keys) args += " " + ShellQuote(k);
  Tmux(args);
}

// With -l tmux looks up no key names: the text Enter arrives as five letters, where SendKeys would
// press the key.
void TmuxSession::Type(const std::string& text) { Tmux("send-keys -t e2e -l " + ShellQuote(text)); }

std::vector<std::string> TmuxSession::Screen() {
  std::vector<std::string> rows;
  std::stringstream ss(Tmux("capture-pane -p -t e2e"));
  std::string line;
  while (std::getline(ss, line)) rows.push_back(line);
  return rows;
}

std::string TmuxSession::ScreenText() {
  std::string all;
  for (const auto& row : Screen()) all += row + "\n";
  return all;
}

std::vector<std::vector<PaneCell>> TmuxSession::Cells() {
  const std::string raw = Tmux("capture-pane -p -e -t e2e");
  std::vector<std::vector<PaneCell>> grid;
  std::vector<PaneCell> row;
  PaneCell look;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\n') {
      // A captured line may be shorter than the pane is wide; the rest is filled with blank cells
      // in default colours. The look is not reset at the line's end, as the next line may rely on
      // it.
      row.resize(static_cast<std::size_t>(cols_), PaneCell{});
      grid.push_back(row);
      row.clear();
      ++i;
    } else if (c == 0x1B && i + 1 < raw.size() && raw[i + 1] == '[') {
      // Finds the final byte, 0x40 to 0x7E, that ends the control sequence. Only sequences ending
      // in m change the look; others are skipped whole.
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7E)) ++j;
      if (j < raw.size() && raw[j] == 'm') ApplySgr(raw.substr(i + 2, j - i - 2), look);
      i = j + 1;
    } else if (c == 0x1B) {
      i += 2;  // other escapes carry no cell
    } else {
      // The lead byte tells the length of the UTF-8 character, so a cell's glyph holds all its
      // bytes.
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      PaneCell cell = look;
      cell.glyph = raw.substr(i, len);
      row.push_back(cell);
      i += len;
    }
  }
  // Even an empty capture yields a grid of rows_ blank rows, so a test can index it by the pane's
  // size.
  while (static_cast<int>(grid.size()) < rows_) {
    grid.push_back(std::vector<PaneCell>(static_cast<std::size_t>(cols_)));
  }
  return grid;
}

std::string TmuxSession::TextAt(int row, int col, int n) {
  const auto grid = Cells();
  std::string s;
  for (int i = 0; i < n; ++i) {
    const auto r = static_cast<std::size_t>(row - 1);
    const auto c = static_cast<std::size_t>(col - 1 + i);
    // A position outside the grid reads as a space, so the result has n glyphs in any case.
    s += r < grid.size() && c < grid[r].size() ? grid[r][c].glyph : " ";
  }
  return s;
}

std::uint8_t TmuxSession::AttrAt(int row, int col) {
  const auto grid = Cells();
  const auto r = static_cast<std::size_t>(row - 1);
  const auto c = static_cast<std::size_t>(col - 1);
  return r < grid.size() && c < grid[r].size() ? DosAttr(grid[r][c]) : 0x07;
}

int TmuxSession::FindInRow(int row, const std::string& text) {
  const auto grid = Cells();
  const auto r = static_cast<std::size_t>(row - 1);
  if (r >= grid.size()) return 0;
  std::string line;
  // Maps each byte of the joined row back to its column, since a glyph can take several bytes. In
  // a row that starts with a three-byte box corner and then "ab", "ab" is found at byte 3, and
  // colOfByte[3] is 2.
  std::vector<int> colOfByte;
  for (std::size_t c = 0; c < grid[r].size(); ++c) {
    for (std::size_t b = 0; b < grid[r][c].glyph.size(); ++b) colOfByte.push_back(static_cast<int>(c) + 1);
    line += grid[r][c].glyph;
  }
  const auto at = line.find(text);
  return at == std::string::npos ? 0 : colOfByte[at];
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The screen is looked at before the clock, so it is checked at least once even with a zero
    // time-out. Text that runs over a row's end matches only with the '\n' between the rows.
    if (ScreenText().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::WaitUntilSettled(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string last = Tmux("capture-pane -p -e -t e2e");
  int same = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string now = Tmux("capture-pane -p -e -t e2e");
    // Any difference, colours included, starts the count again. Five equal comparisons in a row,
    // 50 ms apart, make the quarter of a second.
    same = now == last ? same + 1 : 0;
    if (same >= 5) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    last = std::move(now);
  }
}

std::string TmuxSession::Format(const std::string& format) {
  std::string out = Tmux("display-message -p -t e2e " + ShellQuote(format));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  // The random number keeps directories of the same process apart, as one test program makes a new
  // one for each test.
  path_ = (std::filesystem::temp_directory_path() /
           ("velm-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(rd())))
              .string();
  std::filesystem::create_directories(path_);
}

// A fixture should declare its ScratchDir before its session, as members are destroyed in reverse
// order: the server is then killed before the directory it works in is removed.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) { return testing::ReadHostFile(path); }

int WaitForShellExit(TmuxSession& session) {
  // The leading newline asks for the marker at the start of a row, so the echoed command line does
  // not match. A time-out is recorded as a test failure, but the code is still looked for.
  EXPECT_TRUE(session.WaitForText("\nEND")) << session.ScreenText();
  const std::string screen = session.ScreenText();
  // The last match counts, so the code of an earlier command still on the screen is passed over.
  // The 4 below skips the newline and "RC=": from "\nRC=255" the number read is 255.
  const auto at = screen.rfind("\nRC=");
  if (at == std::string::npos) return -1;
  return std::atoi(screen.c_str() + at + 4);
}

}  // namespace velm::e2e
