/*
 * Turns a pattern file into plain XML text and runs the XML layer over it. LoadPattern must come
 * first, then ParseHeader, then ParseXmlElement; UnloadPattern returns the object to its empty
 * state. The header steps share one file buffer: the content and compressed-data pointers lead
 * into m_pbyPatternData and own nothing, so they are valid only while it lives. Each private step
 * leaves the pointers and sizes the next one needs, or stores a status through Fail and returns
 * false, which ends the chain.
 */
#include "pattern/CPatternExtractor.h"

#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include "common/Log.h"
#include "common/PerfTimingScope.h"
#include "common/UniqueHandle.h"
#include "pattern/CVQPatternBase.h"
#include "pattern/CXmlExpat.h"
#include "pattern/PatternBodyCrc.h"
#include "pattern/PatternHandle.h"

namespace {

// Timing of the file load: enable mask 1, count and time counters of g_QuarnTime.
constexpr uint32_t kLoadTimingMask = 1;
constexpr uint32_t kLoadCountCounter = 60;
constexpr uint32_t kLoadTimeCounter = 61;

// A buffer of `size` bytes, neither zero-filled nor throwing; null when memory runs out.
std::unique_ptr<uint8_t[]> AllocateBytes(uint32_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// An owned copy of the header at `source`; false (logged) when memory runs out.
template <typename Header>
bool CopyHeader(std::unique_ptr<Header>& target, const uint8_t* source) {
    target.reset(new (std::nothrow) Header);
    if (!target) {
        KX_LOG(20, L"new operator failed!");
        return false;
    }
    // Copies sizeof(Header) bytes without knowing where the source ends, so callers compare the
    // remaining length with the header size first. Copying also avoids reading fields through a
    // cast pointer into the byte buffer.
    std::memcpy(target.get(), source, sizeof(Header));
    return true;
}

}  // namespace

WLStatus CPatternExtractor::LoadPattern(const wchar_t* path) {
    KX_LOG(40, L"Ready to load pattern: %s", path);
    if (!_LoadPatternData(path)) {
        return m_dwLastError;
    }
    try {
        // The assignment may allocate and throw; the exception is turned into a status here so
        // that LoadPattern reports this failure like its others. The file bytes stay loaded in
        // that case.
        m_strPatternPath = path;
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        return m_dwLastError = wlstatus::kOutOfMemory;
    }
    return wlstatus::kSuccess;
}

bool CPatternExtractor::_LoadPatternData(const wchar_t* path) {
    PerfTimingScope timing(kLoadTimingMask, kLoadCountCounter, kLoadTimeCounter);
    // Share mode 0: no other open while the file is read.
    UniqueHandle file(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        // Taken before logging, since further system calls can replace the thread's last error.
        const DWORD error = GetLastError();
        KX_LOG(20, L"CreateFile() failed! [0x%08X]", error);
        return Fail(wlstatus::kPatternFileUnreadable);
    }
    DWORD high = 0;
    const DWORD size = GetFileSize(file.Get(), &high);
    // This value is also a valid low half of a very large size, so only GetLastError tells a
    // failure from a size. A real size of this kind goes on to the limit check below and is
    // refused there.
    if (size == INVALID_FILE_SIZE) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) {
            KX_LOG(20, L"GetFileSize() failed! [0x%08X]", error);
            return Fail(wlstatus::kPatternFileUnreadable);
        }
    }
    // Sized with its high part: 2 GiB or more is refused unread.
    if (high != 0 || size > kMaxPatternBytes) {
        KX_LOG(20, L"File is too large! [high:0x%08X, low:0x%08X]", high, size);
        return Fail(wlstatus::kPatternFileUnreadable);
    }
    // An empty file gets this far too: a zero-length array allocation is not null, and the outer
    // header's size check then refuses it.
    m_pbyPatternData = AllocateBytes(size);
    if (!m_pbyPatternData) {
        KX_LOG(20, L"new operator failed!");
        return Fail(wlstatus::kOutOfMemory);
    }
    DWORD read = 0;
    if (!ReadFile(file.Get(), m_pbyPatternData.get(), size, &read, nullptr)) {
        const DWORD error = GetLastError();
        KX_LOG(20, L"ReadFile() failed! [0x%08x]", error);
        return Fail(wlstatus::kPatternFileUnreadable);
    }
    KX_LOG(40, L"File size:%d, Read count:%d", size, read);
    // Holds the bytes really read, not the size asked for, so the later length checks never accept
    // bytes that ReadFile did not fill.
    m_dwPatternDataSize = read;
    return true;
}

WLStatus CPatternExtractor::ParseHeader() {
    KX_LOG(40, L"Ready to parse header: %s", m_strPatternPath.c_str());
    if (!m_bHeaderParsed) {
        // The order is fixed, and || stops at the first failure: the inner header is readable only
        // after the complement, and decompression needs its method and sizes. The flag is set only
        // when all four succeed. It also protects the buffer, because complementing the content a
        // second time would turn it back into its file form.
        if (!_ParseOuterHeader() || !_DecryptContent() || !_ParseInnerHeader() ||
            !_DecompressContent()) {
            return m_dwLastError;
        }
        m_bHeaderParsed = true;
    }
    return wlstatus::kSuccess;
}

