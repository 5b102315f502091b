// The expat layer: the declaration rule, syntax errors with their line, the line cell, a
// parser that cannot be created, exceptions stopped at the parser, and how expat cuts text.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "PatternTestSupport.h"
#include "pattern/CXmlExpat.h"

namespace {

// Feeds small documents to CXmlExpat and compares the events that reach the callbacks, the status
// and the log. Recorder is the callback context: its handlers turn start tags, end tags and text
// pieces into strings in one list, so that a whole parse can be compared at once. Parse ties a
// Recorder to a fresh parser and hands over its lineCell, which the start handler reads back. The
// start handler can also throw on demand, to show how the layer deals with an exception raised in
// the middle of a parse.
struct Recorder {
    std::vector<std::wstring> events;
    std::vector<uint32_t> lines;
    uint32_t lineCell = 0;
    int throwAtStart = -1;  // throws std::bad_alloc at this start element
    int starts = 0;

    static void Start(void* context, const wchar_t* name, const wchar_t** attributes) {
        auto* self = static_cast<Recorder*>(context);
        // The comparison uses the count before the increment, so 0 names the first element and 1
        // the second; the default -1 matches none.
        if (self->starts++ == self->throwAtStart) {
            throw std::bad_alloc();
        }
        std::wstring event = L"<" + std::wstring(name);
        // Expat passes names and values in turn, ended by a null name, hence the step of two: <R
        // a="x"/> is recorded as <R a=x>.
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
            event += L" " + std::wstring(attributes[i]) + L"=" + attributes[i + 1];
        }
        self->events.push_back(event + L">");
        // Copied at once, because a later start tag overwrites the cell.
        self->lines.push_back(self->lineCell);
    }
    static void End(void* context, const wchar_t* name) {
        static_cast<Recorder*>(context)->events.push_back(L"</" + std::wstring(name) + L">");
    }
    static void Text(void* context, const wchar_t* text, int length) {
        // Expat's text is not null-terminated, so the length alone says where the piece ends.
        static_cast<Recorder*>(context)->events.push_back(L"'" + std::wstring(text, length) + L"'");
    }
};

struct Outcome {
    bool parsed;
    WLStatus status;
};

// The parser lives only for this call, so its status is fetched before returning; a successful
// parse reports 0 without asking for it.
Outcome Parse(Recorder& recorder, const ptntest::Bytes& bytes) {
    CXmlExpat xml(&Recorder::Start, &Recorder::End, &Recorder::Text, &recorder.lineCell, &recorder);
    const bool parsed = xml.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return {parsed, parsed ? 0 : xml.Status()};
}

class XmlExpat : public ::testing::Test {
protected:
    ProcessLogCapture capture{40};
};

TEST_F(XmlExpat, DocumentsWithoutAVersion10DeclarationStopAtTheirFirstElement) {
    struct Case {
        const char* document;
        bool parsed;
    } cases[] = {
        {"<R/>", false},
        {"<?xml version=\"1.1\"?><R/>", false},
        {"<?xml version=\"1.0\"?><R/>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><R/>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"\xE9\"/>", true},
    };
    for (const auto encoding : {ptntest::Encoding::Utf8, ptntest::Encoding::Utf16}) {
        for (const Case& c : cases) {
            // Document rewrites only a declared UTF-8 encoding, so this text would become UTF-16
            // bytes that still declare ISO-8859-1.
            if (encoding == ptntest::Encoding::Utf16 &&
                std::string(c.document).find("ISO-8859-1") != std::string::npos) {
                continue;
            }
            SCOPED_TRACE(c.document);
            Recorder recorder;
            const ptntest::LogMark mark(capture);
            const Outcome outcome = Parse(recorder, ptntest::Document(c.document, encoding));
            EXPECT_EQ(c.parsed, outcome.parsed);
            if (c.parsed) {
                // A self-closing element gives both a start and an end event.
                ASSERT_EQ(2u, recorder.events.size());
                EXPECT_EQ(L"</R>", recorder.events[1]);
            } else {
                // Stopped silently: nothing forwarded, not even the end of <R/>.
                EXPECT_EQ(wlstatus::kPatternXmlStopped, outcome.status);
                EXPECT_TRUE(recorder.events.empty());
                EXPECT_TRUE(mark.Lines().empty());
            }
        }
    }
    Recorder recorder;
    // The lone byte 0xE9 is malformed as UTF-8 but is U+00E9 in ISO-8859-1, so the expected event
    // shows that the declared encoding was applied.
    Parse(recorder, ptntest::Document("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"\xE9\"/>"));
    EXPECT_EQ(L"<R a=\u00E9>", recorder.events[0]);
}

