// A snippet archive read back through the archive layer, as the tests check
// what the system wrote: every header, every entry unpacked with its CRC
// checked, and the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_access.h"
#include "archive/directory.h"
#include "archive/entry_layout.h"
#include "archive/extraction.h"
#include "platform/dos.h"

namespace velm::testing {

struct ReadEntry {
  archive::EntryHeader header;
  std::int32_t dataPosition = 0;
  std::string text;              // what unpacking gave, up to a failure
  archive::ArchiveStatus status;  // of unpacking it
};

struct ArchiveReadBack {
  archive::ArchiveStatus directory;  // of reading the headers
  std::vector<ReadEntry> entries;
  archive::ArchiveStatus trailerStatus;
  archive::ArchiveTrailer trailer;  // the defaults where there is none
  // The trailer follows the end byte directly and ends the file; checked
  // only when the headers and the trailer read well.
  bool trailerEndsFile = false;

  std::vector<std::string> Members() const {
    std::vector<std::string> names;
    for (const ReadEntry& e : entries) names.push_back(e.header.memberName.str());
    return names;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ReadEntry& e : entries) texts.push_back(e.text);
    return texts;
  }
};

// Reads the archive at dosPath on the machine dos.
inline ArchiveReadBack ReadBack(platform::Dos& dos, const std::string& dosPath) {
  ArchiveReadBack out;
  archive::Archive archive(dos);
  archive::ArchiveDirectory dir;
  out.directory = archive::ReadDirectory(archive, dosPath, dir);
  for (const archive::DirectoryItem* item = dir.first; item != nullptr; item = item->next) {
    ReadEntry entry{item->header, item->dataPosition, {}, {}};
    entry.status = archive::ExtractEntry(archive, *item, "", [&entry](const std::uint8_t* d, std::uint16_t n) {
      entry.text.append(reinterpret_cast<const char*>(d), n);
    });
    out.entries.push_back(std::move(entry));
  }
  out.trailerStatus = archive::ReadTrailer(archive, out.trailer);
  if (out.directory.ok() && out.trailerStatus.ok()) {
    std::int32_t end = 0;
    const archive::ArchiveStatus walked = archive::FindArchiveEnd(archive, end);
    std::int64_t size = 0;
    out.trailerEndsFile = walked.ok() && dos.FileSize(archive.file, size) == platform::kOk &&
                          size == std::int64_t{end} + static_cast<std::int64_t>(archive::kTrailerSize);
  }
  archive::ClearDirectory(archive, dir);
  return out;
}

// The same on a machine of its own whose drive C: is the host directory
// root, so that several threads may read while another machine is the
// process-wide one.
inline ArchiveReadBack ReadBack(const std::string& root, const std::string& dosPath) {
  platform::Dos dos(platform::DriveTable::Default(root), root);
  return ReadBack(dos, dosPath);
}

}  // namespace velm::testing
