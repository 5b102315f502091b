// The module's ETW provider.
#pragma once

class QuarnEtw {
public:
    static void Initialize();
    static void Deinitialize();
};
