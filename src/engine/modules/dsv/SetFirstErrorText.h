// The failure text of a signer query or a policy check, kept in the first signer record.
#pragma once

#include <cstdint>
#include <string>

// Only when `text` is empty: sets it to `message`, followed by " (<code>)" in unsigned decimal
// when `code` is not 0. A text already set is the first failure's and stays.
void SetFirstErrorText(std::wstring& text, const wchar_t* message, uint32_t code);