TEST_F(XmlExpat, SyntaxErrorIsLoggedWithItsLineAndCode) {
    struct Case {
        const char* document;
        // Compared as a whole, so the leading space is part of the expected message.
        const wchar_t* line;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<a>\n<b></a>", L" XML_Parse failed. Line = 3, Error = 7"},
        {"<?xml version=\"1.0\"?>\n\n<a x=1/>", L" XML_Parse failed. Line = 3, Error = 4"},
        {"<?xml version=\"1.0\"?><a>&undefined;</a>", L" XML_Parse failed. Line = 1, Error = 11"},
        {"<?xml version=\"1.0\"?><a/><b/>", L" XML_Parse failed. Line = 1, Error = 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Recorder recorder;
        const ptntest::LogMark mark(capture);
        const Outcome outcome = Parse(recorder, ptntest::Document(c.document));
        EXPECT_FALSE(outcome.parsed);
        EXPECT_EQ(wlstatus::kPatternXmlSyntaxError, outcome.status);
        EXPECT_EQ(std::wstring(c.line), mark.FirstError());
    }
}

TEST_F(XmlExpat, LineCellHoldsEachStartTagsLineAndACutDocumentParses) {
    for (const auto encoding : {ptntest::Encoding::Utf8, ptntest::Encoding::Utf16}) {
        Recorder recorder;
        const Outcome outcome = Parse(
            recorder, ptntest::Document("<?xml version=\"1.0\"?>\n<a>\n\n<b/><c>\n<d", encoding));
        // isFinal is false: the open elements and the cut tag are not errors here.
        EXPECT_TRUE(outcome.parsed);
        EXPECT_EQ((std::vector<uint32_t>{2, 4, 4}), recorder.lines);
    }
}

TEST_F(XmlExpat, ParserThatCannotBeCreatedGivesOutOfMemory) {
    // Has to stand before Parse, which constructs the CXmlExpat that is to be refused its parser.
    CXmlExpat::ScopedParserFactory failing([](const XML_Char*) -> XML_Parser { return nullptr; });
    Recorder recorder;
    const ptntest::LogMark mark(capture);
    const Outcome outcome = Parse(recorder, ptntest::Document("<?xml version=\"1.0\"?><R/>"));
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(wlstatus::kOutOfMemory, outcome.status);
    EXPECT_EQ(L"Insufficient resource for creating XML parser", mark.FirstError());
}

TEST_F(XmlExpat, AnExceptionInACallbackStopsTheParserAndNothingFollows) {
    Recorder recorder;
    // Start 0 is <a> and start 1 is <b/>, so the exception comes when only <a> has been recorded.
    // Expat is C code that an exception must not unwind through, so the layer has to turn it into
    // a status.
    recorder.throwAtStart = 1;
    const ptntest::LogMark mark(capture);
    const Outcome outcome =
        Parse(recorder, ptntest::Document("<?xml version=\"1.0\"?><a><b/>text<c/></a>"));
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(wlstatus::kOutOfMemory, outcome.status);
    EXPECT_EQ(std::vector<std::wstring>{L"<a>"}, recorder.events);
    EXPECT_EQ(L"new operator failed!", mark.FirstError());
}

TEST_F(XmlExpat, TextArrivesInPieces) {
    // What the driver joins: pieces end at line breaks, references and every 1024 characters
    // of UTF-8 input; UTF-16 input keeps a long run whole.
    const std::string longText(1500, 'k');
    const std::string document = "<?xml version=\"1.0\"?><a>X &amp; Y\nZ" + longText + "</a>";
    Recorder utf8;
    Parse(utf8, ptntest::Document(document));
    // The Z takes one of the 1024 characters, which leaves 1023 letters for the first piece and
    // 1500 - 1023 = 477 for the second.
    const std::vector<std::wstring> expected8 = {
        L"<a>", L"'X '", L"'&'", L"' Y'", L"'\n'", L"'Z" + std::wstring(1023, L'k') + L"'",
        L"'" + std::wstring(477, L'k') + L"'", L"</a>"};
    EXPECT_EQ(expected8, utf8.events);
    Recorder utf16;
    Parse(utf16, ptntest::Document(document, ptntest::Encoding::Utf16));
    // One event fewer than in UTF-8, as the long run is not cut; index 5 follows <a>, the three
    // pieces of the first text line and the line break.
    ASSERT_EQ(7u, utf16.events.size());
    EXPECT_EQ(L"'Z" + std::wstring(1500, L'k') + L"'", utf16.events[5]);
}

}  // namespace
