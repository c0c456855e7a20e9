// Writes the seed corpus of the fuzz targets: small valid inputs of each
// kind, under the directory given (fuzz/corpus).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/archive_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace velm::testing;

void Write(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  // Truncating lets a second run replace the seeds of the first, and binary mode keeps the CR LF
  // and 0x1A bytes as given.
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

SnippetSpec Stored(const std::string& name, const std::string& data) {
  SnippetSpec e;
  e.member = name;
  e.text = data;
  // Only the first eight characters go in, so the 68-character name of the long_name seed still
  // gives a short subject.
  e.subject = "Subject of " + name.substr(0, 8);
  e.author = "Author";
  e.keywords = "SEED,CORPUS";
  return e;
}

// The plain text stays in the entry beside its packed form; method '1' is what the extraction
// target treats as a packed entry.
SnippetSpec Packed(const std::string& name, const std::string& data) {
  SnippetSpec e = Stored(name, data);
  e.method = '1';
  e.packed = Pack(data);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? argv[1] : "corpus";
  const std::string text = SampleText(600) + "\x1a";
  // The prefix seed puts its first header at offset 100, so the search for it has bytes to skip.
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"two_stored", ArchiveBytes({Stored("0095.PAS", "program A;\r\n\x1a"), Stored("0096.PAS", "begin end.\r\n\x1a")},
                                  "FILE HANDLING ROUTINES")},
      {"packed", ArchiveBytes({Packed("0001.PAS", text)}, "CRT ROUTINES")},
      {"no_trailer", ArchiveBytes({Stored("0001.PAS", "x\x1a")})},
      {"prefix", std::string(100, 'P') + ArchiveBytes({Stored("0001.PAS", "y\x1a")}, "T")},
      {"empty_entry", ArchiveBytes({Stored("0001.PAS", ""), Stored("0002.PAS", "z\x1a")}, "T")},
      {"long_name", ArchiveBytes({Stored(std::string(64, 'N') + ".PAS", "n\x1a")}, "T")},
      {"mixed", ArchiveBytes({Packed("0001.PAS", SampleText(300)), Stored("0002.PAS", "s\x1a"),
                              Packed("0003.PAS", SampleText(200))},
                             "MISC")},
  };
  for (const auto& [name, bytes] : archives) {
    Write(root / "header_walk", name, bytes);
    // The extraction target picks its road by the low bit of the first byte and then drops that
    // byte. A zero leads to the archive road, so the archive needs it in front here but not under
    // header_walk.
    Write(root / "extraction", name, std::string(1, '\0') + bytes);
  }
  // The codec road: a flag byte, a 20-bit size, then a stream or data.
  const std::string stream = Pack(text);
  const auto size = static_cast<unsigned>(text.size());
  // The target puts the size together low byte first: a size of 601 goes in as 59 02 00.
  Write(root / "extraction", "codec_stream",
        std::string{'\x01', static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                    static_cast<char>((size >> 16) & 0x01)} +
            stream);
  // The size bytes 10 00 00 ask the decoder for at most 16 bytes from text that was never packed.
  // The braces build the string from single characters, so its zero bytes stay in.
  Write(root / "extraction", "codec_plain", std::string{'\x01', '\x10', '\x00', '\x00'} + SampleText(400));

  Write(root / "settings", "reader_ini",
        "[Reader]\r\nCOLOR=BLUE\r\n43/50=YES\r\nSORT=Date\r\nTEXTEXT=*.PAS\r\nEXTRACTDIR=C:\\\r\n"
        "PRINTER=LPT2\r\nVELMDIR=C:\\LIB\\\r\nVELMADDS=NO\r\nSHOWSTATS=YES\r\nUSEPKUNZIP=NO\r\n");
  Write(root / "settings", "comments", "; comment\r\ncolor = cyan ; trailing\r\n[section] sort=from\r\n=\r\n");
  // The last line is the name and those before it are masks, here the same text twice.
  Write(root / "name_masks", "exact", "0095.PAS\n0095.PAS");
  Write(root / "name_masks", "wild", "*.PAS\n00??.PAS\nC:\\LIB\\0095.PAS");
  Write(root / "name_masks", "no_ext", ".\n*\nREADME");
  Write(root / "name_masks", "dirs", "LIB\\SUB\\*.*\nLIB\\SUB\\A.B");
  return 0;
}
