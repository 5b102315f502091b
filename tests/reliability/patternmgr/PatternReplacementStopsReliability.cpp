// Pattern updates stopped at every step of their replacement, as a process that ends there
// would be stopped (the step seam throws, nothing is tidied up): for each step k, of the OEM VU
// pattern and of the global pattern with its catalog (the catalog check on), the next engine
// start loads the former version or the new one, whole, with its own catalog, never neither
// and never the former once the journal says the replacement is complete; and the next update
// run with the candidate as the stop left it ends with the new version. Beside the steps, the
// leftovers of a build that kept no journal, a candidate changed after it was staged, and a
// catalog in place that no longer vouches for the pattern beside it when it is promoted.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CatalogFixture.h"
#include "PatternFileStepSeam.h"
#include "PatternManagerFixture.h"
#include "ProcessLogCapture.h"

using Slot = GCLClass::PatternSlot;
using mgrtest::Pattern;

namespace {

std::wstring Fixture(const std::wstring& folder, const std::wstring& name) {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\" + folder + L"\\" + name;
}

// A file whose replacement is stopped, with its former and its new version.
struct ReplacedFile {
    std::wstring name;
    Slot slot;
    bool catalog;   // the global pattern: its catalog moves with it and is checked
    std::vector<uint8_t> formerPattern, formerCatalog, newPattern, newCatalog;
    uint32_t formerVersion, newVersion;
    std::wstring sentinel, formerOnly, newOnly;
    std::vector<std::wstring> steps;   // the replacement's steps, in order
    std::size_t replacedAt;            // the step that puts the journal "replaced" in place
};

// How a row starts: a stop after step k of an update run, or leftovers laid by hand.
enum class Start {
    StopAt,               // the update run stops after step `k` (past the last: it ends)
    StaleBackup,          // replaced, the former file left as a backup, no journal, the
                          // candidate still in the update folder
    TargetAside,          // the target moved aside, no new file in its place, no journal
    ChangedAfterStaging,  // the candidate is rewritten once its copies are staged
    ChangedAfterCheck,    // ... once the journal is first written (after the catalog check)
    InstalledCatalogChanged,  // the catalog moved into place is rewritten with one of the
                              // maker's that lists another pattern, before its promotion
};

class StoppedReplacementCatalog : public PatternManagerTest {
protected:
    void SetUp() override {
        PatternManagerTest::SetUp();
        ResetDatabase();
    }
    void TearDown() override {
        ResetDatabase();
        PatternManagerTest::TearDown();
    }
    static void ResetDatabase() {
        catalogtest::RemoveFromDatabase(catalogtest::kCatalogName);
        catalogtest::RemoveFromDatabase(catalogtest::kUpdateCatalogName);
    }

    static ReplacedFile OEMVU() {
        ReplacedFile file;
        file.name = L"KxGOGCL.ptn";
        file.slot = Slot::OEMVU;
        file.catalog = false;
        file.formerPattern = ptnwriter::BuildPatternFile(Pattern("VUOEM", 500, {"VU Sentinel", "Old Co"}));
        file.newPattern = ptnwriter::BuildPatternFile(Pattern("VUOEM", 600, {"VU Sentinel", "New Co"}));
        file.formerVersion = 500;
        file.newVersion = 600;
        file.sentinel = L"VU Sentinel";
        file.formerOnly = L"Old Co";
        file.newOnly = L"New Co";
        file.steps = {L"copied KxGOGCL.new.ptn",        L"flushed KxGOGCL.new.ptn",
                      L"journal written KxGOGCL.ptn.journal.tmp",
                      L"moved KxGOGCL.ptn.journal",     L"moved KxGOGCL.ptn.bak",
                      L"moved KxGOGCL.ptn",
                      L"journal written KxGOGCL.ptn.journal.tmp",
                      L"moved KxGOGCL.ptn.journal",     L"removed KxGOGCL.ptn.bak",
                      L"removed KxGOGCL.ptn.journal",   L"removed KxGOGCL.ptn"};
        file.replacedAt = 8;
        return file;
    }
    static ReplacedFile Global() {
        ReplacedFile file;
        file.name = L"Kestrum.ptn";
        file.slot = Slot::Global;
        file.catalog = true;
        file.formerPattern = mgrtest::FileBytes(Fixture(L"current", L"Kestrum.ptn"));
        file.formerCatalog = mgrtest::FileBytes(Fixture(L"current", L"Kestrum.cat"));
        file.newPattern = mgrtest::FileBytes(Fixture(L"candidate-zentrova", L"Kestrum.ptn"));
        file.newCatalog = mgrtest::FileBytes(Fixture(L"candidate-zentrova", L"Kestrum.cat"));
        file.formerVersion = 100100;
        file.newVersion = 100200;
        file.sentinel = L"Sentinel Software Ltd.";
        file.formerOnly = L"Current Only Co";
        file.newOnly = L"Candidate Only Co";
        file.steps = {L"copied Kestrum.new.cat",   L"flushed Kestrum.new.cat",
                      L"copied Kestrum.new.ptn",   L"flushed Kestrum.new.ptn",
                      L"journal written Kestrum.ptn.journal.tmp",
                      L"moved Kestrum.ptn.journal", L"moved Kestrum.cat.bak",
                      L"moved Kestrum.cat",        L"moved Kestrum.ptn.bak",
                      L"moved Kestrum.ptn",
                      L"journal written Kestrum.ptn.journal.tmp",
                      L"moved Kestrum.ptn.journal", L"removed Kestrum.cat.bak",
                      L"removed Kestrum.ptn.bak",  L"removed Kestrum.ptn.journal",
                      L"removed Kestrum.cat",      L"removed Kestrum.ptn"};
        file.replacedAt = 12;
        return file;
    }

