/*
 * Turns XML bytes into a container in two stages: MakeBody yields the body, plain or compressed,
 * and SealBody puts the headers before it, checksums it and complements all that follows the outer
 * header. SealPattern chains the two and passes on the XML size from before compression, which the
 * finished body no longer shows. The stages share no state; ContainerOptions carries every choice,
 * and its header overrides change only the words written, not how the body is made. The file
 * helpers move whole buffers and turn failures into exceptions.
 */
#include "PatternContainerWriter.h"

#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "common/UniqueHandle.h"

namespace ptnwriter {

namespace {

constexpr std::size_t kOuterSize = 48;
constexpr std::size_t kInnerSize = 40;

// Writes the low byte first whatever the host's byte order: 733 (0x2DD) becomes DD 02 00 00. The
// buffer must already reach offset + 4.
void PutU32(Bytes& bytes, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Call this right after the failing system call, since it reads the thread's last error.
// Characters outside ASCII become '?' because exception messages are narrow text.
std::string SystemError(const char* what, const std::wstring& path) {
    std::string narrow;
    for (const wchar_t c : path) {
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return std::string(what) + " " + narrow + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

// Each byte enters at the low end and is shifted out over eight steps. A single byte 0x80 becomes
// 1 after seven shifts, and the eighth gives 0xEDB88320. As the register starts at 0, an empty
// body gives 0 and leading zero bytes leave no trace.
uint32_t PatternBodyCrc(const uint8_t* data, std::size_t length) {
    uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

uint32_t StandardCrc32(const uint8_t* data, std::size_t length) {
    // zlib does the starting and final inversions itself, so 0 is the right value to begin with.
    return static_cast<uint32_t>(crc32_z(0, data, length));
}

Bytes MakeBody(const Bytes& xml, const ContainerOptions& options) {
    // A method other than 1 leaves the XML as it is, so an unknown method number can be declared
    // over a plain body.
    if (options.method != 1) {
        return xml;
    }
    // compressBound gives the worst case, so the buffer is large enough. compress2 then replaces
    // packedSize with the real length, and the resize below trims to it.
    uLongf packedSize = compressBound(static_cast<uLong>(xml.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, xml.data(), static_cast<uLong>(xml.size()),
                  options.zlibLevel) != Z_OK) {
        throw std::runtime_error("zlib could not compress the XML text");
    }
    packed.resize(packedSize);
    return packed;
}

Bytes SealBody(const Bytes& body, uint32_t xmlSize, const ContainerOptions& options) {
    Bytes file(kOuterSize + kInnerSize + body.size(), 0);
    // Unread fields first: the named fields overwrite none of them.
    std::memset(file.data(), options.unreadFill, 16);
    std::memset(file.data() + 40, options.unreadFill, 8);
    std::memset(file.data() + 80, options.unreadFill, 8);
    PutU32(file, 16, options.majorVersion);
    PutU32(file, 20, options.minorVersion);
    PutU32(file, 24, options.fileType);
    PutU32(file, 28, options.fileSubtype);
    PutU32(file, 32, options.patternVersion);
    PutU32(file, 36, options.patternLanguage);

    // The checksum covers the body as made, so the compressed bytes for method 1, and is taken
    // before the complement.
    uint32_t crc = PatternBodyCrc(body.data(), body.size());
    if (options.crc == CrcKind::Standard) {
        crc = StandardCrc32(body.data(), body.size());
    } else if (options.crc == CrcKind::Given) {
        crc = options.crcValue;
    }
    PutU32(file, 48, options.formatVersion);
    PutU32(file, 52, options.headerLength);
    // An optional that holds 0 still counts as set, so a false length of 0 can be written.
    PutU32(file, 56, options.bodyLength.value_or(static_cast<uint32_t>(body.size())));
    PutU32(file, 60, options.declaredMethod.value_or(options.method));
    PutU32(file, 64, options.encryptMethod);
    PutU32(file, 68, crc);
    PutU32(file, 72, options.originalXmlSize.value_or(xmlSize));
    PutU32(file, 76, options.blockCount);
    if (!body.empty()) {
        std::memcpy(file.data() + kOuterSize + kInnerSize, body.data(), body.size());
    }
    // Runs after all inner fields and the body are in place and starts at 48, which leaves the
    // outer header readable.
    for (std::size_t i = kOuterSize; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(~file[i]);
    }
    // Cutting comes last, so the headers still declare the full body. A cut at or beyond the end
    // changes nothing.
    if (options.cutTo && *options.cutTo < file.size()) {
        file.resize(*options.cutTo);
    }
    return file;
}

Bytes SealPattern(const Bytes& xml, const ContainerOptions& options) {
    return SealBody(MakeBody(xml, options), static_cast<uint32_t>(xml.size()), options);
}

Bytes ReadFileBytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) {
        throw std::runtime_error(SystemError("cannot open", path));
    }
    LARGE_INTEGER size{};
    // The limit keeps the size within the DWORD count of the single ReadFile below.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF) {
        throw std::runtime_error(SystemError("cannot size", path));
    }
    Bytes bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips the read and gives an empty buffer; a short read counts as a failure.
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
         read != bytes.size())) {
        throw std::runtime_error(SystemError("cannot read", path));
    }
    return bytes;
}

void WriteFileBytes(const std::wstring& path, const Bytes& bytes) {
    // An existing file of that name is replaced.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        throw std::runtime_error(SystemError("cannot create", path));
    }
    DWORD written = 0;
    if (!bytes.empty() &&
        (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                    nullptr) ||
         written != bytes.size())) {
        throw std::runtime_error(SystemError("cannot write", path));
    }
}

}  // namespace ptnwriter
