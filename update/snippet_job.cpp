/*
 * Sizes an entry for the memory budget and runs the codecs on a share, which carries back results
 * and failures alike.
 */
#include "update/snippet_job.h"

#include <algorithm>

#include "archive/lzhuf_codec.h"

namespace velm::update {

std::int64_t ReadSize(const archive::DirectoryItem& item) {
  const archive::EntryHeader& h = item.header;
  const std::int64_t unpacked = std::max(h.unpackedSize, 0);
  switch (h.MethodKind()) {
    case '0':
      // Stored data are as long as the text, so 300 bytes count as 600.
      return 2 * unpacked;
    case '1':
      return std::max(h.packedSize, 0) + unpacked;
    default:
      return 0;
  }
}

void UnpackOnWorker(WorkerShare& share) {
  thread_local archive::LzhufDecoderPtr decoder;
  share.status = archive::UnpackBytes(decoder, share.entry, share.bytes);
  share.entry.bytes.clear();
  // clear() alone would keep the capacity allocated.
  share.entry.bytes.shrink_to_fit();
}

void PackOnWorker(WorkerShare& share) {
  // Initialised once per thread: after a failed creation, later jobs on that thread report
  // noMemory too.
  thread_local archive::LzhufEncoderPtr encoder = archive::NewLzhufEncoder();
  if (!encoder) {
    share.noMemory = true;
    return;
  }
  share.packed = archive::PackBytes(*encoder, share.bytes, share.stored);
  share.bytes.clear();
  share.bytes.shrink_to_fit();
}

}  // namespace velm::update
