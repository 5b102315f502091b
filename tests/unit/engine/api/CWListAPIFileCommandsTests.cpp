// The file-check and signer-name commands: their buffers, the System process, processes the
// host cannot resolve, the long form of short paths, and checks made as another process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CheckFixture.h"
#include "ImpersonateToUserValue.h"
#include "ProcessLogCapture.h"
#include "ThreadToken.h"
#include "common/PathForms.h"

using namespace checktest;

namespace {

// A buffer whose last byte lies just before a page that cannot be read: reading one byte past
// it faults.
class GuardedBuffer {
public:
    // Takes two pages, closes the second and places the data so that it ends where the second
    // begins. With 4096-byte pages and a size of 583, the data starts at offset 3513 and byte 4096
    // faults. The size must not exceed one page, or the data would start before the allocation.
    explicit GuardedBuffer(std::size_t size) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        m_page = system.dwPageSize;
        m_base = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
        m_data = m_base + m_page - size;
    }
    // MEM_RELEASE needs the address VirtualAlloc returned and a size of zero, which is why the
    // base is kept apart from the data pointer.
    ~GuardedBuffer() { VirtualFree(m_base, 0, MEM_RELEASE); }
    // A copy would release the same pages a second time.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* Data() { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    std::size_t m_page = 0;
};

// GetLongPathNameW as the tests script it (Wine's short names never take the ~digit form).
struct LongNames {
    // Static, because the replaced function is a plain pointer without a context. An empty answer
    // stands for a path the system cannot lengthen.
    static std::wstring& Answer() {
        static std::wstring answer;
        return answer;
    }
    static std::vector<std::wstring>& Asked() {
        static std::vector<std::wstring> asked;
        return asked;
    }
    // Keeps the three-way contract of the real function: zero with an error set on failure, the
    // needed size including the terminator when the buffer is too small, and the length without
    // the terminator on success. A 260-character answer thus asks for 261.
    static DWORD WINAPI GetLongPathName(LPCWSTR shortPath, LPWSTR longPath, DWORD capacity) {
        Asked().push_back(shortPath);
        const std::wstring& answer = Answer();
        if (answer.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        if (answer.size() + 1 > capacity) {
            return static_cast<DWORD>(answer.size() + 1);
        }
        std::memcpy(longPath, answer.c_str(), (answer.size() + 1) * sizeof(wchar_t));
        return static_cast<DWORD>(answer.size());
    }
};

class FileCommands : public CheckTest {
protected:
    // The script lives in statics and would carry over from one test to the next. Cleared, it
    // answers that there is no long form.
    void SetUp() override {
        CheckTest::SetUp();
        LongNames::Answer().clear();
        LongNames::Asked().clear();
    }

    // The legacy output as written.
    struct LegacyOutput {
        uint32_t status = 0;
        uint64_t outSize = 0;
        std::vector<uint8_t> bytes;
        // Copied out rather than cast, because the byte vector holds no such object. The output
        // must be at least as long as the full structure, so this is for calls that had enough
        // room.
        WLLegacyResult Result() const {
            WLLegacyResult result{};
            std::memcpy(&result, bytes.data() + offsetof(WLCheckFileOutput, result), sizeof(result));
            return result;
        }
        std::wstring Path() const {
            // 520 bytes are 260 two-byte characters. The 261st stays zero, so the string ends even
            // if the field is filled to its last character.
            wchar_t path[261] = {};
            std::memcpy(path, bytes.data() + offsetof(WLCheckFileOutput, imagePath), 520);
            return path;
        }
    };
    // Fills the output with 0xEE so that bytes the command left alone can be recognised. The size
    // is passed in as the capacity and comes back as the command set it, and the input's own size
    // field decides how much input is announced, so tests can shorten it.
    static LegacyOutput Legacy(uint32_t command, CheckInput& input, uint64_t capacity = 584) {
        LegacyOutput output;
        output.bytes.assign(static_cast<std::size_t>(capacity), 0xEE);
        output.outSize = capacity;
        output.status = Api().ExecuteCommand(command, input.bytes.data(), input.size,
                                             output.bytes.data(), &output.outSize);
        return output;
    }

