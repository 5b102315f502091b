// The process query of the check commands by process id, on an interface handle of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HostFixture.h"
#include "ProcessLogCapture.h"
#include "engine/operations/WLEngineHelper.h"

class ProcInfoQueryHelper : public HostTest {};

TEST_F(ProcInfoQueryHelper, ImageNameAndTheLengthOfTheHostsPath) {
    refhost::ScriptedProcess process;
    process.imagePath = L"C:\\" + std::wstring(300, L'p') + L"\\app.exe";
    process.name = L"app.exe";
    process.imageFileSize = 4096;
    host().SetProcess(0x7FFFFF00, process);

    ProcInfoQuery query{0x7FFFFF00, 0, kProcInfoImagePath | kProcInfoName};
    ProcInfo info{};
    uint32_t chars = 0;
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpProcInfoQuery(&query, &info, &chars));
    EXPECT_EQ(process.imagePath.size(), chars);                      // the host's whole path
    EXPECT_EQ(process.imagePath.substr(0, 259), std::wstring(info.imagePath));   // cut to 259
    EXPECT_EQ(L"app.exe", std::wstring(info.processName));
    EXPECT_EQ(4096u, info.imageFileSize);
    // One handle for both queries (the path asked twice, the first buffer being too small).
    EXPECT_EQ(1u, host().HandlesGiven());
    EXPECT_EQ(3u, host().Calls().size());
}

TEST_F(ProcInfoQueryHelper, RefusedAndFailedQueries) {
    ProcInfo info{};
    ProcInfoQuery nameWithFlag{1234, 1, kProcInfoName};
    EXPECT_EQ(0xE0000009u, WLEngineHelper::QJ_HelpProcInfoQuery(&nameWithFlag, &info));
    EXPECT_TRUE(host().Calls().empty());

    ProcInfoQuery unknown{0x7FFFFF04, 0, kProcInfoImagePath};
    EXPECT_EQ(0xE000000Fu, WLEngineHelper::QJ_HelpProcInfoQuery(&unknown, &info));
    EXPECT_EQ(0x7FFFFF04u, info.processId);

    host().RefuseInterface(kPyrxFileServicesModule, kPyrxFileServicesSubModule);
    ProcessLogCapture log(20);
    EXPECT_EQ(0xE0000001u, WLEngineHelper::QJ_HelpProcInfoQuery(&unknown, &info));
    EXPECT_NE(std::wstring::npos, log.LineOf(L"failed to get interface").find(L"PYRXEngineHelper::QueryProcess"));
}
