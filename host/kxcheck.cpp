// Command-line front of the reference host: loads kestrum.dll, registers the host, initialises
// the module and checks files with it.
//
//   kxcheck [--dll PATH] [--catalog-check] [--check-code CODE] [--pid PID]... [--json] [FILE...]
//
// Each FILE is checked by full path (command 0x2100005), each PID by its process image
// (0x2100004), with every module bit (0xFE) unless --check-code says otherwise. Without files
// and process ids it checks the demo files in the demo folder beside the module and
// kernel32.dll of the system folder (DefaultFiles). It prints a row per file (verdict, result
// code, deciding module, check code, status, path) with a line of evidence in plain words, and
// a summary line; with --json, one object per line on standard output alone, with every field
// of the result, the check code and the evidence (everything else goes to standard error).
//
// Exit status: 0 when every file was allowed, 1 when any was not, 2 when the checks could not
// run (bad arguments, or the module did not load).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "CheckEvidence.h"
#include "ReferenceHost.h"

namespace {

using refhost::CheckModuleName;

constexpr uint32_t kCheckFileByPidEx = 0x2100004;
constexpr uint32_t kCheckFileByFullPathEx = 0x2100005;
constexpr uint32_t kAllModules = 0xFE;
// Every module but DSV: the check code of a host that asks for the good-company list alone.
constexpr uint32_t kAllModulesButDSV = kAllModules & ~0x40u;
constexpr std::size_t kInputSize = 584;
// The parts that Check reads fill this size exactly: the result part starts at 560, its last text
// at 560 + 544 = 1104, and that text's 64 wide characters take 128 bytes, which ends at 1232. A
// changed offset or length has to keep within it.
constexpr std::size_t kOutputSize = 1232;
constexpr std::size_t kResultOffset = 560;

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminator is counted or written. Empty text measures 0 bytes and gives just
// the newline.
void Write(FILE* stream, const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                        bytes, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
}

void Print(const std::wstring& text) { Write(stdout, text); }
void PrintError(const std::wstring& text) { Write(stderr, text); }

// The result has 10 characters, which TableRow relies on for its columns of width 11.
std::wstring Hex(uint32_t value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(value));
    return text;
}

// The fields of WLResultStructEx, read at their offsets.
struct Answer {
    std::wstring target;        // the path, or "pid N"
    uint32_t checkCode = 0;     // the check code it was checked with
    uint32_t status = 0;
    std::wstring path;          // the path the check examined
    uint8_t sha1[20] = {};
    uint32_t resultCode = 0;
    uint32_t matchedCheckCode = 0;
    uint32_t unsupportedCheckCode = 0;
    uint32_t notPerformedCheckCode = 0;
    std::wstring info;
    uint32_t AFIInfo = 0;
    uint32_t policyValue = 0;
    std::wstring afiText;
    refhost::CheckVerdict verdict = refhost::CheckVerdict::Failed;
    std::wstring evidence;
};

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. Nothing
// checks the range: the caller must keep offset + sizeof(T) within the buffer.
template <typename T>
T At(const std::vector<uint8_t>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Reads a fixed field of `chars` wide characters and cuts it at the first null. A field filled to
// its end without a terminator keeps all its characters. As with At, the caller answers for the
// range.
std::wstring TextAt(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t chars) {
    std::wstring text(chars, L'\0');
    std::memcpy(text.data(), bytes.data() + offset, chars * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), chars));
    return text;
}