bool CPatternExtractor::_ParseOuterHeader() {
    if (!m_pbyPatternData) {
        KX_LOG(20, L"m_pbyPatternData is null!");
        return Fail(wlstatus::kGeneralFailure);
    }
    // Guards both the header copy and the subtraction below, which is unsigned and would wrap for
    // a shorter file.
    if (m_dwPatternDataSize < pattern::kOuterHeaderSize) {
        KX_LOG(20, L"Outer header size is too small");
        return Fail(wlstatus::kPatternSizeMismatch);
    }
    if (!CopyHeader(m_pOuterHeader, m_pbyPatternData.get())) {
        return Fail(wlstatus::kOutOfMemory);
    }
    const PatternOuterHeader& outer = *m_pOuterHeader;
    KX_LOG(40, L"=== Pattern outer header ===");
    KX_LOG(40, L"Major Version: %d", outer.majorVersion);
    KX_LOG(40, L"Minor Version: %d", outer.minorVersion);
    KX_LOG(40, L"File Type: %d", outer.fileType);
    KX_LOG(40, L"File Subtype: %d", outer.fileSubtype);
    KX_LOG(40, L"Pattern Version: %d", outer.patternVersion);
    KX_LOG(40, L"Pattern Language: %d", outer.patternLanguage);
    m_pbyPatternContent = m_pbyPatternData.get() + pattern::kOuterHeaderSize;
    m_dwContentSize = m_dwPatternDataSize - pattern::kOuterHeaderSize;
    return true;
}

bool CPatternExtractor::_DecryptContent() {
    if (m_pbyPatternContent == nullptr) {
        KX_LOG(20, L"m_pbyPatternContent is null!");
        return Fail(wlstatus::kGeneralFailure);
    }
    uint8_t* content = m_pbyPatternContent;
    // Inverts every bit in place, for example 0xC3 becomes 0x3C. The range covers the inner header
    // as well as the body, but not the outer header, which is stored plain.
    for (uint32_t i = 0; i < m_dwContentSize; ++i) {
        content[i] = static_cast<uint8_t>(~content[i]);
    }
    return true;
}

bool CPatternExtractor::_ParseInnerHeader() {
    if (m_pbyPatternContent == nullptr) {
        KX_LOG(20, L"m_pbyPatternContent is null!");
        return Fail(wlstatus::kGeneralFailure);
    }
    if (m_dwContentSize < pattern::kInnerHeaderSize) {
        KX_LOG(20, L"Inner header size is too small");
        return Fail(wlstatus::kPatternSizeMismatch);
    }
    if (!CopyHeader(m_pInnerHeader, m_pbyPatternContent)) {
        return Fail(wlstatus::kOutOfMemory);
    }
    const PatternInnerHeader& inner = *m_pInnerHeader;
    KX_LOG(40, L"=== Pattern inner header ===");
    KX_LOG(40, L"Format version: %d", inner.formatVersion);
    KX_LOG(40, L"Header length: %d", inner.headerLength);
    KX_LOG(40, L"Body length: %d", inner.bodyLength);
    KX_LOG(40, L"Compress method: %d", inner.compressMethod);
    KX_LOG(40, L"Encrypt method: %d", inner.encryptMethod);
    KX_LOG(40, L"Body CRC: 0x%X", inner.bodyCrc);
    KX_LOG(40, L"Original XML size: %d", inner.originalXmlSize);
    KX_LOG(40, L"Block count: %d", inner.blockCount);
    m_pbyCompressedData = m_pbyPatternContent + pattern::kInnerHeaderSize;
    m_dwCompressedSize = m_dwContentSize - pattern::kInnerHeaderSize;
    // The body must fill the rest of the file exactly. A 1088-byte file has 1040 bytes of content
    // and 1000 of body, so bodyLength must be 1000; both missing and trailing bytes are refused.
    if (m_dwCompressedSize != inner.bodyLength) {
        KX_LOG(20, L"size check failed!");
        return Fail(wlstatus::kPatternSizeMismatch);
    }
    // Computed over the body after the complement but before decompression, so damaged data is
    // refused before it reaches zlib.
    if (ComputePatternBodyCrc(m_pbyCompressedData, m_dwCompressedSize) != inner.bodyCrc) {
        KX_LOG(20, L"CRC check failed!");
        return Fail(wlstatus::kPatternCrcMismatch);
    }
    return true;
}

