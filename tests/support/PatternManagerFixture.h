// A module owner of the test's own over the reference host (SignatureTest) with a root folder
// of the test's own (patterns\ and update\ below it) and pattern files written there by the
// pattern writer; the module's registry key exists and "GCLLoadCfg" is absent in it at the start
// and at the end of each test. The tests that use it hold the lock of the module's registry key
// (the load configuration lives there).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "PatternContainerWriter.h"
#include "PatternDescription.h"
#include "SignatureFixture.h"
#include "TestLogFiles.h"
#include "common/RegistryKey.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/results/WLResultStructEx.h"
#include "engine/patternmgr/GCLPatternManager.h"
#include "engine/patternmgr/PatternFolders.h"
#include "engine/patternmgr/PatternLoadConfig.h"

namespace mgrtest {

inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// A pattern description of a category ("Global", "VUOEM", "LocalOEM" or any text) and
// version, with good companies; more is added to the returned description.
inline ptnwriter::PatternDescription Pattern(const std::string& category, uint32_t version,
                                             std::vector<std::string> goodCompanies = {}) {
    ptnwriter::PatternDescription d;
    d.version = std::to_string(version);
    d.category = category;
    d.locale = "EN-US";
    d.vendor = "Zentrova";
    for (std::string& name : goodCompanies) {
        d.items.push_back({"GoodCompanyList", std::move(name)});
    }
    return d;
}

inline void AddResourceCompany(ptnwriter::PatternDescription& d, const std::string& name) {
    d.items.push_back({"ResourceCompanyList", name});
}

inline std::vector<uint8_t> FileBytes(const std::wstring& path) {
    try {
        return ptnwriter::ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void RemoveTree(const std::wstring& folder) { testlog::ScratchPlace::RemoveTree(folder); }

// The names in a folder (files only).
inline std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

inline void SetLoadConfig(uint32_t value) {
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_SET_VALUE));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteDword(L"GCLLoadCfg", value));
}

// The module's registry key, made when it is missing: a run reads "GCLLoadCfg" from it, and
// without the key it takes the default configuration whatever the setting in force.
inline void CreateModuleKey() {
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_SET_VALUE));
}

inline void ClearLoadConfig() {
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_SET_VALUE) == ERROR_SUCCESS) {
        RegDeleteValueW(key.Get(), L"GCLLoadCfg");
    }
}

// An open of `path` that shares nothing, for as long as it lives.
class HeldOpen {
public:
    explicit HeldOpen(const std::wstring& path)
        : m_file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldOpen() {
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
        }
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool Held() const { return m_file != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_file;
};

}  // namespace mgrtest

class PatternManagerTest : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_root = L"C:\\kxmgr\\" + std::wstring(name.begin(), name.end());
        mgrtest::RemoveTree(m_root);
        CreateDirectoryW(L"C:\\kxmgr", nullptr);
        CreateDirectoryW(m_root.c_str(), nullptr);
        CreateDirectoryW((m_root + L"\\patterns").c_str(), nullptr);
        CreateDirectoryW((m_root + L"\\update").c_str(), nullptr);
        ASSERT_EQ(1u, setRootPath(m_root.c_str()));
        mgrtest::CreateModuleKey();
        mgrtest::ClearLoadConfig();
        g_dwGCLPtnLoadCfg = gclloadcfg::kAll;
    }
    void TearDown() override {
        SignatureTest::TearDown();
        mgrtest::ClearLoadConfig();
        g_dwGCLPtnLoadCfg = gclloadcfg::kAll;
        g_wszPatternDir[0] = L'\0';
        g_wszPatternUpdateDir[0] = L'\0';
        g_wszCacheDir[0] = L'\0';
        mgrtest::RemoveTree(m_root);
    }

    std::wstring Patterns(const std::wstring& name = L"") const {
        return m_root + L"\\patterns\\" + name;
    }
    std::wstring Updates(const std::wstring& name = L"") const {
        return m_root + L"\\update\\" + name;
    }
    static void Write(const std::wstring& path, const ptnwriter::PatternDescription& d) {
        ptnwriter::WriteFileBytes(path, ptnwriter::BuildPatternFile(d));
    }
    static void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
        ptnwriter::WriteFileBytes(path, bytes);
    }

    WLStatus Initial() { return KXWLIST_GCL_LoadPatternMgr(kLoadPatternInitial, 0); }
    WLStatus Update(uint32_t force = 0) {
        return KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, force);
    }

    GoodCompanyMap Companies() { return owner->m_GCL.CopyCompanies(); }
    ResourceCompanyMap ResourceCompanies() { return owner->m_RCL.CopyResourceCompanies(); }
    policyGroupIDList GroupIds() { return owner->m_AFI.CopyPolicyGroupIDList(); }
    uint32_t Version(GCLClass::PatternSlot slot) { return owner->m_GCL.PatternVersion(slot); }
    std::wstring VersionText(GCLClass::PatternSlot slot) {
        return owner->m_GCL.PatternVersionText(slot);
    }
    bool Listed(const std::wstring& company) { return owner->m_GCL.IsGoodCompany(company); }

    // A file of this company's own (path and digest) that the host says it signed.
    struct CompanyFile {
        std::wstring path;
        uint8_t digest[20] = {0x6b};
    };
    static CompanyFile FileOf(const std::wstring& company) {
        CompanyFile file;
        file.path = L"C:\\kxsigned\\" + company + L".exe";
        for (std::size_t i = 0; i < company.size(); ++i) {
            file.digest[1 + i % 19] = static_cast<uint8_t>(file.digest[1 + i % 19] * 31 + company[i]);
        }
        return file;
    }
    void ScriptCompanyFile(const std::wstring& company) {
        const CompanyFile file = FileOf(company);
        Script(file.path, {Signer(company)}, file.digest);
    }
    // The GCL step of the ordered check on the company's file (scripted before): true when the
    // step allows it. Any thread.
    static bool Allows(const std::wstring& company) {
        const CompanyFile file = FileOf(company);
        WLResultStructEx result{};
        const WLStatus status =
            KXWLIST_CheckGCL(file.path.c_str(), file.digest, 0x54, 0, &result, 0x44);
        return status == 0x20000000 && result.matchedCheckCode == 4 && result.resultCode == 1;
    }
    bool CheckAllows(const std::wstring& company) {
        ScriptCompanyFile(company);
        return Allows(company);
    }

    // The built-in list with `more` added.
    static GoodCompanyMap BuiltInsAnd(GoodCompanyMap more) {
        GoodCompanyMap companies = GCLClass::DefaultCompanies();
        companies.insert(more.begin(), more.end());
        return companies;
    }

    std::wstring m_root;
};
