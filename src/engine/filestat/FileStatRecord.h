// The calling thread's record of one file-state answer (FileStatInfo), reused from query to
// query: the front copies the queried path into it, and a record reused keeps the buffer that
// path needed, so that a query allocates nothing once the thread has asked about as long a
// path before (a FileStatInfo made per query costs a heap block for every path of eight
// characters or more, and the process heap serialises the threads).
//
//   ScratchLease<FileStatInfo> info = LeaseFileStatInfo(fileinfo::kSHA1);
//   if (!info) { ... }                      // memory ran out for the thread's first record
//   const uint32_t code = front.Get(path, &*info, noSizeLimit);
//
// Threads: a lease is the calling thread's, for one query and the use of its answer; a lease
// nested on the thread (a host call that checks a file meanwhile) gets a fresh record
// (ThreadScratch). Never throws.
#pragma once

#include <cstdint>

#include "common/ThreadScratch.h"
#include "engine/filestat/FileStatCache.h"

// A record as new but for its path's buffer, `mask` the parts wanted (fileinfo::k...).
ScratchLease<FileStatInfo> LeaseFileStatInfo(uint32_t wanted) noexcept;
