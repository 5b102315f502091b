#include "engine/patternmgr/PatternReplacementJournal.h"

#include <windows.h>

#include "common/UniqueHandle.h"

namespace {

constexpr char kHeader[] = "kestrum pattern journal 1";
constexpr char kReplacing[] = "state replacing";
constexpr char kReplaced[] = "state replaced";
constexpr char kFile[] = "file ";
constexpr char kNoBackup[] = "-";
constexpr char kEnd[] = "end";

// The set's names are ASCII; another character never matches one of them.
std::string Ascii(const std::wstring& name) {
    std::string text;
    text.reserve(name.size());
    for (const wchar_t c : name) {
        text.push_back(c > 0 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return text;
}

// Splits `text` at line feeds; false when it does not end with one.
bool Lines(const std::string& text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// "file TARGET BACKUP STAGED" against the set: the index of its target and whether it had one.
bool ParseFileLine(const std::vector<PatternSetFile>& files, const std::string& line,
                   std::vector<bool>& seen, ReplacementJournal::Entry& entry) {
    if (line.compare(0, sizeof(kFile) - 1, kFile) != 0) {
        return false;
    }
    std::vector<std::string> names;
    std::size_t start = sizeof(kFile) - 1;
    while (true) {
        const std::size_t space = line.find(' ', start);
        names.push_back(line.substr(start, space == std::string::npos ? space : space - start));
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    if (names.size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (names[0] != Ascii(files[i].target)) {
            continue;
        }
        if (seen[i] || names[2] != Ascii(files[i].staged)) {
            return false;
        }
        const bool hadTarget = names[1] == Ascii(files[i].backup);
        if (!hadTarget && names[1] != kNoBackup) {
            return false;
        }
        seen[i] = true;
        entry.file = i;
        entry.hadTarget = hadTarget;
        return true;
    }
    return false;
}

// A file that another opener holds without sharing or with a range locked, or that cannot be
// opened for now (access denied, a deletion pending): what it says is unknown, not wrong. A
// folder in the journal's place is no such file: it stays as it is.
bool TransientlyHeld(const std::wstring& path, DWORD error) {
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION &&
        error != ERROR_ACCESS_DENIED) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string EncodeReplacementJournal(const std::vector<PatternSetFile>& files,
                                     const ReplacementJournal& journal) {
    std::string text = std::string(kHeader) + "\n";
    text += journal.state == ReplacementState::Replaced ? kReplaced : kReplacing;
    text += "\n";
    for (const ReplacementJournal::Entry& entry : journal.entries) {
        const PatternSetFile& file = files[entry.file];
        text += kFile + Ascii(file.target) + " " +
                (entry.hadTarget ? Ascii(file.backup) : std::string(kNoBackup)) + " " +
                Ascii(file.staged) + "\n";
    }
    text += std::string(kEnd) + "\n";
    return text;
}

std::optional<ReplacementJournal> ParseReplacementJournal(const std::vector<PatternSetFile>& files,
                                                          const std::string& text) {
    std::vector<std::string> lines;
    if (text.size() > kReplacementJournalMaxBytes || !Lines(text, lines)) {
        return std::nullopt;
    }
    // The header, the state, one line per file at least and at most, and the end.
    if (lines.size() < 4 || lines.size() > files.size() + 3 || lines[0] != kHeader ||
        lines.back() != kEnd) {
        return std::nullopt;
    }
    ReplacementJournal journal;
    if (lines[1] == kReplaced) {
        journal.state = ReplacementState::Replaced;
    } else if (lines[1] != kReplacing) {
        return std::nullopt;
    }
    std::vector<bool> seen(files.size(), false);
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        ReplacementJournal::Entry entry{};
        if (!ParseFileLine(files, lines[i], seen, entry)) {
            return std::nullopt;
        }
        journal.entries.push_back(entry);
    }
    return journal;
}

JournalRead ReadReplacementJournal(const std::wstring& path, std::string& text,
                                   unsigned long* error) {
    text.clear();
    const auto failed = [&](DWORD code) {
        if (error != nullptr) {
            *error = code;
        }
        return TransientlyHeld(path, code) ? JournalRead::Busy : JournalRead::Unreadable;
    };
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        const bool absent = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) &&
                            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        return absent ? JournalRead::Absent : failed(code);
    }
    // One byte over the limit is enough to tell a text that is too long.
    char buffer[kReplacementJournalMaxBytes + 1];
    DWORD total = 0;
    while (total < sizeof(buffer)) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), buffer + total, static_cast<DWORD>(sizeof(buffer) - total), &read,
                      nullptr)) {
            return failed(GetLastError());
        }
        if (read == 0) {
            break;
        }
        total += read;
    }
    text.assign(buffer, total);
    return JournalRead::Read;
}
