// Runs the built vlm program in a fresh temporary directory and builds the
// files it works on: plain files and hand-made archives (archive_bytes.h
// lays them out, member names of any bytes, as in a hostile archive), and a
// small JSON reader for checking what `vlm l --json` prints.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/entry_layout.h"
#include "support/updater_mark.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/host_files.h"
#include "tests/common/snippet_key.h"

namespace velm::testing {

namespace fs = std::filesystem;

// exit is -1 when the program could not be started or waited for, or was ended by a signal; 127
// also comes from a child that failed before or in execv.
struct RunResult {
  int exit = -1;
  std::string out;
  std::string err;
};

inline std::string ReadBytes(const fs::path& p) { return ReadHostFile(p); }
inline void WriteBytes(const fs::path& p, const std::string& bytes) { WriteHostFile(p, bytes); }

// A small JSON reader: enough to tell well-formed output from broken output
// and to look values up.
struct Json {
  // One struct serves for every kind of value, and kind tells which field was filled. Parsing
  // appends to text and items, so hand Parse a fresh object. The private readers share the index
  // i: each moves it past what it has read, and the first one to return false ends the whole
  // parse.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // A missing key gives a shared null value, so lookups can be chained without checks, but an
  // absent key looks the same as a JSON null. A found value is a reference into this object, which
  // must outlive it.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  const Json& operator[](std::size_t i) const {
    static const Json missing;
    return i < items.size() ? items[i] : missing;
  }

  // False for anything that is not exactly one JSON value (whitespace around
  // it allowed).
  static bool Parse(const std::string& s, Json& out) {
    std::size_t i = 0;
    if (!Value(s, i, out)) return false;
    Space(s, i);
    return i == s.size();
  }