    std::wstring CatalogOf(const std::wstring& folder, const ReplacedFile& file) const {
        return folder + file.name.substr(0, file.name.size() - 4) + L".cat";
    }
    void Put(const std::wstring& path, const std::vector<uint8_t>& bytes) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(path, bytes);
    }
    // Empty folders, then the former file (with its catalog) current and the new one the
    // candidate.
    void LayFormerAndCandidate(const ReplacedFile& file) {
        for (const std::wstring& folder : {Patterns(), Updates()}) {
            for (const std::wstring& name : mgrtest::FilesIn(folder)) {
                SetFileAttributesW((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW((folder + name).c_str());
            }
        }
        Put(Patterns(file.name), file.formerPattern);
        Put(Updates(file.name), file.newPattern);
        if (file.catalog) {
            Put(CatalogOf(Patterns(), file), file.formerCatalog);
            Put(CatalogOf(Updates(), file), file.newCatalog);
        }
    }

    // A fresh owner, as at an engine start, and its initial run.
    void EngineStart(const ReplacedFile& file) {
        CWListModules::Delete(std::move(owner));
        owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
        owner->bNeedCheckCatalog = file.catalog ? 1 : 0;
        ASSERT_EQ(0x20000000u, StartGCL());
    }

    // What a run leaves when the replaced file stands whole in version `version` (its
    // catalog beside it), and nothing else is left in the patterns folder.
    void ExpectWhole(const ReplacedFile& file, uint32_t version) {
        const bool isNew = version == file.newVersion;
        ASSERT_TRUE(isNew || version == file.formerVersion) << version;
        EXPECT_EQ(version, Version(file.slot));
        EXPECT_TRUE(Listed(file.sentinel));
        EXPECT_EQ(!isNew, Listed(file.formerOnly));
        EXPECT_EQ(isNew, Listed(file.newOnly));
        EXPECT_EQ(isNew ? file.newPattern : file.formerPattern,
                  mgrtest::FileBytes(Patterns(file.name)));
        std::vector<std::wstring> expected = {file.name};
        if (file.catalog) {
            EXPECT_EQ(isNew ? file.newCatalog : file.formerCatalog,
                      mgrtest::FileBytes(CatalogOf(Patterns(), file)));
            expected.push_back(file.name.substr(0, file.name.size() - 4) + L".cat");
        }
        std::vector<std::wstring> left = mgrtest::FilesIn(Patterns());
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, left) << "something more than the files in force was left";
        // The file loads on its own too, its catalog checked where it has one.
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_LoadPattern(Patterns(file.name).c_str(), 0,
                                                       file.catalog ? 1 : 0));
    }
};

}  // namespace