    // The module's long-path look-ups go through this pointer, so they get the scripted answers.
    ScopedSeam<std::atomic<GetLongPathNameFn>> longNames{g_pfnGetLongPathNameW,
                                                         &LongNames::GetLongPathName};
};

}  // namespace

// Each row announces a size and holds exactly that many readable bytes, so a command that reads a
// field before checking that the size covers it faults here. The caller block begins at byte 584:
// a 584-byte input is accepted as the older form, 600 bytes cut the block off after 16 bytes, and
// 648 bytes hold it whole.
TEST_F(FileCommands, InputSizesAtTheEdgeOfReadableMemory) {
    const std::wstring name = L"caller";
    struct Case {
        std::size_t size;
        uint32_t present;
        bool named;
        uint32_t status;
        const wchar_t* line;
    };
    const Case cases[] = {
        {583, 0, false, 0xE0000009, nullptr},
        {584, 0, false, 0x20000000, L"Input buffer is too old"},
        {600, 1, false, 0xE0000009, L"Input buffer is not filled with Caller Name"},
        {600, 0, false, 0xE0000009, L"Input buffer does not support Caller Info"},
        {648, 0, true, 0xE0000009, L"Input buffer does not support Caller Info"},
        {648, 1, false, 0xE0000009, L"Input buffer is not filled with Caller Name"},
        {648, 1, true, 0x20000000, L"Caller Name: caller"},
    };
    host().SetRating(file, 1);
    for (const Case& c : cases) {
        CheckInput input;
        input.Path(file).Code(0x02).Digest(0x01);
        if (c.named) {
            // The block carries a pointer to the name, not its text, so the string has to outlive
            // the call; it is declared outside the loop for that.
            WLCallerInfo caller{name.c_str(), name.size(), nullptr, 0, nullptr, 0, nullptr, 0};
            std::memcpy(input.bytes.data() + 584, &caller, sizeof(caller));
        }
        // Set apart from the block itself, so that rows can contradict themselves: a name without
        // the flag, or the flag without a name.
        input.Put<uint32_t>(offsetof(WLCheckFileInput, callerInfoPresent), c.present);
        GuardedBuffer guarded(c.size);
        std::memcpy(guarded.Data(), input.bytes.data(), std::min<std::size_t>(c.size, 648));
        // Stores an empty result list, so that no row leans on an answer kept from the one before.
        host().StoreResults(file, {});
        // A new capture for each row, so the expected line must come from this row's call.
        ProcessLogCapture log(40);
        std::vector<uint8_t> output(1232, 0xEE);
        uint64_t outSize = output.size();
        EXPECT_EQ(c.status, Api().ExecuteCommand(0x2100005, guarded.Data(), c.size, output.data(),
                                                 &outSize))
            << c.size << "/" << c.present;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.HasMessage(c.line)) << c.size << "/" << c.present;
        }
        // A refused input must leave the output as it was, still showing the fill.
        if (c.status != 0x20000000) {
            EXPECT_EQ(0xEE, output[0]) << "output touched";
        }
    }
}

TEST_F(FileCommands, ExtendedOutputsAndTheirSizes) {
    CheckInput input;
    input.Path(file).Code(0x02).Digest(0x01);
    // 600 bytes are too few: the command reports the 1232 it needs through the size and writes
    // nothing.
    ExOutput out = CheckPath(input, 600);
    EXPECT_EQ(0xE000000Eu, out.status);
    EXPECT_EQ(1232u, out.outSize);
    EXPECT_EQ(0xEE, out.bytes[0]);
    uint64_t outSize = 1232;
    // A missing output buffer counts as one that is too small, even though the size claims the
    // full 1232.
    EXPECT_EQ(0xE000000Eu, Api().ExecuteCommand(0x2100005, input.bytes.data(), 584, nullptr, &outSize));
    EXPECT_EQ(1232u, outSize);
    std::vector<uint8_t> output(1232);
    // Without a size pointer there is nowhere to report the needed size, so this is a parameter
    // error, as is the missing input below.
    EXPECT_EQ(0xE0000009u, Api().ExecuteCommand(0x2100005, input.bytes.data(), 584, output.data(), nullptr));
    EXPECT_EQ(0xE0000009u, Api().ExecuteCommand(0x2100005, nullptr, 584, output.data(), &outSize));
    // 1232 bytes are written in full: path, digests and result; nothing keeps the fill.
    out = CheckPath(input, 1300);
    EXPECT_EQ(1232u, out.outSize);
    EXPECT_EQ(file, out.Path());
    EXPECT_EQ(std::vector<uint8_t>(20, 0x01), out.Sha1());
    // With 1300 bytes offered, byte 1231 is the last of the structure and is written, while byte
    // 1232 is the first beyond it and keeps the fill.
    EXPECT_EQ(0xEE, out.bytes[1232]);
    EXPECT_NE(0xEE, out.bytes[1231]);
}

