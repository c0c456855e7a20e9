// Drives a program in a detached tmux session for end-to-end tests: a pane
// of a chosen size and TERM, keys sent with send-keys, the screen read back
// with capture-pane (characters, and with -e their colours), waits for text
// with a time-out. Every session runs its own tmux server on a private
// socket and kills it when it ends, so nothing is left running.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velm::e2e {

// True when a tmux binary can be run.
bool TmuxAvailable();

// One cell of a captured pane: its glyph (UTF-8) and its look.
struct PaneCell {
  std::string glyph = " ";
  int fg = -1;  // ANSI colour 0-15, -1 for the default
  int bg = -1;
  bool bold = false, blink = false, reverse = false;
};

// The DOS attribute byte a cell shows, as the screen kit encodes attributes
// (ANSI 30-37/90-97 foregrounds, 40-47 backgrounds, blink for bit 7);
// default colours count as light grey on black.
std::uint8_t DosAttr(const PaneCell& cell);

// The UTF-8 glyph of a code page 437 character (for comparing with a pane).
std::string Glyph(std::uint8_t cp437);
std::string Glyphs(std::string_view cp437);

class TmuxSession {
 public:
  // Starts command (run by /bin/sh -c) in a new detached session of cols x
  // rows on a private server.
  TmuxSession(const std::string& command, int cols = 80, int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("Escape", "Down", "C-c", "Enter", "x").
  void SendKeys(std::initializer_list<std::string> keys);
  // Text typed as it stands (send-keys -l).
  void Type(const std::string& text);

  // The pane as text rows (UTF-8, trailing blanks kept to the pane width).
  std::vector<std::string> Screen();
  std::string ScreenText();  // rows joined by '\n'
  // The pane cell by cell, with colours.
  std::vector<std::vector<PaneCell>> Cells();
  // n glyphs from (row, col), 1-based, concatenated.
  std::string TextAt(int row, int col, int n);
  std::uint8_t AttrAt(int row, int col);
  // The 1-based column where text starts on a row, 0 when it is not there.
  int FindInRow(int row, const std::string& text);

  // Polls the pane until it contains text; false after the time-out. The
  // bound is generous: a busy machine with two cores and a sanitizer build
  // takes many times longer than a fast one, and a test that passes waits
  // no longer for it.
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until the pane has stayed the same for a quarter of a second of
  // captures, so that a frame still arriving is not read half drawn; false
  // after the time-out. Only for after a wait for what the screen is to
  // show: it tells a finished frame from one on its way, not a program
  // that is done from one that pauses.
  bool WaitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // A tmux format of the pane ("#{alternate_on}", "#{cursor_flag}").
  std::string Format(const std::string& format);

  // Gives the pane a new size, as a terminal window resized by its user.
  void Resize(int cols, int rows);

  // Runs tmux with these arguments on this session's server; its output.
  std::string Tmux(const std::string& args);

 private:
  std::string socket_;
  int cols_, rows_;
};

// Waits for a shell in the session to print the lines "RC=<code>" and "END"
// after a program (quote the markers apart on the command line, so that only
// the output matches) and gives the code; -1 when they do not come.
int WaitForShellExit(TmuxSession& session);

// A fresh directory for one test's files, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Single-quotes text for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace velm::e2e
