#include "pattern/HexStringToBytes.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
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

// The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
// index.
int NibbleOf(char c) {
    return kNibbles.value[static_cast<unsigned char>(c)];
}

int NibbleOf(wchar_t c) {
    return c < 0x80 ? kNibbles.value[c] : -1;
}

// `count` (even) characters into count / 2 bytes at `output`, true when every one was a
// hexadecimal digit (what `output` holds otherwise is of no use). Sixteen characters at a
// time, as 16-bit lanes: a digit lane lies between '0' and '9'; a letter lane, with bit 5 set
// (which maps A-F onto a-f and nothing else onto a-f), between 'a' and 'f'. The compares are
// signed, so that a character from 0x8000 up reads as negative and falls outside both ranges.
// Each pair of values (high, low) is multiplied and added as high * 16 + low, then narrowed
// to a byte.
bool DecodeHexDigits(const wchar_t* text, std::size_t count, uint8_t* output) {
    const __m128i belowDigits = _mm_set1_epi16('0' - 1);
    const __m128i aboveDigits = _mm_set1_epi16('9' + 1);
    const __m128i belowLetters = _mm_set1_epi16('a' - 1);
    const __m128i aboveLetters = _mm_set1_epi16('f' + 1);
    const __m128i bit5 = _mm_set1_epi16(0x20);
    const __m128i digitBase = _mm_set1_epi16('0');
    const __m128i letterBase = _mm_set1_epi16('a' - 10);
    const __m128i weights = _mm_set1_epi32(0x00010010);
    __m128i valid = _mm_set1_epi16(-1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i sums[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i c =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8 * half));
            const __m128i lower = _mm_or_si128(c, bit5);
            const __m128i digit =
                _mm_and_si128(_mm_cmpgt_epi16(c, belowDigits), _mm_cmplt_epi16(c, aboveDigits));
            const __m128i letter = _mm_and_si128(_mm_cmpgt_epi16(lower, belowLetters),
                                                 _mm_cmplt_epi16(lower, aboveLetters));
            valid = _mm_and_si128(valid, _mm_or_si128(digit, letter));
            const __m128i value =
                _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi16(c, digitBase)),
                             _mm_andnot_si128(digit, _mm_sub_epi16(lower, letterBase)));
            sums[half] = _mm_madd_epi16(value, weights);
        }
        const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output + i / 2), _mm_packus_epi16(words, words));
    }
    bool all = _mm_movemask_epi8(valid) == 0xFFFF;
    for (; i < count; i += 2) {
        const int high = NibbleOf(text[i]);
        const int low = NibbleOf(text[i + 1]);
        all = all && high >= 0 && low >= 0;
        output[i / 2] = static_cast<uint8_t>((static_cast<unsigned>(high) << 4) |
                                             static_cast<unsigned>(low));
    }
    return all;
}

}  // namespace

bool HexStringToBytes(const wchar_t* text, std::size_t count, uint8_t* output,
                      std::size_t outputSize) {
    if (text == nullptr || (output == nullptr && outputSize != 0)) {
        return false;
    }
    // Keys have at most 2048 characters and digests 40: those convert on the stack.
    constexpr std::size_t kLocalChars = 2048;
    // Digits alone, in pairs that fit, give what the conversion and the pair reading below
    // would: such a text is read straight from the wide characters, into a block on the stack
    // that is copied out once every character has proved a digit.
    if (count % 2 == 0 && count / 2 <= outputSize && count <= kLocalChars) {
        uint8_t block[kLocalChars / 2];
        if (DecodeHexDigits(text, count, block)) {
            std::memcpy(output, block, count / 2);
            return true;
        }
    }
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
    std::size_t written = 0;
    std::size_t used = 0;
    while (used + 1 < count) {
        if (written >= outputSize) {
            return false;
        }
        const int high = NibbleOf(narrow[used]);
        const int low = NibbleOf(narrow[used + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        output[written++] = static_cast<uint8_t>((high << 4) | low);
        used += 2;
    }
    return used == count;
}
