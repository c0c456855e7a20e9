// Payloads made to do harm: topic names that lead out of the library,
// device names, control characters, member names too long for a header,
// sizes near 2^31, packed data that unpacks past its declared size, and a
// library whose trailer count lies. Every file-changing call of the run is
// watched: the update may change nothing outside the library, its private
// directory and its payload copy; it must end (no hang) and report a
// damaged work archive with its message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/archive_bytes.h"
#include "tests/common/archive_bytes.h"
#include "tests/reliability/update_harness.h"

namespace velm::reliability {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBytes;
using testing::EntryBytes;

std::string Text(const std::string& body) { return body + "\r\n\x1a"; }

SnippetSpec Entry(const std::string& category, const std::string& body, const std::string& name = "0001.PAS") {
  return {name, Text(body), category, "Hostile " + category};
}

// Sets a header field of an entry's bytes and mends the header sum.
std::string Patched(std::string entry, std::size_t offset, const std::string& bytes) {
  entry.replace(offset, bytes.size(), bytes);
  const std::size_t h = static_cast<std::uint8_t>(entry[0]);
  unsigned sum = 0;
  for (std::size_t i = 2; i < h + 2; ++i) sum += static_cast<std::uint8_t>(entry[i]);
  entry[1] = static_cast<char>(sum & 0xFF);
  return entry;
}

std::string Le32(std::uint32_t v) {
  std::string s;
  testing::Put32(s, v);
  return s;
}

// A category field of any bytes: length byte and 12 characters.
std::string Category(const std::string& raw, std::uint8_t length) {
  std::string f(13, '\0');
  f[0] = static_cast<char>(length);
  raw.copy(&f[1], std::min<std::size_t>(raw.size(), 12));
  return f;
}

std::string Archive(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) out += e;
  return out + '\0' + testing::TrailerBytes("UPDATE", static_cast<std::uint16_t>(entries.size()));
}

class HostilePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!TracingAvailable(reason)) GTEST_SKIP() << reason;
    spec_ = {root_.File("velm9611"), root_.File("run"), root_.File("run/LIB"), root_.File("run/tmp")};
    spec_.timeoutSeconds = 60;
  }

  // A small library: FILES.VLM with two snippets.
  void Fresh() {
    fs::remove_all(spec_.cwd);
    fs::create_directories(spec_.tmpdir);
    WriteHostFile(spec_.library + "/FILES.VLM",
                  ArchiveBytes({{"0001.PAS", Text("exists"), "FILES.VLM", "Exists"},
                                {"0002.PAS", Text("size"), "FILES.VLM", "Size"}},
                               "FILE HANDLING ROUTINES"));
    WriteHostFile(root_.File("outside/KEEP.TXT"), "the user's own file");
  }

  // Runs the update with the payload; every path it changes that is not
  // the library's, its private directory's or its payload copy's.
  RunResult Run(const std::string& payload, std::vector<std::string>& outside) {
    MakeUpdateProgram(payload, spec_.program);
    const std::string work = spec_.cwd + "/VELM9611.DDD";
    return RunTraced(spec_, [&](const FileEvent& ev) {
      for (const std::string& p : ev.paths) {
        const bool ours = p.starts_with(spec_.library + "/") || p.starts_with(spec_.tmpdir + "/") || p == work;
        const bool stream = p.starts_with("/memfd:") || p.starts_with("pipe:") || p == "/dev/null";
        if (!ours && !stream) outside.push_back(ev.name + " " + p);
      }
      return Verdict::kProceed;
    });
  }

  void ExpectNothingLeftBehind() {
    EXPECT_EQ(Leftovers(spec_.cwd, spec_.library, spec_.tmpdir), std::vector<std::string>{});
    EXPECT_EQ(ReadHostFile(root_.File("outside/KEEP.TXT")), "the user's own file");
  }

  // Every archive in the library is sound.
  void ExpectSoundLibrary() {
    for (const auto& e : fs::directory_iterator(spec_.library)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(ReadArchive(spec_.cwd, "C:\\LIB\\" + name).problem, "") << name;
    }
  }

  ScratchRoot root_;
  RunSpec spec_;
};

