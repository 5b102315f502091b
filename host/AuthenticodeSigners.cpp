/*
 * Reads the primary embedded signer of a file and decides whether this machine accepts it.
 * ReadEmbeddedSigners runs WinVerifyTrust through a TrustState, takes the signer's certificate out
 * of the state that call leaves open, and adds a second verdict from
 * ChainPassesAuthenticodePolicy. The signer and certificate pointers belong to that open state, so
 * the wanted fields are copied into a HostSigner while the TrustState is still in scope.
 */
#include "AuthenticodeSigners.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cstring>

#include "common/UniqueHandle.h"

namespace refhost {

namespace {

void FreeChain(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }
using UniqueCertChain = UniqueAny<PCCERT_CHAIN_CONTEXT, &FreeChain>;

// The verification state of one WinVerifyTrust call, closed with the call's own action.
class TrustState {
public:
    // Both structures hold pointers: m_file into `path`, m_data to m_file. The string must
    // therefore outlive the object, and a copy would point into the object it came from, hence the
    // deleted copy operations.
    explicit TrustState(const std::wstring& path) {
        m_file.cbStruct = sizeof(m_file);
        m_file.pcwszFilePath = path.c_str();
        m_data.cbStruct = sizeof(m_data);
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_file;
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
        m_result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    ~TrustState() {
        // The verify action leaves state data behind hWVTStateData; a second call with the close
        // action is what frees it, whatever the verdict was.
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

    LONG Result() const { return m_result; }
    // Looks up signer 0 itself, not a countersigner, and gives null when the verification left no
    // provider data. The result is valid only until the destructor closes the state.
    CRYPT_PROVIDER_SGNR* PrimarySigner() const {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(m_data.hWVTStateData);
        return provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)
                                   : nullptr;
    }

private:
    GUID m_action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO m_file = {};
    WINTRUST_DATA m_data = {};
    LONG m_result = 0;
};

// Errors of a chain that a revocation check (which is not asked for) would be the only cause of.
constexpr DWORD kRevocationStatusBits =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

bool ChainPassesAuthenticodePolicy(PCCERT_CONTEXT certificate) {
    static char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The certificate's own store is searched as well, so intermediates carried in the signature
    // can complete the chain.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0,
                                 nullptr, &built)) {
        return false;
    }
    UniqueCertChain chain(built);
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof(policyPara);
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    // The return value tells only whether the policy could be checked; the verdict is in
    // status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain.Get(),
                                          &policyPara, &status)) {
        return false;
    }
    // Revocation bits are masked out first: an error status of 0x40 (revocation unknown) becomes 0
    // and passes, while 0x60 keeps 0x20 (untrusted root) and fails.
    return status.dwError == 0 &&
           (chain.Get()->TrustStatus.dwErrorStatus & ~kRevocationStatusBits) == 0;
}

FILETIME SigningTime(const CMSG_SIGNER_INFO* signerInfo) {
    FILETIME time = {};
    if (signerInfo == nullptr) {
        return time;
    }
    for (DWORD i = 0; i < signerInfo->AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = signerInfo->AuthAttrs.rgAttr[i];
        // The first signing-time attribute that has a value decides; if it does not decode, the
        // time stays zero.
        if (std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 || attribute.cValue == 0) {
            continue;
        }
        FILETIME decoded = {};
        DWORD size = sizeof(decoded);
        if (CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_RSA_signingTime,
                              attribute.rgValue[0].pbData, attribute.rgValue[0].cbData, 0,
                              &decoded, &size)) {
            time = decoded;
        }
        break;
    }
    return time;
}

}  // namespace

bool ReadEmbeddedSigners(const std::wstring& path, std::vector<HostSigner>& signers) {
    signers.clear();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    TrustState trust(path);
    const CRYPT_PROVIDER_SGNR* signer = trust.PrimarySigner();
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
        return true;  // unsigned, or a signature without a readable signer
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    HostSigner found;
    wchar_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    found.subject = name;
    const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
    // Bytes 02 01 in the certificate's blob leave as 01 02.
    found.serial.assign(serial.pbData, serial.pbData + serial.cbData);
    std::reverse(found.serial.begin(), found.serial.end());  // CryptoAPI keeps it little-endian
    const CRYPT_BIT_BLOB& key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    found.key.assign(key.pbData, key.pbData + key.cbData);
    found.signTime = SigningTime(signer->psSigner);
    // A signer that fails either check is still returned, with verified false.
    found.verified = trust.Result() == ERROR_SUCCESS && ChainPassesAuthenticodePolicy(certificate);
    signers.push_back(std::move(found));
    return true;
}

}  // namespace refhost