TEST_F(FileCommands, TheSystemProcessIsNotChecked) {
    // On Windows 0 is the idle process and 4 the System process; neither has an ordinary image
    // file to check.
    for (uint64_t pid : {0ull, 4ull}) {
        CheckInput input;
        input.Pid(pid).Code(0xFE);
        // The assertions below need an empty call list, so earlier records must go first.
        host().ClearRecords();
        const ExOutput out = Execute(0x2100004, input);
        EXPECT_EQ(0x20000000u, out.status) << pid;
        EXPECT_EQ(3u, out.Result().resultCode) << pid;
        EXPECT_EQ(0u, out.Result().matchedCheckCode);
        // All bits are set, not just the 0xFE that was asked for.
        EXPECT_EQ(0xFFFFFFFFu, out.Result().notPerformedCheckCode);
        EXPECT_TRUE(host().Calls().empty()) << pid;

        // The same input through the legacy command, which has its own codes: 13 for the whole
        // answer and 7 for each of the three states.
        const LegacyOutput legacy = Legacy(0x2100001, input);
        EXPECT_EQ(0x20000000u, legacy.status);
        EXPECT_EQ(13u, legacy.Result().legacyCode);
        EXPECT_EQ(7u, legacy.Result().wfpState);
        EXPECT_EQ(7u, legacy.Result().nfcState);
        EXPECT_EQ(7u, legacy.Result().listState);
        EXPECT_TRUE(host().Calls().empty()) << pid;
    }
}

// Two ways to be unresolved are treated alike: a pid the host was never told about, and one whose
// path is too long. Both are answered with success and a code of their own, 10002 in the extended
// result and 15 in the legacy one, so a caller does not take the missing path for a failed check.
TEST_F(FileCommands, UnresolvedProcessesAreAnsweredAndNotChecked) {
    // Never given to the host. In decimal it is 2147483632, the number expected in the log line
    // below.
    constexpr uint32_t kUnknownPid = 0x7FFFFFF0;
    // 3 + 300 + 8 = 311 characters, well over the limit.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'a') + L"\\app.exe";
    // 3 + 256 = 259 characters, which with the terminator fill 260 exactly: the longest path that
    // still fits.
    const std::wstring path259 = L"C:\\" + std::wstring(256, L'b');
    refhost::ScriptedProcess longOne;
    longOne.imagePath = longPath;
    longOne.name = L"app.exe";
    host().SetProcess(0x7FFFFFE0, longOne);
    refhost::ScriptedProcess fits;
    fits.imagePath = path259;
    fits.name = L"b";
    host().SetProcess(0x7FFFFFD0, fits);

    ProcessLogCapture log(40);
    for (uint32_t pid : {kUnknownPid, 0x7FFFFFE0u}) {
        CheckInput input;
        input.Pid(pid).Code(0x02);
        const ExOutput out = Execute(0x2100004, input);
        EXPECT_EQ(0x20000000u, out.status) << pid;
        EXPECT_EQ(10002u, out.Result().resultCode) << pid;
        const LegacyOutput legacy = Legacy(0x2100001, input);
        EXPECT_EQ(0x20000000u, legacy.status) << pid;
        EXPECT_EQ(15u, legacy.Result().legacyCode) << pid;
        EXPECT_TRUE(legacy.Path().empty());
    }
    EXPECT_TRUE(log.HasMessage(L"Change the return status to success to avoid white list check "
                               L"error issue"));
    EXPECT_TRUE(log.HasMessage(L"SafetyNet - Query PID [2147483632] path fail, so WL return "
                               L"sucess to avoid unsafe condition\n"));
    // Not a cut prefix: no check ran for the long path.
    EXPECT_TRUE(CallsOf(0x23200012).empty());
    // A path of 259 characters fits: it is checked (by WFP alone, which reads no file).
    CheckInput input;
    input.Pid(0x7FFFFFD0).Code(0x08);
    const ExOutput out = Execute(0x2100004, input);
    // Equality over all 259 characters shows that the last one was not lost to the terminator.
    EXPECT_EQ(path259, out.Path());
    EXPECT_FALSE(CallsOf(0x23200012).empty());
}

