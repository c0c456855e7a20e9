// Turning an entry's stored bytes into its text: the method is chosen by the
// header, and what comes out is checked against the header's unpacked size
// and CRC-16. Every reader of entries unpacks through here, whether its
// bytes come from an archive file, from data read ahead, or from a whole
// archive in memory; each brings its own source and sink, so that the bytes
// go where the caller wants them without a copy of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "archive/entry_layout.h"
#include "archive/lzhuf_codec.h"

namespace velm::archive {

// What unpacking needs of an entry's header.
struct EntryCoding {
  char method = 0;  // EntryHeader::MethodKind(): '0' stored, '1' packed
  std::int32_t unpackedSize = 0;
  std::uint16_t dataCrc = 0;
};
EntryCoding CodingOf(const EntryHeader& header);

// Whether entries of this method can be unpacked at all; the data of any
// other method are never read.
inline bool KnownMethod(char method) { return method == '0' || method == '1'; }

// Unpacks an entry's data and checks them: the bytes handed on must add up
// to the unpacked size, and their CRC-16 must be the header's. The source
// gives the stored bytes, or the packed ones up to the end of the entry's
// data (so that a stream cut short is seen); stored bytes reach the sink in
// the blocks the source gives them in, unpacked ones in the decoder's.
//
// status is the unpacking's, 0 on entry. A source or a sink that fails
// records its own code there before it stops the codec (kLzhufSourceFailed,
// false), and the sink is not called again once a code is set. Without such
// a failure the status becomes 19960 for an unknown method (nothing is read
// or handed on), 8 when no decoder can be made, and 19962 for a wrong size
// or CRC or a damaged stream; the result is the status. The decoder is made
// at the first packed entry and kept for later calls.
ArchiveStatus UnpackEntryData(const EntryCoding& coding, LzhufSource& source, LzhufSink& sink,
                              LzhufDecoderPtr& decoder, std::uint16_t& status);
// The same with a decoder the caller has made already.
ArchiveStatus UnpackEntryData(const EntryCoding& coding, LzhufSource& source, LzhufSink& sink,
                              LzhufDecoder& decoder, std::uint16_t& status);

// Makes room in out for an entry's unpacked bytes, for an entry whose data
// hold `stored` bytes: what the header declares, but no more than such data
// can plausibly give, since a damaged header may declare up to 2 GB.
void ReserveUnpacked(const EntryCoding& coding, std::size_t stored, std::string& out);

}  // namespace velm::archive
