/*
 * Forwards the signer query to the file-state front and turns the list's mark into a bool: any
 * non-zero value counts as signed, but only 1 is logged.
 */
#include "engine/modules/dsv/DigitalSignatureProvider.h"

#include "common/Log.h"

bool RealDigitalSignatureProvider::GetIssuer(const wchar_t* path, uint8_t bCreateFileWOplock,
                                             SignerInfoList* out) {
    m_fileStatCache->QuerySignInfoByPath(path, bCreateFileWOplock, out);
    if (out->hasValidSign == 1) {
        KX_LOG(40, L"Has valid sign! File path = %s", path);
    }
    return out->hasValidSign != 0;
}