TEST_F(FileCommands, ByProcessTheImageIsCheckedWithTheDigestItObtains) {
    refhost::ScriptedProcess process;
    process.imagePath = file;
    process.name = L"checked.exe";
    process.imageFileSize = kFileSize;
    host().SetProcess(0x7FFFFFC0, process);
    host().SetRating(file, 1);
    CheckInput input;
    input.Pid(0x7FFFFFC0).Code(0x02).Digest(0x55);   // the input's digests are not used
    const ExOutput out = Execute(0x2100004, input);
    EXPECT_EQ(0x20000000u, out.status);
    EXPECT_EQ(1u, out.Result().resultCode);
    EXPECT_EQ(file, out.Path());
    // The two inequalities together rule out a digest copied from the input and one that was never
    // filled in.
    EXPECT_NE(std::vector<uint8_t>(20, 0x55), out.Sha1());
    EXPECT_NE(std::vector<uint8_t>(20, 0), out.Sha1());
    // One file query is enough for the digest; a second would mean the file is read twice.
    EXPECT_EQ(1u, CallsOf(0x23200004).size());

    // Too large for the host's digest: said so with the image's size.
    host().ClearRecords();
    // The first check succeeded, so its stored answer is cleared; otherwise the second could be
    // answered without asking for the digest and would not meet the scripted refusal.
    host().StoreResults(file, {});
    refhost::FileStateScript tooLarge;
    tooLarge.fileStatStatus = kPyrxHostFileTooLarge;
    host().FileState().Script(file, tooLarge);
    ProcessLogCapture log(40);
    const ExOutput large = Execute(0x2100004, input);
    EXPECT_EQ(0xE0210008u, large.status);
    EXPECT_TRUE(log.HasMessage(L"Too large file: " + file + L", size: 1000, we don't check white list"));
}

