// The exception barrier of the exported functions and of the module's own threads: nothing
// thrown inside the module reaches the host or ends the process. Every export that can reach
// code which allocates runs its work through Guarded, and so does every thread procedure.
#pragma once

#include <new>

#include "common/Log.h"
#include "common/WLStatus.h"

// `work()`'s status, or 0xE000000D when it ran out of memory and 0xE0210001 for anything else
// it threw, each with a level-20 line under `function`. Holders made outside `work` (a gate
// admission, a lock) are released by their own destructors as usual.
template <typename Work>
WLStatus Guarded(const wchar_t* function, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        KX_LOG_AS(function, 20, L"out of memory");
        return wlstatus::kOutOfMemory;
    } catch (...) {
        KX_LOG_AS(function, 20, L"unexpected exception");
        return wlstatus::kEngineFailure;
    }
}
