#include "engine/modules/dsv/SignatureVerification.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "common/Log.h"
#include "common/ThreadScratch.h"

namespace {

constexpr const wchar_t* kFunction = L"KXDSV_VerifyFile";

// What one thread's verifications reuse: the validator's result with its signer records,
// keeping the buffers they have grown to.
struct VerificationWork {
    DSVValidateResult validated;
};

ThreadScratch<VerificationWork> g_verificationWork;

// What an unusual file grew beyond what a common one needs goes back at the end of its call.
void GiveBackUnusual(VerificationWork& work) noexcept { work.validated.signers.GiveBackUnusual(); }

// T must have exactly the width of the field, since sizeof(T) bytes are moved. Going through
// memcpy keeps an unaligned record from being read through a typed pointer.
template <typename T>
T ReadField(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

// T is deduced from the argument, so callers cast to the field's type first; a 64-bit size_t
// passed for a 32-bit field would overwrite its neighbour.
template <typename T>
void WriteField(void* record, std::size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

// A truncating copy of `text` into `capacityChars` characters, terminator included.
void CopyTruncated(wchar_t* target, std::size_t capacityChars, const wchar_t* text) {
    // Capacity 0 must leave here, or capacityChars - 1 below would wrap around.
    if (target == nullptr || capacityChars == 0) {
        return;
    }
    // With room for 5 characters, a text of 8 is cut to 4 plus the terminator.
    const std::size_t length = std::min(std::wcslen(text), capacityChars - 1);
    std::memcpy(target, text, length * sizeof(wchar_t));
    const wchar_t terminator = L'\0';
    std::memcpy(target + length, &terminator, sizeof(terminator));
}

// The signer-name list's size in bytes: each signer's subject followed by one NUL, and one
// more NUL at the end.
uint32_t NameListBytes(const SignerInfoList& signers) {
    std::size_t chars = 1;
    for (const SignerInfo& signer : signers.signers) {
        chars += signer.subject.size() + 1;
    }
    return static_cast<uint32_t>(chars * sizeof(wchar_t));
}

WLStatus OutOfMemory() {
    KX_LOG_AS(kFunction, 20, L"insufficient memory");
    return wlstatus::kOutOfMemory;
}

// The list into the caller's buffer, written from the records as it goes (nothing is
// allocated, so that no verdict is lost for want of memory for its names): whole when it
// fits, else the first `capacity` bytes with the buffer's last two characters (as far as it
// holds two) forced to NUL.
void CopyNameList(const SignerInfoList& signers, void* buffer, uint32_t capacity) {
    uint8_t* next = static_cast<uint8_t*>(buffer);
    std::size_t left = capacity;
    auto put = [&next, &left](const void* bytes, std::size_t count) {
        count = std::min(count, left);
        std::memcpy(next, bytes, count);
        next += count;
        left -= count;
    };
    const wchar_t terminator = L'\0';
    for (const SignerInfo& signer : signers.signers) {
        put(signer.subject.data(), signer.subject.size() * sizeof(wchar_t));
        put(&terminator, sizeof(terminator));
    }
    put(&terminator, sizeof(terminator));
    if (NameListBytes(signers) <= capacity) {
        return;
    }
    const std::size_t chars = capacity / sizeof(wchar_t);
    for (std::size_t i = chars >= 2 ? chars - 2 : 0; i < chars; ++i) {
        std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof(wchar_t), &terminator,
                    sizeof(terminator));
    }
}

}  // namespace

namespace dsvresult {
wchar_t* CompanyBuffer(const DSVVerifyFileResult* result) {
    return ReadField<wchar_t*>(result, offsetof(DSVVerifyFileResult, companyBuf));
}
uint32_t CompanyBufferSize(const DSVVerifyFileResult* result) {
    return ReadField<uint32_t>(result, offsetof(DSVVerifyFileResult, companyBufSize));
}
uint32_t Status(const DSVVerifyFileResult* result) {
    return ReadField<uint32_t>(result, offsetof(DSVVerifyFileResult, status));
}
void SetStatus(DSVVerifyFileResult* result, uint32_t status) {
    WriteField(result, offsetof(DSVVerifyFileResult, status), status);
}
}  // namespace dsvresult

namespace {

// The verification of a request whose arguments passed, into `work`.
WLStatus Verify(DSV& dsv, DSVPolicies& policies, const DSVVerifyFileRequest& asked,
                DSVVerifyFileResult* result, VerificationWork& work);

}  // namespace

WLStatus VerifyFileSignature(DSV& dsv, DSVPolicies& policies, const DSVVerifyFileRequest* request,
                             DSVVerifyFileResult* result) {
    if (request == nullptr || result == nullptr) {
        return wlstatus::kBadEngineArgument;
    }
    DSVVerifyFileRequest asked;
    std::memcpy(&asked, request, sizeof(asked));
    if (asked.path == nullptr) {
        return wlstatus::kBadEngineArgument;
    }
    if (asked.action != nullptr &&
        std::memcmp(asked.action, &kGenericVerifyV2Action, sizeof(GUID)) != 0) {
        KX_LOG_AS(kFunction, 40, L"VrfGuidAction invalid ");
        CopyTruncated(dsvresult::CompanyBuffer(result),
                      dsvresult::CompanyBufferSize(result) / sizeof(wchar_t),
                      L"Fail: VrfGuidAction invalid");
        return wlstatus::kBadEngineArgument;
    }
    ScratchLease<VerificationWork> work = g_verificationWork.Lease();
    if (!work) {
        return OutOfMemory();
    }
    WLStatus status = wlstatus::kSuccess;
    try {
        status = Verify(dsv, policies, asked, result, *work);
    } catch (const std::bad_alloc&) {
        status = OutOfMemory();
    }
    GiveBackUnusual(*work);
    return status;
}

namespace {

WLStatus Verify(DSV& dsv, DSVPolicies& policies, const DSVVerifyFileRequest& asked,
                DSVVerifyFileResult* result, VerificationWork& work) {
    wchar_t* companyBuf = dsvresult::CompanyBuffer(result);
    const uint32_t companyCapacity = dsvresult::CompanyBufferSize(result);
    DSVValidateRequest validate;
    validate.path = asked.path;
    validate.policies = &policies;
    validate.only_kxbl = asked.only_kxbl != 0 ? 1 : 0;
    validate.bNoSizeLimitWhenQueryFileStatCache =
        asked.bNoSizeLimitWhenQueryFileStatCache == 1 ? 1 : 0;
    validate.bCreateFileWOplock = asked.bCreateFileWOplock == 1 ? 1 : 0;
    DSVValidateResult& validated = work.validated;
    validated.verdict = dsvverdict::kNoDecision;
    validated.status = 0;
    validated.sizeStatus = 0;
    validated.signers.Reuse();
    dsv.Validate(validate, validated);
    if (validated.signers.status == signerlist::kOutOfMemory ||
        validated.verdict == dsvverdict::kOutOfMemory) {
        return OutOfMemory();
    }

    const uint32_t wanted = NameListBytes(validated.signers);
    if (companyBuf != nullptr) {
        CopyNameList(validated.signers, companyBuf, companyCapacity);
    }

    if (validated.signers.status == 2) {
        KX_LOG_AS(kFunction, 40, L"file [%s] open fail. error %d", asked.path, GetLastError());
        return wlstatus::kFileCannotBeOpened;
    }
    if (validated.sizeStatus == dsvverdict::kFileTooLarge) {
        return wlstatus::kFileTooLarge;
    }
    if (validated.signers.status == 3) {
        dsvresult::SetStatus(result, validated.status);
        return wlstatus::kSuccess;
    }
    WriteField(result, offsetof(DSVVerifyFileResult, companyBufSize), wanted);
    if (companyBuf == nullptr || companyCapacity < wanted) {
        KX_LOG_AS(kFunction, 40, L"CompanyBufSize: %u, WantedSize: %u", companyCapacity, wanted);
        return wlstatus::kNamesDoNotFit;
    }
    static const std::vector<uint8_t> kNoSerial;
    const std::vector<uint8_t>& serial = validated.signers.signers.empty()
                                             ? kNoSerial
                                             : validated.signers.signers[0].serialNumber;
    uint8_t* serialBuf = ReadField<uint8_t*>(result, offsetof(DSVVerifyFileResult, serialBuf));
    const uint32_t serialLength = static_cast<uint32_t>(serial.size());
    if (asked.noSerial == 0) {
        const uint32_t serialCapacity =
            ReadField<uint32_t>(result, offsetof(DSVVerifyFileResult, serialBufSize));
        WriteField(result, offsetof(DSVVerifyFileResult, serialBufSize), serialLength);
        if (serialBuf == nullptr || serialCapacity < serialLength) {
            KX_LOG_AS(kFunction, 40, L"SerialBufSize: %u, WantedSize: %u", serialCapacity,
                      serialLength);
            return wlstatus::kNamesDoNotFit;
        }
    }
    dsvresult::SetStatus(result, validated.status);
    if (asked.noSerial == 0 && serialLength != 0) {
        std::memcpy(serialBuf, serial.data(), serialLength);
    }
    return wlstatus::kSuccess;
}

}  // namespace
