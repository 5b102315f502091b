// Turning the host's file-state and signer records into the module's records.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/FileStatCache.h"
#include "common/FileStatRecords.h"

// The texts of the set bits of a FileStatQueryMask, joined by "|".
std::wstring QueryMaskToString(uint32_t mask);

// Converts the signer slots of a request the host answered into `out`. Reads at most
// `slotsProvided` slots whatever count the host wrote, every name and serial within its field
// and key i within keyCapacities[i], the buffer that was offered for it.
WLStatus GetSignerInfoFromPyrxParam(const SignInfoQueryRequest* request,
                                    const uint64_t* keyCapacities, uint64_t slotsProvided,
                                    SignerInfoList* out);
