#include "engine/modules/gcl/GCLSignerMatch.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/Log.h"
#include "engine/modules/dsv/SignatureVerification.h"
#include "engine/results/WLResultInfo.h"

namespace {

constexpr const wchar_t* kFunction = L"KXDSV_CheckGCLByFile";

// A list of the info text's size is copied and split on the stack: it holds at most one name
// for every two of its characters.
constexpr std::size_t kStackNameChars = kInfoTextChars;
constexpr std::size_t kStackNames = kStackNameChars / 2 + 1;

// The names of a signer-name list, up to the first empty name or the first one without its
// NUL inside the characters given, into `names` as far as it holds them; returns how many
// the list has.
std::size_t SplitNames(const wchar_t* list, std::size_t chars, std::wstring_view* names,
                       std::size_t capacity) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (position < chars) {
        std::size_t end = position;
        while (end < chars && list[end] != L'\0') {
            ++end;
        }
        if (end == chars || end == position) {
            break;
        }
        if (count < capacity) {
            names[count] = std::wstring_view(list + position, end - position);
        }
        ++count;
        position = end + 1;
    }
    return count;
}

WLStatus OutOfMemory() {
    KX_LOG_AS(kFunction, 20, L"no memory for the signer names");
    return wlstatus::kOutOfMemory;
}

}  // namespace

WLStatus CheckSignersAgainstGoodCompanies(DSV& dsv, DSVPolicies& policies, GCLClass& gcl,
                                          const DSVVerifyFileRequest* request,
                                          DSVVerifyFileResult* result) {
    if (!gcl.IsInitialised()) {
        KX_LOG_AS(kFunction, 40, L"GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    const WLStatus verified = VerifyFileSignature(dsv, policies, request, result);
    if (verified != wlstatus::kSuccess) {
        return verified;
    }
    const uint32_t status = dsvresult::Status(result);
    if ((status & dsvstatus::kSignedMask) == 0 || (status & dsvstatus::kBlockingMask) != 0) {
        return wlstatus::kSuccess;
    }
    // Verified: companyBuf holds the whole list in its companyBufSize bytes.
    wchar_t* companyBuf = dsvresult::CompanyBuffer(result);
    const std::size_t chars = dsvresult::CompanyBufferSize(result) / sizeof(wchar_t);
    wchar_t stackCopy[kStackNameChars];
    std::unique_ptr<wchar_t[]> heapCopy;
    wchar_t* copy = stackCopy;
    if (chars > kStackNameChars) {
        heapCopy.reset(new (std::nothrow) wchar_t[chars]);
        if (!heapCopy) {
            return OutOfMemory();
        }
        copy = heapCopy.get();
    }
    std::memcpy(copy, companyBuf, chars * sizeof(wchar_t));
    std::wstring_view stackNames[kStackNames];
    std::unique_ptr<std::wstring_view[]> heapNames;
    std::wstring_view* names = stackNames;
    const std::size_t count = SplitNames(copy, chars, stackNames, kStackNames);
    if (count > kStackNames) {
        heapNames.reset(new (std::nothrow) std::wstring_view[count]);
        if (!heapNames) {
            return OutOfMemory();
        }
        names = heapNames.get();
        SplitNames(copy, chars, names, count);
    }
    std::size_t found = std::wstring_view::npos;
    try {
        found = gcl.FindFirstGoodCompany(names, count);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();  // the list lock could not count this thread's hold
    }
    if (found == std::wstring_view::npos) {
        return wlstatus::kSuccess;
    }
    dsvresult::SetStatus(result, status | dsvstatus::kGoodCompany);
    // The found name (with its NUL) first, then the names that stood before it; the names
    // after it keep their places.
    uint8_t* target = reinterpret_cast<uint8_t*>(companyBuf);
    const wchar_t terminator = L'\0';
    auto put = [&target, &terminator](std::wstring_view name) {
        std::memcpy(target, name.data(), name.size() * sizeof(wchar_t));
        target += name.size() * sizeof(wchar_t);
        std::memcpy(target, &terminator, sizeof(terminator));
        target += sizeof(terminator);
    };
    put(names[found]);
    for (std::size_t i = 0; i < found; ++i) {
        put(names[i]);
    }
    KX_LOG_AS(kFunction, 40, L"GCL Matched, not in cache");
    return wlstatus::kSuccess;
}
