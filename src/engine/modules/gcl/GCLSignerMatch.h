// The work of KXDSV_CheckGCLByFile: the file's verification, then the good-company test of its
// signers. Used by the export, by the GCL step of the ordered check and by the legacy check.
#pragma once

#include "common/WLStatus.h"
#include "engine/modules/dsv/DSV.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "engine/modules/gcl/GCLClass.h"

// 0xE02100C0 at once while GCL is not initialised. Otherwise VerifyFileSignature; any status
// but 0x20000000 is returned as it is. A verified signature without a blocking bit has its
// signer names looked up in the good-company list, in order: the first one listed gains the
// status 0x80 and is moved to the front of companyBuf, before the names that preceded it.
// 0xE000000D (logged) when memory runs out, in the verification or for the names; else
// 0x20000000. Never throws. Names that fit the info text are copied and split on the stack;
// the list is looked up under a shared hold of the list lock.
WLStatus CheckSignersAgainstGoodCompanies(DSV& dsv, DSVPolicies& policies, GCLClass& gcl,
                                          const DSVVerifyFileRequest* request,
                                          DSVVerifyFileResult* result);
