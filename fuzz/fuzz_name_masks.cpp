// Name masks over any bytes: the input's lines are masks, its last line a
// name. Oracles: the parts a list keeps stay within 8.3 and a 67-character
// directory; a name matches itself and "*.*" matches every name; a sorted
// list is in order; a search of the drive for a relative mask ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/name_list.h"
#include "fuzz/fuzz_drive.h"
#include "support/strings.h"

namespace {

using namespace velm;

bool NodeLessOrEqual(const archive::NameNode& a, const archive::NameNode& b) {
  if (a.dir != b.dir) return a.dir < b.dir;
  if (a.name != b.name) return a.name < b.name;
  return a.ext <= b.ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    support::InitCaseTables();
    fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
    for (const char* name : {"0095.PAS", "README", "LONGNAME.TEXT", "a.b.c", "FILES.VLM"}) {
      drive.Put(name, reinterpret_cast<const std::uint8_t*>("x"), 1);
    }
    return true;
  }();
  (void)started;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = fuzz::Lines(text, 16);
  const std::string_view name = lines.back();

  // A single line is both a mask and the name.
  archive::NameList masks;
  const std::size_t maskCount = lines.size() == 1 ? 1 : lines.size() - 1;
  for (std::size_t i = 0; i < maskCount; ++i) FUZZ_CHECK(archive::AddMask(lines[i], masks));
  for (const archive::NameNode* m = masks.first; m != nullptr; m = m->next) {
    FUZZ_CHECK(m->name.size() <= 8 && m->ext.size() <= 3 && m->dir.size() <= 67);
  }
  (void)archive::MatchesAny(support::UpperCase(support::Cut(name, support::kMaxPath)), masks);

  archive::NameList itself;
  FUZZ_CHECK(archive::AddFileName(name, itself));
  FUZZ_CHECK(archive::MatchesAny(name, itself));
  archive::NameList all;
  FUZZ_CHECK(archive::AddMask("*.*", all));
  FUZZ_CHECK(archive::MatchesAny(name, all));

  archive::SortNameList(masks);
  for (const archive::NameNode* m = masks.first; m != nullptr && m->next != nullptr; m = m->next) {
    FUZZ_CHECK(NodeLessOrEqual(*m, *m->next));
  }

  // Searches stay on the fuzzing drive: only masks without a drive.
  if (lines[0].find(':') == std::string_view::npos && lines[0].size() < 80) {
    archive::NameList one, files;
    // A mask that finds nothing, or no memory, leaves the list short.
    if (archive::AddMask(lines[0], one)) (void)archive::ExpandMasks(platform::TheDos(), one, files);
    for (const archive::NameNode* f = files.first; f != nullptr; f = f->next) FUZZ_CHECK(f->dir.size() <= 67);
  }
  return 0;
}
