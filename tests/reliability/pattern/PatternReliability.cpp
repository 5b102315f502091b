// Bounded, seeded reliability runs of the pattern reader, run by ctest:
//
//   kxpattern_reliability sweep  --work DIR --corpus DIR
//       Two small files (stored and zlib, every element kind): every offset x every other
//       byte value, answered exactly by region; every cut of the file; every cut of the XML
//       text, resealed.
//   kxpattern_reliability mutate --seed N --count N --work DIR --corpus DIR
//       N seeded mutations: of the XML before sealing, of the zlib stream resealed, of the raw
//       file bytes. Each input is written to DIR\inflight.ptn before it runs, so a crash
//       leaves it; the next run moves it into the corpus.
//   kxpattern_reliability replay --corpus DIR --work DIR
//       Every file of the corpus.
// Options of every mode: --threads N (4), --time-limit-ms N (2000, per input). Inputs are
// spread over the threads, each with its own in-flight file. KX_SWEEP_MAX_INPUTS=N in the
// environment samples the sweep down to about N inputs, for a quick look by hand.
//
// Every input must end in a status of the reader's set within the time limit; a success must
// have well-formed records, and a second parse of the same file must agree. A failing input is
// written into the corpus folder (in the repository) and the run fails.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PatternContainerWriter.h"
#include "PatternRecordCompare.h"
#include "common/UniqueHandle.h"
#include "common/WLStatus.h"
#include "pattern/CWhiteListPattern.h"

