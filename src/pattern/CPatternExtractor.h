// The reader of one pattern file: reads the whole file, checks and restores its headers and
// body, and hands the plain XML text to the XML layer. One per pattern handle; used by the
// thread that opened it. Each step records its failure status in LastError().
//
// Steps and their statuses, in order (the first failure decides):
//   LoadPattern        open (share mode 0), size, one ReadFile   kPatternFileUnreadable,
//                                                                kOutOfMemory
//   ParseHeader        outer header, complement, inner header    kPatternSizeMismatch,
//                      (size before CRC), decompression          kPatternCrcMismatch,
//                                                                kPatternInflateFailed,
//                                                                kPatternMethodUnsupported
//   ParseXmlElement    the XML layer                             kPatternXmlSyntaxError,
//                                                                kPatternXmlStopped, kOutOfMemory
// The header work runs once: after a successful pass ParseHeader goes straight on. Buffers
// stay until UnloadPattern (or destruction), whatever the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/WLStatus.h"
#include "pattern/PatternFileHeaders.h"

class CVQPatternBase;
struct PatternHandle;

class CPatternExtractor {
public:
    CPatternExtractor() = default;
    ~CPatternExtractor() = default;
    CPatternExtractor(const CPatternExtractor&) = delete;
    CPatternExtractor& operator=(const CPatternExtractor&) = delete;

    WLStatus LoadPattern(const wchar_t* path);
    WLStatus ParseHeader();
    WLStatus ParseXmlElement(PatternHandle* handle, CVQPatternBase* context);
    void UnloadPattern();

    WLStatus LastError() const { return m_dwLastError; }
    const std::wstring& PatternPath() const { return m_strPatternPath; }
    bool HeaderParsed() const { return m_bHeaderParsed; }
    // The plain XML text once the header work has succeeded (null before).
    const uint8_t* XmlData() const { return m_pbyXmlData.get(); }
    uint32_t XmlSize() const { return m_dwXmlSize; }

    // Files and bodies of 2 GiB or more are refused before anything is allocated for them.
    static constexpr uint32_t kMaxPatternBytes = 0x7FFFFFFF;
    // Deflate's limit: no stream inflates to more than 1032 times its own length.
    static constexpr uint64_t kMaxInflateRatio = 1032;

private:
    bool _LoadPatternData(const wchar_t* path);
    bool _ParseOuterHeader();
    bool _DecryptContent();
    bool _ParseInnerHeader();
    bool _DecompressContent();
    void _FreeBuffers();
    bool Fail(WLStatus status) {
        m_dwLastError = status;
        return false;
    }

    std::unique_ptr<uint8_t[]> m_pbyPatternData;  // the whole file as read
    uint8_t* m_pbyPatternContent = nullptr;       // into m_pbyPatternData, 48 bytes in
    uint8_t* m_pbyCompressedData = nullptr;       // into m_pbyPatternData, 88 bytes in
    std::unique_ptr<uint8_t[]> m_pbyXmlData;      // the plain XML text
    std::unique_ptr<PatternInnerHeader> m_pInnerHeader;
    std::unique_ptr<PatternOuterHeader> m_pOuterHeader;
    uint32_t m_dwPatternDataSize = 0;
    uint32_t m_dwContentSize = 0;
    uint32_t m_dwCompressedSize = 0;
    uint32_t m_dwXmlSize = 0;
    WLStatus m_dwLastError = 0;
    std::wstring m_strPatternPath;
    bool m_bHeaderParsed = false;
};
