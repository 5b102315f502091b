// The installed-software module's folder sets as the tests put them in place: filled and
// marked ready as a finished pass of a worker leaves them, with no worker running.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLFolderSet.h"

namespace uslfixture {

// Puts `folders` into `set` (created afresh) as a finished pass does.
inline void Publish(USLFolderSet& set, const std::vector<std::wstring>& folders) {
    set.Create();
    UniqueEvent running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    set.PublishPass(running.Get(), [&](USLFolders& into) {
        for (const std::wstring& folder : folders) {
            USLClass::MergeNewFolderToList(folder, into);
        }
    });
}

}  // namespace uslfixture
