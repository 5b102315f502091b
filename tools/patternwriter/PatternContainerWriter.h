// Writes pattern file containers, from the format table alone (nothing of the reader is
// used): a plain 48-byte outer header, then the complement of a 40-byte inner header and of
// the body (the XML text, or a zlib stream of it). Every field can be set or falsified, so
// that tests can build each container fault.
//
//   offset  field                      offset  field
//   16      Major Version              48      Format version
//   20      Minor Version              52      Header length
//   24      File Type                  56      Body length
//   28      File Subtype               60      Compress method
//   32      Pattern Version            64      Encrypt method
//   36      Pattern Language           68      Body CRC
//   0-15, 40-47: not read              72      Original XML size
//                                      76      Block count
//                                      80-87:  not read
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ptnwriter {

using Bytes = std::vector<uint8_t>;

enum class CrcKind {
    Pattern,   // the format's CRC: reflected CRC-32, register from 0, no final inversion
    Standard,  // the common CRC-32 (from 0xFFFFFFFF, inverted at the end): a fault
    Given,     // ContainerOptions::crcValue
};

struct ContainerOptions {
    uint32_t method = 0;   // how the body is made: 0 the XML text, 1 a zlib stream
    int zlibLevel = 6;     // 0 to 9

    // Outer header (plain; logged by the reader, never checked).
    uint32_t majorVersion = 1;
    uint32_t minorVersion = 0;
    uint32_t fileType = 4;
    uint32_t fileSubtype = 0;
    uint32_t patternVersion = 0;
    uint32_t patternLanguage = 1;
    // Inner header fields that the reader logs only.
    uint32_t formatVersion = 1;
    uint32_t headerLength = 40;
    uint32_t encryptMethod = 0;
    uint32_t blockCount = 1;
    // Every byte of the fields that nobody reads.
    uint8_t unreadFill = 0;

    // Faults: values written in place of the true ones.
    CrcKind crc = CrcKind::Pattern;
    uint32_t crcValue = 0;
    std::optional<uint32_t> declaredMethod;
    std::optional<uint32_t> bodyLength;
    std::optional<uint32_t> originalXmlSize;
    std::optional<std::size_t> cutTo;  // the file ends after this many bytes
};

// The format's body CRC, computed bit by bit from its definition.
uint32_t PatternBodyCrc(const uint8_t* data, std::size_t length);
// The common CRC-32.
uint32_t StandardCrc32(const uint8_t* data, std::size_t length);

// The body for `xml` under options.method (method 1: zlib at options.zlibLevel). Throws
// std::runtime_error when zlib refuses.
Bytes MakeBody(const Bytes& xml, const ContainerOptions& options);
// The container around a finished body whose XML text has `xmlSize` bytes.
Bytes SealBody(const Bytes& body, uint32_t xmlSize, const ContainerOptions& options);
// MakeBody and SealBody.
Bytes SealPattern(const Bytes& xml, const ContainerOptions& options);

// Reads and writes whole files (wide paths). Throw std::runtime_error on failure.
Bytes ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const Bytes& bytes);

}  // namespace ptnwriter
