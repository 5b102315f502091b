#include "pattern/HexStringToBytes.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {

// The value of each hexadecimal digit, -1 for every other byte.
struct NibbleTable {
    int8_t value[256];
    constexpr NibbleTable() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                              : static_cast<int8_t>(-1);
        }
    }
};
constexpr NibbleTable kNibbles;

int NibbleOf(char c) {
    return kNibbles.value[static_cast<unsigned char>(c)];
}

int NibbleOf(wchar_t c) {
    return c < 0x80 ? kNibbles.value[c] : -1;
}

// Characters 1 to 0x7F: each converts to the byte of the same value in every locale.
bool IsPlainAscii(const wchar_t* text, std::size_t count) {
    unsigned outside = 0;
    for (std::size_t i = 0; i < count; ++i) {
        outside |= static_cast<unsigned>(text[i] - 1) >= 0x7F ? 1u : 0u;
    }
    return outside == 0;
}

// Pairs of characters as bytes, high nibble first; false at a non-digit (bytes already
// written stay) or when the pairs outnumber `outputSize`; true when every character was used.
template <typename Char>
bool ReadPairs(const Char* text, std::size_t count, uint8_t* output, std::size_t outputSize) {
    std::size_t written = 0;
    std::size_t used = 0;
    while (used + 1 < count) {
        if (written >= outputSize) {
            return false;
        }
        const int high = NibbleOf(text[used]);
        const int low = NibbleOf(text[used + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        output[written++] = static_cast<uint8_t>((high << 4) | low);
        used += 2;
    }
    return used == count;
}

}  // namespace

bool HexStringToBytes(const wchar_t* text, std::size_t count, uint8_t* output,
                      std::size_t outputSize) {
    if (text == nullptr || (output == nullptr && outputSize != 0)) {
        return false;
    }
    // Such a text converts to itself: it is read without the conversion.
    if (IsPlainAscii(text, count)) {
        return ReadPairs(text, count, output, outputSize);
    }
    // Keys have at most 2048 characters and digests 40: those convert on the stack.
    constexpr std::size_t kLocalChars = 2048;
    char local[kLocalChars + 1];
    std::unique_ptr<char[]> heap;
    char* narrow = local;
    if (count > kLocalChars) {
        heap.reset(new (std::nothrow) char[count + 1]);
        if (!heap) {
            return false;
        }
        narrow = heap.get();
    }
    std::size_t converted = 0;
    if (count > 0) {
        if (wcstombs_s(&converted, narrow, count + 1, text, count) != 0) {
            return false;
        }
        // A null character inside the text ends the conversion early: it is no digit.
        if (converted != count + 1) {
            return false;
        }
    }
    return ReadPairs(narrow, count, output, outputSize);
}