// Paths of processes may hold components like VENDOR~1. The commands by pid report such a path in
// its long form when there is one that fits, and otherwise as the host gave it. The look-up is
// scripted, so the long form need not exist on disk.
TEST_F(FileCommands, ShortPathsOfProcessesComeBackInTheirLongForm) {
    // A folder that is really named like a short component, so that the file is in reach (the
    // commands read the ImpersonateToUser setting for files out of reach).
    const std::wstring folder = place.Folder() + L"\\VENDOR~1";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring shortPath = folder + L"\\app.exe";
    WriteFile(shortPath, 10);
    // A precondition: if this path counted as long already, no look-up would take place and the
    // rows below would prove nothing.
    ASSERT_EQ(0u, IsLongFormPath(shortPath.c_str()));
    refhost::ScriptedProcess process;
    process.imagePath = shortPath;
    process.name = L"app.exe";
    host().SetProcess(0x7FFFFFB0, process);
    // The result is stored for the short path alone, yet every row expects it back, also the one
    // whose reported path is the long form. Lengthening changes what is reported and must not lose
    // the stored answer.
    host().StoreResults(shortPath, {{8, 1}});   // answered from the store
    const std::wstring longForm = place.Folder() + L"\\Vendor Long Name\\app.exe";
    // 3 + 257 = 260 characters, so 261 with the terminator, one more than the field has room for.
    const std::wstring tooLong = L"C:\\" + std::wstring(257, L'L');
    struct Case {
        std::wstring answer;
        std::wstring expected;
    };
    const Case cases[] = {
        {longForm, longForm},
        {L"", shortPath},              // the system has no long form
        {tooLong, shortPath},          // 260 characters do not fit the field
    };
    for (const Case& c : cases) {
        LongNames::Answer() = c.answer;
        LongNames::Asked().clear();
        CheckInput input;
        input.Pid(0x7FFFFFB0).Code(0x08);
        const ExOutput out = Execute(0x2100004, input);
        EXPECT_EQ(0x20000000u, out.status);
        EXPECT_EQ(1u, out.Result().resultCode);
        EXPECT_EQ(c.expected, out.Path());
        // Counted before the legacy command runs, because that command asks for the long form
        // again.
        ASSERT_EQ(1u, LongNames::Asked().size());
        EXPECT_EQ(shortPath, LongNames::Asked()[0]);
        const LegacyOutput legacy = Legacy(0x2100001, input);
        EXPECT_EQ(c.expected, legacy.Path());
    }
    // A long path is not asked about; the check by path never lengthens.
    LongNames::Asked().clear();
    // An answer lies ready, so that a look-up made by mistake would show in the reported path as
    // well as in the list.
    LongNames::Answer() = longForm;
    CheckInput byPath;
    byPath.Path(shortPath).Code(0x08);
    EXPECT_EQ(shortPath, CheckPath(byPath).Path());
    CheckInput longOne;
    longOne.Pid(0x7FFFFFC0).Code(0x08);
    refhost::ScriptedProcess plain;
    plain.imagePath = file;
    // An image without a short component, so the command by pid has no reason to ask.
    host().SetProcess(0x7FFFFFC0, plain);
    Execute(0x2100004, longOne);
    EXPECT_TRUE(LongNames::Asked().empty());
}

// A pid given along with a path only says whose rights to borrow. The rows show that they are
// borrowed when the file cannot be reached and the process can be impersonated, and that in all
// other cases the check runs with the caller's own rights.
TEST_F(FileCommands, ByPathWithAProcessImpersonatesOnlyForAFileOutOfReach) {
    // Never created, so it is out of reach for every user; even the impersonated row therefore
    // ends in 0xE0210006 with result 10001.
    const std::wstring missing = place.Folder() + L"\\gone.exe";
    struct Case {
        const char* what;
        std::wstring path;
        uint64_t pid;
        bool impersonated;
        uint32_t status;
        uint32_t resultCode;
    };
    const Case cases[] = {
        {"own process, file out of reach", missing, GetCurrentProcessId(), true, 0xE0210006, 10001},
        {"own process, file in reach", file, GetCurrentProcessId(), false, 0x20000000, 2},
        {"no process", missing, 0, false, 0xE0210006, 10001},
        // The impersonation fails: checked all the same, not answered with a zeroed result.
        {"missing process", missing, 0x7FFFFFF4, false, 0xE0210006, 10001},
    };
    for (const Case& c : cases) {
        CheckInput input;
        input.Path(c.path).Pid(c.pid).Code(0x02);
        host().ClearRecords();
        const ExOutput out = CheckPath(input);
        EXPECT_EQ(c.status, out.status) << c.what;
        EXPECT_EQ(c.resultCode, out.Result().resultCode) << c.what;
        const auto calls = host().Calls();
        // Without any calls the loop below would pass having checked nothing.
        ASSERT_FALSE(calls.empty()) << c.what;
        for (const refhost::CallRecord& call : calls) {
            // Holds for each call of the row, so a check that impersonates only for part of its
            // work fails here.
            EXPECT_EQ(c.impersonated, call.impersonating) << c.what;
        }
        EXPECT_FALSE(testtoken::ThreadImpersonates()) << c.what;   // reverted
    }
}

