/*
 * Brings kestrum.dll up inside a timing tool, with a small pattern written to a temporary folder,
 * and takes it down again. RunWithModule builds a session on the stack, and its constructor does
 * the whole start, so a case runs only if every step reported success. The cases then choose a
 * host and give both hosts the same answers through AnswerFiles. The flags set along the way tell
 * the destructor how far the start got.
 */
#include "ModuleSession.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "PatternContainerWriter.h"
#include "PatternDescription.h"

namespace kxbench {

namespace {

constexpr uint32_t kSuccess = 0x20000000;

// Casts each character to one byte, so it suits only ASCII text such as the names used here; the
// text must not be null.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        narrow.push_back(static_cast<char>(*c));
    }
    return narrow;
}

// Returns two digits a byte, the same on every run: seed 7 gives 07, 24, 41 and so on, wrapping at
// 256.
std::string Hex(int bytes, int seed) {
    std::string hex;
    for (int i = 0; i < bytes; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", (i * 29 + seed) & 0xFF);
        hex += pair;
    }
    return hex;
}

ptnwriter::PatternDescription BenchPattern() {
    ptnwriter::PatternDescription d;
    d.version = "100100";
    d.category = "Global";
    d.locale = "EN-US";
    d.vendor = "Zentrova";
    d.items.push_back({"GoodCompanyList", Narrow(kGoodCompany)});
    ptnwriter::CompanyDescription policy;
    policy.name = Narrow(kPolicySigner);
    // A 140-byte key, while the signers of ThirdSignerGoodCompany carry keys of 270 bytes.
    policy.keys.push_back({"20301231", Hex(140, 7)});
    policy.blackSha1s.push_back(Hex(20, 201));
    d.companies.push_back(policy);
    return d;
}

}  // namespace

ModuleSession::ModuleSession() : m_host(refhost::ReferenceHost::Instance()) {
    m_ready = Start();
}

bool ModuleSession::Start() {
    if (!m_host.Load()) {
        std::fwprintf(stderr, L"cannot load the module: %ls\n", m_host.LastError().c_str());
        return false;
    }
    m_loaded = true;
    m_host.RegisterCallbacks();

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps tools that run at the same time out of each other's folders.
    m_root = std::wstring(temp) + L"kxbench_module_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(m_root.c_str(), nullptr);
    CreateDirectoryW((m_root + L"\\patterns").c_str(), nullptr);
    CreateDirectoryW((m_root + L"\\update").c_str(), nullptr);
    ptnwriter::WriteFileBytes(m_root + L"\\patterns\\Kestrum.ptn",
                              ptnwriter::BuildPatternFile(BenchPattern()));
    const refhost::KestrumApi& api = m_host.Api();
    // The signature interface loads the pattern; the engine's start then finds the global
    // pattern loaded and keeps it.
    const uint32_t folder = api.DSVSetDSVDLLFolder(m_root.c_str());
    const uint32_t loaded = api.DSVInit();
    const uint32_t initialised = api.Initialize(0);
    // Set before the results are checked, so the destructor calls DeInitialize even after a start
    // that failed at one of these steps.
    m_initialised = true;
    std::printf("kestrum.dll: pattern folder 0x%08X, pattern load 0x%08X, initialisation 0x%08X\n",
                folder, loaded, initialised);
    if (folder != kSuccess || loaded != kSuccess || initialised != kSuccess) {
        return false;
    }
    m_host.SetBenchmarkMode(true);
    return true;
}

void ModuleSession::AnswerFiles(const std::vector<std::wstring>& paths,
                                const leanhost::Answers& answers) {
    refhost::FileStateScript script;
    script.overrideDigests = true;
    script.size = answers.size;
    std::memcpy(script.sha1, answers.sha1, sizeof(script.sha1));
    for (const leanhost::Signer& signer : answers.signers) {
        // HostSigner takes the serial before the key, the reverse of Signer's order.
        script.signers.push_back(
            refhost::HostSigner{signer.subject, true, signer.serial, signer.key, signer.signTime});
    }
    // A started session runs the host in its benchmark mode, where nothing may script.
    m_host.SetBenchmarkMode(false);
    for (const std::wstring& path : paths) {
        m_host.FileState().Script(path, script);
    }
    // Back on only for a session that started; after a failed start the mode stays off.
    m_host.SetBenchmarkMode(m_ready);
    leanhost::Prepare(answers);
}

void ModuleSession::UseLeanHost() { leanhost::Register(m_host.Api()); }

void ModuleSession::UseReferenceHost() { m_host.RegisterCallbacks(); }

void ModuleSession::RemoveFiles() {
    // The root is still empty when the module did not load; the paths below would then begin at
    // the root of the current drive.
    if (m_root.empty()) {
        return;
    }
    for (const wchar_t* name : {L"\\patterns\\Kestrum.ptn", L"\\update\\Kestrum.ptn"}) {
        DeleteFileW((m_root + name).c_str());
    }
    // RemoveDirectoryW removes only empty folders, so the files go first and the root, the empty
    // name, comes last. A folder that does not exist just makes its call fail, which is ignored.
    for (const wchar_t* folder : {L"\\patterns", L"\\update", L"\\cache", L""}) {
        RemoveDirectoryW((m_root + folder).c_str());
    }
}

ModuleSession::~ModuleSession() {
    m_host.SetBenchmarkMode(false);
    if (m_loaded) {
        const refhost::KestrumApi& api = m_host.Api();
        if (m_initialised) {
            api.DeInitialize();
        }
        // The callbacks stay registered until DeInitialize has returned, and the library is
        // unloaded only after the last call through its exports.
        m_host.UnregisterCallbacks();
        api.DeleteInstance();
        m_host.Unload();
    }
    RemoveFiles();
}

std::vector<std::wstring> ThreadFiles(const wchar_t* kind) {
    std::vector<std::wstring> paths;
    for (int t = 0; t < kThreads; ++t) {
        paths.push_back(std::wstring(L"C:\\kxbench\\") + kind + L"_" + std::to_wstring(t) +
                        L".exe");
    }
    return paths;
}

// The size and SHA-1 keep their defaults, 1000 bytes and all zeros.
leanhost::Answers ThirdSignerGoodCompany() {
    leanhost::Answers answers;
    for (const wchar_t* subject :
         {L"First Signer Ltd", L"Second Signer GmbH", L"Microsoft Corporation"}) {
        answers.signers.push_back(
            leanhost::Signer{subject, std::vector<uint8_t>(270, 0x5A), {0x10, 0x01}, {}});
    }
    return answers;
}

int RunWithModule(int argc, char** argv, void (*cases)(ModuleSession&, const Settings&)) {
    const Settings settings = SettingsFrom(argc, argv);
    ModuleSession session;
    if (!session.Ready()) {
        return 2;
    }
    cases(session, settings);
    return FailedRows() == 0 ? 0 : 1;
}

}  // namespace kxbench