Answer Check(const refhost::KestrumApi& api, uint32_t command, const std::wstring& path,
             uint64_t processId, uint32_t checkCode) {
    std::vector<uint8_t> input(kInputSize, 0);
    std::memcpy(input.data() + 8, &processId, sizeof(processId));
    std::memcpy(input.data() + 16, path.c_str(),
                std::min<std::size_t>(path.size(), 259) * sizeof(wchar_t));
    std::memcpy(input.data() + 572, &checkCode, sizeof(checkCode));
    std::vector<uint8_t> output(kOutputSize, 0);
    uint64_t outSize = output.size();
    Answer answer;
    answer.target = command == kCheckFileByPidEx ? L"pid " + std::to_wstring(processId) : path;
    answer.checkCode = checkCode;
    answer.status = api.ExecuteCommand(nullptr, command, input.data(), input.size(), output.data(),
                                       &outSize);
    answer.path = TextAt(output, 4, 260);
    std::memcpy(answer.sha1, output.data() + 540, sizeof(answer.sha1));
    answer.resultCode = At<uint32_t>(output, kResultOffset);
    answer.matchedCheckCode = At<uint32_t>(output, kResultOffset + 4);
    answer.unsupportedCheckCode = At<uint32_t>(output, kResultOffset + 8);
    answer.notPerformedCheckCode = At<uint32_t>(output, kResultOffset + 12);
    answer.info = TextAt(output, kResultOffset + 20, 257);
    answer.AFIInfo = At<uint32_t>(output, kResultOffset + 536);
    answer.policyValue = At<uint32_t>(output, kResultOffset + 540);
    answer.afiText = TextAt(output, kResultOffset + 544, 64);

    refhost::EvidenceFacts facts;
    facts.status = answer.status;
    facts.resultCode = answer.resultCode;
    facts.matchedCheckCode = answer.matchedCheckCode;
    facts.checkCode = checkCode;
    facts.notPerformedCheckCode = answer.notPerformedCheckCode;
    facts.info = answer.info;
    facts.afiText = answer.afiText;
    refhost::GatherHostFacts(api, answer.path.empty() ? path : answer.path, facts);
    answer.verdict = refhost::VerdictOf(facts);
    answer.evidence = refhost::EvidenceText(facts);
    return answer;
}

// Returns the text with its quotes, ready to be placed in a JSON line. Backslashes are doubled, so
// C:\a becomes "C:\\a". Characters beyond ASCII stay as they are, since Write turns the whole line
// into UTF-8.
std::wstring Json(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
        case L'"': quoted += L"\\\""; break;
        case L'\\': quoted += L"\\\\"; break;
        case L'\n': quoted += L"\\n"; break;
        case L'\r': quoted += L"\\r"; break;
        case L'\t': quoted += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t escaped[8];
                std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + L"\"";
}

