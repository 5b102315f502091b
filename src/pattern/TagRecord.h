// One open element of a schema-driven section.
#pragma once

#include <cstdint>
#include <string>

class TagMeta;

struct TagRecord {
    std::wstring name;
    uint32_t line = 0;         // line of the start tag
    TagMeta* node = nullptr;   // null for an element that the schema does not list
};
