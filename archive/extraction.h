// Unpacking one entry of an archive into a data sink, or into a file when no
// sink is given. Reads the archive from the disk, and writes the file.
#pragma once

#include <string_view>

#include "archive/archive.h"
#include "archive/directory.h"

namespace velm::archive {

// Unpacks the item's entry from the archive it was read from and checks its
// CRC-16: 19960 for an unknown method, 19962 for a CRC mismatch or a damaged
// packed stream. With a sink the bytes go there and outputName is not used;
// otherwise they are written to the file outputName (created or replaced,
// stamped with the entry's date).
ArchiveStatus ExtractEntry(Archive& archive, const DirectoryItem& item, std::string_view outputName,
                           DataSink sink = nullptr);

}  // namespace velm::archive