TEST_F(HostilePayload, TopicNamesThatLeaveTheLibraryAreRefused) {
  // Each after a harmless entry, so that nothing may have been written
  // before the refusal either.
  const std::string kCases[] = {
      "..\\EVIL.VLM", "\\EVIL.VLM",  "C:\\EVIL.VLM", "Z:EVIL.VLM", "/tmp/EVIL",  "../../EVIL",
      "..",           ".",           "",             "CON",        "con.vlm",    "NUL.VLM",
      "AUX",          "PRN.VLM",     "COM1",         "LPT9.VLM",   "CLOCK$",     "EVIL\x01.VLM",
      "\x1b[2J.VLM",  "EVIL\n.VLM",  "*.VLM",        "FILES.?LM",  "FILES.)1(",  "CRT.)2(",
      "TOPIC",        std::string("FILES.VLM\0\0\0", 12),
  };
  for (const std::string& category : kCases) {
    SCOPED_TRACE("category \"" + category + "\"");
    Fresh();
    const auto before = FileTree(spec_.library);
    // The last case's length byte reaches past the name into the padding.
    const std::uint8_t length = category.size() == 12 && category[9] == '\0' ? 255 : static_cast<std::uint8_t>(category.size());
    const std::string evil = Patched(EntryBytes(Entry("X", "evil")), 25, Category(category, length));

    std::vector<std::string> outside;
    const RunResult r = Run(Archive({EntryBytes(Entry("CRT.VLM", "harmless")), evil}), outside);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errors.find("ERROR : BAD VELM file format"), std::string::npos) << r.errors;
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_EQ(FileTree(spec_.library), before);
    ExpectNothingLeftBehind();
  }
}

TEST_F(HostilePayload, OddButPlainTopicNamesStayInTheLibrary) {
  // A length byte beyond the field, names of dots and blanks, code page
  // 437 letters, a name that looks like a method tag.
  const struct {
    std::string raw;
    std::uint8_t length;
  } kCases[] = {{"FILES.VLMXYZ", 255}, {"...", 3},       {"A B.VLM", 7},     {"\x84\x94\x81.VLM", 7},
                {"-vl1-.VLM", 9},   {"FILES.VLM.", 10}, {"VELM9611.DDD", 12}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("category \"" + c.raw + "\"");
    Fresh();
    const std::string odd = Patched(EntryBytes(Entry("X", "odd " + c.raw)), 25, Category(c.raw, c.length));
    std::vector<std::string> outside;
    const RunResult r = Run(Archive({odd, EntryBytes(Entry("CRT.VLM", "harmless"))}), outside);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_EQ(ReadArchive(spec_.cwd, "C:\\LIB\\CRT.VLM").members, std::vector<std::string>{"0001.PAS"});
    ExpectSoundLibrary();
    ExpectNothingLeftBehind();
  }
}

TEST_F(HostilePayload, LibraryInTheStartDirectoryKeepsTheProgramAndItsPayloadCopy) {
  // Topics named like the payload copy and the program itself, with the
  // library being the directory the program runs in.
  Fresh();
  spec_.library = spec_.cwd;
  std::vector<std::string> outside;
  spec_.program = spec_.cwd + "/UPDATE.EXE";
  MakeUpdateProgram(Archive({EntryBytes(Entry("VELM9611.DDD", "copy")), EntryBytes(Entry("UPDATE.EXE", "program")),
                             EntryBytes(Entry("CRT.VLM", "harmless"))}),
                    spec_.program);
  const std::string program = ReadHostFile(spec_.program);
  const RunResult r = RunTraced(spec_, [&](const FileEvent& ev) {
    for (const std::string& p : ev.paths) {
      if (p.starts_with(root_.File("outside"))) outside.push_back(ev.name + " " + p);
    }
    return Verdict::kProceed;
  });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadHostFile(spec_.program), program);
  EXPECT_EQ(outside, std::vector<std::string>{});
  EXPECT_EQ(ReadArchive(spec_.cwd, "C:\\CRT.VLM").members, std::vector<std::string>{"0001.PAS"});
  EXPECT_FALSE(fs::exists(spec_.cwd + "/VELM9611.DDD"));
  EXPECT_FALSE(fs::exists(spec_.tmpdir) && !fs::is_empty(spec_.tmpdir));
}

TEST_F(HostilePayload, PathCutAtItsLimitLeadsNowhereElse) {
  // A library path of 77 characters ("C:\\" + 73 + "\\"): a path joined
  // with a topic name is cut at 79 characters, right after the name's
  // first dots.
  for (const std::string category : {"..ABCDEF.VLM", ".ABCDEFG.VLM"}) {
    SCOPED_TRACE(category);
    fs::remove_all(spec_.cwd);
    fs::create_directories(spec_.tmpdir);
    RunSpec spec = spec_;
    spec.library = spec_.cwd + "/" + std::string(73, 'L');
    WriteHostFile(spec.library + "/CRT.VLM",
                  ArchiveBytes({{"0001.PAS", Text("crt"), "CRT.VLM", "Crt"}}, "CRT ROUTINES"));
    const auto before = FileTree(spec_.cwd);
    MakeUpdateProgram(Archive({EntryBytes(Entry(category, "cut"))}), spec.program);
    std::vector<std::string> outside;
    const RunResult r = RunTraced(spec, [&](const FileEvent& ev) {
      for (const std::string& p : ev.paths) {
        const bool ours = p.starts_with(spec.library + "/") || p.starts_with(spec.tmpdir + "/") ||
                          p == spec.cwd + "/VELM9611.DDD";
        if (!ours && !p.starts_with("/memfd:") && !p.starts_with("pipe:") && p != "/dev/null") {
          outside.push_back(ev.name + " " + p);
        }
      }
      return Verdict::kProceed;
    });
    EXPECT_FALSE(r.timedOut);
    // The path input holds 43 characters: the path confirmed is a cut one
    // that does not exist, which ends the run with exit code 1.
    EXPECT_TRUE(r.exitCode == 0 ||
                (r.exitCode == 1 && (r.errors.starts_with("ERROR : ") ||
                                     r.errors.ends_with(" does not exist: nothing was changed\n"))))
        << r.exitCode << " " << r.errors;
    EXPECT_EQ(outside, std::vector<std::string>{});
    EXPECT_EQ(FileTree(spec_.cwd), before);
    EXPECT_TRUE(fs::is_empty(spec.tmpdir));
  }
}

