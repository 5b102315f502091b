// The journal of one pattern replacement: which files of a set (PatternReplacementSet.h) are
// replaced, each with its backup and its new file, and how far the replacement got. It lies
// beside the targets; a small plain text of ASCII lines, each ended by a line feed:
//
//   kestrum pattern journal 1
//   state replacing                                  (or: state replaced)
//   file Kestrum.cat Kestrum.cat.bak Kestrum.new.cat
//   file Kestrum.ptn Kestrum.ptn.bak Kestrum.new.ptn
//   end
//
// One "file" line per target, in the order of the moves: the target, its backup ("-" when the
// target did not exist, so that there was nothing to keep) and its new file, all names in the
// journal's own folder. "replacing" is written before the first move, "replaced" once every
// move succeeded.
//
// Parsing is strict: a text of another version, over 4 KiB, with a line out of place, a name
// that is not exactly one the set expects, or a target named twice is no journal of the set.
// So whatever a journal holds, only the set's own names, in the set's folder, are ever acted
// on: a name read from the file is never used as a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One target of a set with the names that go with it, file names in the set's folder.
struct PatternSetFile {
    std::wstring target;   // "Kestrum.cat"
    std::wstring backup;   // "Kestrum.cat.bak": the current file, kept aside during the moves
    std::wstring staged;   // "Kestrum.new.cat": the candidate's copy that replaces the target
};

enum class ReplacementState {
    Replacing,   // moves may have begun: the backups are the last good files
    Replaced,    // every move succeeded: the targets are the new files
};

struct ReplacementJournal {
    struct Entry {
        std::size_t file;   // the index of the target in the set's files
        bool hadTarget;     // a former file stood at the target (and is kept as the backup)
    };
    ReplacementState state = ReplacementState::Replacing;
    std::vector<Entry> entries;
};

constexpr std::size_t kReplacementJournalMaxBytes = 4096;

std::string EncodeReplacementJournal(const std::vector<PatternSetFile>& files,
                                     const ReplacementJournal& journal);
// The journal that `text` holds, or nothing when it is not a journal of that set of files.
std::optional<ReplacementJournal> ParseReplacementJournal(const std::vector<PatternSetFile>& files,
                                                          const std::string& text);

enum class JournalRead {
    Absent,       // no file at the path
    Read,         // `text` holds the file (at most one byte over the size limit)
    Busy,         // a file stands there that cannot be read now: another opener holds it
                  // without sharing or with a range locked, or access is denied (for now)
    Unreadable,   // something else stands at the path that cannot be read (a folder, ...)
};
// `*error`, when given, receives the system error of a Busy or Unreadable journal.
JournalRead ReadReplacementJournal(const std::wstring& path, std::string& text,
                                   unsigned long* error = nullptr);
