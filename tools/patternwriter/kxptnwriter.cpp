// The pattern writer's command: builds pattern files from readable descriptions and reads
// pattern files back through the pattern reader.
//
//   kxptnwriter write DESCRIPTION OUTPUT       one pattern file from a description
//   kxptnwriter seal XMLFILE OUTPUT [METHOD]   a given XML text in a container (method 0 or 1)
//   kxptnwriter samples FOLDER DESCRIPTION...  each NAME.ptn.txt written as FOLDER\NAME.ptn
//   kxptnwriter read PATTERN                   the reader's statuses and records
//
// Exit status 0 on success; for read, 0 when the pattern parsed completely.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "PatternContainerWriter.h"
#include "PatternDescription.h"
#include "PatternRecordText.h"
#include "pattern/CWhiteListPattern.h"

namespace {

// Converts in two passes: the first call measures the UTF-8 length, the second fills a buffer of
// that size. The length is passed explicitly, so no terminator is counted or written.
void Print(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    // Empty text and a failed conversion both give 0 bytes, and then just the newline is printed.
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr);
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
}

std::wstring Hex32(uint32_t value) {
    wchar_t text[16];
    // "0x" and eight digits take ten characters, so the result and its terminator fit in 16.
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(value));
    return text;
}

int ReadPattern(const std::wstring& path) {
    CWhiteListPattern pattern;
    const WLStatus load = pattern.LoadPattern(path.c_str());
    Print(L"load: " + Hex32(load));
    if (WLFailed(load)) {
        return 1;
    }
    const WLStatus parse = pattern.ParseXml();
    Print(L"parse: " + Hex32(parse) + L", state " + std::to_wstring(pattern.GetParseState()));
    Print(L"unload: " + Hex32(pattern.UnloadPattern()));
    PatternInfo info;
    if (WLFailed(pattern.GetPatternInfo(info))) {
        return 1;
    }
    std::wstring version;
    pattern.GetPatternVersionString(version);
    Print(L"header: type " + std::to_wstring(info.ulFileType) + L", category " +
          std::to_wstring(info.ulCategory) + L", version " +
          std::to_wstring(info.ulPatternVersion) + L" (" + version + L"), language " +
          std::to_wstring(info.ulLanguage) + L", vendor \"" + info.strVenderID + L"\"");
    const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords();
    Print(L"items: " + std::to_wstring(records->Items().size()));
    for (const WhiteListItem& item : records->Items()) {
        Print(L"  " + std::to_wstring(item.type) + L" " + std::wstring(item.text));
    }
    Print(L"companies: " + std::to_wstring(records->Companies().size()));
    for (const auto& [name, policy] : records->Companies()) {
        Print(L"  \"" + std::wstring(name) + L"\" signer-only " + std::to_wstring(policy.signerOnly));
        for (const SignKeyEntry& key : policy.keys) {
            Print(L"    key " + std::to_wstring(key.length) + L" bytes, valid before " +
                  ptnwriter::DateText(key.validBefore) + L": " +
                  ptnwriter::HexText(key.key, key.length < 16 ? key.length : 16) +
                  (key.length > 16 ? L"..." : L""));
        }
        for (const BlackSha1Entry& digest : policy.blackSha1s) {
            Print(L"    black SHA-1 " + ptnwriter::HexText(digest.sha1, sizeof(digest.sha1)));
        }
    }
    std::wstring ids;
    for (const uint32_t id : records->PolicyGroupIds()) {
        ids += (ids.empty() ? L"" : L";") + std::to_wstring(id);
    }
    Print(L"policy group ids: " + (ids.empty() ? std::wstring(L"none") : ids));
    return 0;
}

// Drops the folder and a final ".txt", so "in\a.ptn.txt" becomes "a.ptn". Either slash ends the
// folder part.
std::wstring SampleName(const std::wstring& description) {
    const std::size_t slash = description.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? description : description.substr(slash + 1);
    // A name that is exactly ".txt" stays whole, since cutting it would leave nothing. The
    // comparison is case-sensitive, so "a.TXT" keeps its ending.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".txt") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

int Usage() {
    std::fputs("usage: kxptnwriter write DESCRIPTION OUTPUT\n"
               "       kxptnwriter seal XMLFILE OUTPUT [METHOD]\n"
               "       kxptnwriter samples FOLDER DESCRIPTION...\n"
               "       kxptnwriter read PATTERN\n",
               stderr);
    // Status 2 tells a wrong command line apart from status 1, which reports a failed operation.
    return 2;
}

// Picks the command by name and argument count together, so a known command with the wrong count
// falls through to the usage text.
int Run(int argc, wchar_t** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::wstring command = argv[1];
    if (command == L"write" && argc == 4) {
        // The file is read and built before the write starts, so an exception from either step
        // leaves OUTPUT untouched.
        ptnwriter::WriteFileBytes(argv[3],
                                  ptnwriter::BuildPatternFile(ptnwriter::ReadDescriptionFile(argv[2])));
        Print(std::wstring(L"wrote ") + argv[3]);
        return 0;
    }
    if (command == L"seal" && (argc == 4 || argc == 5)) {
        ptnwriter::ContainerOptions options;
        // Text that does not start with a number parses as 0, the same method as when the argument
        // is left out.
        options.method = argc == 5 ? static_cast<uint32_t>(std::wcstoul(argv[4], nullptr, 10)) : 0;
        ptnwriter::WriteFileBytes(argv[3],
                                  ptnwriter::SealPattern(ptnwriter::ReadFileBytes(argv[2]), options));
        Print(std::wstring(L"wrote ") + argv[3]);
        return 0;
    }
    if (command == L"samples" && argc >= 4) {
        const std::wstring folder = argv[2];
        // The result is ignored so that an existing folder can be reused. Missing parent folders
        // are not created.
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 3; i < argc; ++i) {
            // The output depends on the description's file name alone, so "x\a.ptn.txt" and
            // "y\a.ptn.txt" share one output path.
            const std::wstring output = folder + L"\\" + SampleName(argv[i]);
            const ptnwriter::Bytes file =
                ptnwriter::BuildPatternFile(ptnwriter::ReadDescriptionFile(argv[i]));
            // Samples are written one by one; if a later description throws, those already written
            // stay in the folder.
            ptnwriter::WriteFileBytes(output, file);
            Print(L"wrote " + output + L" (" + std::to_wstring(file.size()) + L" bytes)");
        }
        return 0;
    }
    if (command == L"read" && argc == 3) {
        return ReadPattern(argv[2]);
    }
    return Usage();
}

}  // namespace

// Exceptions derived from std::exception end here as a message on stderr, apart from the results
// on stdout, and status 1.
int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kxptnwriter: %s\n", failure.what());
        return 1;
    }
}
