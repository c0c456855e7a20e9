// The image size of program files: MZ page counts and real ELF files with
// and without bytes appended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dos.h"
#include "tests/common/temp_drive.h"

namespace p = velm::platform;
namespace fs = std::filesystem;

namespace {

std::int64_t ImageSizeOf(p::Dos& dos, const std::string& dosName) {
  p::Handle h = p::kNoHandle;
  EXPECT_EQ(dos.OpenRead(dosName, h), p::kOk);
  std::int64_t pos = 0;
  EXPECT_EQ(dos.Seek(h, 7, p::SeekFrom::Start, pos), p::kOk);
  const std::int64_t size = p::ExecutableImageSize(dos, h);
  EXPECT_EQ(dos.Seek(h, 0, p::SeekFrom::Current, pos), p::kOk);
  EXPECT_EQ(pos, 7) << "the file position is left where it was";
  dos.Close(h);
  return size;
}

std::string MzHeader(std::uint16_t lastPage, std::uint16_t pages) {
  std::string h(28, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  h[2] = static_cast<char>(lastPage & 0xFF);
  h[3] = static_cast<char>(lastPage >> 8);
  h[4] = static_cast<char>(pages & 0xFF);
  h[5] = static_cast<char>(pages >> 8);
  return h;
}

TEST(ExecutableImageSize, MzByItsPageCounts) {
  velm::testing::TempDrive drive;
  const struct {
    std::string bytes;
    std::int64_t size;
  } cases[] = {
      {MzHeader(272, 263) + "payload", 262 * 512 + 272},
      {MzHeader(0, 263), 263 * 512},  // a full last page
      {MzHeader(0, 0xFFFF), 0xFFFFLL * 512},
      {MzHeader(100, 0), 0},  // no pages at all: nothing before the payload
      {MzHeader(272, 263).substr(0, 27), 0},  // too short for a header
      {"ZM" + MzHeader(272, 263).substr(2), 0},
      {"#!/bin/sh\necho not a program\n", 0},
      {"", 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "P" + std::to_string(i++) + ".EXE";
    drive.WriteFile(name, c.bytes);
    EXPECT_EQ(ImageSizeOf(drive.Dos(), name), c.size) << name;
  }
}

void PutLe(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PE32+ file: a one-page DOS stub, headers to 0x200, one section of raw
// data at 0x200..0x500 and, when certificateAt is set, a certificate table
// of 0x80 bytes there; with symbols, two COFF symbols and a string table of
// 10 bytes follow the section (an image that is not stripped).
std::string PeFile(std::uint32_t certificateAt, bool symbols = false) {
  std::string f = MzHeader(0x90, 1);
  f.resize(0x200, '\0');
  PutLe(f, 0x3C, 0x40, 4);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, optional = coff + 20;
  PutLe(f, coff + 2, 1, 2);        // one section
  PutLe(f, coff + 16, 240, 2);     // optional header size of PE32+
  PutLe(f, optional, 0x20B, 2);
  PutLe(f, optional + 60, 0x200, 4);  // SizeOfHeaders
  if (certificateAt != 0) {
    PutLe(f, optional + 112 + 4 * 8, certificateAt, 4);
    PutLe(f, optional + 112 + 4 * 8 + 4, 0x80, 4);
  }
  const std::size_t section = optional + 240;
  PutLe(f, section + 16, 0x300, 4);  // SizeOfRawData
  PutLe(f, section + 20, 0x200, 4);  // PointerToRawData
  f.resize(0x500, 'x');
  if (symbols) {
    PutLe(f, coff + 8, 0x500, 4);  // PointerToSymbolTable
    PutLe(f, coff + 12, 2, 4);     // NumberOfSymbols
    f.resize(0x500 + 2 * 18, 's');
    f += std::string("\x0a\0\0\0abcdef", 10);
  }
  if (certificateAt != 0) {
    f.resize(certificateAt, '\0');
    f.resize(certificateAt + 0x80, 'c');
  }
  return f;
}

TEST(ExecutableImageSize, PeEndsAfterItsSectionsAndCertificateNotItsStub) {
  velm::testing::TempDrive drive;
  const struct {
    std::string bytes;
    std::int64_t size;
  } cases[] = {
      {PeFile(0) + "payload", 0x500},
      {PeFile(0x600) + "payload", 0x680},  // a signed program: the certificate is part of it
      {PeFile(0, true) + "payload", 0x500 + 36 + 10},  // symbols and their strings too
      {PeFile(0).substr(0, 0x50), 0},      // headers cut short: no image to place
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "W" + std::to_string(i++) + ".EXE";
    drive.WriteFile(name, c.bytes);
    EXPECT_EQ(ImageSizeOf(drive.Dos(), name), c.size) << name;
  }
}

#ifndef _WIN32  // reads the ELF test program itself
TEST(ExecutableImageSize, ElfEndsWhereItsLastPartEnds) {
  velm::testing::TempDrive drive;
  const fs::path self = fs::canonical("/proc/self/exe");
  fs::copy_file(self, drive.Host("velmupd"));
  const std::int64_t fileSize = static_cast<std::int64_t>(fs::file_size(self));
  const std::int64_t image = ImageSizeOf(drive.Dos(), "VELMUPD");
  // A linked program ends with its section header table.
  EXPECT_EQ(image, fileSize);

  // cat velmupd payload.vlm > velm9611
  {
    std::ofstream out(drive.Host("velm9611"), std::ios::binary);
    std::ifstream in(self, std::ios::binary);
    out << in.rdbuf() << std::string(12345, '\x1a');
  }
  EXPECT_EQ(ImageSizeOf(drive.Dos(), "VELM9611"), fileSize);
}
#endif

TEST(ExecutableImageSize, ElfTablesAndSegmentsPastTheEndStillCount) {
  // A minimal 64-bit header whose one segment claims more than the file holds.
  std::string elf(64 + 56, '\0');
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  auto put = [&elf](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) elf[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(32, 64, 8);     // e_phoff
  put(52, 64, 2);     // e_ehsize
  put(54, 56, 2);     // e_phentsize
  put(56, 1, 2);      // e_phnum
  put(64 + 8, 0, 8);  // p_offset
  put(64 + 32, 5000, 8);  // p_filesz
  velm::testing::TempDrive drive;
  drive.WriteFile("SMALL", elf);
  EXPECT_EQ(ImageSizeOf(drive.Dos(), "SMALL"), 5000);
  elf[5] = 2;  // big-endian: not ours to measure
  drive.WriteFile("BIG", elf);
  EXPECT_EQ(ImageSizeOf(drive.Dos(), "BIG"), 0);
}

}  // namespace
