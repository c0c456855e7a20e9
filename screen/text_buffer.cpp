#include "screen/text_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "support/strings.h"

namespace velm::screen {

namespace {

// name with its extension replaced by BAK; a dot that a backslash follows
// belongs to a directory.
std::string BackupName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('\\', dot) != std::string::npos) return name + ".BAK";
  return name.substr(0, dot + 1) + "BAK";
}

}  // namespace

void InitTextBuffer(TextBuffer& buffer, int viewLeft, int viewTop, int viewRight, int viewBottom,
                    std::uint8_t textAttr, std::uint8_t ctrlAttr, bool insertOn, bool indentOn,
                    bool wrapOn, int lineWidth, int lineLimit, std::uint16_t capacity,
                    std::uint8_t* text) {
  buffer.viewLeft = static_cast<std::uint8_t>(viewLeft);
  buffer.viewTop = static_cast<std::uint8_t>(viewTop);
  buffer.viewRight = static_cast<std::uint8_t>(viewRight);
  buffer.viewBottom = static_cast<std::uint8_t>(viewBottom);
  buffer.textAttr = textAttr;
  buffer.ctrlAttr = ctrlAttr;
  buffer.insertOn = insertOn;
  buffer.indentOn = indentOn;
  buffer.wrapOn = wrapOn;
  if (lineWidth == 0) lineWidth = viewRight - viewLeft + 1;
  buffer.lineWidth = static_cast<std::uint8_t>(std::min(lineWidth, 127));
  buffer.lineLimit = static_cast<std::int16_t>(lineLimit <= 0 ? 32767 : std::min(lineLimit, 32767));
  buffer.modified = false;
  buffer.topLine = buffer.cursorLine = 1;
  buffer.cursorCol = 1;
  buffer.leftCol = 0;
  buffer.capacity = capacity;
  buffer.text = text;
  buffer.lineCount = 1;

  if (text == nullptr || capacity == 0) {
    // Nowhere to put even the end-of-text byte.
    buffer.textLength = 0;
    return;
  }
  // The update measures a buffer for every snippet it adds: the scans go
  // by memchr rather than a byte at a time.
  const auto* const marker = static_cast<const std::uint8_t*>(std::memchr(text, kEndOfText, capacity));
  if (marker == nullptr || marker == text) {
    text[0] = kEndOfText;
    buffer.textLength = 1;
    return;
  }
  buffer.textLength = static_cast<std::uint16_t>(marker - text + 1);
  // Lines end with CR LF; a lone CR is no line end.
  const std::uint8_t* p = text;
  while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 13, static_cast<std::size_t>(marker - p)))) != nullptr &&
         p + 1 < marker) {
    if (p[1] == 10) {
      ++buffer.lineCount;
      p += 2;
    } else {
      ++p;
    }
  }
}

int SaveTextBuffer(TextBuffer& buffer, std::string_view name, bool makeBackup) {
  platform::Dos& dos = platform::TheDos();
  const std::string file = support::Cut(name, support::kMaxPath);
  platform::Handle h = platform::kNoHandle;
  if (makeBackup && dos.OpenRead(file, h) == platform::kOk) {
    dos.Close(h);
    const std::string backup = BackupName(file);
    dos.Delete(backup);
    dos.Rename(file, backup);
  }
  if (dos.Create(file, h) != platform::kOk) return kSaveCannotCreate;
  std::uint32_t put = 0;
  const platform::DosError written =
      buffer.textLength == 0 ? platform::kOk : dos.Write(h, buffer.text, buffer.textLength, put);
  if (written != platform::kOk || put < buffer.textLength) {
    dos.Close(h);
    return kSaveWriteFailed;
  }
  if (dos.Close(h) != platform::kOk) return kSaveCloseFailed;
  buffer.modified = false;
  return kSaveOk;
}

}  // namespace velm::screen
