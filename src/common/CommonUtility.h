// Process impersonation and the file-access test shared by the module.
#pragma once

#include <windows.h>

#include <cstdint>

// TRUE: the calling thread now impersonates the user of process `processId` and must end that
// with RevertToSelf on the same thread. FALSE: nothing changed. No handle outlives the call.
BOOL ImpersonateAsProcess(uint32_t processId);

// TRUE when `path` names a file that can be opened now (attribute access only, so a file that
// others hold open without sharing counts; a directory does not).
BOOL IsFileExist(const wchar_t* path);
