// Work done as the process: an impersonating thread stops for the scope and gets its own token
// back after it; a thread that does not impersonate is left alone.
#include <gtest/gtest.h>

#include <windows.h>

#include "ThreadToken.h"
#include "common/CommonUtility.h"
#include "common/ProcessTokenScope.h"

using testtoken::ThreadImpersonates;
using testtoken::ThreadTokenId;

TEST(ProcessTokenScope, ImpersonationStopsForTheScopeAndComesBack) {
    ASSERT_TRUE(ImpersonateAsProcess(GetCurrentProcessId()));
    const uint64_t token = ThreadTokenId();
    ASSERT_NE(0u, token);
    {
        const ProcessTokenScope outer;
        EXPECT_FALSE(ThreadImpersonates());
        {
            const ProcessTokenScope nested;  // nothing more to stop
            EXPECT_FALSE(ThreadImpersonates());
        }
        EXPECT_FALSE(ThreadImpersonates());
        SetLastError(ERROR_FILE_EXISTS);
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    EXPECT_EQ(token, ThreadTokenId());
    ASSERT_TRUE(RevertToSelf());
}

TEST(ProcessTokenScope, ThreadActingAsTheProcessIsLeftAlone) {
    ASSERT_FALSE(ThreadImpersonates());
    SetLastError(ERROR_FILE_EXISTS);
    {
        const ProcessTokenScope scope;
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    EXPECT_FALSE(ThreadImpersonates());
}
