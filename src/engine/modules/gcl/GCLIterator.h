// One open iterator over the good-company list; its address is the iterator handle. Owned by
// the good-company module's iterator map, which is the only way from a handle to an iterator:
// a handle that the map does not hold is refused, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Company name (case-sensitive, UTF-16 code-unit order) to where the entry came from.
using GoodCompanyMap = std::map<std::wstring, uint32_t, std::less<>>;

struct GCLIterator {
    GoodCompanyMap::const_iterator position;  // read only while `valid`
    uint8_t valid = 1;                        // 0 once the list changed
};

// The record one step writes, part of the exported interface (offset 16 of the 584-byte
// output of command 0x2100205). A step writes only the fields its case names, each at its
// offset (the record lies in the caller's buffer, which gives no alignment).
struct GCLIteratorEntry {
    wchar_t name[257];    // the company name, terminated
    uint16_t reserved;    // not written
    uint32_t hasName;     // 1 when name holds a company name
    uint32_t isLast;      // 1 when the company returned was the last of the list
    uint32_t ok;          // 1 when this step returned a company
};
static_assert(sizeof(GCLIteratorEntry) == 528, "exported layout");
static_assert(offsetof(GCLIteratorEntry, reserved) == 514, "exported layout");
static_assert(offsetof(GCLIteratorEntry, hasName) == 516, "exported layout");
static_assert(offsetof(GCLIteratorEntry, isLast) == 520, "exported layout");
static_assert(offsetof(GCLIteratorEntry, ok) == 524, "exported layout");

// A name of more characters than this does not fit the entry with its terminator: a step
// passes over it.
constexpr std::size_t kGCLIteratorNameChars = 256;