TEST_F(FileCommands, LegacyCommandsPrepareTheirOutput) {
    CheckInput input;
    input.Path(file).Code(0x27).Digest(0x66).Kind(1);
    // Kind 1 is refused before anything else is looked at; the same input with kind 0 gets as far
    // as the output size.
    EXPECT_EQ(0xE0000009u, Legacy(0x2100002, input).status);
    input.Kind(0);
    LegacyOutput small = Legacy(0x2100002, input, 583);
    EXPECT_EQ(0xE000000Eu, small.status);
    // The needed size comes back in place of the 583 offered, so a caller can allocate and try
    // again.
    EXPECT_EQ(584u, small.outSize);
    // Shortens only the announced size; the bytes stay in place. It is set back below, since the
    // last call needs a valid input.
    input.size = 583;
    EXPECT_EQ(0xE0000009u, Legacy(0x2100002, input).status);
    input.size = 584;
    // The output is prepared, then the legacy check writes its result: WFP and NFC ran without
    // a decision, GCL is not started here.
    const LegacyOutput out = Legacy(0x2100002, input, 700);
    EXPECT_EQ(0x20000000u, out.status);
    EXPECT_EQ(584u, out.outSize);
    uint64_t size = 0;
    // The output opens with its own size as a 64-bit number.
    std::memcpy(&size, out.bytes.data(), 8);
    EXPECT_EQ(584u, size);
    EXPECT_EQ(file, out.Path());
    // The input's digest bytes are carried over to the output.
    EXPECT_EQ(0x66, out.bytes[544]);
    uint32_t legacy[5] = {};
    // Five 32-bit values take 20 bytes, so they run from 564 up to 584, the end of the structure.
    std::memcpy(legacy, out.bytes.data() + 564, sizeof(legacy));
    EXPECT_EQ(0u, legacy[0]);
    EXPECT_EQ(8u, legacy[1]);   // no match
    EXPECT_EQ(6u, legacy[2]);   // not protected
    EXPECT_EQ(6u, legacy[3]);   // no rating
    EXPECT_EQ(0u, legacy[4]);   // GCL not initialised
    // 700 bytes were offered, but the first byte beyond the structure keeps the fill.
    EXPECT_EQ(0xEE, out.bytes[584]);
}

// Both commands must follow the same rules. The input holds the kind at byte 4 and the path from
// byte 8; the output starts with its size and the kind, each 32 bits wide.
TEST_F(FileCommands, SignerNameCommandsCheckKindAndOutput) {
    for (uint32_t command : {0x2100003u, 0x2100207u}) {
        std::vector<uint8_t> input(600, 0);
        const std::wstring path = file;
        std::memcpy(input.data() + 8, path.c_str(), (path.size() + 1) * 2);
        std::vector<uint8_t> output(600, 0xEE);
        uint64_t outSize = output.size();
        // Neither 0 nor 6 is a kind these commands take, while 4 and 5 below get through to the
        // operation itself.
        for (uint32_t kind : {0u, 6u}) {
            std::memcpy(input.data() + 4, &kind, 4);
            EXPECT_EQ(0xE0000009u, Api().ExecuteCommand(command, input.data(), input.size(),
                                                        output.data(), &outSize));
        }
        uint32_t kind = 4;
        std::memcpy(input.data() + 4, &kind, 4);
        outSize = 583;
        EXPECT_EQ(0xE000000Eu, Api().ExecuteCommand(command, input.data(), input.size(),
                                                    output.data(), &outSize));
        EXPECT_EQ(584u, outSize);
        EXPECT_EQ(0xE0000009u,
                  Api().ExecuteCommand(command, input.data(), input.size(), output.data(), nullptr));
        // GCL is not started here, so the signer-name operation answers 0xE0210001; kind 4
        // zeroes the output first.
        outSize = output.size();
        EXPECT_EQ(0xE0210001u, Api().ExecuteCommand(command, input.data(), input.size(),
                                                    output.data(), &outSize));
        EXPECT_EQ(584u, outSize);
        uint32_t header[2] = {};
        std::memcpy(header, output.data(), 8);
        // The size and the kind are filled in although the operation fails, which shows that the
        // output is prepared before the operation starts.
        EXPECT_EQ(584u, header[0]);
        EXPECT_EQ(4u, header[1]);
        // This byte held 0xEE before the call, so zero here proves that the output was cleared.
        EXPECT_EQ(0, output[8]);
        // Kind 5 leaves the caller's own buffer pointer and capacity in place.
        kind = 5;
        std::memcpy(input.data() + 4, &kind, 4);
        // For kind 5 the caller supplies the name buffer: its address goes at byte 8 of the output
        // and its capacity, 40 characters, at byte 16. Clearing the output as for kind 4 would
        // lose both.
        wchar_t own[40] = {};
        wchar_t* ownPointer = own;
        const uint32_t capacity = 40;
        std::memcpy(output.data() + 8, &ownPointer, 8);
        std::memcpy(output.data() + 16, &capacity, 4);
        EXPECT_EQ(0xE0210001u, Api().ExecuteCommand(command, input.data(), input.size(),
                                                    output.data(), &outSize));
        wchar_t* keptPointer = nullptr;
        uint32_t keptCapacity = 0;
        std::memcpy(&keptPointer, output.data() + 8, 8);
        std::memcpy(&keptCapacity, output.data() + 16, 4);
        EXPECT_EQ(ownPointer, keptPointer);
        EXPECT_EQ(40u, keptCapacity);
        std::memcpy(header, output.data(), 8);
        // The kind is updated from 4 to 5 although the fields behind it are left alone.
        EXPECT_EQ(5u, header[1]);
    }
}

