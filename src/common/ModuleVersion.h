// The module's four-part version: the VERSIONINFO resource and the registry value "Version"
// both come from these numbers.
#pragma once

#define KESTRUM_VERSION_MAJOR 1
#define KESTRUM_VERSION_MINOR 0
#define KESTRUM_VERSION_BUILD 0
#define KESTRUM_VERSION_REVISION 1

#define KESTRUM_STRINGIFY_(x) #x
#define KESTRUM_STRINGIFY(x) KESTRUM_STRINGIFY_(x)
#define KESTRUM_VERSION_TEXT                                                       \
    KESTRUM_STRINGIFY(KESTRUM_VERSION_MAJOR) "." KESTRUM_STRINGIFY(KESTRUM_VERSION_MINOR) "." \
    KESTRUM_STRINGIFY(KESTRUM_VERSION_BUILD) "." KESTRUM_STRINGIFY(KESTRUM_VERSION_REVISION)
