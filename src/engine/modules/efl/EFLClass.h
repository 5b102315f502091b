// The essential-file module: whether a path names one of the operating system's essential
// files, from a built-in table expanded once for the running system (its Windows folder,
// system folder and system drive, its version and its processor architecture).
//
// Threads: the set is built once, under the base lock, by the first operation that needs it
// (a failed build is tried again by the next one) and only read afterwards, so that checks run
// without a lock once the module is initialised (the initialised flag is stored after the set
// is complete and read before it is used). The one iteration cursor is shared by every caller;
// its two operations serialise on the base lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/modules/WLBasicPlugIn.h"

struct EFLIteratorEntry;

class EFLClass : public WLBasicPlugIn {
public:
    // Answers of the check.
    static constexpr uint32_t kEssentialFile = 4;
    static constexpr uint32_t kNotEssentialFile = 5;
    static constexpr uint32_t kSystemNotListed = 6;  // not found, and osMask is 0
    static constexpr std::size_t kPathChars = 260;

    // Builds the set for the running system: 0x20000000, or 0xE02100D0 when a system folder
    // cannot be determined or the build fails (the module then stays uninitialised). An
    // initialised module returns at once.
    WLStatus init() override;
    // Fills the set from the table for the current osMask, built aside and put in place whole
    // (a throw leaves the set as it was). Called by init with the base lock held.
    void BuildEssentialFileMap();

    // 4 when the path (its long form when it holds a short-name component), lower-cased, is in
    // the set; 5 when not; 6 when not and the running system is not a listed one; 0xE02100D0
    // when init fails.
    uint32_t checkOnEFL(const wchar_t* path);

    // Puts the shared cursor on the first key: 0x20000000, or 0xE02100D0 when init fails.
    WLStatus IteratorInit();
    // One step of the shared iteration into the caller's record (read and written as bytes):
    // 0x20000000; 0xE02100D0 when the module is not initialised; 0xE0000009 when the record
    // gives no buffer or less than 2 bytes (nothing moves). A step before any IteratorInit
    // answers as at the end of the set.
    WLStatus IteratorFindNext(EFLIteratorEntry* entry);

    // The running system's OS bit, 0 when it is not one of the listed systems.
    uint32_t OsMask() const { return m_osMask; }
    // The number of keys of the set (0 before the first build).
    std::size_t KeyCount() const { return m_files.size(); }

    // The OS bit of a system: version, product type (1 workstation, anything else server),
    // suite mask, and whether its native processor architecture is 64-bit.
    static uint32_t OsMaskFor(uint32_t major, uint32_t minor, uint32_t productType,
                              uint32_t suiteMask, bool is64Bit);

private:
    // The system folder, the Windows folder and the system drive; false when a folder cannot
    // be determined (logged).
    bool ExpendPredefinedPath();

    // Lower-case full paths, each with the osMask in force when the set was built.
    std::map<std::wstring, uint32_t> m_files;
    std::map<std::wstring, uint32_t>::const_iterator m_cursor;
    bool m_cursorSet = false;
    uint32_t m_osMask = 0;
    wchar_t m_windowsFolder[kPathChars] = {};
    wchar_t m_systemFolder[kPathChars] = {};
    wchar_t m_systemDrive[kPathChars] = {};
};
