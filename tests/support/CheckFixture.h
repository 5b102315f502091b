// The file-check commands against the reference host, with the module's code linked in: the
// host registered (rating function included), WFP, RCL and NFC started, and Windows File
// Protection stood in for at the module's call into the system (Wine protects nothing).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "HostFixture.h"
#include "TestLogFiles.h"
#include "common/ScopedSeam.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/WLCheckCommandBuffers.h"
#include "engine/modules/wfp/CWLPlugInWFP.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace checktest {

// Windows File Protection as the tests script it: the paths listed are protected, and every
// path asked is recorded.
struct ProtectedFiles {
    // The list is a function-local static that outlives the test which filled it, so
    // CheckTest::SetUp clears it, and Asked() too, before each test.
    static std::vector<std::wstring>& Listed() {
        static std::vector<std::wstring> listed;
        return listed;
    }
    static std::vector<std::wstring>& Asked() {
        static std::vector<std::wstring> asked;
        return asked;
    }
    static BOOL WINAPI IsFileProtected(HANDLE, LPCWSTR path) {
        // Recorded before the lookup, so paths that turn out unprotected are listed too. The path
        // must not be null, as a wstring is built from it.
        Asked().push_back(path);
        for (const std::wstring& listed : Listed()) {
            // The match is exact, case included: a test has to list a path in the spelling the
            // module passes.
            if (listed == path) {
                return TRUE;
            }
        }
        return FALSE;
    }
};

// The 584-byte input of the check commands, and the caller information that may follow it.
struct CheckInput {
    // The buffer always has room for the caller information; `size` alone decides how much of it a
    // command is told about. It starts at the shorter length, and Caller() raises it.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(wlcheckbuf::kInputWithCallerSize, 0);
    uint64_t size = wlcheckbuf::kInputSize;

    template <typename T>
    void Put(std::size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
    }
    CheckInput& Path(const std::wstring& path) {
        // The field is 520 bytes, 260 characters. Clearing it first removes the tail of a longer
        // earlier path, and copying at most 259 characters keeps a terminator: a path of 300
        // characters is cut to 259, leaving the last two bytes zero.
        std::memset(bytes.data() + offsetof(WLCheckFileInput, imagePath), 0, 520);
        std::memcpy(bytes.data() + offsetof(WLCheckFileInput, imagePath), path.c_str(),
                    std::min<std::size_t>(path.size(), 259) * sizeof(wchar_t));
        return *this;
    }
    CheckInput& Code(uint32_t checkCode) {
        Put<uint32_t>(offsetof(WLCheckFileInput, checkCode), checkCode);
        return *this;
    }
    CheckInput& Flags(uint32_t flags) {
        Put<uint32_t>(offsetof(WLCheckFileInput, flags), flags);
        return *this;
    }
    CheckInput& Pid(uint64_t processId) {
        Put<uint64_t>(offsetof(WLCheckFileInput, processId), processId);
        return *this;
    }
    CheckInput& Kind(uint32_t kind) {
        Put<uint32_t>(offsetof(WLCheckFileInput, kind), kind);
        return *this;
    }
    CheckInput& Digest(uint8_t byte) {
        std::memset(bytes.data() + offsetof(WLCheckFileInput, sha1), byte, 20);
        return *this;
    }
    CheckInput& Caller(const WLCallerInfo& caller) {
        // The flag, the copied structure and the larger size go together; with the old size the
        // command would be told of an input that ends before the caller information.
        Put<uint32_t>(offsetof(WLCheckFileInput, callerInfoPresent), 1);
        std::memcpy(bytes.data() + wlcheckbuf::kCallerInfoOffset, &caller, sizeof(caller));
        size = wlcheckbuf::kInputWithCallerSize;
        return *this;
    }
    // Execute passes this same buffer to the command, so after a call this reads whatever the
    // command left in the field.
    uint32_t CheckCode() const {
        uint32_t code = 0;
        std::memcpy(&code, bytes.data() + offsetof(WLCheckFileInput, checkCode), 4);
        return code;
    }
};

// A caller's four strings, each unterminated at its length and ending at a no-access page, and
// the caller information that names them with those lengths.
class UnterminatedCallerStrings {
public:
    UnterminatedCallerStrings(const std::wstring& name, const std::wstring& version,
                              const std::wstring& pattern, const std::wstring& extra)
        : m_name(GuardedBuffer::Unterminated(name)),
          m_version(GuardedBuffer::Unterminated(version)),
          m_pattern(GuardedBuffer::Unterminated(pattern)),
          m_extra(GuardedBuffer::Unterminated(extra)),
          m_info{m_name.Text(), name.size(), m_version.Text(), version.size(),
                 m_pattern.Text(), pattern.size(), m_extra.Text(),
                 static_cast<uint32_t>(extra.size())} {}

