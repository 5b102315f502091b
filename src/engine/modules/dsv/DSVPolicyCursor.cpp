/*
 * Hands out a company-policy map one value per call, as a small state machine. Start sets the
 * position, and each Step finds the company by name, writes one value through EntryAccess and
 * moves on. Position and state change only after a value has been written, so a refused step can
 * be repeated with a larger buffer. A company with one key and two digests takes seven steps:
 * name, key bytes, key date, separator, digest, digest, separator.
 */
#include "engine/modules/dsv/DSVPolicyCursor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The caller's entry, read once and written field by field at its offsets.
class EntryAccess {
public:
    // Pointer and capacity are taken once, so Size() still gives the caller's capacity after
    // SetSize has overwritten that field. Copying bytes at offsets also asks no alignment of the
    // entry.
    explicit EntryAccess(DSVListIteratorEntry* entry) : m_entry(entry) {
        std::memcpy(&m_data, Bytes() + offsetof(DSVListIteratorEntry, data), sizeof(m_data));
        std::memcpy(&m_size, Bytes() + offsetof(DSVListIteratorEntry, size), sizeof(m_size));
    }

    uint8_t* Data() const { return static_cast<uint8_t*>(m_data); }
    uint32_t Size() const { return m_size; }

    void SetSize(uint32_t size) { Put(offsetof(DSVListIteratorEntry, size), size); }
    void SetKind(uint32_t kind) { Put(offsetof(DSVListIteratorEntry, kind), kind); }
    void SetEnd(uint32_t end) { Put(offsetof(DSVListIteratorEntry, end), end); }
    void Zero() { std::memset(Bytes(), 0, sizeof(DSVListIteratorEntry)); }

    // A value that does not fit: only the size needed is written.
    WLStatus Refuse(uint32_t needed) {
        SetSize(needed);
        return wlstatus::kBufferTooSmall;
    }
    bool Fits(std::size_t bytes) const { return m_data != nullptr && bytes <= m_size; }

    // A separator clears the first `size` bytes of the value buffer (nothing through null).
    void Separator() {
        if (m_data != nullptr) {
            std::memset(m_data, 0, m_size);
        }
        // The field is both input and output: a caller that reuses the entry must put its capacity
        // back, or the next value is refused for a size of 0.
        SetSize(0);
        SetKind(dsviterator::kSeparator);
    }

private:
    uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(m_entry); }
    void Put(std::size_t offset, uint32_t value) {
        std::memcpy(Bytes() + offset, &value, sizeof(value));
    }

    DSVListIteratorEntry* m_entry;
    void* m_data = nullptr;
    uint32_t m_size = 0;
};

template <typename List>
typename List::const_iterator At(const List& list, std::size_t index) {
    // A stored index can lie beyond a list that shrank when the map was replaced; advancing an
    // iterator past the end would be undefined.
    if (index >= list.size()) {
        return list.end();
    }
    return std::next(list.begin(), static_cast<std::ptrdiff_t>(index));
}

}  // namespace

void DSVPolicyCursor::Start(const CompanyPolicyMap& policies) {
    if (policies.empty()) {
        return;
    }
    m_company = policies.begin()->first;
    m_keyIndex = 0;
    m_digestIndex = 0;
    m_state = kNameNext;
}

