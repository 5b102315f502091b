// The Authenticode signatures embedded in one file, primary and secondary, and their signers.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "common/Log.h"
#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogHandles.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

// Includes the terminator; a longer display name is cut to fit.
constexpr DWORD kSignerNameChars = 1024;

// Makes the next WinVerifyTrust on `data` a new verification with a fresh state.
void RestartVerification(wintrust::Data& data) {
    // Closing leaves the record with the close action set, so without these two lines the next
    // call would not verify. The old state must already be closed, because its handle is dropped
    // here.
    data.hWVTStateData = nullptr;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
}

// Appends the signer of the verification now open, or the text `unnamed` (which takes the
// path) when it has none. True when the list is full.
bool AddSigner(const std::wstring& path, wintrust::Data& data, bool valid, const wchar_t* unnamed,
               std::vector<CatalogSignerInfo>& signers, std::wstring& errorText) {
    std::wstring name;
    // A signature without a name is reported but not listed, and false lets the caller go on to
    // the next one.
    if (!GetSignerNameFromStateData(data.hWVTStateData, name)) {
        // `unnamed` serves as the format string, so it must contain exactly one %s, for the path.
        KX_APPEND_CATALOG_ERROR(errorText, unnamed, path.c_str());
        return false;
    }
    // Failed signatures are listed too, with valid=false; judging them is left to the caller.
    signers.push_back(CatalogSignerInfo{name, valid});
    return signers.size() >= kMaxCatalogSigners;
}

}  // namespace

bool IsMakerSignature(const CatalogSignerInfo& info) {
    // Both parts are needed: a name in a certificate proves nothing until the signature has been
    // verified.
    return info.valid && info.signer == kMakerSignerName;
}

// Walks from the state to its provider data, to the first signer and to the first certificate of
// that signer's chain, which is the signer's own. The state must still be open, since all of these
// belong to it and nothing is freed here.
BOOL GetSignerNameFromStateData(HANDLE stateData, std::wstring& name) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (provider == nullptr) {
        return FALSE;
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain < 1 || signer->pasCertChain == nullptr) {
        return FALSE;
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return FALSE;
    }
    // Zeroed, so the text is terminated in any case. A certificate without a usable display name
    // still gives TRUE, with an empty name.
    wchar_t text[kSignerNameChars] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text,
                       kSignerNameChars);
    name = text;
    return TRUE;
}

namespace {

// The return value tells whether the file could be reached, not whether its signatures hold; that
// is in the `valid` field of each entry.
BOOL QueryEmbeddedUnguarded(const std::wstring& path, wintrust::Data& data,
                            std::vector<CatalogSignerInfo>& signers, std::wstring& errorText) {
    const LONG result = wintrust::VerifyTrust(data);
    // Held even when the verification failed, because a failed one can leave a state open too, and
    // the signer's name is read from it.
    UniqueTrustState state(&data);
    if (result != 0) {
        KX_APPEND_CATALOG_ERROR(errorText, L"[Query embedded] WinVerifyTrust() result = %#x, Path = [%s]",
                                static_cast<DWORD>(result), path.c_str());
    }
    bool valid = false;
    switch (static_cast<DWORD>(result)) {
    case 0:
        valid = true;
        break;
    case static_cast<DWORD>(CRYPT_E_FILE_ERROR):
        KX_LOG(20, L"[Query embedded] QuerySignInfos with not existing file. Path = [%s]",
               path.c_str());
        return FALSE;
    // An unsigned kind of file counts as reached: TRUE, with no signer added.
    case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
        KX_LOG(40, L"[Query embedded] No sign. Path = [%s]", path.c_str());
        return TRUE;
    case static_cast<DWORD>(CERT_E_CHAINING): {
        // The chain could not be built from cached data: once, and for the primary signature
        // only, revocation data may come from the network.
        state.Reset();
        // Saved because the retry clears all provider flags; they are put back afterwards, so the
        // secondary signatures are verified with the original ones.
        const DWORD savedFlags = data.dwProvFlags;
        data.dwProvFlags = 0;
        RestartVerification(data);
        const LONG retry = wintrust::VerifyTrust(data);
        // The holder was emptied before the retry. Closing acts on whatever state the record holds
        // at that moment, so a late close would hit the new state.
        state.Reset(&data);
        // A retry that returns 0 makes the signature valid, although the text of the first failure
        // stays in `errorText`.
        valid = retry == 0;
        KX_LOG(40, L"[Query embedded] WinVerifyTrust() without WTD_CACHE_ONLY_URL_RETRIEVAL result=%#x, Path=[%s]",
               static_cast<DWORD>(retry), path.c_str());
        data.dwProvFlags = savedFlags;
        break;
    }
    // Other failures keep valid=false, and the signer is still named and listed below.
    default:
        break;
    }

    if (AddSigner(path, data, valid,
                  L"[Query embedded] QueryEmbeddedSignInfos() fails on primary sign. Path=[%s]",
                  signers, errorText)) {
        return TRUE;
    }

    // Read once, before the loop reuses the record. Without signature settings the count is 0 and
    // only the primary signature is handled.
    const DWORD secondary =
        data.pSignatureSettings != nullptr ? data.pSignatureSettings->cSecondarySigs : 0;
    // Index 0 is the primary signature, so a count of 2 verifies indexes 1 and 2. Each round
    // closes the old state, resets the record, picks the index and verifies, in that order.
    for (DWORD index = 1; index <= secondary; ++index) {
        state.Reset();
        RestartVerification(data);
        data.pSignatureSettings->dwIndex = index;
        const LONG other = wintrust::VerifyTrust(data);
        state.Reset(&data);
        if (other != 0) {
            KX_APPEND_CATALOG_ERROR(errorText,
                                    L"[Query embedded] WinVerifyTrust() result=%#x, dwSigIdx=%#x, Path=[%s]",
                                    static_cast<DWORD>(other), index, path.c_str());
        }
        // A secondary signature that fails gets no retry over the network; it is listed as invalid
        // and the loop goes on.
        if (AddSigner(path, data, other == 0,
                      L"[Query embedded] QueryEmbeddedSignInfos() fails on other sign. Path = [%s]",
                      signers, errorText)) {
            return TRUE;
        }
    }
    return TRUE;
}

}  // namespace

BOOL QueryEmbeddedSignInfos(const std::wstring& path, wintrust::Data& data,
                            std::vector<CatalogSignerInfo>& signers, std::wstring& errorText) {
    // If an exception stops the query, the open state is closed during unwinding, and signers
    // appended before it stay in the list.
    return catalog::WithoutExceptions(L"[Query embedded]", path, [&] {
        return QueryEmbeddedUnguarded(path, data, signers, errorText);
    });
}
