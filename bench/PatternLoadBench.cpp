// Loading a large allowed-list pattern, from file to records, against the floor measured on
// the same bytes in the same run: zlib's uncompress2 of the body plus one wide XML_Parse with
// empty handlers. The pattern is made by the pattern writer: COMPANIES companies, each an
// item (three in four "GoodCompanyList", the rest "ResourceCompanyList"); every tenth also a
// company policy with a 256-byte key (with a date) and a SHA-1 digest, every third of those
// signer-only. Figures are the best of the repetitions.
// Usage: kxbench_pattern.exe [companies (200000)] [repetitions (5)]
// Output: the sizes, the floor and the load with their ratio, where the load's time goes, and
// the result line of the load against the floor.
#include <windows.h>
#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "LargePattern.h"
#include "PatternContainerWriter.h"
#include "PatternDescription.h"
#include "pattern/CWhiteListPattern.h"
#include "pattern/PatternBodyCrc.h"

namespace {

using kxbench::BestSeconds;

// The floor's parse: every event reaches an empty handler.
void XMLCALL EmptyStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL EmptyEnd(void*, const XML_Char*) {}
void XMLCALL EmptyText(void*, const XML_Char*, int) {}
void XMLCALL LineStart(void* parser, const XML_Char*, const XML_Char**) {
    XML_GetCurrentLineNumber(static_cast<XML_Parser>(parser));
}

bool ParseEmpty(const std::vector<uint8_t>& xml, bool lineNumbers) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, parser);
    XML_SetElementHandler(parser, lineNumbers ? LineStart : EmptyStart, EmptyEnd);
    XML_SetCharacterDataHandler(parser, EmptyText);
    const bool ok = XML_Parse(parser, reinterpret_cast<const char*>(xml.data()),
                              static_cast<int>(xml.size()), XML_FALSE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// A body section that accepts every event and keeps nothing: what the driver costs alone.
class AcceptingSection : public CPatternXmlBase {
public:
    bool AddStartElement(XmlText name, uint32_t) override {
        ++depth;
        if (depth == 1) m_strCurrentTagName.assign(name.view());
        return true;
    }
    bool AddAttribute(XmlText, XmlText) override { return true; }
    bool AddEndElement(XmlText, uint32_t& finished) override {
        finished = --depth == 0 ? 1 : 0;
        if (depth == 0) m_strCurrentTagName.clear();
        return true;
    }
    bool AddCharacter(XmlText) override { return true; }
    int depth = 0;
};

class AcceptingPattern : public CVQPatternBase {
public:
    AcceptingPattern() { SetBodyHandler(&section); }
    ~AcceptingPattern() = default;
    AcceptingSection section;

protected:
    bool CheckSupportedVersion() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned companies = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;

    const ptnwriter::PatternDescription description = LargePattern(companies);
    const ptnwriter::Bytes xml = ptnwriter::BuildPatternXml(description);
    const ptnwriter::Bytes file = ptnwriter::SealPattern(xml, description.container);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"kxbench_pattern.ptn";
    ptnwriter::WriteFileBytes(path, file);
    std::printf("pattern: %u companies (%zu items, %zu policies), XML %zu bytes, file %zu bytes "
                "(zlib %.1f:1)\n",
                companies, description.items.size(), description.companies.size(), xml.size(),
                file.size(), static_cast<double>(xml.size()) / static_cast<double>(file.size() - 88));

    // The body as the reader sees it after complementing.
    ptnwriter::Bytes body(file.begin() + 88, file.end());
    for (uint8_t& b : body) {
        b = static_cast<uint8_t>(~b);
    }
    std::vector<uint8_t> inflated(xml.size());

    const double inflate = BestSeconds(repetitions, [&] {
        uLongf size = static_cast<uLongf>(inflated.size());
        uLong consumed = static_cast<uLong>(body.size());
        if (uncompress2(inflated.data(), &size, body.data(), &consumed) != Z_OK) {
            std::printf("uncompress2 failed\n");
        }
    });
    const double parseEmpty = BestSeconds(repetitions, [&] { ParseEmpty(inflated, false); });
    const double floor = inflate + parseEmpty;
    // The same into a buffer allocated for the run, as a reader must: its pages are new.
    const double inflateFresh = BestSeconds(repetitions, [&] {
        std::unique_ptr<uint8_t[]> fresh(new uint8_t[xml.size()]);
        uLongf size = static_cast<uLongf>(xml.size());
        uLong consumed = static_cast<uLong>(body.size());
        uncompress2(fresh.get(), &size, body.data(), &consumed);
    });

    double loadOnly = 1e30;
    double parseOnly = 1e30;
    double destroy = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const double start = kxbench::Now();
        auto* pattern = new CWhiteListPattern();
        WLStatus status = pattern->LoadPattern(path.c_str());
        const double loaded = kxbench::Now();
        if (WLSucceeded(status)) {
            status = pattern->ParseXml();
        }
        if (WLSucceeded(status)) {
            status = pattern->UnloadPattern();
        }
        const double parsed = kxbench::Now();
        const CPatternXmlWhiteList* records = pattern->GetWhiteListRecords();
        if (WLFailed(status) || records == nullptr || records->Items().size() != companies ||
            records->Companies().size() != description.companies.size()) {
            std::printf("the load failed: 0x%08X\n", status);
            return 1;
        }
        delete pattern;
        const double destroyed = kxbench::Now();
        loadOnly = std::min(loadOnly, loaded - start);
        parseOnly = std::min(parseOnly, parsed - loaded);
        destroy = std::min(destroy, destroyed - parsed);
    }
    const double load = loadOnly + parseOnly;

    // The parts of the load besides the floor, each timed alone.
    ptnwriter::Bytes copy = file;
    const double complement = BestSeconds(repetitions, [&] {
        for (std::size_t i = 48; i < copy.size(); ++i) {
            copy[i] = static_cast<uint8_t>(~copy[i]);
        }
    });
    const double crc = BestSeconds(repetitions, [&] {
        volatile uint32_t value = ComputePatternBodyCrc(body.data(), body.size());
        (void)value;
    });
    const double parseLines = BestSeconds(repetitions, [&] { ParseEmpty(inflated, true); });
    const double driverOnly = BestSeconds(repetitions, [&] {
        AcceptingPattern pattern;
        if (WLFailed(pattern.LoadPattern(path.c_str())) || WLFailed(pattern.ParseXml())) {
            std::printf("the driver-only parse failed\n");
        }
    });

    auto ms = [](double seconds) { return seconds * 1000.0; };
    std::printf("floor: %.1f ms (uncompress2 %.1f ms + XML_Parse with empty handlers %.1f ms)\n",
                ms(floor), ms(inflate), ms(parseEmpty));
    std::printf("floor with the XML buffer allocated per run: %.1f ms (uncompress2 %.1f ms), "
                "ratio %.2f\n",
                ms(inflateFresh + parseEmpty), ms(inflateFresh),
                (loadOnly + parseOnly) / (inflateFresh + parseEmpty));
    std::printf("load: %.1f ms (LoadPattern %.1f ms + ParseXml and UnloadPattern %.1f ms), "
                "ratio %.2f\n",
                ms(load), ms(loadOnly), ms(parseOnly), load / floor);
    std::printf("beyond the floor: %.1f ms: file open and read %.1f ms, complement %.1f ms, "
                "CRC %.1f ms, new pages of the XML buffer %.1f ms, line numbers %.1f ms, driver "
                "and section handlers %.1f ms\n",
                ms(load - floor), ms(loadOnly), ms(complement), ms(crc), ms(inflateFresh - inflate),
                ms(parseLines - parseEmpty),
                ms(parseOnly - inflateFresh - parseLines - complement - crc));
    std::printf("of which the driver alone (a section that keeps nothing) %.1f ms beyond the floor, "
                "the allowed-list section's records %.1f ms\n",
                ms(driverOnly - floor - loadOnly), ms(load - driverOnly));
    std::printf("destroying the records (not part of the load): %.1f ms\n", ms(destroy));
    DeleteFileW(path.c_str());
    kxbench::Row(kxbench::Format("%.0f-company pattern load, over the inflate+parse floor",
                                 static_cast<double>(companies)),
                 kxbench::MillisecondsText(load), "-", kxbench::MillisecondsText(floor) + " floor",
                 kxbench::TimesText(load / floor), kxbench::AtMost(1.5), load / floor);
    return 0;
}
