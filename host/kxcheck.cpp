// Command-line front of the reference host: loads kestrum.dll, registers the host,
// initialises the module and reports what it answers.
//
//   kxcheck [--dll PATH] [--catalog-check]
//
// Prints the initialisation status, the pattern information records and the module
// switches, then de-initialises. Exit status 0 when the module loaded and answered.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ReferenceHost.h"

namespace {

void Print(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                        bytes, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
}

std::wstring Hex(uint32_t value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(value));
    return text;
}

struct SwitchFlag {
    const wchar_t* name;
    uint32_t getId;
};

constexpr SwitchFlag kSwitches[] = {
    {L"NFC", 0x2110008}, {L"GCL", 0x211000A}, {L"WFP", 0x2110012}, {L"RCL", 0x2110016},
    {L"USL", 0x2110018}, {L"DSV", 0x211001B}, {L"AFI", 0x211001D},
};

// The pattern information blob: four records of 204 bytes.
bool PrintPatternRecords(const refhost::KestrumApi& api) {
    uint8_t blob[816] = {};
    uint32_t size = sizeof(blob);
    const uint32_t status = api.GetBlobConfig(nullptr, 0xFF60001, blob, &size);
    Print(L"pattern information: status " + Hex(status) + L", " + std::to_wstring(size) +
          L" bytes");
    if (static_cast<int32_t>(status) < 0) {
        return false;
    }
    for (uint32_t offset = 0; offset + 204 <= size; offset += 204) {
        uint32_t fields[3];
        std::memcpy(fields, blob + offset, sizeof(fields));
        wchar_t versionText[33] = {};
        wchar_t name[65] = {};
        std::memcpy(versionText, blob + offset + 12, 64);
        std::memcpy(name, blob + offset + 76, 128);
        Print(L"  " + Hex(fields[1]) + L"  version " + versionText + L" (" +
              std::to_wstring(fields[2]) + L")  " + name);
    }
    return true;
}

void PrintSwitches(const refhost::KestrumApi& api) {
    Print(L"module switches:");
    for (const SwitchFlag& flag : kSwitches) {
        uint32_t value = 0;
        const uint32_t status = api.GetFlagConfig(nullptr, flag.getId, &value);
        if (static_cast<int32_t>(status) < 0) {
            Print(std::wstring(L"  ") + flag.name + L": not available (" + Hex(status) + L")");
        } else {
            Print(std::wstring(L"  ") + flag.name + L": " + std::to_wstring(value));
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring dllPath;
    uint32_t catalogCheck = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--dll" && i + 1 < argc) {
            dllPath = argv[++i];
        } else if (argument == L"--catalog-check") {
            catalogCheck = 1;
        } else {
            Print(L"usage: kxcheck [--dll PATH] [--catalog-check]");
            return 2;
        }
    }

    refhost::ReferenceHost& host = refhost::ReferenceHost::Instance();
    if (!host.Load(dllPath)) {
        Print(L"cannot load the module: " + host.LastError());
        return 1;
    }
    const refhost::KestrumApi& api = host.Api();
    host.RegisterCallbacks();
    const uint32_t initStatus = api.Initialize(catalogCheck);
    Print(L"initialise: status " + Hex(initStatus));

    const bool answered = PrintPatternRecords(api);
    PrintSwitches(api);

    const uint32_t deinitStatus = api.DeInitialize();
    Print(L"de-initialise: status " + Hex(deinitStatus));
    host.UnregisterCallbacks();
    api.DeleteInstance();
    host.Unload();
    return answered ? 0 : 1;
}
