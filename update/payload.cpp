/*
 * Finds where the executable image ends in the program file and copies what follows into a file of
 * its own. ReadImageSize supplies the image size, which is the offset at which the appended bytes
 * begin, and CopyPayload copies from a given offset to the end in buffer-sized pieces. Both open
 * the running program's own file by a separate call, and both return only true or false, so the
 * DOS error itself is not passed on.
 */
#include "update/payload.h"

#include <algorithm>
#include <vector>

#include "platform/dos.h"
#include "platform/memory.h"
#include "support/strings.h"

namespace velm::update {

namespace {
constexpr std::size_t kMaxCopyBuffer = 0xFFF1;
constexpr std::uint8_t kShortWrite = 98;
}  // namespace

bool ReadImageSize(std::string_view programPath, std::int32_t& fileSize, std::int32_t& imageSize) {
  fileSize = 0;
  imageSize = 0;
  platform::Dos& dos = platform::TheDos();
  platform::Handle h = platform::kNoHandle;
  // The program's own file is read through its host path; any other path
  // goes through the drives like every file.
  const std::string path = support::Cut(programPath, support::kMaxPath);
  platform::DosError err = path == dos.ProgramName() ? dos.OpenProgramFile(h) : dos.OpenRead(path, h);
  if (err != platform::kOk) return false;
  std::int64_t size = 0;
  if (dos.FileSize(h, size) == platform::kOk) fileSize = static_cast<std::int32_t>(size);
  imageSize = static_cast<std::int32_t>(platform::ExecutableImageSize(dos, h));
  dos.Close(h);
  return fileSize != imageSize;
}

// The upper limit fits in 16 bits, so the cast loses nothing.
std::uint16_t CopyBufferSize() {
  return static_cast<std::uint16_t>(std::min(kMaxCopyBuffer, platform::LargestFreeBlock()));
}

bool CopyPayload(std::string_view source, std::string_view destination, std::int32_t offset) {
  platform::Dos& dos = platform::TheDos();
  const std::uint16_t bufferSize = CopyBufferSize();
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(bufferSize, 1));
  // Holds the first error; any value but 0 ends the loop and makes the copy fail.
  std::uint8_t result = 0;
  platform::Handle in = platform::kNoHandle;
  platform::Handle out = platform::kNoHandle;
  const std::string src = support::Cut(source, support::kMaxPath);
  platform::DosError err = src == dos.ProgramName() ? dos.OpenProgramFile(in) : dos.OpenRead(src, in);
  if (err != platform::kOk) {
    result = static_cast<std::uint8_t>(err);
  } else if ((err = dos.Create(support::Cut(destination, support::kMaxPath), out)) != platform::kOk) {
    result = static_cast<std::uint8_t>(err);
  } else {
    std::int64_t pos = 0;
    err = dos.Seek(in, offset, platform::SeekFrom::Start, pos);
    if (err != platform::kOk) result = static_cast<std::uint8_t>(err);
    while (result == 0) {
      std::uint32_t got = 0, put = 0;
      err = dos.Read(in, buffer.data(), bufferSize, got);
      if (err == platform::kOk) err = dos.Write(out, buffer.data(), got, put);
      if (err != platform::kOk) {
        result = static_cast<std::uint8_t>(err);
      } else if (put < got) {
        // A full disk can accept fewer bytes without an error; unchecked, a truncated copy would
        // pass as complete.
        result = kShortWrite;
      } else if (got != bufferSize) {
        // A short read marks the end: with a 65521-byte buffer, 100000 bytes arrive as 65521 and
        // 34479.
        break;
      }
    }
  }
  // Reached on every path, so only handles that were opened are closed. A partly written
  // destination is not erased here.
  if (in != platform::kNoHandle) dos.Close(in);
  if (out != platform::kNoHandle) dos.Close(out);
  return result == 0;
}

}  // namespace velm::update