namespace {

using ptnwriter::Bytes;

// ---------------------------------------------------------------- reading one input

struct Outcome {
    WLStatus status = 0;  // the first failing status, or success
    // Set when the pattern object hands out records. Check() demands that this agrees with the
    // status, so neither a success without records nor a failure with records passes.
    bool complete = false;
    PatternInfo header;
    // Copies on the heap: they outlive the pattern object and its arena.
    WhiteListItemList items;
    PatternCompanyPolicyMap companies;
    policyGroupIDList groups;
};

Outcome Read(const std::wstring& path) {
    Outcome outcome;
    CWhiteListPattern pattern;
    outcome.status = pattern.LoadPattern(path.c_str());
    // A file that does not load is not parsed. The outcome keeps the load status, and complete
    // stays false.
    if (WLFailed(outcome.status)) {
        return outcome;
    }
    outcome.status = pattern.ParseXml();
    const WLStatus unload = pattern.UnloadPattern();
    // A failed unload counts only when the parse succeeded, so the status reported is that of the
    // first step that failed.
    if (WLSucceeded(outcome.status) && WLFailed(unload)) {
        outcome.status = unload;
    }
    // The records are fetched after UnloadPattern, so this also tests that they outlive the loaded
    // file. They are copied before the pattern object goes out of scope.
    if (const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords()) {
        outcome.complete = true;
        pattern.GetPatternInfo(outcome.header);
        outcome.items = records->Items();
        outcome.companies = records->Companies();
        outcome.groups = records->PolicyGroupIds();
    }
    return outcome;
}

bool KnownStatus(WLStatus status) {
    // The closed list of answers the reader may give. A status added to the reader must be added
    // here too, or each input that produces it is reported as a failure.
    switch (status) {
    case wlstatus::kSuccess:
    case wlstatus::kPatternFileUnreadable:
    case wlstatus::kPatternXmlSyntaxError:
    case wlstatus::kPatternXmlStopped:
    case wlstatus::kPatternIncomplete:
    case wlstatus::kPatternCrcMismatch:
    case wlstatus::kPatternSizeMismatch:
    case wlstatus::kPatternInflateFailed:
    case wlstatus::kPatternMethodUnsupported:
        return true;
    default:
        return false;
    }
}

// Empty when the records of a complete parse are well-formed, else the first fault.
std::string CheckRecords(const Outcome& o) {
    // The file types a record may carry. Type 0 is accepted separately below, and a new type must
    // join this list before files using it can pass.
    static const uint32_t kTypes[] = {1, 2, 3, 4, 5, 8, 10, 11, 12, 13};
    bool typeListed = false;
    for (const uint32_t t : kTypes) {
        typeListed = typeListed || o.header.ulFileType == t;
    }
    const bool emptyRoot = o.header.ulFileType == 0;
    if (!typeListed && !emptyRoot) {
        return "file type " + std::to_string(o.header.ulFileType);
    }
    const uint32_t category = o.header.ulCategory;
    if (category > 5 && category != 1000) {
        return "category " + std::to_string(category);
    }
    if (o.header.ulLanguage > 22 && o.header.ulLanguage != 1000) {
        return "language " + std::to_string(o.header.ulLanguage);
    }
    // The version must fit in 31 bits: 2147483647 passes, and 2147483648, which one of the grammar
    // tokens supplies, must not turn up in a header.
    if (o.header.ulPatternVersion >= 0x80000000u) {
        return "version";
    }
    const uint32_t t = o.header.ulFileType;
    // The test t >= 10 means 10 to 13 here, because other high types were turned away above. Types
    // 0, 2 and 3 may lack a category, language or version; a type 10 header with language 0 is a
    // fault.
    const bool needsAll = t == 1 || t == 4 || t == 5 || t == 8 || t >= 10;
    if (needsAll && (category == 0 || o.header.ulLanguage == 0 || o.header.ulPatternVersion == 0)) {
        return "header value missing for its type";
    }
    for (const WhiteListItem& item : o.items) {
        if ((item.type != 1 && item.type != 2) || item.text.empty()) {
            return "item";
        }
    }
    for (const auto& [name, policy] : o.companies) {
        if (policy.signerOnly > 1) {
            return "signer-only flag";
        }
        for (const SignKeyEntry& key : policy.keys) {
            // Checked before the loop below, which starts at this length. A key of full length has
            // no remaining bytes, and the loop does not run.
            if (key.length < 1 || key.length > sizeof(key.key)) {
                return "key length";
            }
            for (std::size_t i = key.length; i < sizeof(key.key); ++i) {
                // The unused tail must be zero, so bytes left over from a longer key or from
                // uninitialised memory show up as a fault.
                if (key.key[i] != 0) {
                    return "key bytes beyond its length";
                }
            }
        }
    }
    for (const uint32_t id : o.groups) {
        // The base document lists the groups "12;7", and one grammar token offers
        // "1;x;0;99999999999". Whatever the reader makes of such a list, a 0 must not reach the
        // records.
        if (id == 0) {
            return "group id 0";
        }
    }
    return std::string();
}

bool SameRecords(const Outcome& a, const Outcome& b) {
    // Compares the status and completeness as well as the contents, so two outcomes that failed in
    // different ways are not equal. Check() uses it for the second parse, Sweep() for the
    // comparison with the unchanged file.
    return a.status == b.status && a.complete == b.complete &&
           ptncompare::SameHeader(a.header, b.header) && a.groups == b.groups &&
           ptncompare::SameItems(a.items, b.items) && ptncompare::SameCompanies(a.companies, b.companies);
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// ---------------------------------------------------------------- the run's bookkeeping

struct Stats {
    // Each worker fills a Stats of its own without locking, and Run::Merge adds them up when the
    // worker ends.
    uint64_t inputs = 0;
    uint64_t failures = 0;
    // In seconds, for the first parse of an input; Finish() prints it in milliseconds.
    double slowest = 0;
    std::map<WLStatus, uint64_t> statuses;
};

// What the workers of one run share: the folders, the limit, the merged figures.
class Run {
public:
    Run(std::wstring work, std::wstring corpus, double timeLimitSeconds, unsigned threads)
        : m_work(std::move(work)), m_corpus(std::move(corpus)), m_limit(timeLimitSeconds),
          m_threads(threads == 0 ? 1 : threads) {
        // The results are ignored, because a folder that exists already is the usual case.
        // CreateDirectoryW makes only the last part of a path, so the parent folders must exist.
        CreateDirectoryW(m_work.c_str(), nullptr);
        CreateDirectoryW(m_corpus.c_str(), nullptr);
    }

    const std::wstring& Work() const { return m_work; }
    const std::wstring& Corpus() const { return m_corpus; }
    double Limit() const { return m_limit; }
    unsigned Threads() const { return m_threads; }

    // A failing input joins the corpus.
    void Keep(const Bytes& input, const std::string& name, const std::string& fault) {
        // Workers on several threads may fail at once. The lock covers the counter and the printed
        // lines as well as the file.
        std::lock_guard<std::mutex> guard(m_lock);
        const std::wstring path = m_corpus + L"\\" + std::wstring(name.begin(), name.end()) + L".ptn";
        ptnwriter::WriteFileBytes(path, input);
        // Only the first 20 failures are printed, but each failing input is written to the corpus
        // and counted by its worker.
        if (++m_shownFailures <= 20) {
            std::printf("FAIL %s: %s (kept in the corpus)\n", name.c_str(), fault.c_str());
        }
    }

    void Merge(const Stats& stats) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stats.inputs += stats.inputs;
        m_stats.failures += stats.failures;
        // The run's slowest input is the largest of the workers' figures, while the other figures
        // are sums.
        m_stats.slowest = stats.slowest > m_stats.slowest ? stats.slowest : m_stats.slowest;
        for (const auto& [status, count] : stats.statuses) {
            m_stats.statuses[status] += count;
        }
    }

    // Inputs left by a run that crashed join the corpus.
    void RecoverInflight() {
        // Must run before a worker exists, because worker 0 writes to inflight-0.ptn and would
        // overwrite what a crash left there. A worker that ends normally deletes its file, so a
        // match comes from a run that was cut short.
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((m_work + L"\\inflight-*.ptn").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            const std::wstring path = m_work + L"\\" + found.cFileName;
            // The last four characters, ".ptn", are dropped and added again below: inflight-3.ptn
            // becomes crash-<ticks>-inflight-3.ptn. The tick count keeps leftovers of different
            // runs from sharing a name.
            const std::string name = "crash-" + std::to_string(GetTickCount64()) + "-" +
                                     std::string(found.cFileName, found.cFileName + wcslen(found.cFileName) - 4);
            ptnwriter::WriteFileBytes(m_corpus + L"\\" + std::wstring(name.begin(), name.end()) + L".ptn",
                                      ptnwriter::ReadFileBytes(path));
            std::printf("an input left by an earlier run that did not finish joined the corpus as %s\n",
                        name.c_str());
            // Deleted only after the copy was written, so that the next run does not take it in
            // again.
            DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    // Reads the figures without the lock, so it may be called only after the workers have ended
    // and merged theirs. The result is the exit code: 0 without failures, 1 with at least one.
    int Finish(const char* what, double seconds) {
        std::printf("%s: %llu inputs in %.1f s on %u threads, slowest %.1f ms, %llu failures\n", what,
                    static_cast<unsigned long long>(m_stats.inputs), seconds, m_threads,
                    m_stats.slowest * 1000.0, static_cast<unsigned long long>(m_stats.failures));
        for (const auto& [status, count] : m_stats.statuses) {
            std::printf("  %s: %llu\n", Hex32(status).c_str(), static_cast<unsigned long long>(count));
        }
        return m_stats.failures == 0 ? 0 : 1;
    }

private:
    std::wstring m_work;
    std::wstring m_corpus;
    double m_limit;
    // At least 1, since the constructor turns 0 into 1. ForEachInput uses it as the step of its
    // loop, which would not advance with 0.
    unsigned m_threads;
    // Guards m_stats and m_shownFailures while workers are running, and the writes of failing
    // inputs into the corpus.
    std::mutex m_lock;
    Stats m_stats;
    uint64_t m_shownFailures = 0;
};

// One thread's share of a run: its own in-flight file and figures.
class Worker {
public:
    // The id is part of the in-flight file's name, so two workers that live at the same time must
    // not share one.
    Worker(Run& run, unsigned id)
        : m_run(run), m_inflight(run.Work() + L"\\inflight-" + std::to_wstring(id) + L".ptn") {}
    // Runs on the worker's own thread at the end of its share. Removing the file marks a normal
    // end for RecoverInflight, and merging here puts the figures in place before the thread is
    // joined.
    ~Worker() {
        DeleteFileW(m_inflight.c_str());
        m_run.Merge(m_stats);
    }
    // A copy would delete the in-flight file while the other worker still uses it, and would merge
    // the same figures twice.
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Writes the input where a crash leaves it, reads it and judges the answer. `expect`
    // (optional) adds the caller's own demand on the outcome; it answers a fault or "".
    bool Check(const Bytes& input, const std::string& name,
               const std::function<std::string(const Outcome&)>& expect = nullptr) {
        // Must come before the read: if the parser brings the process down, the input that did it
        // is already on disk.
        WriteInflight(input);
        ++m_stats.inputs;
        // The clock covers the first read alone. Writing the file and the second parse do not
        // count against the limit.
        const auto start = std::chrono::steady_clock::now();
        const Outcome first = Read(m_inflight);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_stats.slowest = seconds > m_stats.slowest ? seconds : m_stats.slowest;
        ++m_stats.statuses[first.status];
        std::string fault;
        // The first fault found is the one reported. The order goes from the general to the
        // particular: a known status, the time, agreement of status and records, then the records
        // themselves.
        if (!KnownStatus(first.status)) {
            fault = "status " + Hex32(first.status) + " is not one of the reader's";
        } else if (seconds > m_run.Limit()) {
            fault = "took " + std::to_string(seconds) + " s";
        } else if (WLSucceeded(first.status) != first.complete) {
            fault = "status and parse state disagree";
        } else if (first.complete) {
            fault = CheckRecords(first);
            // The second parse reads the same file with a new pattern object. It runs only for
            // well-formed records, so a failing input is read once.
            if (fault.empty() && !SameRecords(first, Read(m_inflight))) {
                fault = "a second parse disagrees";
            }
        }
        // The caller's demand is asked only when the general rules hold, so it may rely on a known
        // status and, after a success, on checked records.
        if (fault.empty() && expect) {
            fault = expect(first);
        }
        if (!fault.empty()) {
            ++m_stats.failures;
            m_run.Keep(input, name, fault);
            return false;
        }
        return true;
    }

    // Reads an input without judging it.
    Outcome ReadOnce(const Bytes& input) {
        // Leaves the statistics alone: neither the input count nor the status table includes reads
        // made here.
        WriteInflight(input);
        return Read(m_inflight);
    }

private:
    // Rewrites the in-flight file in place: under Wine, creating over an existing file costs
    // more than twice an open, and truncating is needed only when the input is shorter.
    void WriteInflight(const Bytes& input) {
        // Share mode 0 keeps others from opening the file while it is written, so the handle must
        // be closed before Read() opens the same path. That happens when this function returns.
        UniqueHandle file(CreateFileW(m_inflight.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.IsValid() ||
            (!input.empty() && (!WriteFile(file.Get(), input.data(), static_cast<DWORD>(input.size()),
                                           &written, nullptr) ||
                                written != input.size())) ||
            (input.size() < m_inflightSize && !SetEndOfFile(file.Get()))) {
            // Going on would judge an earlier or half-written input under the name of the new one.
            throw std::runtime_error("cannot write the in-flight input");
        }
        // Remembered for the next call. After 700 bytes, an input of 500 is cut at the write
        // position, 500; one of 800 overwrites the old bytes and needs no cut.
        m_inflightSize = input.size();
    }

    // Larger than the size of an input can be, so the first write truncates whatever an earlier
    // file of this name still holds.
    std::size_t m_inflightSize = SIZE_MAX;  // unknown at first: truncate
    Run& m_run;
    std::wstring m_inflight;
    Stats m_stats;
};

// Runs `each(index, worker)` for every index below `count`, spread over the run's threads.
void ForEachInput(Run& run, uint64_t count, const std::function<void(uint64_t, Worker&)>& each) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < run.Threads(); ++t) {
        // The thread number is captured by value, because the loop goes on changing it. The
        // references stay valid, since this function joins the threads before it returns.
        threads.emplace_back([&run, &each, count, t] {
            Worker worker(run, t);
            // Each thread takes every n-th index from its own number on. With 4 threads and 10
            // inputs, thread 1 handles 1, 5 and 9, so each index is handled once and no shared
            // counter is needed.
            for (uint64_t i = t; i < count; i += run.Threads()) {
                each(i, worker);
            }
        });
    }
    // After the joins the workers are destroyed and their figures merged, which Finish() relies
    // on.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- the base documents

// Small, with every element kind: the sweep tries every byte of it.
const char kBaseXml[] =
    "<?xml version=\"1.0\"?>\n<BehaviorMonitor major=\"1\" minor=\"1\">"
    "<File type=\"Whitelisting\"><Version>1</Version><Category>Global</Category>"
    "<Locale>JA</Locale><VenderID>V&amp;W</VenderID></File>\n<WhiteListing>"
    "<Item type=\"GoodCompanyList\">G</Item><Item type=\"ResourceCompanyList\">R</Item>"
    "<ZENTROVACOMPANY CompanyName=\"S\"><KEY ValidBefore=\"20301231\">0A</KEY>"
    "<BLACKSHA1>0123456789abcdef0123456789ABCDEF01234567</BLACKSHA1><SignerOnly/>"
    "</ZENTROVACOMPANY><Config><DRAXIAdvanceFileInfo policyGroupID=\"12;7\"/></Config>"
    "</WhiteListing></BehaviorMonitor>\n";

Bytes BaseXml() {
    // The size less one leaves out the terminating zero, which is no part of the XML text.
    return Bytes(kBaseXml, kBaseXml + sizeof(kBaseXml) - 1);
}

Bytes Seal(const Bytes& xml, uint32_t method) {
    // Method 0 stores the text as it is, and method 1 packs it with zlib.
    ptnwriter::ContainerOptions options;
    options.method = method;
    return ptnwriter::SealPattern(xml, options);
}

// Reads a header word as the file holds it: four bytes, lowest first, each with its bits inverted.
// The bytes FE FF FF FF give 1. The cast drops the upper bits that ~ sets after promotion to int.
uint32_t PlainWord(const Bytes& file, std::size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(~file[offset + i]);
    }
    return value;
}

// ---------------------------------------------------------------- sweep

// The status that one changed byte must give, by the region it falls in.
WLStatus ExpectedForByte(const Bytes& original, const Bytes& changed, std::size_t offset) {
    if (offset < 48) {
        return wlstatus::kSuccess;  // the outer header is logged only
    }
    // Holds for both methods: a damaged zlib body must be reported by its CRC and not as a failed
    // inflation, so the check has to come before inflating.
    if (offset >= 88) {
        return wlstatus::kPatternCrcMismatch;  // CRC-32 sees any one-byte change
    }
    const uint32_t method = PlainWord(original, 60);
    // The inner header runs from byte 48 to 87 as ten words of four bytes. Offset 74, for example,
    // gives (74 - 48) / 4 = 6, the size of the text, which starts at 72.
    switch ((offset - 48) / 4) {
    case 2:
        return wlstatus::kPatternSizeMismatch;  // Body length
    case 3: {
        // The answer depends on the new method and not on the old one. A single byte can turn 0
        // into 1: in the stored file, byte 60 changes from FF to FE. The opposite change makes the
        // zlib file count as stored.
        const uint32_t changedMethod = PlainWord(changed, 60);
        if (changedMethod == 0) {
            return wlstatus::kPatternSizeMismatch;  // the zlib stream is not the text's size
        }
        if (changedMethod == 1) {
            return wlstatus::kPatternInflateFailed;  // the text is no zlib stream
        }
        return wlstatus::kPatternMethodUnsupported;
    }
    // The CRC field itself: the body is intact, but the number it is compared with has changed.
    case 5:
        return wlstatus::kPatternCrcMismatch;
    case 6: {
        // In a stored file the size of the text and the length of the body must agree, so a change
        // in either direction is the same fault.
        if (method == 0) {
            return wlstatus::kPatternSizeMismatch;
        }
        // Smaller: the stream inflates to more (zlib's buffer error); larger: to fewer.
        return PlainWord(changed, 72) < PlainWord(original, 72) ? wlstatus::kPatternInflateFailed
                                                                : wlstatus::kPatternSizeMismatch;
    }
    default:
        return wlstatus::kSuccess;  // logged-only and unread fields
    }
}

// One input of the sweep: a changed byte, a cut of the file, or a cut of the XML resealed.
struct SweepInput {
    // Describes an input instead of holding its bytes, because the list has 255 entries for each
    // byte of the two files. The worker builds the bytes when the input's turn comes. Position is
    // an offset for kByte and the length kept for the two cuts; value matters only for kByte.
    enum Kind : uint8_t { kByte, kFileCut, kXmlCut } kind;
    uint8_t value;
    uint32_t method;
    uint32_t position;
};

int Sweep(Run& run) {
    run.RecoverInflight();
    const auto start = std::chrono::steady_clock::now();
    const Bytes xml = BaseXml();
    // Position just past the root's end tag. The base text has one more line feed after it, so a
    // cut there still holds the whole document.
    const std::size_t rootEnd = std::string(kBaseXml).find("</BehaviorMonitor>") +
                                std::strlen("</BehaviorMonitor>");
    // Indexed by method, as are the references below: element 0 is the stored file and element 1
    // the zlib file.
    const Bytes files[] = {Seal(xml, 0), Seal(xml, 1)};
    Outcome references[2];
    {
        // The block ends this worker, and with it its in-flight file, before the threads start.
        Worker reader(run, 1000);
        for (const uint32_t method : {0u, 1u}) {
            references[method] = reader.ReadOnce(files[method]);
            // Success is judged below by comparison with these records, so the sweep cannot go on
            // without them.
            if (!references[method].complete) {
                std::printf("the base file of method %u does not parse\n", method);
                return 1;
            }
        }
    }
    std::vector<SweepInput> inputs;
    for (const uint32_t method : {0u, 1u}) {
        const Bytes& file = files[method];
        for (uint32_t offset = 0; offset < file.size(); ++offset) {
            for (int value = 0; value < 256; ++value) {
                // Leaves 255 values for each byte. The byte's own value would give the unchanged
                // file, for which ExpectedForByte has no answer.
                if (value != file[offset]) {
                    inputs.push_back({SweepInput::kByte, static_cast<uint8_t>(value), method, offset});
                }
            }
        }
        // Starts with the empty file and stops one byte short of the whole, which would not be a
        // cut.
        for (uint32_t length = 0; length < file.size(); ++length) {
            inputs.push_back({SweepInput::kFileCut, 0, method, length});
        }
        // Unlike the file cuts, this includes the full length. The last two lengths, with and
        // without the closing line feed, must both succeed.
        for (uint32_t length = 0; length <= xml.size(); ++length) {
            inputs.push_back({SweepInput::kXmlCut, 0, method, length});
        }
    }
    if (const char* limit = std::getenv("KX_SWEEP_MAX_INPUTS")) {
        // A shorter sweep for a quick local look: every k-th input.
        const std::size_t wanted = std::strtoull(limit, nullptr, 10);
        if (wanted > 0 && wanted < inputs.size()) {
            std::vector<SweepInput> sampled;
            // The step is rounded down, so the sample holds at least the wanted number: 1000
            // inputs with 300 wanted give a step of 3 and 334 inputs. The condition above keeps
            // the step at 1 or more.
            for (std::size_t i = 0; i < inputs.size(); i += inputs.size() / wanted) {
                sampled.push_back(inputs[i]);
            }
            inputs.swap(sampled);
        }
    }
    // The threads share the input list, the base files and the references, and only read them.
    // Each changed file is a copy of the worker's own.
    ForEachInput(run, inputs.size(), [&](uint64_t index, Worker& worker) {
        const SweepInput& in = inputs[index];
        const Bytes& file = files[in.method];
        const Outcome& reference = references[in.method];
        const std::string tag = "sweep-m" + std::to_string(in.method);
        // Builds the demand that is handed to Check(). It holds a reference into the array of
        // outcomes, which outlives the threads.
        auto exactly = [&reference](WLStatus expected) {
            return [&reference, expected](const Outcome& o) -> std::string {
                if (o.status != expected) {
                    return "status " + Hex32(o.status) + ", expected " + Hex32(expected);
                }
                // An accepted change must also be without effect: the records have to equal those
                // of the unchanged file. For an expected failure the status alone decides.
                if (expected == wlstatus::kSuccess && !SameRecords(o, reference)) {
                    return "records differ from the unchanged file's";
                }
                return std::string();
            };
        };
        if (in.kind == SweepInput::kByte) {
            Bytes changed = file;
            changed[in.position] = in.value;
            worker.Check(changed,
                         tag + "-byte" + std::to_string(in.position) + "-" + std::to_string(in.value),
                         exactly(ExpectedForByte(file, changed, in.position)));
        } else if (in.kind == SweepInput::kFileCut) {
            // Every cut is a size fault, whichever header it falls in.
            worker.Check(Bytes(file.begin(), file.begin() + in.position),
                         tag + "-cut" + std::to_string(in.position),
                         exactly(wlstatus::kPatternSizeMismatch));
        } else {
            // Incomplete until the root's end tag is whole.
            worker.Check(Seal(Bytes(xml.begin(), xml.begin() + in.position), in.method),
                         tag + "-xmlcut" + std::to_string(in.position),
                         exactly(in.position < rootEnd ? wlstatus::kPatternIncomplete
                                                       : wlstatus::kSuccess));
        }
    });
    return run.Finish("sweep", SecondsSince(start));
}

// ---------------------------------------------------------------- mutations

class Mutator {
public:
    explicit Mutator(uint64_t seed) : m_random(seed) {}

    // Takes the remainder directly, since the results of the standard distributions may differ
    // between libraries and a seed should keep its meaning. With n = 0 the answer is 0, which
    // avoids a division by zero.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(m_random() % n); }
    // Below(100) gives 0 to 99, so Chance(15) is true for the 15 values from 0 to 14.
    bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }

    void Flip(Bytes& b) {
        // Changes one to four bytes. A position may come up twice and a new value may equal the
        // old one, so a mutated input can be identical to its source; for that reason no
        // particular status is demanded of mutations.
        const std::size_t count = 1 + Below(4);
        for (std::size_t i = 0; i < count && !b.empty(); ++i) {
            b[Below(b.size())] = static_cast<uint8_t>(m_random());
        }
    }
    // The new length runs from 0 to the present size, so the result may be empty or unchanged.
    void Cut(Bytes& b) { b.resize(Below(b.size() + 1)); }
    void RepeatRange(Bytes& b) {
        if (b.empty()) return;
        const std::size_t from = Below(b.size());
        const std::size_t length = 1 + Below(std::min<std::size_t>(200, b.size() - from));
        // A copy is needed because inserting into the vector moves its contents and may reallocate
        // them, which would leave iterators into it invalid.
        const Bytes range(b.begin() + from, b.begin() + from + length);
        const std::size_t times = 1 + Below(3);
        // One position serves for all the copies, so they stand next to each other. At most three
        // copies of 200 bytes are added in one step.
        const std::size_t at = Below(b.size() + 1);
        for (std::size_t i = 0; i < times; ++i) {
            b.insert(b.begin() + at, range.begin(), range.end());
        }
    }
    void DeleteRange(Bytes& b) {
        if (b.empty()) return;
        const std::size_t from = Below(b.size());
        // Limited by the bytes left after the start, so the range does not run past the end. At
        // least one byte goes.
        const std::size_t length = 1 + Below(std::min<std::size_t>(100, b.size() - from));
        b.erase(b.begin() + from, b.begin() + from + length);
    }
    void Insert(Bytes& b, const std::string& text) {
        b.insert(b.begin() + Below(b.size() + 1), text.begin(), text.end());
    }
    void GrammarToken(Bytes& b) {
        // Mixes sound pieces of the document's grammar with near misses, such as dates that are
        // too short, a version one beyond 31 bits, and lone start or end tags. At a random place
        // even a sound piece can break the nesting. New tokens can simply be added, since the
        // count is taken from the array.
        static const char* kTokens[] = {
            "<Item type=\"GoodCompanyList\">", "<Item type=\"ResourceCompanyList\">", "<Item>", "</Item>",
            "<Item type=\"Other\">", "<ZENTROVACOMPANY CompanyName=\"Z\">", "<ZENTROVACOMPANY>",
            "</ZENTROVACOMPANY>", "<KEY ValidBefore=\"20301231\">", "<KEY ValidBefore=\"2030123\">",
            "<KEY ValidBefore=\"20301301\">", "<KEY>", "</KEY>", "<BLACKSHA1>", "</BLACKSHA1>",
            "<SignerOnly/>", "<SignerOnly>", "</SignerOnly>", "<Config>", "</Config>",
            "<DRAXIAdvanceFileInfo policyGroupID=\"1;x;0;99999999999\"/>",
            "<DRAXIAdvanceFileInfo policyGroupID=\"\">", "</DRAXIAdvanceFileInfo>",
            "<File type=\"Whitelisting\">", "<File type=\"Product\">", "<File type=\"x\">", "</File>",
            "<Version>5</Version>", "<Version>2147483648</Version>", "<Version>12 </Version>",
            "<Category>VUOEM</Category>", "<Locale>zh-hk</Locale>", "<VenderID>v</VenderID>",
            "<WhiteListing>", "</WhiteListing>", "<BehaviorMonitor major=\"1\" minor=\"1\">",
            "</BehaviorMonitor>", "<Unknown a=\"b\">", "</Unknown>", "<Unknown/>", "&amp;", "&lt;",
            "&#x41;", "&#65;", "&#0;", "&#xD800;", "&#x10FFFF;", "&#13;", "&undefined;", "&e;",
            "<![CDATA[x<y]]>", "]]>", "<!-- c -->", "<?pi x?>", "\n", "\r\n", "\t", " ", "<", ">",
            "\"", "'", "=", "&", "0A0B", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xFF",
            "<?xml version=\"1.0\"?>", "<?xml version=\"1.1\"?>", "<!DOCTYPE x>",
        };
        Insert(b, kTokens[Below(sizeof(kTokens) / sizeof(kTokens[0]))]);
    }
    void LongText(Bytes& b) {
        static const char* kAlphabets[] = {"0123456789ABCDEF", "abcdefghijklmnopqrstuvwxyz ",
                                           "\xC3\xA9\xE4\xB8\xAD", "&amp;\n"};
        const std::string alphabet = kAlphabets[Below(4)];
        const std::size_t length = 1000 + Below(4000);
        std::string text;
        // These two alphabets are drawn in whole units, not byte by byte: a two-byte and a
        // three-byte UTF-8 character, or whole references. Single bytes would mostly give broken
        // text and end the parse early. The last unit may carry the text slightly past the chosen
        // length.
        if (alphabet == "\xC3\xA9\xE4\xB8\xAD") {
            while (text.size() < length) text += Chance(50) ? "\xC3\xA9" : "\xE4\xB8\xAD";
        } else if (alphabet == "&amp;\n") {
            while (text.size() < length) text += Chance(50) ? "&amp;" : (Chance(50) ? "\n" : "ab");
        } else {
            for (std::size_t i = 0; i < length; ++i) text += alphabet[Below(alphabet.size())];
        }
        // Mostly where a text belongs: after a '>' of the document.
        std::size_t at = Below(b.size() + 1);
        for (std::size_t tries = 0; tries < 20; ++tries) {
            const std::size_t candidate = Below(b.size());
            if (b[candidate] == '>') {
                at = candidate + 1;
                break;
            }
        }
        b.insert(b.begin() + at, text.begin(), text.end());
    }
    void References(Bytes& b) {
        const std::size_t count = 1 + Below(8);
        for (std::size_t i = 0; i < count; ++i) {
            // Candidates on both sides of what XML allows: ASCII including 0, a code point from
            // the whole range, a surrogate, the noncharacter FFFE, and the first number beyond
            // Unicode. The five are drawn afresh on each pass, although one is used.
            const uint32_t codes[] = {static_cast<uint32_t>(Below(0x80)), static_cast<uint32_t>(Below(0x110000)),
                                      0xD800 + static_cast<uint32_t>(Below(0x800)), 0xFFFE, 0x110000};
            char text[32];
            // Writes the same code in decimal or in hexadecimal: 65 becomes "&#65;" or "&#x41;".
            std::snprintf(text, sizeof(text), Chance(50) ? "&#%u;" : "&#x%X;", codes[Below(5)]);
            Insert(b, text);
        }
    }
    void DtdEntities(Bytes& b) {
        // Each document type defines an entity e, which the loop below refers to. Among them are
        // plain text, markup inside an entity, nested entities that multiply at each level, an
        // external file, a parameter entity and an entity that refers to itself.
        static const char* kDoctypes[] = {
            "<!DOCTYPE BehaviorMonitor [<!ENTITY e \"Ent &#38;amp; x\">]>",
            "<!DOCTYPE BehaviorMonitor [<!ENTITY e \"<Item type='GoodCompanyList'>FromEntity</Item>\">]>",
            "<!DOCTYPE BehaviorMonitor [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
            "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
            "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>",
            "<!DOCTYPE BehaviorMonitor [<!ENTITY e SYSTEM \"file:///C:/windows/win.ini\">]>",
            "<!DOCTYPE BehaviorMonitor [<!ENTITY % p \"<!ENTITY e 'pe'>\"> %p;]>",
            "<!DOCTYPE BehaviorMonitor [<!ENTITY e \"&e;\">]>",
        };
        const std::string doctype = kDoctypes[Below(sizeof(kDoctypes) / sizeof(kDoctypes[0]))];
        const std::string text(b.begin(), b.end());
        const std::size_t declEnd = text.find("?>");
        // A document type belongs after the XML declaration and before the root. If a previous
        // step destroyed the declaration, it goes to the very start.
        const std::size_t at = declEnd == std::string::npos ? 0 : declEnd + 2;
        b.insert(b.begin() + at, doctype.begin(), doctype.end());
        const std::size_t uses = 1 + Below(3);
        for (std::size_t i = 0; i < uses; ++i) {
            const std::string current(b.begin(), b.end());
            // The search starts behind the document type, so the reference lands after a '>' of
            // the document and not within the declarations. The text is copied again on each pass
            // because the last insertion moved it.
            std::size_t target = current.find('>', at + doctype.size() + Below(current.size() - at - doctype.size() + 1));
            // With no '>' left, the reference goes to the end of the text.
            if (target == std::string::npos) target = current.size() - 1;
            b.insert(b.begin() + target + 1, {'&', 'e', ';'});
        }
    }
    // The text as UTF-16 (little-endian with a mark, or big-endian with a mark): valid UTF-8 is
    // converted, anything else byte by byte.
    void ToUtf16(Bytes& b) {
        std::string text(b.begin(), b.end());
        const std::size_t declared = text.find("encoding=\"UTF-8\"");
        if (declared != std::string::npos && Chance(80)) {
            text.replace(declared, 16, "encoding=\"UTF-16\"");
        }
        std::wstring wide;
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0);
        // The flag for invalid characters makes the call above return 0 for broken UTF-8, which
        // earlier mutations often produce. Such text is widened byte by byte, so it is still
        // converted.
        if (length > 0) {
            wide.resize(static_cast<std::size_t>(length));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                wide.data(), length);
        } else {
            for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
        const bool bigEndian = Chance(25);
        Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
        if (Chance(10)) out.clear();  // no mark
        // Each 16-bit unit becomes two bytes: 'A' is written as 41 00, or as 00 41 in big-endian
        // order. Characters beyond FFFF are surrogate pairs by now and come out as two units.
        for (const wchar_t c : wide) {
            const uint8_t low = static_cast<uint8_t>(c & 0xFF);
            const uint8_t high = static_cast<uint8_t>(c >> 8);
            out.push_back(bigEndian ? high : low);
            out.push_back(bigEndian ? low : high);
        }
        b.swap(out);
    }

