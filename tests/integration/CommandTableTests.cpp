// Every command id of KXWL_ExecuteCommand against the caller's buffers: status, output size
// afterwards, the bytes written, and the guard bytes past the end left alone.
#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"

using namespace wlstatus;

namespace {

// Output buffers start out filled with this byte, so a byte that still holds it counts as not
// written.
constexpr uint8_t kFill = 0xEE;
// Extra bytes allocated behind the capacity that the command is told about; a write past the end
// lands here and is noticed.
constexpr std::size_t kGuard = 64;
constexpr uint64_t kUntouched = 0xDEADBEEFCAFEull;  // sentinel: outSize must keep its value

// Selects the layout that MakeInput puts into the zeroed input. None leaves it all zero, and with
// an input size of 0 the first test then passes a null pointer.
enum class Input { None, GCLName, GCLHandle, EFLPath, U64 };

// One call and everything it must leave behind: the arguments on one side, the expected status,
// output size and written byte range on the other.
struct CommandCase {
    const char* what;
    uint32_t command;
    Input input;
    uint32_t version;          // GCL inputs
    // Only the size that is claimed: the buffer behind it has at least 600 bytes, so rows with a
    // short size still point at real memory and test the size check alone.
    std::size_t inSize;        // bytes passed as the input size
    std::size_t pathChars;     // EFL input: path length (the field holds 260 characters)
    // When false the command gets a null output pointer, yet a filled buffer still exists and is
    // checked.
    bool hasOutput;
    std::size_t capacity;      // bytes of the output buffer
    // When false the command gets a null size pointer, and outSizeAfter is not compared.
    bool hasOutSize;
    // A non-zero value is passed instead of the capacity, as in the row that claims 5000 bytes
    // with no output buffer at all.
    uint64_t outSizeIn;        // 0: the capacity
    uint32_t status;
    uint64_t outSizeAfter;     // kUntouched: unchanged
    // Both ends 0 means that nothing at all may be written.
    std::size_t writtenBegin;  // bytes [begin, end) of the output are written, nothing else
    std::size_t writtenEnd;
};

// Builds the input for one row. The minimum of 600 bytes leaves room for the fixed offsets used
// below, whatever inSize says; the furthest write ends at byte 536.
std::vector<uint8_t> MakeInput(const CommandCase& c) {
    std::vector<uint8_t> input(std::max<std::size_t>(c.inSize, 600), 0);
    auto put32 = [&](std::size_t offset, uint32_t value) {
        std::memcpy(input.data() + offset, &value, 4);
    };
    switch (c.input) {
    case Input::GCLName:
    case Input::GCLHandle: {
        // The GCL layout starts with its own size and version; the rows with version 0, 2 or 4
        // expect kInvalidParameter, those with 3 get past this test.
        put32(0, 584);
        put32(4, c.version);
        const std::wstring company = L"Zentrova Test Company";
        // The name goes in with its terminator: 21 characters and the null take 44 bytes from
        // offset 8. A wchar_t has two bytes on Windows.
        std::memcpy(input.data() + 8, company.c_str(), (company.size() + 1) * 2);
        const uint64_t handle = 0x1122334455667788ull;
        // The handle follows the name field, 8 + 260 * 2 = 528, and ends at 536. That is why an
        // input of 535 bytes is refused and one of 536 is enough for the destroy command.
        std::memcpy(input.data() + 528, &handle, 8);
        break;
    }
    // No terminator is written; the zeroed buffer supplies it. With 10 characters the path covers
    // bytes 8 to 27 and its null bytes 28 and 29, so an input size of 30 is accepted and one of 28
    // is not.
    case Input::EFLPath: {
        // Filled to the end of its field when the path takes all 260 characters.
        for (std::size_t i = 0; i < c.pathChars; ++i) {
            const wchar_t ch = L'a';
            std::memcpy(input.data() + 8 + i * 2, &ch, 2);
        }
        break;
    }
    case Input::U64: {
        const uint64_t limit = 1234;
        // The value fills bytes 8 to 15, so the set command accepts a size of 16 and refuses 8.
        std::memcpy(input.data() + 8, &limit, 8);
        break;
    }
    case Input::None:
        break;
    }
    return input;
}

// Names for the commands whose rows or tests use them; the other rows give the id directly.
constexpr uint32_t kAdd = 0x2100201, kRemove = 0x2100202, kRemoveAll = 0x2100203,
                   kCreate = 0x2100204, kNext = 0x2100205, kDestroy = 0x2100206,
                   kVerify = 0x2100208, kGetLimit = 0x210020C, kSetLimit = 0x210020D,
                   kInternalIssuer = 0x210020E, kEFL = 0x2100213, kDSVNext = 0x210A006,
                   kEFLNext = 0x210A007;

// The rows run in this order against one initialised module, so a row can depend on those before
// it. The EFL iterator row for a module not yet started has to stay ahead of the essential-file
// rows that succeed. Rows on either side of a limit belong together, such as 583 and 584 bytes, or
// paths of 130 and 131 characters; when a limit changes, both need adjusting.
const CommandCase kCases[] = {
    // what, command, input, version, inSize, pathChars, hasOutput, capacity, hasOutSize,
    // outSizeIn, status, outSizeAfter, writtenBegin, writtenEnd
    {"id between 0x2100213 and 0x210A001", 0x2100214, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id between 0x210A002 and 0x210A005", 0x210A003, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id 0x210A004", 0x210A004, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id 0x2100209", 0x2100209, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id 0x210020F", 0x210020F, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id 0x2100211", 0x2100211, Input::None, 0, 0, 0, true, 584, true, 0, kNotSupported, 0, 0, 0},
    {"id 0", 0, Input::None, 0, 0, 0, false, 0, false, 0, kNotSupported, kUntouched, 0, 0},
    {"add good company", kAdd, Input::GCLName, 3, 584, 0, true, 584, true, 0, kSuccess, 0, 0, 0},
    {"add, version 2", kAdd, Input::GCLName, 2, 584, 0, true, 584, true, 0, kInvalidParameter, 0, 0, 0},
    {"add, no input", kAdd, Input::None, 0, 0, 0, true, 584, true, 0, kInvalidParameter, 0, 0, 0},
    {"add, input shorter than its name field", kAdd, Input::GCLName, 3, 527, 0, true, 584, true, 0, kInvalidParameter, 0, 0, 0},
    {"add, no output size", kAdd, Input::GCLName, 3, 528, 0, false, 0, false, 0, kSuccess, kUntouched, 0, 0},
    {"remove good company", kRemove, Input::GCLName, 3, 528, 0, true, 584, true, 0, kSuccess, 0, 0, 0},
    {"remove, version 4", kRemove, Input::GCLName, 4, 584, 0, true, 584, true, 0, kInvalidParameter, 0, 0, 0},
    {"remove all", kRemoveAll, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, 0, 0, 0},
    {"create iterator, 583 bytes", kCreate, Input::None, 0, 0, 0, true, 583, true, 0, kBufferTooSmall, 584, 0, 0},
    {"create iterator, 1000 bytes", kCreate, Input::None, 0, 0, 0, true, 1000, true, 0, kSuccess, 584, 0, 584},
    {"create iterator, no output", kCreate, Input::None, 0, 0, 0, false, 0, true, 5000, kBufferTooSmall, 584, 0, 0},
    {"create iterator, no output size", kCreate, Input::None, 0, 0, 0, true, 584, false, 0, kInvalidParameter, kUntouched, 0, 0},
    {"next company, a handle never given", kNext, Input::GCLHandle, 3, 584, 0, true, 584, true, 0, kEngineFailure, 584, 0, 584},
    {"next, version 2 (input tested first)", kNext, Input::GCLHandle, 2, 584, 0, true, 10, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"next, input without its handle", kNext, Input::GCLHandle, 3, 535, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"next, 583 bytes", kNext, Input::GCLHandle, 3, 584, 0, true, 583, true, 0, kBufferTooSmall, 584, 0, 0},
    {"destroy iterator, a handle never given", kDestroy, Input::GCLHandle, 3, 536, 0, true, 584, true, 0, kSuccess, 0, 0, 0},
    {"destroy, version 0", kDestroy, Input::GCLHandle, 0, 584, 0, true, 584, true, 0, kInvalidParameter, 0, 0, 0},
    {"verify file, request without a path", kVerify, Input::None, 0, 584, 0, true, 584, true, 0, kBadEngineArgument, kUntouched, 0, 0},
    {"verify file, no input", kVerify, Input::None, 0, 0, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"verify file, no output", kVerify, Input::None, 0, 584, 0, false, 0, true, 584, kInvalidParameter, kUntouched, 0, 0},
    {"verify file, request of 47 bytes", kVerify, Input::None, 0, 47, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"verify file, result room of 31 bytes", kVerify, Input::None, 0, 48, 0, true, 31, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"verify file, exact records", kVerify, Input::None, 0, 48, 0, true, 32, true, 0, kBadEngineArgument, kUntouched, 0, 0},
    {"deprecated GET_ISSUER_NONSAFE", 0x210020B, Input::None, 0, 584, 0, true, 584, true, 0, kNotSupported, kUntouched, 0, 0},
    {"deprecated CHECK_INTEGRITY", 0x2100210, Input::None, 0, 584, 0, true, 584, true, 0, kNotSupported, kUntouched, 0, 0},
    {"deprecated internal issuer, 520 bytes", kInternalIssuer, Input::None, 0, 520, 0, true, 584, true, 0, kNotSupported, kUntouched, 0, 0},
    {"deprecated internal issuer, 584 bytes", kInternalIssuer, Input::None, 0, 584, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"get SHA-1 size limit", kGetLimit, Input::None, 0, 0, 0, true, 16, true, 0, kSuccess, kUntouched, 8, 16},
    {"get SHA-1 size limit, no output", kGetLimit, Input::None, 0, 0, 0, false, 0, true, 16, kInvalidParameter, kUntouched, 0, 0},
    {"get SHA-1 size limit, 15 bytes", kGetLimit, Input::None, 0, 0, 0, true, 15, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"set SHA-1 size limit", kSetLimit, Input::U64, 0, 16, 0, false, 0, true, 77, kSuccess, kUntouched, 0, 0},
    {"set SHA-1 size limit, no input", kSetLimit, Input::None, 0, 0, 0, false, 0, true, 77, kInvalidParameter, kUntouched, 0, 0},
    {"set SHA-1 size limit, 8 bytes", kSetLimit, Input::U64, 0, 8, 0, false, 0, true, 77, kInvalidParameter, kUntouched, 0, 0},
    // Before the essential-file module is first used: the step fails without reading its entry.
    {"EFL iterator next, module not started", kEFLNext, Input::None, 0, 0, 0, true, 584, true, 0, kEFLTableFailed, 16, 0, 0},
    {"EFL iterator next, 583 bytes", kEFLNext, Input::None, 0, 0, 0, true, 583, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"EFL iterator init", 0x210A008, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, kUntouched, 0, 0},
    {"essential file, 130 characters", kEFL, Input::EFLPath, 0, 584, 130, true, 584, true, 0, kSuccess, 584, 8, 12},
    {"essential file, 131 characters", kEFL, Input::EFLPath, 0, 584, 131, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"essential file, unterminated field", kEFL, Input::EFLPath, 0, 584, 260, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"essential file, output size 600", kEFL, Input::EFLPath, 0, 584, 130, true, 600, true, 0, kBufferTooSmall, 584, 0, 0},
    {"essential file, no input", kEFL, Input::None, 0, 0, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"essential file, input just holding its path", kEFL, Input::EFLPath, 0, 30, 10, true, 584, true, 0, kSuccess, 584, 8, 12},
    {"essential file, path not ended within the input", kEFL, Input::EFLPath, 0, 28, 10, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"essential file, input of 8 bytes", kEFL, Input::EFLPath, 0, 8, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"essential file, no output size", kEFL, Input::EFLPath, 0, 584, 10, true, 584, false, 0, kInvalidParameter, kUntouched, 0, 0},
    {"USL re-initialisation", 0x210A001, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, kUntouched, 0, 0},
    {"USL dump", 0x210A002, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, kUntouched, 0, 0},
    {"DSV iterator init (no policies)", 0x210A005, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, kUntouched, 0, 0},
    {"DSV iterator next (no policies: the end)", kDSVNext, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, 24, 8, 32},
    {"DSV iterator next, 1000 bytes", kDSVNext, Input::None, 0, 0, 0, true, 1000, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"DSV iterator next, no output", kDSVNext, Input::None, 0, 0, 0, false, 0, true, 584, kInvalidParameter, kUntouched, 0, 0},
    {"DSV iterator next, no output size", kDSVNext, Input::None, 0, 0, 0, true, 584, false, 0, kInvalidParameter, kUntouched, 0, 0},
    {"pattern update", 0xFF00001, Input::None, 0, 0, 0, true, 584, true, 0, kSuccess, 0, 0, 0},
    {"check by pid: process 0 is the system's", 0x2100001, Input::None, 0, 584, 0, true, 584, true, 0, kSuccess, 584, 0, 584},
    {"check by path: no path", 0x2100002, Input::None, 0, 584, 0, true, 584, true, 0, kEngineFailure, 584, 0, 584},
    {"signer name, kind 0", 0x2100003, Input::None, 0, 584, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"check by pid ex: process 0 is the system's", 0x2100004, Input::None, 0, 584, 0, true, 1232, true, 0, kSuccess, 1232, 0, 1232},
    {"check by path ex: no path", 0x2100005, Input::None, 0, 584, 0, true, 1232, true, 0, kEngineFailure, 1232, 0, 1232},
    {"check by path ex, 1100 bytes", 0x2100005, Input::None, 0, 584, 0, true, 1100, true, 0, kEngineFailure, 1096, 0, 1096},
    {"check by path ex, 583-byte input", 0x2100005, Input::None, 0, 583, 0, true, 1232, true, 0, kInvalidParameter, kUntouched, 0, 0},
    {"check by path ex, 600 bytes", 0x2100005, Input::None, 0, 584, 0, true, 600, true, 0, kBufferTooSmall, 1232, 0, 0},
    {"signer name 2, kind 0", 0x2100207, Input::None, 0, 584, 0, true, 584, true, 0, kInvalidParameter, kUntouched, 0, 0},
};

}  // namespace

class CommandTable : public KestrumTest {};

// Runs each row once and compares status, output size and every byte of the output buffer, guard
// included. The module is initialised once, before the loop, so its state carries over from row to
// row.
TEST_F(CommandTable, EveryCommandKeepsItsBufferRules) {
    InitializeModule();
    for (const CommandCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> input = MakeInput(c);
        // Even a row with capacity 0 gets the 64 guard bytes, so there is always something to
        // check.
        std::vector<uint8_t> output(c.capacity + kGuard, kFill);
        uint64_t outSize = c.outSizeIn != 0 ? c.outSizeIn : c.capacity;
        // Kept because the command may overwrite outSize, while a kUntouched row must find the
        // value that went in.
        const uint64_t outSizeBefore = outSize;
        // A row with Input::None but a size, such as the verify request of 584 bytes, passes a
        // zeroed buffer; only None together with size 0 becomes a null pointer.
        const bool hasInput = c.input != Input::None || c.inSize != 0;
        const uint32_t status = api().ExecuteCommand(
            nullptr, c.command, hasInput ? input.data() : nullptr, c.inSize,
            c.hasOutput ? output.data() : nullptr, c.hasOutSize ? &outSize : nullptr);
        // A mismatch is recorded and the loop goes on, so one run can report several rows; the
        // trace names the row.
        EXPECT_EQ(c.status, status) << std::hex << status;
        if (c.hasOutSize) {
            EXPECT_EQ(c.outSizeAfter == kUntouched ? outSizeBefore : c.outSizeAfter, outSize);
        }
        // Checks the bytes outside the expected range. For the SHA-1 size limit with capacity 16
        // and range 8 to 16, these are bytes 0 to 7 and the guard bytes 16 to 79.
        for (std::size_t i = 0; i < output.size(); ++i) {
            const bool written = i >= c.writtenBegin && i < c.writtenEnd;
            if (!written) {
                // ASSERT leaves the whole test at the first changed byte, so the remaining rows do
                // not run and one overrun does not produce hundreds of messages.
                ASSERT_EQ(kFill, output[i]) << "byte " << i << " changed";
            }
        }
        // Skips the rows that write nothing; their bytes were all compared with the fill above.
        if (c.writtenEnd != 0) {
            // Written means zeroed or filled with the layout; nothing keeps the fill.
            for (std::size_t i = c.writtenBegin; i < c.writtenEnd; ++i) {
                // This works only while no expected output contains the byte 0xEE itself. The
                // handle echoed by the next-company row, 0x1122334455667788, has no such byte; new
                // rows and input values must keep to that.
                ASSERT_NE(kFill, output[i]) << "byte " << i << " not written";
            }
        }
    }
}

// Looks at the content that the table test only knows as written: both iterator commands put 584
// and version 3 at the start, and the next command returns the caller's handle. The statuses are
// not compared here, since the table covers them; for this unknown handle it expects
// kEngineFailure with the output filled all the same.
TEST_F(CommandTable, IteratorOutputsCarryTheirHeaderAndHandle) {
    InitializeModule();
    std::vector<uint8_t> output(584, kFill);
    uint64_t outSize = output.size();
    api().ExecuteCommand(nullptr, kCreate, nullptr, 0, output.data(), &outSize);
    uint32_t header[2];
    std::memcpy(header, output.data(), sizeof(header));
    EXPECT_EQ(584u, header[0]);
    EXPECT_EQ(3u, header[1]);

    // Everything else stays zero; MakeInput reads only these three fields for a GCL input.
    CommandCase next{};
    next.input = Input::GCLHandle;
    next.version = 3;
    next.inSize = 584;
    std::vector<uint8_t> input = MakeInput(next);
    // Wipes the header left by the create command, which holds the same two numbers and would
    // otherwise satisfy the checks below even if the next command wrote nothing.
    std::fill(output.begin(), output.end(), kFill);
    // The size is read and written by the command, so it is set again before each call.
    outSize = output.size();
    api().ExecuteCommand(nullptr, kNext, input.data(), input.size(), output.data(), &outSize);
    uint64_t handle = 0;
    // The output carries the handle at offset 8, not at 528 where the input has it.
    std::memcpy(&handle, output.data() + 8, sizeof(handle));
    EXPECT_EQ(0x1122334455667788ull, handle);
    std::memcpy(header, output.data(), sizeof(header));
    EXPECT_EQ(584u, header[0]);
    EXPECT_EQ(3u, header[1]);
}

// Repeats the rows that expect kEngineFailure and then requires that the host recorded no call and
// has no handle open. Rows are picked by that status alone, so a new row with it joins this test
// automatically.
TEST_F(CommandTable, NoCommandReachesTheHostWhileItsEngineIsMissing) {
    InitializeModule();
    // Comes after initialisation so that the final check concerns only the commands of the loop.
    host().ClearRecords();
    for (const CommandCase& c : kCases) {
        if (c.status != kEngineFailure) {
            continue;  // its engine operation is in this build
        }
        // The pointers go in unconditionally, without the null handling of the first test: each
        // row picked here has an input, an output buffer and an output size. A row lacking one of
        // them would be called differently here than in the table test.
        std::vector<uint8_t> input = MakeInput(c);
        std::vector<uint8_t> output(c.capacity + kGuard, kFill);
        // The capacity is enough because the picked rows leave outSizeIn at 0.
        uint64_t outSize = c.capacity;
        api().ExecuteCommand(nullptr, c.command, input.data(), c.inSize, output.data(), &outSize);
    }
    // Checked once after the loop, so a failure does not tell which command caused it.
    EXPECT_TRUE(host().Calls().empty());
    EXPECT_EQ(0u, host().OpenHandles());
}
