/*
 * Builds a failure text once: "Fail" with code 5 becomes "Fail (5)", with code 0 it stays "Fail".
 */
#include "engine/modules/dsv/SetFirstErrorText.h"

void SetFirstErrorText(std::wstring& text, const wchar_t* message, uint32_t code) {
    if (!text.empty()) {
        return;
    }
    text = message;
    if (code != 0) {
        text += L" (";
        text += std::to_wstring(code);
        text += L")";
    }
}
