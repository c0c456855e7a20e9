// One work entry on its way through the merge, in one record from the
// moment it is read until its topic archive's rewrite has taken it. Where
// the record is says its stage:
//
//   unpacking  in the merge's window, after the entry being merged: read
//              from the work archive; a worker unpacks it and checks its
//              CRC (read ahead of the merge, or at its own turn)
//   (the merge's turn: the duplicate test; an entry its topic archive
//   holds ends here, and so does one whose unpacking failed; the others go
//   through the text buffer, which gives the bytes a member stores)
//   packing    in the window, before the entry being merged: in line for
//              its topic archive, its bytes written unpacked to the spool;
//              a worker packs them
//   landed     in its topic's batch: its packed data replaced those bytes
//              in the spool, and the archive's rewrite takes it from there
//
// Who writes what: the main thread writes every field of the record, and
// the part a worker is given (WorkerShare) only while no task of the
// record's is queued or running; a worker writes that part only while it
// runs the record's task. The main thread reads it once it has waited for
// the task (WorkerPool::Wait, WaitHelping or Finished).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "archive/insertion.h"
#include "support/worker_pool.h"

namespace velm::update {

// What a worker is given and gives back: bytes only. Shared with the task,
// so that a record dropped while its task runs leaves it nothing dangling.
struct WorkerShare {
  archive::EntryData entry;       // unpacking: the entry as stored; emptied once unpacked
  std::string bytes;              // unpacking: its text; packing: the member's bytes, emptied once packed
  archive::ArchiveStatus status;  // unpacking: ExtractEntry's status for it
  std::string stored;             // packing: what the member stores
  archive::PackedData packed;     // packing: sizes, CRC and method of what it stores
  bool noMemory = false;          // packing: no encoder could be made
};

struct SnippetJob {
  const archive::DirectoryItem* item = nullptr;  // its work entry, alive until the merge ends
  // What it holds in memory, counted against the merge's window: the data
  // read and the bytes unpacked, then the bytes being packed.
  std::int64_t size = 0;
  // From packing on: its place in the order snippets were put in line, its
  // topic archive (upper case), and its data in the spool (unpacked until
  // landed, then as the member stores them).
  std::uint64_t ticket = 0;
  std::string topic;
  archive::PackedData data;
  std::shared_ptr<WorkerShare> share = std::make_shared<WorkerShare>();
  support::WorkerPool::TaskRef task;  // the unpacking or the packing queued or run
};

// What an entry's data and its unpacked bytes take once read.
std::int64_t ReadSize(const archive::DirectoryItem& item);

// The workers' halves of the two stages; each touches nothing but the
// share, and keeps one codec per thread for its later jobs.
void UnpackOnWorker(WorkerShare& share);
void PackOnWorker(WorkerShare& share);

}  // namespace velm::update
