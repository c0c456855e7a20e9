/*
 * Builds a library one topic at a time: generated texts are written as files into a staging
 * directory, packed from there into a topic archive, and the archive is given its title. The
 * archive layer works on DOS paths through the installed Dos object, so one rooted at the library
 * directory replaces the current one for the duration and the old one is put back at the end.
 * Texts and header fields follow from a running snippet number, so the same shape asks for the
 * same content each time. The first failure stops the loop, but the cleanup still runs.
 */
#include "bench/snippet_library.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_access.h"
#include "archive/checksums.h"
#include "archive/insertion.h"
#include "platform/dos.h"
#include "tests/archive/lzhuf_sample_text.h"

namespace velm::bench {

namespace fs = std::filesystem;

bool MakeSnippetLibrary(const std::string& hostDir, const LibraryShape& shape) {
  const fs::path library = fs::absolute(hostDir);
  const fs::path stage = library / "STAGE.TMP";
  std::error_code ec;
  fs::create_directories(stage, ec);
  // C: is the library directory, so that every DOS path stays short.
  auto previous = platform::InstallDos(
      std::make_unique<platform::Dos>(platform::DriveTable::Default(library.string()), library.string()));
  bool ok = true;
  int n = 0;
  for (int t = 0; t < shape.topics && ok; ++t) {
    // The remainder goes to the first topics, one each: 10 snippets in 3 topics give 4, 3 and 3.
    const int count = shape.snippets / shape.topics + (t < shape.snippets % shape.topics ? 1 : 0);
    std::vector<archive::NewMember> members;
    char topic[24];
    std::snprintf(topic, sizeof topic, "TOPIC%02d.VLM", t);
    // Runs one pass beyond count; that pass is the big snippet, and the break below drops it in
    // all topics but the first.
    for (int i = 0; i <= count; ++i) {
      const bool big = i == count;
      if (big && (t != 0 || shape.bigSnippet <= 0)) break;
      // The modulus is spread + 1 so that both ends can occur. With the defaults, snippet 0 has
      // 1000 bytes and snippet 1 has 1000 + 7919 % 4201 = 4718, before the end mark.
      const std::size_t length = big ? static_cast<std::size_t>(shape.bigSnippet)
                                     : static_cast<std::size_t>(shape.minLength + (n * 7919) % (shape.spread + 1));
      const std::string text = testing::PascalLikeText(length, static_cast<std::uint32_t>(n + 1)) + '\x1a';
      char member[24];
      std::snprintf(member, sizeof member, big ? "BIG.PAS" : "%04d.PAS", i + 1);
      std::ofstream(stage / member, std::ios::binary) << text;
      archive::EntryHeader h;
      h.fileTime = 0x6000;  // 12:00
      h.fileDate = 0x2161;  // 1996-11-01
      h.category.Set(topic);
      h.subject.Set("Snippet " + std::to_string(n) + " of topic " + std::to_string(t));
      h.author.Set("Author " + std::to_string(n % 97));
      h.keywords.Set("BENCH,TOPIC" + std::to_string(t));
      // Taken over the text with its 0x1A end mark, exactly the bytes staged for packing.
      h.snippetKey = archive::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size());
      members.push_back({std::string("C:\\STAGE.TMP\\") + member, member, h});
      ++n;
    }
    archive::Archive archive(platform::TheDos());
    const std::string name = std::string("C:\\") + topic;
    ok = archive::CreateArchive(archive, name).ok() && archive::InsertMembers(archive, members).ok() &&
         archive::OpenArchive(archive, name).ok();
    archive::ArchiveTrailer trailer = archive::DefaultTrailer();
    trailer.title.Set("Topic " + std::to_string(t) + " of the benchmark library");
    ok = ok && archive::WriteTrailer(archive, trailer, 0).ok();
    archive::CloseArchive(archive);
    if (!ok) std::fprintf(stderr, "cannot build %s in %s\n", topic, library.c_str());
    // Member names start again at 0001.PAS in the next topic, so the stage is emptied between
    // topics.
    for (const auto& e : fs::directory_iterator(stage, ec)) fs::remove(e.path(), ec);
  }
  fs::remove_all(stage, ec);
  platform::InstallDos(std::move(previous));
  return ok;
}

}  // namespace velm::bench
