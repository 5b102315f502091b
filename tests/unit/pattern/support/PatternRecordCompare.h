// Whether two readings of pattern files gave the same records, field by field (keys byte for
// byte, dates exactly).
#pragma once

#include <cstring>
#include <list>

#include "pattern/PatternRecords.h"

namespace ptncompare {

// Compares two readings value by value and stops at the first difference. The list and map
// comparisons check the sizes first and then walk both sides in step, ending on the first side
// alone. SameCompanies passes through SamePolicy down to SameKey. Order counts in the lists: the
// same entries in another order are not equal.
inline bool SameHeader(const PatternInfo& a, const PatternInfo& b) {
    return a.ulFileType == b.ulFileType && a.ulCategory == b.ulCategory &&
           a.ulPatternVersion == b.ulPatternVersion && a.ulLanguage == b.ulLanguage &&
           a.strVenderID == b.strVenderID;
}

inline bool SameItems(const WhiteListItemList& a, const WhiteListItemList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->type != y->type || x->text != y->text) {
            return false;
        }
    }
    return true;
}

inline bool SameKey(const SignKeyEntry& a, const SignKeyEntry& b) {
    // Compares the whole key array and not just the first length bytes, so the unused rest has to
    // be filled alike in both readings.
    return a.length == b.length && std::memcmp(a.key, b.key, sizeof(a.key)) == 0 &&
           a.validBefore.dwLowDateTime == b.validBefore.dwLowDateTime &&
           a.validBefore.dwHighDateTime == b.validBefore.dwHighDateTime;
}

inline bool SamePolicy(const CompanyPolicy& a, const CompanyPolicy& b) {
    if (a.signerOnly != b.signerOnly || a.keys.size() != b.keys.size() ||
        a.blackSha1s.size() != b.blackSha1s.size()) {
        return false;
    }
    for (auto x = a.keys.begin(), y = b.keys.begin(); x != a.keys.end(); ++x, ++y) {
        if (!SameKey(*x, *y)) {
            return false;
        }
    }
    for (auto x = a.blackSha1s.begin(), y = b.blackSha1s.begin(); x != a.blackSha1s.end(); ++x, ++y) {
        if (std::memcmp(x->sha1, y->sha1, sizeof(x->sha1)) != 0) {
            return false;
        }
    }
    return true;
}

inline bool SameCompanies(const PatternCompanyPolicyMap& a, const PatternCompanyPolicyMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !SamePolicy(x->second, y->second)) {
            return false;
        }
    }
    return true;
}

}  // namespace ptncompare