 private:
  static void Space(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // cp comes from four hex digits, so three bytes are enough. For example, 0xE9 becomes C3 A9.
  static void Utf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  static bool String(const std::string& s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      const auto c = static_cast<unsigned char>(s[i]);
      // JSON wants control characters escaped, so a raw line break within a string makes the text
      // malformed.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += s[i++];
        continue;
      }
      if (++i >= s.size()) return false;
      const char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 > s.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s[i++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          Utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  static bool Value(const std::string& s, std::size_t& i, Json& out) {
    Space(s, i);
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{') {
      out.kind = kObject;
      ++i;
      Space(s, i);
      // The empty object is handled ahead of the loop, which insists on a key. So a comma before
      // the closing brace fails, as no key follows it.
      if (i < s.size() && s[i] == '}') return ++i, true;
      for (;;) {
        Space(s, i);
        std::string key;
        if (!String(s, i, key)) return false;
        Space(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
        if (!Value(s, i, out.members[key])) return false;
        Space(s, i);
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return false;
      }
    }
    if (c == '[') {
      out.kind = kArray;
      ++i;
      Space(s, i);
      if (i < s.size() && s[i] == ']') return ++i, true;
      for (;;) {
        // The slot is added first and filled in place by the recursion. In "[1,]" the second call
        // meets the bracket, finds no number and returns false.
        out.items.emplace_back();
        if (!Value(s, i, out.items.back())) return false;
        Space(s, i);
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return false;
      }
    }
    if (c == '"') {
      out.kind = kString;
      return String(s, i, out.text);
    }
    for (const char* word : {"true", "false", "null"}) {
      const std::string w = word;
      // Only the word itself is compared. In "nullx" the x is left over, and the caller rejects it
      // because it expects a comma, a closing bracket or the end.
      if (s.compare(i, w.size(), w) == 0) {
        out.kind = w == "null" ? kNull : kBool;
        out.boolean = w == "true";
        i += w.size();
        return true;
      }
    }
    const std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                            s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (i == start) return false;
    out.kind = kNumber;
    // std::stod throws for "-" alone and for a value out of range such as 1e999; both count as
    // malformed.
    try {
      out.number = std::stod(s.substr(start, i - start));
    } catch (...) {
      return false;
    }
    return true;
  }
};

// Program images as the update program's file starts, each carrying the
// update program's mark inside its image unless `marked` is false: an ELF
// header whose image is 128 bytes, an MZ image of `size` bytes (at most
// 512), and a PE file of 512 bytes whose MZ stub alone is 128 bytes.
inline std::string WithUpdaterMark(std::string image, std::size_t at, bool marked) {
  const std::array<char, support::kUpdaterMarkSize> mark = support::UpdaterMarkBytes();
  if (marked) image.replace(at, mark.size(), mark.data(), mark.size());
  return image;
}

inline std::string ElfImage(bool marked = true) {
  std::string h(128, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = 2;  // 64-bit
  h[5] = 1;  // little-endian
  h[52] = static_cast<char>(128);  // e_ehsize
  return WithUpdaterMark(h, 64, marked);
}

inline std::string MzImage(std::size_t size = 300, bool marked = true) {
  std::string h(size, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  h[2] = static_cast<char>(size & 0xFF);  // bytes in the last page
  h[3] = static_cast<char>(size >> 8);
  h[4] = 1;  // pages
  return WithUpdaterMark(h, 64, marked);
}

inline std::string PeImage(bool marked = true) {
  std::string h = MzImage(512, false);
  h[2] = static_cast<char>(128);  // the stub's pages say 128 bytes
  h[3] = 0;
  h[0x3C] = 0x40;  // e_lfanew
  h.replace(0x40, 4, std::string("PE\0\0", 4));
  h[0x46] = 1;  // one section; no optional header
  // The section's raw data: 256 bytes at 256.
  h[0x58 + 17] = 1;
  h[0x58 + 21] = 1;
  return WithUpdaterMark(h, 300, marked);
}

// Gives each test its own directory, to which the helpers' relative paths refer. An absolute path
// would replace the directory instead of being joined to it.
class VlmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vlm-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // Created before the call to canonical, which fails for a path that does not exist.
    fs::create_directories(dir_ / "tmp");
    dir_ = fs::canonical(dir_);
    const char* bin = std::getenv("VELM_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "VELM_BIN_DIR is not set";
    program_ = std::string(bin) + "/vlm";
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Path(const std::string& rel) const { return dir_ / rel; }
  void Write(const std::string& rel, const std::string& bytes) const { WriteBytes(Path(rel), bytes); }
  std::string Read(const std::string& rel) const { return ReadBytes(Path(rel)); }
  // Links are not followed, so a dangling link counts as existing. A path that can't be examined
  // counts as absent.
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(Path(rel), ec));
  }

  // Runs vlm with the arguments in the test directory; its temporary files
  // go to the test's own tmp/ directory.
  RunResult Run(const std::vector<std::string>& args) const {
    // Files rather than pipes, so the parent can simply wait: long output can't fill a pipe and
    // block the child. Each run overwrites the output of the one before.
    const fs::path outFile = dir_ / ".out", errFile = dir_ / ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves by _exit, which skips the exit handlers and stdio buffers it inherited
      // from the test process.
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      ::unsetenv("VELM_DRIVES");
      std::vector<std::string> all{program_};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // The pointers lead into the strings of all, which must not change between here and execv.
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program_.c_str(), argv.data());
      ::_exit(127);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    r.out = ReadBytes(outFile);
    r.err = ReadBytes(errFile);
    // Under the sanitizers a fault in the program shows only here.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    return r;
  }

  // `vlm a` that must succeed.
  void Add(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"a"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult r = Run(all);
    // A failure here returns from Add only; the test goes on, already marked as failed.
    ASSERT_EQ(r.exit, 0) << r.err;
  }

  // Run points TMPDIR at this directory, so a temporary file that vlm leaves there shows up here.
  bool TmpIsEmpty() const { return fs::is_empty(dir_ / "tmp"); }

  // The JSON document `vlm l --json` prints for the archives.
  Json ListJson(const std::vector<std::string>& archives, int exit = 0) const {
    // exit is the status expected; even when it is not 0, the output must still parse as one JSON
    // value.
    std::vector<std::string> args{"l", "--json"};
    args.insert(args.end(), archives.begin(), archives.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.exit, exit) << r.err;
    Json doc;
    EXPECT_TRUE(Json::Parse(r.out, doc)) << r.out;
    return doc;
  }

  fs::path dir_;
  std::string program_;
};

}  // namespace velm::testing
