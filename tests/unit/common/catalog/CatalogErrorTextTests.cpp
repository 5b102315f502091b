// The error text of the catalog operations: one ";" between messages, each message cut at 511
// characters, and each logged at level 20 as a line of its own.
#include <gtest/gtest.h>

#include <string>

#include "ProcessLogCapture.h"
#include "common/catalog/CatalogErrorText.h"

namespace {

TEST(CatalogErrorText, MessagesAreJoinedCutAndLogged) {
    ProcessLogCapture log(20);
    std::wstring errorText;
    KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] first, gle=%lu", 5ul);
    EXPECT_EQ(L"[Query catalog] first, gle=5", errorText);
    KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] %s", L"second");
    EXPECT_EQ(L"[Query catalog] first, gle=5;[Query catalog] second", errorText);

    const std::wstring longPath(600, L'p');
    std::wstring cut;
    KX_APPEND_CATALOG_ERROR(cut, L"[Query catalog] Failed to open file: [%s], gle=%lu",
                            longPath.c_str(), 2ul);
    EXPECT_EQ(511u, cut.size());
    EXPECT_EQ(0u, cut.find(L"[Query catalog] Failed to open file: [ppp"));

    EXPECT_TRUE(log.HasMessage(L"[Query catalog] first, gle=5"));
    EXPECT_TRUE(log.HasMessage(L"[Query catalog] second"));
    EXPECT_TRUE(log.HasMessage(cut));
    const std::wstring line = log.LineOf(L"[Query catalog] second");
    EXPECT_NE(std::wstring::npos, line.find(L"MessagesAreJoinedCutAndLogged")) << line;
}

}  // namespace
