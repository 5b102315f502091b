#include "engine/modules/usl/USLSystemCalls.h"

std::atomic<CreateThreadFn> g_pfnUSLCreateThread{&::CreateThread};
std::atomic<RegEnumValueFn> g_pfnUSLRegEnumValueW{&::RegEnumValueW};
std::atomic<RegEnumKeyExFn> g_pfnUSLRegEnumKeyExW{&::RegEnumKeyExW};
std::atomic<GetNamedSecurityInfoFn> g_pfnUSLGetNamedSecurityInfoW{&::GetNamedSecurityInfoW};
