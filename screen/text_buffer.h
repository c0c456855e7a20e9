// The in-memory text of one snippet: plain bytes with CR LF line ends and
// one end-of-text byte 1Ah, measured on initialisation and written out as a
// plain file. The view and editing settings are carried for an editing view
// that this program never shows.
#pragma once

#include <cstdint>
#include <string_view>

namespace velm::screen {

inline constexpr std::uint8_t kEndOfText = 0x1A;

struct TextBuffer {
  std::uint8_t viewLeft = 1, viewTop = 1, viewRight = 80, viewBottom = 25;
  std::uint8_t* text = nullptr;  // not owned: the caller's buffer of capacity bytes
  std::uint16_t capacity = 0;
  std::int16_t lineLimit = 32767;
  std::uint16_t textLength = 0;   // bytes up to and including the first 1Ah
  std::uint16_t lineCount = 0;
  std::int16_t topLine = 1, cursorLine = 1;
  std::uint8_t cursorCol = 1;
  std::uint8_t leftCol = 0;
  std::uint8_t textAttr = 0x07, ctrlAttr = 0x07;
  bool insertOn = true, indentOn = false, wrapOn = false;
  bool modified = false;
  std::uint8_t lineWidth = 80;
};

// Records the settings and measures the text already in the buffer; a
// buffer without 1Ah, or starting with it, is made the empty text.
void InitTextBuffer(TextBuffer& buffer, int viewLeft, int viewTop, int viewRight, int viewBottom,
                    std::uint8_t textAttr, std::uint8_t ctrlAttr, bool insertOn, bool indentOn,
                    bool wrapOn, int lineWidth, int lineLimit, std::uint16_t capacity,
                    std::uint8_t* text);

inline constexpr int kSaveOk = 0;
inline constexpr int kSaveCannotCreate = 6;
inline constexpr int kSaveWriteFailed = 7;
inline constexpr int kSaveCloseFailed = 8;

// Writes textLength bytes to the DOS file name; with makeBackup an existing
// file is first moved to the same name with the extension BAK.
int SaveTextBuffer(TextBuffer& buffer, std::string_view name, bool makeBackup);

}  // namespace velm::screen