// The commands by process id that consult the "ImpersonateToUser" setting. The module reads
// it once per process: each case runs in a process of its own (registered by name in
// tests/CMakeLists.txt, holding the lock of the module's registry key).
namespace {

// The DISABLED_ prefix keeps these cases out of an ordinary run, in which they would share one
// process and so one reading of the setting. They have to be asked for explicitly.
class ImpersonationRules : public FileCommands {
protected:
    // The setting as the case needs it, before anything reads it.
    void UseSetting(bool on) {
        if (on) {
            setting.Set(1);
        }
    }
    // This process, as the host describes it, with an image that the module cannot open.
    std::wstring ScriptOwnProcessOutOfReach() {
        const std::wstring image = place.Folder() + L"\\only_as_user.exe";
        refhost::ScriptedProcess self;
        self.imagePath = image;
        self.name = L"only_as_user.exe";
        host().SetProcess(GetCurrentProcessId(), self);
        return image;
    }
    ImpersonateToUserValue setting;
};

}  // namespace

// With the setting on, the legacy command takes on the process's identity before its first
// attempt, unlike the extended one, which tries with its own rights first. The log lines follow
// the steps: impersonate, fail to get the SHA-1, report the status, revert.
TEST_F(ImpersonationRules, DISABLED_LegacyByPidImpersonatesBeforeItsCheck) {
    UseSetting(true);
    const std::wstring image = ScriptOwnProcessOutOfReach();
    ProcessLogCapture log(60);
    CheckInput input;
    input.Pid(GetCurrentProcessId()).Code(0x27);
    LegacyOutput out = Legacy(0x2100001, input);
    // The image does not exist, so its SHA-1 cannot be had: the check asked for it as the
    // process.
    EXPECT_EQ(0xE0210006u, out.status);
    EXPECT_EQ(image, out.Path());
    EXPECT_TRUE(log.HasMessage(L"attmpt to impersonate as pid(" +
                               std::to_wstring(GetCurrentProcessId()) + L")"));
    EXPECT_TRUE(log.HasMessage(L"Impersonate Succeed."));
    EXPECT_TRUE(log.HasMessage(L"SHA1 not available, fsc_error=2"));
    EXPECT_TRUE(log.HasMessage(L"EXP_KXWLIST_CheckFile() status = 0xe0210006"));
    EXPECT_TRUE(log.HasMessage(L"revert to original privilege, SUCCEED"));
    EXPECT_FALSE(testtoken::ThreadImpersonates());
    // One file query made while impersonating is enough; other calls may have been made under
    // either identity.
    bool askedAsTheProcess = false;
    for (const refhost::CallRecord& call : host().Calls()) {
        askedAsTheProcess = askedAsTheProcess || (call.command == kPyrxQueryFileStat &&
                                                  call.impersonating);
    }
    EXPECT_TRUE(askedAsTheProcess);

    // A process that cannot be impersonated: its file is checked all the same.
    refhost::ScriptedProcess stranger;
    stranger.imagePath = image;
    // Known to the host, so the path resolves, but there is no such process to impersonate.
    host().SetProcess(0x7FFFFFA0, stranger);
    input.Pid(0x7FFFFFA0);
    out = Legacy(0x2100001, input);
    EXPECT_EQ(0xE0210006u, out.status);
    EXPECT_TRUE(log.HasMessage(L"cannot impersonate, still try to validate file..."));
}

