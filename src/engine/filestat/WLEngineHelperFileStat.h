// The host queries of the file-state cache front: size and digests (0x23200004), and signers
// (0x23200025).
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

struct FileStatQueryRequest;
struct FileStatQueryResult;
struct SignerInfoList;

namespace WLEngineHelper {

// The host's size and digests of a file: 0x20000000; 0xE0210008 when the host reports the
// file too large; 0xE0000001 otherwise.
WLStatus QJ_HelpQueryFileStatEx(const FileStatQueryRequest* request, FileStatQueryResult* result);
// The host's signers of a file, asking again with the room the host wants, three calls at
// most. `hostStatus` receives the last raw host status. The key buffers offered start zeroed,
// and a slot the host did not report carries an empty key and serial. 0xE000000D (logged)
// when the module's memory runs out; never throws. The slots and key buffers beyond the first
// five are a per-thread block reused from query to query (ThreadScratch), kept as far as a
// file of eight signers with keys of 2 KiB needs, freed at the end of a query that grew more.
WLStatus QJ_HelpQuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                    SignerInfoList* out, uint32_t* hostStatus);

}  // namespace WLEngineHelper