    Bytes MutateXml(Bytes xml, std::string& kinds) {
        // Applies one to three mutations, one on top of the other. Each adds a letter to kinds,
        // which becomes part of the input's name: "gf" is a grammar token followed by changed
        // bytes.
        const std::size_t steps = 1 + Below(3);
        for (std::size_t i = 0; i < steps; ++i) {
            switch (Below(9)) {
            case 0: Flip(xml); kinds += "f"; break;
            case 1: Cut(xml); kinds += "c"; break;
            case 2: RepeatRange(xml); kinds += "r"; break;
            case 3: DeleteRange(xml); kinds += "d"; break;
            case 4: case 5: GrammarToken(xml); kinds += "g"; break;
            case 6: LongText(xml); kinds += "l"; break;
            case 7: References(xml); kinds += "x"; break;
            default: DtdEntities(xml); kinds += "e"; break;
            }
        }
        // Comes last, because the other mutations look for single-byte characters such as '>' and
        // insert single-byte text.
        if (Chance(15)) {
            ToUtf16(xml);
            kinds += "u";
        }
        return xml;
    }

    Bytes MutateStream(const Bytes& xml, std::string& kinds) {
        ptnwriter::ContainerOptions options;
        options.method = 1;
        // Levels 0 to 9 of zlib, so the damage falls on differently built streams, including
        // uncompressed blocks at level 0.
        options.zlibLevel = static_cast<int>(Below(10));
        Bytes stream = ptnwriter::MakeBody(xml, options);
        switch (Below(4)) {
        case 0: Flip(stream); kinds += "f"; break;
        case 1: Cut(stream); kinds += "c"; break;
        case 2: RepeatRange(stream); kinds += "r"; break;
        default: DeleteRange(stream); kinds += "d"; break;
        }
        uint32_t size = static_cast<uint32_t>(xml.size());
        // One input in five also states a size of its own, from 0 to twice the real size plus one,
        // so the reader meets sizes that are too small and too large for the stream.
        if (Chance(20)) {
            size = static_cast<uint32_t>(Below(2 * xml.size() + 2));
            kinds += "s";
        }
        // Sealed after the damage, so the container fits the damaged stream and the inflater gets
        // to see it.
        return ptnwriter::SealBody(stream, size, options);
    }