// Expects exactly 20 bytes and gives 40 characters; the leading zero is kept, so byte 0x0A becomes
// "0a".
std::wstring DigestHex(const uint8_t* digest) {
    std::wstring text;
    for (int i = 0; i < 20; ++i) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::wstring JsonLine(const Answer& a) {
    std::wstring notPerformed = L"[";
    for (uint32_t bit = 0x02; bit <= 0x80; bit <<= 1) {
        if ((a.notPerformedCheckCode & bit) != 0) {
            notPerformed += (notPerformed.size() > 1 ? L"," : L"") + Json(CheckModuleName(bit));
        }
    }
    notPerformed += L"]";
    const wchar_t* module = CheckModuleName(a.matchedCheckCode);
    return L"{\"target\":" + Json(a.target) + L",\"path\":" + Json(a.path) + L",\"verdict\":" +
           Json(refhost::VerdictText(a.verdict)) + L",\"status\":" + Json(Hex(a.status)) +
           L",\"checkCode\":" + std::to_wstring(a.checkCode) +
           L",\"resultCode\":" + std::to_wstring(a.resultCode) +
           L",\"matchedCheckCode\":" + std::to_wstring(a.matchedCheckCode) +
           L",\"module\":" + (module != nullptr ? Json(module) : L"null") +
           L",\"unsupportedCheckCode\":" + std::to_wstring(a.unsupportedCheckCode) +
           L",\"notPerformedCheckCode\":" + std::to_wstring(a.notPerformedCheckCode) +
           L",\"notPerformed\":" + notPerformed + L",\"info\":" + Json(a.info) +
           L",\"evidence\":" + Json(a.evidence) +
           L",\"AFIInfo\":" + std::to_wstring(a.AFIInfo) +
           L",\"policyValue\":" + std::to_wstring(a.policyValue) +
           L",\"afiText\":" + Json(a.afiText) + L",\"sha1\":" + Json(DigestHex(a.sha1)) + L"}";
}

// Text that reaches the width is not cut; it gets one space so that columns never run together.
// With width 7, "NFC" gets four spaces; with width 12, "no decision" gets one.
std::wstring Padded(const std::wstring& text, std::size_t width) {
    return text.size() >= width ? text + L" " : text + std::wstring(width - text.size(), L' ');
}

// "0xFE" for a code of module bits alone, else all eight digits.
std::wstring CheckCodeText(uint32_t code) {
    if (code > 0xFF) {
        return Hex(code);
    }
    wchar_t text[8];
    std::swprintf(text, 8, L"0x%02X", static_cast<unsigned>(code));
    return text;
}

constexpr std::size_t kEvidenceIndent = 12;

// The row of the answer, and below it its evidence.
std::wstring TableRow(const Answer& a) {
    const wchar_t* module = CheckModuleName(a.matchedCheckCode);
    const std::wstring result = a.resultCode > 0xFFFF ? Hex(a.resultCode)
                                                      : std::to_wstring(a.resultCode);
    return Padded(refhost::VerdictText(a.verdict), 12) + Padded(result, 11) +
           Padded(module != nullptr ? module : L"-", 7) + Padded(CheckCodeText(a.checkCode), 6) +
           Padded(Hex(a.status), 11) + a.target + L"\n" + std::wstring(kEvidenceIndent, L' ') +
           a.evidence;
}

// A null handle names the running program. When the call fails the length is 0 and the result is
// empty.
std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

struct FileToCheck {
    std::wstring path;
    uint32_t checkCode;
};

// The default run, each answer of the module from real evidence: the demo files that the build
// makes in the demo folder beside the module run.sh lays out (signed under the demo root that
// run.sh trusts, or unsigned), and a file of the system folder whose version resource names a
// resource company of the sample patterns; those that exist here. The good-company demo is
// checked without DSV's bit, as a host that asks for the good-company list alone does: DSV
// comes before GCL in the walk and allows any verified signature.
std::vector<FileToCheck> DefaultFiles(HMODULE module) {
    std::wstring demo = ModulePath(module);
    demo.resize(demo.find_last_of(L'\\') + 1);
    demo += L"demo\\";
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring systemFolder =
        length != 0 && length < MAX_PATH ? std::wstring(system, length) + L"\\" : std::wstring();
    const FileToCheck candidates[] = {
        {demo + L"marrowby-digital.exe", kAllModules},
        {demo + L"alderbrook-software.exe", kAllModulesButDSV},
        {demo + L"brightwater-tools.exe", kAllModules},
        {demo + L"cinderfield-systems.exe", kAllModules},
        {systemFolder + L"kernel32.dll", kAllModules},
        {demo + L"unsigned.exe", kAllModules},
    };
    std::vector<FileToCheck> files;
    for (const FileToCheck& file : candidates) {
        if (GetFileAttributesW(file.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            files.push_back(file);
        }
    }
    return files;
}

// Resolves against the current folder without asking whether the file exists. If the call fails or
// the result does not fit, the text is passed on as it was given.
std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length != 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. The whole text
// must be a number, so "12a" and an empty text are refused. `value` is written even then, so use
// it after a true result.
bool ParseNumber(const wchar_t* text, uint64_t& value) {
    wchar_t* end = nullptr;
    value = std::wcstoull(text, &end, 0);
    return end != text && *end == L'\0';
}

// Returns the exit status for bad arguments, so that wmain can return the call directly.
int Usage() {
    PrintError(L"usage: kxcheck [--dll PATH] [--catalog-check] [--check-code CODE] [--pid PID]... "
               L"[--json] [FILE...]");
    return 2;
}

}  // namespace

// The pattern versions the module reports (the pattern information blob 0xFF60001), one line
// a pattern.
std::vector<std::wstring> PatternVersionLines(const refhost::KestrumApi& api) {
    // Room for four records of 204 bytes each.
    uint8_t blob[816] = {};
    uint32_t size = sizeof(blob);
    const uint32_t status = api.GetBlobConfig(nullptr, 0xFF60001, blob, &size);
    // As a signed number a status with its top bit set is negative and counts as a failure:
    // 0xC0000001 ends here, while 0 and 1 go on.
    if (static_cast<int32_t>(status) < 0) {
        return {L"pattern versions: not available (" + Hex(status) + L")"};
    }
    std::vector<std::wstring> lines;
    // `size` now holds what the call reported, and the second test keeps a larger report inside
    // the buffer. A size of 408 gives the records at 0 and 204; an incomplete record at the end is
    // skipped.
    for (uint32_t offset = 0; offset + 204 <= size && offset + 204 <= sizeof(blob); offset += 204) {
        uint32_t vuId = 0;
        // One character more than the 64 bytes copied below, so that the text is terminated even
        // when its field is full. `name` does the same for its 128 bytes.
        wchar_t text[33] = {};
        wchar_t name[65] = {};
        std::memcpy(&vuId, blob + offset + 4, sizeof(vuId));
        std::memcpy(text, blob + offset + 12, 64);
        std::memcpy(name, blob + offset + 76, 128);
        lines.push_back(L"pattern " + Hex(vuId) + L"  " + Padded(text, 10) + name);
    }
    return lines;
}

int wmain(int argc, wchar_t** argv) {
    std::wstring dllPath;
    uint32_t catalogCheck = 0;
    uint32_t checkCode = kAllModules;
    bool checkCodeGiven = false;
    bool json = false;
    std::vector<FileToCheck> files;
    std::vector<uint64_t> processIds;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        uint64_t number = 0;
        if (argument == L"--dll" && i + 1 < argc) {
            dllPath = argv[++i];
        } else if (argument == L"--catalog-check") {
            catalogCheck = 1;
        } else if (argument == L"--json") {
            json = true;
        } else if (argument == L"--check-code" && i + 1 < argc && ParseNumber(argv[i + 1], number) &&
                   number <= 0xFFFFFFFFull) {
            checkCode = static_cast<uint32_t>(number);
            checkCodeGiven = true;
            ++i;
        } else if (argument == L"--pid" && i + 1 < argc && ParseNumber(argv[i + 1], number)) {
            processIds.push_back(number);
            ++i;
        } else if (!argument.empty() && argument[0] != L'-') {
            files.push_back({FullPath(argument), 0});
        } else {
            return Usage();
        }
    }

    refhost::ReferenceHost& host = refhost::ReferenceHost::Instance();
    if (!host.Load(dllPath)) {
        PrintError(L"cannot load the module: " + host.LastError());
        return 2;
    }
    const refhost::KestrumApi& api = host.Api();
    host.RegisterCallbacks();
    const uint32_t initStatus = api.Initialize(catalogCheck);
    const std::wstring initialised = L"initialise: status " + Hex(initStatus) + L", check code " +
                                     Hex(checkCode);
    if (json) {
        PrintError(initialised);
        for (const std::wstring& line : PatternVersionLines(api)) {
            PrintError(line);
        }
    } else {
        Print(initialised);
        for (const std::wstring& line : PatternVersionLines(api)) {
            Print(line);
        }
        Print(Padded(L"VERDICT", 12) + Padded(L"RESULT", 11) + Padded(L"MODULE", 7) +
              Padded(L"CHECK", 6) + Padded(L"STATUS", 11) + L"FILE");
    }
    if (files.empty() && processIds.empty()) {
        files = DefaultFiles(host.Module());
    }
    for (FileToCheck& file : files) {
        if (checkCodeGiven || file.checkCode == 0) {
            file.checkCode = checkCode;
        }
    }

    std::vector<Answer> answers;
    for (const FileToCheck& file : files) {
        answers.push_back(Check(api, kCheckFileByFullPathEx, file.path, 0, file.checkCode));
    }
    for (const uint64_t processId : processIds) {
        answers.push_back(Check(api, kCheckFileByPidEx, std::wstring(), processId, checkCode));
    }
    int counts[4] = {};
    for (const Answer& answer : answers) {
        ++counts[static_cast<int>(answer.verdict)];
        Print(json ? JsonLine(answer) : TableRow(answer));
    }
    const std::wstring summary = std::to_wstring(answers.size()) +
                                 (answers.size() == 1 ? L" file: " : L" files: ") +
                                 std::to_wstring(counts[0]) + L" allowed, " +
                                 std::to_wstring(counts[1]) + L" blocked, " +
                                 std::to_wstring(counts[2]) + L" no decision, " +
                                 std::to_wstring(counts[3]) + L" failed";
    if (json) {
        PrintError(summary);
    } else {
        Print(summary);
    }

    api.DeInitialize();
    host.UnregisterCallbacks();
    api.DeleteInstance();
    host.Unload();
    return counts[0] == static_cast<int>(answers.size()) ? 0 : 1;
}