bool CPatternExtractor::_DecompressContent() {
    if (m_pbyCompressedData == nullptr) {
        KX_LOG(20, L"m_pbyCompressedData is null!");
        return Fail(wlstatus::kGeneralFailure);
    }
    if (!m_pInnerHeader) {
        KX_LOG(20, L"m_pInnerHeader is null!");
        return Fail(wlstatus::kGeneralFailure);
    }
    const uint32_t method = m_pInnerHeader->compressMethod;
    const uint32_t xmlSize = m_pInnerHeader->originalXmlSize;
    // The declared size is checked against the body before a buffer of that size exists.
    if (method == pattern::kMethodStored) {
        // The copy below takes xmlSize bytes from the body, so equality keeps it inside both
        // buffers.
        if (m_dwCompressedSize != xmlSize) {
            KX_LOG(20, L"size check failed!");
            return Fail(wlstatus::kPatternSizeMismatch);
        }
    } else if (method == pattern::kMethodZlib) {
        // kMaxInflateRatio is 64 bits wide, so the product cannot wrap. A 1000-byte body may
        // declare at most 1,032,000 bytes, and an empty body only 0.
        if (xmlSize > kMaxPatternBytes || xmlSize > kMaxInflateRatio * m_dwCompressedSize) {
            KX_LOG(20, L"size check failed!");
            return Fail(wlstatus::kPatternSizeMismatch);
        }
    } else {
        KX_LOG(20, L"compression method is not supported.");
        return Fail(wlstatus::kPatternMethodUnsupported);
    }

    m_pbyXmlData = AllocateBytes(xmlSize);
    if (!m_pbyXmlData) {
        KX_LOG(20, L"new operator failed!");
        m_dwXmlSize = 0;
        return Fail(wlstatus::kOutOfMemory);
    }
    if (method == pattern::kMethodStored) {
        std::memcpy(m_pbyXmlData.get(), m_pbyCompressedData, xmlSize);
        m_dwXmlSize = xmlSize;
        return true;
    }
    // Both variables work in two directions: they enter as the output capacity and the input
    // length, and return as the bytes written and consumed. A stream needing more room than the
    // declared size does not return Z_OK.
    uLongf inflated = xmlSize;
    uLong consumed = m_dwCompressedSize;
    const int result = uncompress2(m_pbyXmlData.get(), &inflated, m_pbyCompressedData, &consumed);
    if (result != Z_OK) {
        KX_LOG(20, L"decompression failed. [%d]", result);
        KX_LOG(20, L"Compression check failed!");
        return Fail(wlstatus::kPatternInflateFailed);
    }
    // Catches a stream that ends early and leaves the tail of the buffer unfilled.
    if (inflated != xmlSize) {
        KX_LOG(20, L"size check failed!");
        return Fail(wlstatus::kPatternSizeMismatch);
    }
    m_dwXmlSize = static_cast<uint32_t>(inflated);
    return true;
}

WLStatus CPatternExtractor::ParseXmlElement(PatternHandle* handle, CVQPatternBase* context) {
    // Returns without recording a status, so LastError() keeps its earlier value, unlike the
    // failures below.
    if (handle == nullptr || handle->extractor == nullptr) {
        return wlstatus::kNotReady;
    }
    KX_LOG(40, L"Ready to parse xml content: %s", m_strPatternPath.c_str());
    if (!m_pbyXmlData) {
        KX_LOG(20, L"m_pbyXmlData is null!");
        return m_dwLastError = wlstatus::kGeneralFailure;
    }
    if (context == nullptr) {
        // The out-of-memory code, as callers have always seen it here.
        KX_LOG(20, L"parameter is null!");
        return m_dwLastError = wlstatus::kOutOfMemory;
    }
    CXmlExpat xml(&CVQPatternBase::StartElementHandler, &CVQPatternBase::EndElementHandler,
                  &CVQPatternBase::CharacterDataHandler, context->LineCell(), context);
    if (xml.Parse(m_pbyXmlData.get(), m_dwXmlSize)) {
        return wlstatus::kSuccess;
    }
    KX_LOG(20, L"XML parsing failed!");
    return m_dwLastError = xml.Status();
}

// Leaves the raw pointers into m_pbyPatternData untouched; UnloadPattern clears them straight
// afterwards.
void CPatternExtractor::_FreeBuffers() {
    m_pbyPatternData.reset();
    m_pbyXmlData.reset();
    m_pInnerHeader.reset();
    m_pOuterHeader.reset();
}

void CPatternExtractor::UnloadPattern() {
    KX_LOG(40, L"Ready to unload pattern: %s", m_strPatternPath.c_str());
    _FreeBuffers();
    // With null pointers and a cleared flag, a later ParseHeader without a new load fails on its
    // null check instead of reading freed memory.
    m_pbyPatternContent = nullptr;
    m_pbyCompressedData = nullptr;
    m_dwPatternDataSize = 0;
    m_dwContentSize = 0;
    m_dwCompressedSize = 0;
    m_dwXmlSize = 0;
    m_dwLastError = 0;
    m_strPatternPath.clear();
    m_bHeaderParsed = false;
}
