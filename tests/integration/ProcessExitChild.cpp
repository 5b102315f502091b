// A host process that ends while its threads log: loads kestrum.dll (the debug log on from the
// registry), starts threads that call an export logging at level 40 without pause, lets them
// run a moment and ends the process with ExitProcess, never unloading the module.
//   kxexit_child.exe <threads> <milliseconds> <exit code>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "ReferenceHost.h"

namespace {

constexpr uint32_t kGetNFCSwitch = 0x2110008;  // logs "start KXWLIST_GetModuleEnable" at 40

DWORD WINAPI LogWithoutPause(void*) {
    const refhost::KestrumApi& api = refhost::ReferenceHost::Instance().Api();
    for (;;) {
        uint32_t value = 0;
        api.GetFlagConfig(nullptr, kGetNFCSwitch, &value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const DWORD milliseconds = static_cast<DWORD>(std::atoi(argv[2]));
    const UINT exitCode = static_cast<UINT>(std::atoi(argv[3]));
    if (!refhost::ReferenceHost::Instance().Load()) {
        return 3;
    }
    for (int t = 0; t < threads; ++t) {
        HANDLE thread = CreateThread(nullptr, 0, &LogWithoutPause, nullptr, 0, nullptr);
        if (thread == nullptr) {
            return 4;
        }
        CloseHandle(thread);
    }
    Sleep(milliseconds);
    ExitProcess(exitCode);
}