TEST_F(HostilePayload, DamagedEntriesAreReportedWithoutHarm) {
  const SnippetSpec base = Entry("CRT.VLM", "damaged");
  const std::string entry = EntryBytes(base);
  SnippetSpec longName = base;
  longName.member = std::string(64, 'N') + ".PAS";  // 68 characters: the longest a header holds
  const std::string text(200000, 'A');
  SnippetSpec packed = base;
  packed.text = text;
  packed.method = '1';
  packed.packed = testing::Pack(text);
  struct Case {
    const char* what;
    std::string entry;
    const char* message;  // nullptr: the run may complete
  };
  const Case kCases[] = {
      {"member name of 68 characters", EntryBytes(longName), nullptr},
      {"member name of 69 characters", Patched(entry, 186, std::string(1, '\x45')), "ERROR : BAD VELM file format"},
      {"member name length 255", Patched(entry, 186, std::string(1, '\xFF')), "ERROR : BAD VELM file format"},
      {"packed size 2^31 - 1", Patched(entry, 7, Le32(0x7FFFFFFF)), "ERROR : BAD VELM file format"},
      {"packed size 2^31", Patched(entry, 7, Le32(0x80000000)), "ERROR : BAD VELM file format"},
      {"packed size 2^32 - 1", Patched(entry, 7, Le32(0xFFFFFFFF)), "ERROR : BAD VELM file format"},
      {"unpacked size 2^31 - 1, stored", Patched(entry, 11, Le32(0x7FFFFFFF)), "ERROR : VELM file. "},
      {"unpacked size 2^31, stored", Patched(entry, 11, Le32(0x80000000)), "ERROR : BAD VELM file format"},
      {"unpacked size 2^31 - 1, packed", Patched(EntryBytes(packed), 11, Le32(0x7FFFFFFF)), "ERROR : VELM file. "},
      {"200000 bytes packed, 100 declared", Patched(EntryBytes(packed), 11, Le32(100)), "ERROR : VELM file. "},
      {"unknown method", Patched(entry, 5, "9"), "ERROR : VELM file. "},
      {"packed data that is noise", Patched(Patched(entry, 5, "1"), 11, Le32(60000)), "ERROR : VELM file. "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::vector<std::string> outside;
    const RunResult r = Run(Archive({c.entry}), outside);
    EXPECT_FALSE(r.timedOut);
    if (c.message != nullptr) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.errors;
    }
    EXPECT_EQ(outside, std::vector<std::string>{});
    ExpectSoundLibrary();
    ExpectNothingLeftBehind();
  }
}

TEST_F(HostilePayload, LyingTrailerCountLosesNoSnippet) {
  // FILES.VLM holds 0001 to 0005; its trailer claims otherwise.
  std::vector<SnippetSpec> held;
  for (int i = 1; i <= 5; ++i) {
    held.push_back({"000" + std::to_string(i) + ".PAS", Text("held " + std::to_string(i)), "FILES.VLM", "Held"});
  }
  for (const int count : {0, 1, 3, 65535}) {
    SCOPED_TRACE("count " + std::to_string(count));
    fs::remove_all(spec_.cwd);
    fs::create_directories(spec_.tmpdir);
    std::string library = ArchiveBytes(held, "FILE HANDLING ROUTINES");
    library.replace(library.size() - 2, 2, std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)});
    WriteHostFile(spec_.library + "/FILES.VLM", library);
    std::vector<std::string> outside;
    const RunResult r = Run(Archive({EntryBytes(Entry("FILES.VLM", "new one")), EntryBytes(Entry("FILES.VLM", "another"))}), outside);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(outside, std::vector<std::string>{});
    const ArchiveContents a = ReadArchive(spec_.cwd, "C:\\LIB\\FILES.VLM");
    EXPECT_EQ(a.members.size(), 7u);
    EXPECT_EQ(std::set<std::string>(a.members.begin(), a.members.end()).size(), 7u) << "a member name was reused";
    for (const SnippetSpec& s : held) EXPECT_EQ(a.snippets.count({s.Key(), s.text}), 1u) << s.member;
  }
}

}  // namespace
}  // namespace velm::reliability
