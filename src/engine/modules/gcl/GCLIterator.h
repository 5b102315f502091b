// One open iterator over the good-company list; its address is the iterator handle. Owned by
// the good-company module's iterator map.
#pragma once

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
