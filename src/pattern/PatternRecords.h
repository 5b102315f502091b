// The records that an allowed-list pattern file yields: the header record of every pattern
// document and the allowed-list section's items, company policies and policy group ids.
// Defined once here; the pattern reader fills them and the engine keeps copies of them.
//
// The lists and strings of the records take a memory resource (std::pmr): the reader builds
// every node and string of one load in one arena of its own, freed in one go when the load's
// pattern object ends, while the engine's copies use the default resource (the heap). A copy
// of a record (copy construction) takes the default resource whatever its source used; a
// move keeps the source's, so the engine never moves out of the reader's records.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory_resource>
#include <string>
#include <vector>

namespace pattern {

// Values of the header record's fields that callers test.
constexpr uint32_t kUnlistedValue = 1000;  // a type, category or locale that no table lists

constexpr uint32_t kFileTypeWhitelisting = 4;

constexpr uint32_t kCategoryGlobal = 1;
constexpr uint32_t kCategoryRegional = 2;
constexpr uint32_t kCategoryCustomized = 3;
constexpr uint32_t kCategoryLocalOEM = 4;
constexpr uint32_t kCategoryVUOEM = 5;

// WhiteListItem::type.
constexpr uint32_t kItemGoodCompany = 1;      // "GoodCompanyList"
constexpr uint32_t kItemResourceCompany = 2;  // "ResourceCompanyList"

constexpr std::size_t kMaxSignKeyBytes = 1024;
constexpr std::size_t kSha1Bytes = 20;

}  // namespace pattern

// The header section's record. Every number is 0 while its value has not been read.
struct PatternInfo {
    uint32_t ulFileType = 0;        // from <File type=...>; 1000 for an unlisted type
    uint32_t ulCategory = 0;        // from <Category>; 1000 for an unlisted text
    uint32_t ulPatternVersion = 0;  // from <Version>, below 0x80000000
    uint32_t ulLanguage = 0;        // from <Locale>; 1000 for an unlisted text
    std::wstring strVenderID;       // the <VenderID> text, unchanged
};

// One company name of the allowed-list section.
struct WhiteListItem {
    uint32_t type = 0;        // pattern::kItemGoodCompany or kItemResourceCompany; 0 while unset
    std::pmr::wstring text;   // the company name
};

// One signer public key of a company. The bytes beyond `length` are zero.
struct SignKeyEntry {
    uint8_t key[pattern::kMaxSignKeyBytes] = {};
    uint32_t length = 0;         // bytes in use, 1 to 1024 in a stored entry
    FILETIME validBefore = {};   // midnight UTC of the "ValidBefore" date; 0 = no date
};

// One SHA-1 digest that a company's signature does not vouch for.
struct BlackSha1Entry {
    uint8_t sha1[pattern::kSha1Bytes] = {};
};

// What a pattern says about one company's signatures. Lists keep document order.
struct CompanyPolicy {
    std::pmr::list<SignKeyEntry> keys;
    std::pmr::list<BlackSha1Entry> blackSha1s;
    uint32_t signerOnly = 0;  // 1 = the company is signer-only
};

// Company name (case-sensitive, UTF-16 code-unit order) to its policy: the engine's maps,
// on the heap; looked up with any view of a name.
using CompanyPolicyMap = std::map<std::wstring, CompanyPolicy, std::less<>>;

// The allowed-list section's records as the reader builds them, in the arena of one load:
// readable while the pattern object lives; copy what must outlast it.
using WhiteListItemList = std::pmr::list<WhiteListItem>;
using PatternCompanyPolicyMap = std::pmr::map<std::pmr::wstring, CompanyPolicy, std::less<>>;

// Policy group ids of the AFI module, each non-zero.
using policyGroupIDList = std::vector<uint32_t>;