WLStatus DSVPolicyCursor::Step(const CompanyPolicyMap& policies, DSVListIteratorEntry* entry) {
    EntryAccess access(entry);
    // Tested before the state, so an empty map reports the end even to an idle cursor.
    if (policies.empty()) {
        access.Zero();
        access.SetEnd(1);
        return wlstatus::kSuccess;
    }
    // An idle cursor writes nothing to the entry; Start is needed to begin another walk.
    if (m_state < kNameNext || m_state > kDigestNext) {
        return wlstatus::kSuccess;
    }
    auto company = policies.find(m_company);
    if (company == policies.end()) {
        // Only a map replaced without this company: the walk goes on with the next one.
        company = policies.lower_bound(m_company);
        if (company == policies.end()) {
            m_state = kIdle;
            return wlstatus::kSuccess;
        }
        // If the cursor stood at "B" and the new map holds "A" and "C", the walk resumes at the
        // name of "C". The indexes counted the lost company's lists, so they go back to zero.
        m_company = company->first;
        m_keyIndex = 0;
        m_digestIndex = 0;
        m_state = kNameNext;
    }
    const CompanyPolicy& policy = company->second;

    switch (m_state) {
    case kNameNext: {
        const std::wstring& name = company->first;
        const uint32_t needed = static_cast<uint32_t>((name.size() + 1) * sizeof(wchar_t));
        // The refusal asks for the whole name, although room for a single character would be
        // accepted.
        if (access.Data() == nullptr || access.Size() < sizeof(wchar_t)) {
            return access.Refuse(needed);
        }
        // A longer name is cut to the characters that fit, terminator included.
        const std::size_t chars = std::min<std::size_t>(access.Size() / sizeof(wchar_t),
                                                        name.size() + 1);
        // With 2-byte characters, "Acme" needs 10 bytes; a 6-byte buffer gets "Ac" and the
        // terminator, and size 6. The state still moves on, so the rest of a cut name is not
        // delivered later.
        std::memcpy(access.Data(), name.data(), (chars - 1) * sizeof(wchar_t));
        std::memset(access.Data() + (chars - 1) * sizeof(wchar_t), 0, sizeof(wchar_t));
        access.SetSize(std::min(access.Size(), needed));
        access.SetKind(dsviterator::kCompanyName);
        access.SetEnd(0);
        m_state = kKeyNext;
        return wlstatus::kSuccess;
    }
    case kKeyNext:
    case kKeyDateNext: {
        const auto key = At(policy.keys, m_keyIndex);
        // Checked ahead of both key states: if a replaced map no longer has the key whose bytes
        // were just given, the separator follows instead of a date.
        if (key == policy.keys.end()) {
            access.Separator();
            access.SetEnd(0);
            m_state = kDigestNext;
            return wlstatus::kSuccess;
        }
        if (m_state == kKeyNext) {
            if (!access.Fits(key->length)) {
                return access.Refuse(key->length);
            }
            std::memcpy(access.Data(), key->key, key->length);
            access.SetSize(key->length);
            access.SetKind(dsviterator::kKeyBytes);
            access.SetEnd(0);
            m_state = kKeyDateNext;
            return wlstatus::kSuccess;
        }
        if (!access.Fits(sizeof(FILETIME))) {
            return access.Refuse(sizeof(FILETIME));
        }
        std::memcpy(access.Data(), &key->validBefore, sizeof(FILETIME));
        access.SetSize(sizeof(FILETIME));
        access.SetKind(dsviterator::kKeyDate);
        access.SetEnd(0);
        // Advanced only after the date, so that the bytes and the date are read at the same index.
        ++m_keyIndex;
        m_state = kKeyNext;
        return wlstatus::kSuccess;
    }
    // The range check above leaves only this state for the default branch.
    default: {  // kDigestNext
        const auto digest = At(policy.blackSha1s, m_digestIndex);
        if (digest != policy.blackSha1s.end()) {
            if (!access.Fits(sizeof(digest->sha1))) {
                return access.Refuse(sizeof(digest->sha1));
            }
            std::memcpy(access.Data(), digest->sha1, sizeof(digest->sha1));
            access.SetSize(sizeof(digest->sha1));
            access.SetKind(dsviterator::kBlackSha1);
            access.SetEnd(0);
            ++m_digestIndex;
            return wlstatus::kSuccess;
        }
        // Looking ahead lets the last separator carry the end mark itself, without a further step.
        // A company without keys or digests still yields its name and both separators.
        const auto next = std::next(company);
        access.Separator();
        if (next == policies.end()) {
            access.SetEnd(1);
            m_state = kIdle;
            return wlstatus::kSuccess;
        }
        access.SetEnd(0);
        m_company = next->first;
        m_keyIndex = 0;
        m_digestIndex = 0;
        m_state = kNameNext;
        return wlstatus::kSuccess;
    }
    }
}
