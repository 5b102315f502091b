// Hexadecimal text to bytes, as the allowed-list section reads keys and digests.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts the first `count` characters of `text` to single-byte characters (wcstombs_s: a
// character that does not convert fails), then reads pairs of them as one byte each, high
// nibble first, each character one of 0-9, a-f and A-F. Any other character stops it with
// false (bytes already written stay); more pairs than `outputSize` stop it with false. True
// when every character was used (so an odd count gives false). A text of hexadecimal
// digits alone, in pairs that fit, converts to itself in every locale: it is read without the
// conversion.
bool HexStringToBytes(const wchar_t* text, std::size_t count, uint8_t* output,
                      std::size_t outputSize);
