// The verification of KXDSV_VerifyFile: a file's signers checked by the validator against the
// policies, the signer names and the first signer's serial number written into the caller's
// buffers. Used by the export, by the DSV step of the ordered check and by the good-company
// test of the signers.
#pragma once

#include "common/WLStatus.h"
#include "engine/modules/dsv/DSV.h"
#include "engine/modules/dsv/DSVRecords.h"

// `request` and `result` are the caller's records (read and written at their offsets; no
// alignment is assumed). Statuses: 0xE0210007 a missing record or path, or another action;
// 0xE0210006 the file cannot be opened; 0xE0210008 too large for its SHA-1; 0xE0210009 a
// buffer too small (the wanted sizes written back); 0xE000000D (logged) when memory runs out,
// before the names are copied; else 0x20000000. Otherwise the signer names are copied into
// companyBuf (cut to its size, ending in two NULs) whatever the status, straight from the
// signer records (a verdict is never lost for want of memory for its names). Never throws. The
// signer records are the calling thread's, reused from call to call (ThreadScratch): a
// verification allocates nothing once they have grown to its signers. What
// a file of more than eight signers, or with keys beyond 2 KiB, grew goes back at the end of
// its call (SignerInfoList's kept records).
WLStatus VerifyFileSignature(DSV& dsv, DSVPolicies& policies, const DSVVerifyFileRequest* request,
                             DSVVerifyFileResult* result);

// The fields of the caller's result record that the signature interface reads and writes.
namespace dsvresult {
wchar_t* CompanyBuffer(const DSVVerifyFileResult* result);
uint32_t CompanyBufferSize(const DSVVerifyFileResult* result);
uint32_t Status(const DSVVerifyFileResult* result);
void SetStatus(DSVVerifyFileResult* result, uint32_t status);
}  // namespace dsvresult
