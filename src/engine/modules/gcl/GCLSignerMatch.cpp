/*
 * Verifies a file's signature and looks for a good company among its signers. On a match the
 * good-company bit joins the status and the matching name moves to the front of the result's name
 * list. A failed verification returns its own code; a status without a signed bit or with a
 * blocking bit, like a list without a match, returns success with the result as verification left
 * it.
 */
#include "engine/modules/gcl/GCLSignerMatch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "common/Log.h"
#include "engine/modules/dsv/SignatureVerification.h"

namespace {

constexpr const wchar_t* kFunction = L"KXDSV_CheckGCLByFile";

// The names of a signer-name list, up to the first empty name or the first one without its
// NUL inside the characters given.
std::vector<std::wstring_view> SplitNames(const wchar_t* list, std::size_t chars) {
    std::vector<std::wstring_view> names;
    // Each name needs its own NUL, so the NUL count bounds the number of names and emplace_back
    // never reallocates. The characters A, NUL, B, NUL, NUL reserve 3 places and give 2 names.
    names.reserve(static_cast<std::size_t>(std::count(list, list + chars, L'\0')));
    std::size_t position = 0;
    while (position < chars) {
        std::size_t end = position;
        while (end < chars && list[end] != L'\0') {
            ++end;
        }
        if (end == chars || end == position) {
            break;
        }
        names.emplace_back(list + position, end - position);
        position = end + 1;
    }
    return names;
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
    // The names are views into this copy, which must stay alive and unchanged while companyBuf is
    // overwritten below.
    std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[chars == 0 ? 1 : chars]);
    if (!copy) {
        KX_LOG_AS(kFunction, 20, L"no memory for the signer names");
        return wlstatus::kOutOfMemory;
    }
    std::memcpy(copy.get(), companyBuf, chars * sizeof(wchar_t));
    std::vector<std::wstring_view> names;
    try {
        names = SplitNames(copy.get(), chars);
    } catch (const std::bad_alloc&) {
        KX_LOG_AS(kFunction, 20, L"no memory for the signer names");
        return wlstatus::kOutOfMemory;
    }
    const std::size_t found = gcl.FindFirstGoodCompany(names.data(), names.size());
    if (found == std::wstring_view::npos) {
        return wlstatus::kSuccess;
    }
    // Set only after both allocations, so running out of memory leaves the status as verification
    // wrote it.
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
    // Reordering keeps the total length, so the last write ends where the next name starts. With
    // AB, C, DEF and found 1, C and AB fill 2 + 3 characters, as AB and C did before, and DEF is
    // untouched.
    for (std::size_t i = 0; i < found; ++i) {
        put(names[i]);
    }
    KX_LOG_AS(kFunction, 40, L"GCL Matched, not in cache");
    return wlstatus::kSuccess;
}