// The host refuses the first file query because the thread is not impersonating, which gives
// 0xE0210006. The command then impersonates and checks again, and this time gets the digest and
// the rating.
TEST_F(ImpersonationRules, DISABLED_ByPidExRetriesAsTheProcess) {
    UseSetting(true);
    const std::wstring image = ScriptOwnProcessOutOfReach();
    // The host answers for the file only to its user.
    refhost::FileStateScript onlyAsUser;
    onlyAsUser.overrideDigests = true;
    onlyAsUser.size = 10;
    // A recognisable digest: finding it in the output shows that the answer came from the second
    // attempt, as the first got none.
    std::memset(onlyAsUser.sha1, 0x42, sizeof(onlyAsUser.sha1));
    onlyAsUser.fileStatStatusNotImpersonated = kPyrxHostCannotOpenFile;
    host().FileState().Script(image, onlyAsUser);
    host().SetRating(image, 1);
    ProcessLogCapture log(40);
    CheckInput input;
    input.Pid(GetCurrentProcessId()).Code(0x02);
    const ExOutput out = Execute(0x2100004, input);
    EXPECT_EQ(0x20000000u, out.status);
    EXPECT_EQ(1u, out.Result().resultCode);
    EXPECT_EQ(2u, out.Result().matchedCheckCode);
    EXPECT_EQ(std::vector<uint8_t>(20, 0x42), out.Sha1());
    const auto fileStats = CallsOf(0x23200004);
    // Asserted rather than expected, because the lines below index both entries.
    ASSERT_EQ(2u, fileStats.size());
    EXPECT_FALSE(fileStats[0].impersonating);
    EXPECT_TRUE(fileStats[1].impersonating);
    const auto ratings = host().RatingRequests();
    // Only one request for a rating: the first attempt ended at the file query and never got that
    // far.
    ASSERT_EQ(1u, ratings.size());
    EXPECT_TRUE(ratings[0].impersonating);
    EXPECT_TRUE(log.HasMessage(L"trying to impersonate as pid=[" +
                               std::to_wstring(GetCurrentProcessId()) +
                               L"], previous CheckFile_Ex() status=[e021000608x]"));
    EXPECT_FALSE(testtoken::ThreadImpersonates());
}

// The same scripted host as in the test above, but with the setting off there is no second
// attempt: one file query, no rating request, and the refusal is returned as it stands.
TEST_F(ImpersonationRules, DISABLED_ByPidExWithoutTheSettingKeepsTheFirstAnswer) {
    UseSetting(false);
    const std::wstring image = ScriptOwnProcessOutOfReach();
    refhost::FileStateScript onlyAsUser;
    onlyAsUser.overrideDigests = true;
    onlyAsUser.size = 10;
    onlyAsUser.fileStatStatusNotImpersonated = kPyrxHostCannotOpenFile;
    host().FileState().Script(image, onlyAsUser);
    host().SetRating(image, 1);
    CheckInput input;
    input.Pid(GetCurrentProcessId()).Code(0x02);
    const ExOutput out = Execute(0x2100004, input);
    EXPECT_EQ(0xE0210006u, out.status);
    EXPECT_EQ(10001u, out.Result().resultCode);
    EXPECT_EQ(1u, CallsOf(0x23200004).size());
    EXPECT_TRUE(host().RatingRequests().empty());
}
