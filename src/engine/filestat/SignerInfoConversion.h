// Turning the host's file-state and signer records into the module's records.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/filestat/FileStatCache.h"
#include "common/FileStatRecords.h"

// The texts of the set bits of a FileStatQueryMask, joined by "|".
std::wstring QueryMaskToString(uint32_t mask);

#include <vector>

// The key buffers the module offered with the slots, one per slot: the host writes a key's
// length, but the key is read from the buffer offered, never through the slot's pointer.
struct OfferedKeys {
    std::vector<uint8_t*> buffers;
    std::vector<uint64_t> capacities;
};

// Converts the signer slots of a request the host answered into `out`. Reads at most
// `slotsProvided` slots (and no more than `keys` describes) whatever count the host wrote,
// every name and serial within its field and every key within the buffer offered for it.
// The records are filled in place and appended from the list's spare records, so that a list
// reused from an earlier query allocates only where a record outgrows its buffers; throws
// std::bad_alloc when memory runs out then (the front turns it into its status).
WLStatus GetSignerInfoFromPyrxParam(const SignInfoQueryRequest* request, const OfferedKeys& keys,
                                    uint64_t slotsProvided, SignerInfoList* out);
