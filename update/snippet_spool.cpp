/*
 * Keeps runs of bytes back to back in one file. Append creates the file when no handle is open and
 * gives out the offset that a later Overwrite takes. Both write through the same seek.
 */
#include "update/snippet_spool.h"

#include "archive/rewrite.h"
#include "support/paths.h"

namespace velm::update {

archive::ArchiveStatus SnippetSpool::Append(std::string_view bytes, std::int64_t& at) {
  platform::Dos& dos = platform::TheDos();
  if (handle_ == platform::kNoHandle) {
    if (platform::DosError e = dos.Create(path_, handle_)) {
      handle_ = platform::kNoHandle;
      return archive::ArchiveStatus(e);
    }
    end_ = 0;
  }
  at = end_;
  if (const archive::ArchiveStatus written = Overwrite(at, bytes); !written.ok()) return written;
  // Moved only after a full write: with 100 and 50 bytes appended, a failed third leaves 150,
  // where the next begins.
  end_ += static_cast<std::int64_t>(bytes.size());
  return archive::ArchiveStatus();
}

// Bytes longer than those appended at this offset would run into the next ones.
archive::ArchiveStatus SnippetSpool::Overwrite(std::int64_t at, std::string_view bytes) {
  platform::Dos& dos = platform::TheDos();
  std::int64_t reached = 0;
  if (platform::DosError e = dos.Seek(handle_, at, platform::SeekFrom::Start, reached)) {
    return archive::ArchiveStatus(e);
  }
  if (bytes.empty()) return archive::ArchiveStatus();
  return archive::WriteAll(dos, handle_, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void SnippetSpool::Close() {
  // A second call, as from the destructor, ends here.
  if (handle_ == platform::kNoHandle) return;
  platform::TheDos().Close(handle_);
  handle_ = platform::kNoHandle;
  end_ = 0;
  support::EraseFile(path_);
}

}  // namespace velm::update
