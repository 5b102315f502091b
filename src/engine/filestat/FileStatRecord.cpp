/*
 * Hands out the calling thread's reusable FileStatInfo, its flags cleared; the digest bytes stay
 * stale until a valid flag vouches for them.
 */
#include "engine/filestat/FileStatRecord.h"

namespace {

ThreadScratch<FileStatInfo> g_fileStatInfos;

}  // namespace

ScratchLease<FileStatInfo> LeaseFileStatInfo(uint32_t wanted) noexcept {
    ScratchLease<FileStatInfo> info = g_fileStatInfos.Lease();
    if (info) {
        info->path.clear();
        info->size = 0;
        info->attributes = 0;
        info->md5Valid = 0;
        info->sha1Valid = 0;
        info->mask = wanted;
    }
    return info;
}