    Bytes MutateRaw(const Bytes& file, std::string& kinds) {
        // Nothing is sealed again here, so the damage may fall in a header as well as in the body.
        // Most changes to the body should end at the size or CRC check.
        Bytes b = file;
        switch (Below(5)) {
        case 0: case 1: Flip(b); kinds += "f"; break;
        case 2: Cut(b); kinds += "c"; break;
        case 3: RepeatRange(b); kinds += "r"; break;
        default: DeleteRange(b); kinds += "d"; break;
        }
        return b;
    }

private:
    std::mt19937_64 m_random;
};

uint64_t SplitMix(uint64_t x) {
    // Each step can be undone, so different inputs give different results, and neighbouring
    // indexes end up with seeds that have nothing visible in common.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

int Mutate(Run& run, uint64_t seed, uint64_t count) {
    run.RecoverInflight();
    const auto start = std::chrono::steady_clock::now();
    const Bytes xml = BaseXml();
    const Bytes sealed[] = {Seal(xml, 0), Seal(xml, 1)};
    ForEachInput(run, count, [&](uint64_t i, Worker& worker) {
        // Each input from its own seed: one failing input is made again from seed and index.
        Mutator mutator(SplitMix(seed ^ SplitMix(i)));
        std::string kinds;
        Bytes input;
        // Of ten inputs, about six are mutated as XML, two as a zlib stream and two as a finished
        // file. The XML family gets the largest share because only sealed text reaches the parser.
        const std::size_t family = mutator.Below(10);
        if (family < 6) {
            kinds = "xml-";
            input = Seal(mutator.MutateXml(xml, kinds), static_cast<uint32_t>(mutator.Below(2)));
        } else if (family < 8) {
            kinds = "zlib-";
            input = mutator.MutateStream(xml, kinds);
        } else {
            kinds = "raw-";
            input = mutator.MutateRaw(sealed[mutator.Below(2)], kinds);
        }
        // The name tells how to make the input again: "mutation-7-42-xml-gf" is index 42 of seed
        // 7. It does not depend on the number of threads, since the seed is derived from the index
        // and not from the worker.
        worker.Check(input, "mutation-" + std::to_string(seed) + "-" + std::to_string(i) + "-" + kinds);
    });
    return run.Finish("mutations", SecondsSince(start));
}

int Replay(Run& run) {
    const auto start = std::chrono::steady_clock::now();
    // Comes before the folder is listed, so that an input left by a crash is replayed in this same
    // run.
    run.RecoverInflight();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((run.Corpus() + L"\\*.ptn").c_str(), &found);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // The names are collected before a worker starts, so the files that Keep() writes
            // during the run do not change the list.
            names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    ForEachInput(run, names.size(), [&](uint64_t index, Worker& worker) {
        const std::wstring& name = names[index];
        // A corpus file that fails again is reported; it is in the corpus already.
        worker.Check(ptnwriter::ReadFileBytes(run.Corpus() + L"\\" + name),
                     std::string(name.begin(), name.end() - 4));
    });
    std::printf("corpus: %zu files\n", names.size());
    return run.Finish("replay", SecondsSince(start));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        if (argc < 2) {
            throw std::runtime_error("usage: kxpattern_reliability sweep|mutate|replay [options]");
        }
        const std::wstring mode = argv[1];
        std::map<std::wstring, std::wstring> options;
        // Options come in pairs of name and value. When a name is given twice, the last value
        // counts, and a final name without a value is not taken in.
        for (int i = 2; i + 1 < argc; i += 2) {
            options[argv[i]] = argv[i + 1];
        }
        // For options that must be given. A missing one ends the program with exit code 2 before a
        // test is run.
        auto option = [&](const wchar_t* name) {
            const auto found = options.find(name);
            if (found == options.end()) {
                throw std::runtime_error("an option is missing");
            }
            return found->second;
        };
        // Asks count() first, because operator[] would insert an empty value for a missing name.
        // The option is in milliseconds and the run works in seconds: "500" becomes 0.5.
        const double limit = options.count(L"--time-limit-ms") != 0
                                 ? std::wcstod(options[L"--time-limit-ms"].c_str(), nullptr) / 1000.0
                                 : 2.0;
        const unsigned threads = options.count(L"--threads") != 0
                                     ? static_cast<unsigned>(std::wcstoul(options[L"--threads"].c_str(), nullptr, 10))
                                     : 4;
        // Needs both folders in each mode, and creates them before the mode is looked at.
        Run run(option(L"--work"), option(L"--corpus"), limit, threads);
        if (mode == L"sweep") {
            return Sweep(run);
        }
        if (mode == L"mutate") {
            return Mutate(run, std::wcstoull(option(L"--seed").c_str(), nullptr, 10),
                          std::wcstoull(option(L"--count").c_str(), nullptr, 10));
        }
        if (mode == L"replay") {
            return Replay(run);
        }
        throw std::runtime_error("unknown mode");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kxpattern_reliability: %s\n", failure.what());
        // Separates a run that could not be carried out from one that found failing inputs, which
        // ends with 1.
        return 2;
    }
}
