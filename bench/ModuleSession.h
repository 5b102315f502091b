// kestrum.dll as the timing tools that call it through its exports run it: loaded by the
// reference host, the host's callbacks registered, a global pattern of the tool's own loaded
// through the signature interface (its good-company list names kGoodCompany, and kPolicySigner
// has a company policy: a key and a black SHA-1 that the benchmark's files never match), the
// engine initialised and the host in its benchmark mode. Everything is undone, in reverse,
// when the session ends.
#pragma once

#include <string>
#include <vector>

#include "BenchHarness.h"
#include "LeanHost.h"
#include "ReferenceHost.h"

namespace kxbench {

constexpr const wchar_t* kGoodCompany = L"Bench Good Company Ltd";
constexpr const wchar_t* kPolicySigner = L"Bench Policy Signer GmbH";

class ModuleSession {
public:
    ModuleSession();
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // False when the module could not be loaded or started (the reason is printed).
    bool Ready() const { return m_ready; }
    refhost::ReferenceHost& Host() { return m_host; }
    const refhost::KestrumApi& Api() const { return m_host.Api(); }

    // Both hosts answer `answers` for the files of `paths`: the reference host through its
    // file-state scripts (written outside its benchmark mode), the lean host for every path.
    void AnswerFiles(const std::vector<std::wstring>& paths, const leanhost::Answers& answers);
    // Which host the module calls from now on (the reference host's file-rating function
    // stays registered throughout).
    void UseLeanHost();
    void UseReferenceHost();

private:
    bool Start();
    void RemoveFiles();

    refhost::ReferenceHost& m_host;
    std::wstring m_root;
    bool m_loaded = false;
    bool m_initialised = false;
    bool m_ready = false;
};

// The files of a case, one a thread: C:\kxbench\<kind>_<thread>.exe (they need not exist).
std::vector<std::wstring> ThreadFiles(const wchar_t* kind);

// The signers of the good-company cases: three verified, the third a built-in good company.
leanhost::Answers ThirdSignerGoodCompany();

// A tool's main: runs `cases` over a session with the settings of the tool's arguments and
// answers its exit status (2: the module did not start; 1: a case did not answer as expected).
int RunWithModule(int argc, char** argv, void (*cases)(ModuleSession&, const Settings&));

}  // namespace kxbench