    const WLCallerInfo& Info() const { return m_info; }

private:
    GuardedBuffer m_name;
    GuardedBuffer m_version;
    GuardedBuffer m_pattern;
    GuardedBuffer m_extra;
    WLCallerInfo m_info;
};

// What an extended command answered.
struct ExOutput {
    uint32_t status = 0;
    uint64_t outSize = 0;
    std::vector<uint8_t> bytes;

    WLResultStructEx Result() const {
        WLResultStructEx result{};
        // Copies only what the buffer holds, and the rest of the result stays zero. The buffer
        // must reach at least the offset of `result`, because the subtraction is unsigned and
        // would wrap.
        std::memcpy(&result, bytes.data() + offsetof(WLCheckFileOutputEx, result),
                    std::min<std::size_t>(sizeof(result),
                                          bytes.size() - offsetof(WLCheckFileOutputEx, result)));
        return result;
    }
    std::wstring Path() const {
        // One character more than the 260 copied, so the string ends even when the field holds no
        // terminator, as when it still has its 0xEE fill. The buffer must cover the whole field.
        wchar_t path[261] = {};
        std::memcpy(path, bytes.data() + offsetof(WLCheckFileOutputEx, imagePath), 520);
        return path;
    }
    std::vector<uint8_t> Sha1() const {
        const auto* at = bytes.data() + offsetof(WLCheckFileOutputEx, sha1);
        return std::vector<uint8_t>(at, at + 20);
    }
};

class CheckTest : public HostTest {
protected:
    void SetUp() override {
        // The base comes first: it resets the host and registers the callbacks that the engine
        // parts started below may call. Its TearDown also clears slot 33, set here.
        HostTest::SetUp();
        ProtectedFiles::Listed().clear();
        ProtectedFiles::Asked().clear();
        PYRXEngineHelper::SetPYRXCallFnCallback(
            33, reinterpret_cast<void*>(&refhost::ReferenceHost::RateFile));
        OwnerRef owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
        ASSERT_EQ(wlstatus::kSuccess, owner->m_WFP.init());
        ASSERT_EQ(wlstatus::kSuccess, owner->m_RCL.init());
        ASSERT_EQ(wlstatus::kSuccess, owner->m_NFC.init());
        file = place.Folder() + L"\\checked.exe";
        WriteFile(file, kFileSize);
    }
    void TearDown() override {
        // The engine shuts down while the host's callbacks are still registered, and before the
        // base class checks that every handle was given back.
        KXWLIST_DeInitEng(nullptr);
        HostTest::TearDown();
    }

    // A failed assertion leaves only this function, so the calling test goes on unless it checks
    // for the failure itself.
    static void WriteFile(const std::wstring& path, std::size_t size) {
        const std::string content(size, 'k');
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        const UniqueHandle file(handle);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()),
                                &written, nullptr));
    }

    static CWListAPI& Api() { return *CWListAPI::WListAPIInstance(); }

    static ExOutput Execute(uint32_t command, CheckInput& input,
                            uint64_t capacity = wlcheckbuf::kOutputExSize) {
        ExOutput output;
        // The fill makes bytes that the command never wrote recognisable in the output.
        output.bytes.assign(static_cast<std::size_t>(capacity), 0xEE);
        // Goes in as the capacity and comes back as the command left it; `bytes` keeps its full
        // length either way.
        output.outSize = capacity;
        output.status = Api().ExecuteCommand(command, input.bytes.data(), input.size,
                                             output.bytes.data(), &output.outSize);
        return output;
    }
    static ExOutput CheckPath(CheckInput& input, uint64_t capacity = wlcheckbuf::kOutputExSize) {
        return Execute(0x2100005, input, capacity);
    }

    // The commands the module sent, in order.
    static std::vector<uint32_t> Commands() {
        std::vector<uint32_t> commands;
        for (const refhost::CallRecord& call : host().Calls()) {
            commands.push_back(call.command);
        }
        return commands;
    }

    static constexpr std::size_t kFileSize = 1000;
    testlog::ScratchPlace place{L"check"};
    std::wstring file;
    // As a member it is in place before SetUp starts the engine and stays through the shutdown in
    // TearDown.
    ScopedSeam<std::atomic<SfcIsFileProtectedFn>> sfc{g_pfnSfcIsFileProtected,
                                                      &ProtectedFiles::IsFileProtected};
};

}  // namespace checktest
