// The program file's executable format and where its image ends: bytes
// after the image are the payload.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace velm::platform {

enum class ExecutableKind { kNone, kElf, kMz, kPe };

struct ExecutableImage {
  ExecutableKind kind = ExecutableKind::kNone;
  // Where the image ends: MZ by its page counts; ELF as the largest end among
  // the ELF header, the program and section header tables and every segment
  // and section with file contents; PE as the largest end among its
  // headers, its sections' raw data, its COFF symbol and string tables and
  // its certificate table (the MZ page
  // counts of a PE file cover only its DOS stub). 0 when the headers cannot
  // place it.
  std::int64_t size = 0;
};

// Looks at an open file; its position is kept. A read failure or a file too
// short for any header gives kNone.
ExecutableImage InspectExecutable(Dos& dos, Handle h);

}  // namespace velm::platform
