// Unpacking one entry of an archive into a data sink, or into a file when no
// sink is given. Reads the archive from the disk, and writes the file. An
// entry can also be read first and unpacked later in memory, on any thread
// (ReadEntryData, UnpackBytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/entry_codec.h"
#include "archive/lzhuf_codec.h"

namespace velm::archive {

// Unpacks the item's entry from the archive it was read from and checks its
// CRC-16: 19960 for an unknown method, 19962 for a CRC mismatch or a damaged
// packed stream. With a sink the bytes go there and outputName is not used;
// otherwise they are written to the file outputName (created or replaced,
// stamped with the entry's date).
ArchiveStatus ExtractEntry(Archive& archive, const DirectoryItem& item, std::string_view outputName,
                           DataSink sink = nullptr);

// An entry's data as read from its archive, to be unpacked away from it.
struct EntryData {
  EntryCoding coding;  // what unpacking needs of the header
  // The packed bytes, or the stored ones, as far as they could be read.
  std::string bytes;
  // The failure that ended the reading, 0 when there was none; positioned
  // is false when it came before any byte (no memory, a failed seek).
  std::uint16_t failure = kStatusOk;
  bool positioned = false;
};

// Reads the item's data from the archive exactly as ExtractEntry reads them
// (the same calls, the same failures), without unpacking. A failure is left
// in data for UnpackBytes to give.
void ReadEntryData(Archive& archive, const DirectoryItem& item, EntryData& data);

// Unpacks data read by ReadEntryData into bytes: the bytes and the status
// are those ExtractEntry hands a sink and gives for the same entry. The
// decoder is made at the first packed entry (status 8 when that fails) and
// kept for later calls. It touches nothing but its arguments, so it may run
// on any thread with a decoder of its own.
ArchiveStatus UnpackBytes(LzhufDecoderPtr& decoder, const EntryData& data, std::string& bytes);

}  // namespace velm::archive
