#include "engine/filestat/SignerInfoConversion.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/Log.h"

namespace {

struct MaskText {
    uint32_t bit;
    const wchar_t* text;
};

constexpr MaskText kMaskTexts[] = {
    {0x1, L"SHA1|"},     {0x2, L"MD5|"},        {0x4, L"PE|"},          {0x8, L"PACK|"},
    {0x10, L"SHA1ONPE|"}, {0x20, L"MD5ONPE|"},  {0x40, L"NOSIZELIMIT|"}, {0x100, L"IMPHASH|"},
    {0x200, L"ICONHASH|"}, {0x1000, L"SIGNER|"},
};

constexpr std::size_t kSubjectChars = 256;
constexpr std::size_t kSerialBytes = 20;

// One slot into a record, filled in place (its buffers are reused): the name up to the slot's
// terminator position, the serial and key within what was provided. A slot the host did not
// report (at or past the count it wrote) carries no serial and no key: its length fields are
// still the capacities offered.
void ReadSlot(const PyrxSignerEntry& slot, bool reported, const uint8_t* key,
              uint64_t keyCapacity, SignerInfo& info) {
    info.Clear();
    std::size_t length = 0;
    while (length < kSubjectChars && slot.subject[length] != L'\0') {
        ++length;
    }
    info.subject.assign(slot.subject, length);
    info.signTime = slot.signTime;
    info.verified = (slot.verified & 0xFF) == 1 ? 1 : 0;
    if (!reported) {
        return;
    }
    const std::size_t serialLength =
        static_cast<std::size_t>(std::min<uint64_t>(slot.serialLength, kSerialBytes));
    info.serialNumber.assign(slot.serial, slot.serial + serialLength);
    if (key != nullptr) {
        const std::size_t keyLength =
            static_cast<std::size_t>(std::min<uint64_t>(slot.keyLength, keyCapacity));
        info.publicKey.assign(key, key + keyLength);
    }
}

}  // namespace

std::wstring QueryMaskToString(uint32_t mask) {
    std::wstring text;
    for (const MaskText& entry : kMaskTexts) {
        if ((mask & entry.bit) != 0) {
            text += entry.text;
        }
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

WLStatus GetSignerInfoFromPyrxParam(const SignInfoQueryRequest* request, const OfferedKeys& keys,
                                    uint64_t slotsProvided, SignerInfoList* out) {
    out->status = signerlist::kOk;
    out->reserved = 0;
    out->hasValidSign = 0;
    for (SignerInfo& signer : out->signers) {
        signer.Clear();
    }
    if (out->signers.empty()) {
        out->AppendRecord();
    }
    slotsProvided = std::min<uint64_t>(
        slotsProvided, std::min(keys.buffers.size(), keys.capacities.size()));
    if (request->slots == nullptr || slotsProvided == 0) {
        return wlstatus::kSuccess;
    }
    // The host writes each key's length; it is read no further than the buffer offered.
    const uint64_t count = std::min<uint64_t>(request->slotCount, slotsProvided);
    // Slot 0 fills the first record whatever the count says.
    ReadSlot(request->slots[0], count > 0, keys.buffers[0], keys.capacities[0], out->signers[0]);
    out->hasValidSign = static_cast<uint8_t>(out->signers[0].verified);
    KX_LOG(40, L"1st sign, SubjectName : %s, is_verified: %zd", out->signers[0].subject.c_str(),
           static_cast<size_t>(out->hasValidSign));
    bool exchanged = out->signers[0].verified != 0;
    for (uint64_t i = 1; i < count; ++i) {
        SignerInfo& added = out->AppendRecord();
        ReadSlot(request->slots[i], true, keys.buffers[i], keys.capacities[i], added);
        if (added.verified != 0) {
            out->hasValidSign = 1;
        }
        KX_LOG(40, L"%u(th) Sign, SubjectName : %s, is_verified: %zd",
               static_cast<unsigned>(i + 1), added.subject.c_str(),
               static_cast<size_t>(out->hasValidSign));
        if (!exchanged && added.verified != 0) {
            std::swap(out->signers[0], added);
            exchanged = true;
        }
    }
    return wlstatus::kSuccess;
}
