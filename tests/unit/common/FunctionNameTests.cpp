/*
 * Checks that the text of __PRETTY_FUNCTION__ is cut to the bare qualified name, without return
 * type, parameters, enclosing unnamed namespace or template arguments. Each helper captures the
 * name inside its own body, because the macro expands there, and the test compares it with a
 * literal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/FunctionName.h"

namespace {

#define QUALIFIED_NAME() \
    std::wstring(kx::WideFunctionName<sizeof(__PRETTY_FUNCTION__)>(__PRETTY_FUNCTION__).text)

struct CWListAPI {
    static std::wstring Initialize(uint32_t) { return QUALIFIED_NAME(); }
    CWListAPI() : name(QUALIFIED_NAME()) {}
    // A destructor returns nothing and its object's members end with it, so the name goes to a
    // static that can be read afterwards.
    ~CWListAPI() { destroyedName() = QUALIFIED_NAME(); }
    const wchar_t* const* Pointer() const {
        last = QUALIFIED_NAME();
        return nullptr;
    }
    static std::wstring& destroyedName() {
        static std::wstring text;
        return text;
    }
    std::wstring name;
    mutable std::wstring last;
};

std::wstring FreeFunction(int, const char*) { return QUALIFIED_NAME(); }

template <typename T>
std::wstring Templated(T) {
    return QUALIFIED_NAME();
}

}  // namespace

TEST(FunctionName, KeepsTheQualifiedNameOnly) {
    const auto inLambda = [] { return QUALIFIED_NAME(); };
    // Only the last eight characters, the length of "TestBody", are compared.
    EXPECT_EQ(L"TestBody", inLambda().substr(inLambda().size() - 8));
    EXPECT_EQ(L"CWListAPI::Initialize", CWListAPI::Initialize(1));
    EXPECT_EQ(L"FreeFunction", FreeFunction(1, ""));
    EXPECT_EQ(L"Templated", Templated(3));
    {
        CWListAPI api;
        EXPECT_EQ(L"CWListAPI::CWListAPI", api.name);
        api.Pointer();
        EXPECT_EQ(L"CWListAPI::Pointer", api.last);
    }
    EXPECT_EQ(L"CWListAPI::~CWListAPI", CWListAPI::destroyedName());
}
