// The caller's record of one step of the essential-file iteration. It lies at offset 8 of the
// caller's 584-byte output buffer, so its layout is fixed (little-endian) and it is read and
// written as bytes, never through a typed pointer into the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct EFLIteratorEntry {
    // In: the address of the caller's wide-character buffer.
    uint64_t path;
    // In: the buffer's size in bytes. Out: the bytes written, terminator included, when that
    // is less.
    uint32_t size;
    // Out: 1 when there is no further entry, 0 when `path` received one.
    uint32_t end;
};

static_assert(sizeof(EFLIteratorEntry) == 16, "16 bytes at offset 8 of the caller's buffer");
static_assert(offsetof(EFLIteratorEntry, path) == 0, "path at 0");
static_assert(offsetof(EFLIteratorEntry, size) == 8, "size at 8");
static_assert(offsetof(EFLIteratorEntry, end) == 12, "end at 12");
