// The evidence of a check's answer in plain words, for the command-line front: what the module
// answered (its result code, the deciding module, its info text, and for a file it blocked by
// signature the verdict bits of its signature interface) beside what the host knows of the
// file (its signer and the company its version resource names).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace refhost {

struct KestrumApi;

struct EvidenceFacts {
    // The module's answer.
    uint32_t status = 0;                 // of the check command
    uint32_t resultCode = 2;
    uint32_t matchedCheckCode = 0;       // the deciding module's bit, 0 when none
    uint32_t checkCode = 0;              // the check code the file was checked with
    uint32_t notPerformedCheckCode = 0;
    std::wstring info;
    std::wstring afiText;
    // DSVStatus of the signature interface's verification of the file, asked only for a file
    // that DSV or GCL blocked (0 otherwise).
    uint32_t signatureStatus = 0;
    // What the host knows: the file's primary signer (none for an unsigned file) and whether
    // its signature verifies with a chain to a trusted root, and the companies its version
    // resource names.
    bool hasSigner = false;
    std::wstring signer;
    bool signerVerified = false;
    FILETIME signTime = {};
    std::vector<std::wstring> versionCompanies;
};

enum class CheckVerdict { Allowed, Blocked, NoDecision, Failed };

// Result code 1 is allowed; 0 blocked when a module wrote it (a result record that a failing
// command left zeroed blocks nothing: failed); 2, and 3 (the System process, which is not
// checked), no decision; any other code failed.
CheckVerdict VerdictOf(const EvidenceFacts& facts);
const wchar_t* VerdictText(CheckVerdict verdict);

// The name of a module's check-code bit ("NFC", "GCL", "WFP", "RCL", "USL", "DSV", "AFI"); null
// for any other value.
const wchar_t* CheckModuleName(uint32_t bit);

// The evidence, for example "signed by Alderbrook Software Ltd., a listed good company".
std::wstring EvidenceText(const EvidenceFacts& facts);

// Fills the host's part of `facts` for the file at `path`, and asks the module's signature
// interface for its verdict bits when the module's answer (already in `facts`) is a block by
// DSV or GCL.
void GatherHostFacts(const KestrumApi& api, const std::wstring& path, EvidenceFacts& facts);

// The CompanyName values of the file's version resource, each once, where the resource-company
// module looks for them: under the file's own translations, then under US English in the
// Windows and in the Unicode code page. Empty when the file has none.
std::vector<std::wstring> VersionCompanyNames(const std::wstring& path);

}  // namespace refhost
