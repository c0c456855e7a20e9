/*
 * Opens archives for the verbs without writing to them, whether the archive is a file of its own
 * or follows a program image. InspectImage tells the two apart, and the size it finds becomes the
 * offset at which the search for the first entry starts. ReadEntries then works on the archive so
 * opened. Failures travel as status codes until FailureText puts them into words.
 */
#include "tools/vlm_archive_io.h"

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "platform/dos.h"
#include "support/status_text.h"
#include "support/strings.h"
#include "tools/vlm_cli.h"
#include "tools/vlm_program_image.h"

namespace velm::tools {

archive::ArchiveStatus OpenArchiveForReading(archive::Archive& a, const std::string& dosName, bool programs,
                                             ArchiveOrigin* origin) {
  if (const archive::ArchiveStatus s = archive::OpenArchiveReadOnly(a, dosName); !s.ok()) return s;
  ProgramImage image;
  if (std::uint16_t e = InspectImage(a.dos, a.file, image)) return archive::ArchiveStatus(e);
  // This test comes first, so where programs are not allowed the answer is kStatusIsProgram, with
  // or without a payload.
  if (image.IsProgram() && !programs) return archive::ArchiveStatus(kStatusIsProgram);
  if (image.IsProgram() && !image.HasPayload()) return archive::ArchiveStatus(kStatusNoPayload);
  // Entry positions are 32-bit, so a payload must start below 2 GiB.
  if (image.imageSize > INT32_MAX) return archive::ArchiveStatus(archive::kStatusNotArchive);
  const auto start = static_cast<std::int32_t>(image.IsProgram() ? image.imageSize : 0);
  if (origin != nullptr) *origin = ArchiveOrigin{image.IsProgram(), start};
  return archive::FindFirstEntry(a, start);
}

std::uint16_t IsProgramFile(platform::Dos& dos, const std::string& dosName, bool& program) {
  platform::Handle h = platform::kNoHandle;
  program = false;
  if (std::uint16_t e = dos.OpenRead(dosName, h)) return e;
  ProgramImage image;
  const std::uint16_t e = InspectImage(dos, h, image);
  // Closed before the result is looked at, so the handle is released when the inspection fails
  // too.
  dos.Close(h);
  program = image.IsProgram();
  return e;
}

std::string FailureText(const std::string& arg, const archive::ArchiveStatus& status) {
  if (status == kStatusNoPayload) return "an update program without a payload (no archive follows the program)";
  if (status == kStatusIsProgram) return "a program, not a snippet archive";
  std::string text = FailureText(arg, status.code());
  // The hint needs a detail in the status; a file that is simply missing keeps the plain text.
  if (status == archive::kStatusFileNotFound && !status.detail().empty()) {
    text += " (" + status.detail() + "; 'vlm a' or 'vlm d' on the archive restores it)";
  }
  return text;
}

archive::ArchiveStatus ReadEntries(archive::Archive& a, archive::ArchiveDirectory& directory) {
  archive::ArchiveStatus s = archive::CollectEntries(a, directory, nullptr);
  // Runs after a failure as well, because the items read up to then stay in the directory and
  // should start untagged.
  for (archive::DirectoryItem* item = directory.first; item; item = item->next) item->tagged = false;
  return s;
}

bool MasksOf(const std::vector<std::string>& members, MemberMasks& masks) {
  for (const std::string& m : members) {
    auto list = std::make_unique<archive::NameList>();
    // On false, masks still holds the masks of the members before the bad one.
    if (!archive::AddMask(m, *list)) return false;
    masks.push_back(std::move(list));
  }
  return true;
}

bool MatchesMember(const archive::EntryHeader& header, const archive::NameList& mask) {
  return archive::MatchesAny(header.memberName.str(), mask);
}

std::string DosNameOf(const std::string& dosPath) {
  // Both "C:\LIB\A.VLM" and "C:A.VLM" give "A.VLM".
  const std::size_t sep = dosPath.find_last_of("\\:");
  return sep == std::string::npos ? dosPath : dosPath.substr(sep + 1);
}

}  // namespace velm::tools
