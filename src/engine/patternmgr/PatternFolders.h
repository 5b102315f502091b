// The folders below the module's root that the pattern manager reads: the root followed by
// patterns\, update\ and cache\, each in a process-wide buffer, empty until setRootPath fills
// them. Written by KXWLIST_SetRootFolder (and the signature interface's DLL-folder export);
// the folders are not created here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kRootFolderChars = 301;
extern wchar_t g_wszPatternDir[kRootFolderChars];
extern wchar_t g_wszPatternUpdateDir[kRootFolderChars];
extern wchar_t g_wszCacheDir[kRootFolderChars];

// Fills the three folders: 1 done, 0 refused (too long; the folders are then unchanged). A
// null or empty root unsets them (1): the pattern files then count as absent. Waits for a
// pattern run that is under way (the pattern run lock).
uint32_t setRootPath(const wchar_t* root);
