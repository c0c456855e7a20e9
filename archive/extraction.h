// Unpacking one entry of the current archive into a data sink, or into a
// file when no sink is installed.
#pragma once

#include <string_view>

#include "archive/archive_state.h"
#include "archive/directory.h"

namespace velm {

// Installs the sink for the next ExtractEntry, which consumes it.
void SetDataSink(DataSink sink);

// Unpacks the item's entry from the current archive (the archive it was
// read from) and checks its CRC-16: 19960 for an unknown method, 19962 for
// a CRC mismatch or a damaged packed stream. With a sink installed the
// bytes go there and outputName is not used; otherwise they are written to
// the file outputName (created or replaced, stamped with the entry's date).
void ExtractEntry(const DirectoryItem& item, std::string_view outputName);

}  // namespace velm
