// The exported instance interface of kestrum.dll.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/WLStatus.h"

extern "C" {
WLStatus KXWL_Initialize(uint32_t flag);
WLStatus KXWL_DeInitialize();
WLStatus KXWL_DeleteInstance();
WLStatus KXWL_RegisterCallbackFunction(uint32_t id, void* function);
WLStatus KXWL_UnRegisterCallbackFunction(uint32_t id);
WLStatus KXWL_SetFlagConfig(void* handle, uint32_t id, uint32_t value);
WLStatus KXWL_GetFlagConfig(void* handle, uint32_t id, uint32_t* value);
WLStatus KXWL_ExecuteCommand(void* handle, uint32_t command, const void* input, uint64_t inSize,
                             void* output, uint64_t* outSize);
WLStatus KXWL_GetBlobConfig(void* handle, uint32_t id, void* buffer, uint32_t* size);
WLStatus KXWL_SetBlobConfig(void* handle, uint32_t id, const void* buffer, uint32_t size);
WLStatus KXWL_DispatchEvent(const void* event);
}

// The module's entry: starts the log and ETW at attach; at detach frees what is left and stops
// them. `reserved` is null when FreeLibrary unloads the module, non-null at the process's end.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Writes the module's version text to the value "Version" of the module's registry key.
void WriteVersionToRegistry();
