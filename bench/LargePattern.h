// The large allowed-list pattern of the timing tools, made by the pattern writer: COMPANIES
// companies, each an item (three in four "GoodCompanyList", the rest "ResourceCompanyList");
// every tenth also a company policy with a 256-byte key (with a date) and a SHA-1 digest, every
// third of those signer-only; three policy group ids. Category Global, zlib-compressed.
#pragma once

#include <cstdio>
#include <string>

#include "PatternDescription.h"

inline ptnwriter::PatternDescription LargePattern(unsigned companies) {
    ptnwriter::PatternDescription d;
    d.version = "100500";
    d.category = "Global";
    d.locale = "EN-US";
    d.vendor = "Zentrova";
    d.container.method = 1;
    d.items.reserve(companies);
    std::string key;
    for (int i = 0; i < 256; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", (i * 37 + 11) & 0xFF);
        key += pair;
    }
    for (unsigned i = 0; i < companies; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "Company %06u Software Ltd.", i);
        d.items.push_back({i % 4 == 3 ? "ResourceCompanyList" : "GoodCompanyList", name});
        if (i % 10 == 0) {
            ptnwriter::CompanyDescription company;
            company.name = name;
            char digest[41];
            std::snprintf(digest, sizeof(digest), "%08X%032X", i, 0xABCDEFu);
            company.keys.push_back({"20301231", key});
            company.blackSha1s.push_back(digest);
            company.signerOnly = (i / 10) % 3 == 0;
            d.companies.push_back(company);
        }
    }
    d.policyGroupIds.push_back("1001;1002;1003");
    return d;
}
