// Compile-time qualified function names for log lines.
//
// g++'s __FUNCTION__ is neither qualified nor a literal, so the log call site takes
// __PRETTY_FUNCTION__ ("WLStatus CWListAPI::Initialize(uint32_t)") and keeps the qualified
// name ("CWListAPI::Initialize") as a wide string with static storage.
#pragma once

#include <cstddef>

namespace kx {

struct NameSpan {
    std::size_t begin;
    std::size_t end;
};

// Finds the qualified name in a pretty function signature: the text before the parameter
// list, back to the last space that is not inside a template argument list.
constexpr NameSpan QualifiedNameSpan(const char* pretty, std::size_t length) {
    std::size_t open = length;
    int angle = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = pretty[i];
        if (c == '<') {
            ++angle;
        } else if (c == '>') {
            --angle;
        } else if (c == '(' && angle == 0) {
            // "operator()" and the like keep their first pair of brackets.
            if (i + 1 < length && pretty[i + 1] == ')' && i >= 8 && pretty[i - 1] == 'r' &&
                pretty[i - 8] == 'o') {
                continue;
            }
            open = i;
            break;
        }
    }
    std::size_t begin = 0;
    angle = 0;
    for (std::size_t i = open; i > 0; --i) {
        const char c = pretty[i - 1];
        if (c == '>') {
            ++angle;
        } else if (c == '<') {
            --angle;
        } else if ((c == ' ' || c == '*' || c == '&') && angle == 0) {
            begin = i;
            break;
        }
    }
    return NameSpan{begin, open};
}

template <std::size_t N>
struct WideFunctionName {
    wchar_t text[N]{};

    constexpr explicit WideFunctionName(const char (&pretty)[N]) {
        const NameSpan span = QualifiedNameSpan(pretty, N - 1);
        constexpr char kAnonymous[] = "{anonymous}::";
        constexpr std::size_t kAnonymousLength = sizeof(kAnonymous) - 1;
        std::size_t out = 0;
        for (std::size_t i = span.begin; i < span.end; ++i) {
            // Names in unnamed namespaces read as the code spells them.
            bool anonymous = i + kAnonymousLength <= span.end;
            for (std::size_t k = 0; anonymous && k < kAnonymousLength; ++k) {
                anonymous = pretty[i + k] == kAnonymous[k];
            }
            if (anonymous) {
                i += kAnonymousLength - 1;
                continue;
            }
            text[out++] = static_cast<wchar_t>(static_cast<unsigned char>(pretty[i]));
        }
        text[out] = L'\0';
    }
};

}  // namespace kx

// Declares `var`, the enclosing function's qualified name as a wide string with static storage.
#define KX_DECLARE_FUNCTION_NAME(var)                                                       \
    static constexpr ::kx::WideFunctionName<sizeof(__PRETTY_FUNCTION__)> var(__PRETTY_FUNCTION__)