TEST_F(StoppedReplacementCatalog, EveryStepLeavesTheFormerOrTheNewFileWhole) {
    struct Row {
        std::string name;
        const ReplacedFile* file;
        Start start;
        std::size_t k;
    };
    const ReplacedFile files[] = {OEMVU(), Global()};
    std::vector<Row> rows;
    for (const ReplacedFile& file : files) {
        const std::string name = mgrtest::Narrow(file.name);
        for (std::size_t k = 1; k <= file.steps.size() + 1; ++k) {
            rows.push_back({name + " stopped after step " + std::to_string(k), &file,
                            Start::StopAt, k});
        }
    }
    rows.push_back({"KxGOGCL.ptn replaced, its backup and candidate left", &files[0],
                    Start::StaleBackup, 0});
    rows.push_back({"Kestrum.ptn moved aside, no journal", &files[1], Start::TargetAside, 0});
    rows.push_back({"Kestrum.ptn candidate changed once staged", &files[1],
                    Start::ChangedAfterStaging, 0});
    rows.push_back({"Kestrum.ptn candidate changed after its catalog check", &files[1],
                    Start::ChangedAfterCheck, 0});
    rows.push_back({"Kestrum.cat in place no longer vouching for Kestrum.ptn", &files[1],
                    Start::InstalledCatalogChanged, 0});
    const std::vector<uint8_t> changed =
        ptnwriter::BuildPatternFile(Pattern("Global", 100300, {"Sentinel Software Ltd.", "Changed Co"}));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReplacedFile& file = *row.file;
        ResetDatabase();
        LayFormerAndCandidate(file);
        EngineStart(file);
        ASSERT_EQ(file.formerVersion, Version(file.slot));

        // The update run: stopped, laid by hand, or changed under it.
        bool replacedForSure = false;
        switch (row.start) {
        case Start::StopAt: {
            mgrtest::PatternFileSteps steps(row.k);
            const WLStatus status = Update();
            if (row.k > file.steps.size()) {
                EXPECT_EQ(0x20000000u, status);
                EXPECT_EQ(file.steps, steps.Names());  // the steps, in their order
            } else {
                EXPECT_TRUE(steps.Stopped());
                EXPECT_EQ(0xE0210001u, status);  // a run that stopped
            }
            // From the journal's "replaced" on, the replacement is complete.
            replacedForSure = row.k >= file.replacedAt;
            break;
        }
        case Start::StaleBackup:
            ASSERT_TRUE(MoveFileExW(Patterns(file.name).c_str(),
                                    Patterns(file.name + L".bak").c_str(), 0));
            Put(Patterns(file.name), file.newPattern);
            replacedForSure = true;
            break;
        case Start::TargetAside:
            ASSERT_TRUE(MoveFileExW(Patterns(file.name).c_str(),
                                    Patterns(file.name + L".bak").c_str(), 0));
            break;
        case Start::ChangedAfterStaging:
        case Start::ChangedAfterCheck: {
            const std::wstring at = row.start == Start::ChangedAfterStaging
                                        ? L"flushed Kestrum.new.ptn"
                                        : L"journal written Kestrum.ptn.journal.tmp";
            bool rewritten = false;
            mgrtest::PatternFileSteps steps(
                0, [&](std::size_t, PatternFileStep step, const std::wstring& path) {
                    if (!rewritten && mgrtest::PatternFileSteps::Name(step, path) == at) {
                        Put(Updates(file.name), changed);
                        rewritten = true;
                    }
                });
            EXPECT_EQ(0x20000000u, Update());
            EXPECT_TRUE(rewritten);
            // What was checked is what stands: the staged candidate, not the file changed.
            EXPECT_FALSE(Listed(L"Changed Co"));
            EXPECT_EQ(file.newPattern, mgrtest::FileBytes(Patterns(file.name)));
            replacedForSure = true;
            break;
        }
        case Start::InstalledCatalogChanged: {
            const std::vector<uint8_t> foreign =
                mgrtest::FileBytes(Fixture(L"candidate-foreign", L"Kestrum.cat"));
            mgrtest::PatternFileSteps steps(
                0, [&](std::size_t, PatternFileStep step, const std::wstring& path) {
                    if (mgrtest::PatternFileSteps::Name(step, path) == L"moved Kestrum.ptn") {
                        Put(CatalogOf(Patterns(), file), foreign);
                    }
                });
            // Refused as a failed catalog check before any backup went: the former pair is
            // back, and it is what this run loads.
            EXPECT_EQ(0xE02100D1u, Update());
            ExpectWhole(file, file.formerVersion);
            break;
        }
        }

        // The next engine start: the former version or the new one, whole; never neither.
        EngineStart(file);
        const uint32_t version = Version(file.slot);
        if (replacedForSure) {
            EXPECT_EQ(file.newVersion, version) << "a complete replacement was undone";
        }
        ExpectWhole(file, version);

        // The next update run, with the candidate as the stop left it, ends with the new one.
        Update();
        ExpectWhole(file, file.newVersion);
    }
}
