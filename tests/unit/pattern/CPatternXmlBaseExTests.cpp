// The schema-driven framework, through a scripted section that follows the header: its
// callbacks record what they see and answer as each case's script says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PatternTestSupport.h"
#include "pattern/CPatternXmlBaseEx.h"
#include "pattern/CVQPatternBase.h"

namespace {

// Drives the schema framework with small XML sections and checks which callbacks it makes, in
// which order, and what it logs. Each case puts its section behind the standard header, seals and
// loads it, and hands the scripted answers to the section before parsing. The callbacks record an
// event first and then return the answer scripted for the current element, so the event list also
// shows the call that caused a skip or an abort. The last two tests call the section directly,
// without a file, to check its abort conditions and its reset.
struct Answers {
    // The cases fill these fields by position: enter, leave, attribute, text. {0, 0, 4, 0}
    // therefore answers 4 to attributes and 0 to everything else.
    int enter = 0;
    int leave = 0;
    int attribute = 0;
    int text = 0;
};

// Schema: S (the section; leaving it answers 3) with children A and B; A has a child C.
class ScriptedSection : public CPatternXmlBaseEx {
public:
    // Answer 3 on leaving S tells the framework that the section is finished. It is set before a
    // case's script is applied, so a script with its own entry for S would have to repeat it.
    ScriptedSection() { script[L"S"].leave = 3; }

    TagMetaRoot BuildValidator() override {
        ++builds;
        // The root stands for the place above S and has no callbacks of its own. The section is
        // given here once as the context, and the callbacks of the elements below get it back.
        TagMetaRoot root(new TagMeta(this, nullptr, nullptr, nullptr));
        TagMeta* s = root->AddChild(L"S", &EnterLeave, &Text, &Attribute);
        TagMeta* a = s->AddChild(L"A", &EnterLeave, &Text, &Attribute);
        s->AddChild(L"B", &EnterLeave, &Text, &Attribute);
        a->AddChild(L"C", &EnterLeave, &Text, &Attribute);
        return root;
    }
    // Compares with the events recorded so far: -1 never stops, 0 stops before the first event,
    // and 1 stops once S has been entered. The request stays on after that, because events are
    // only added.
    bool IsAbortParsing() override { return abortAtEvent >= 0 && int(events.size()) >= abortAtEvent; }

    std::map<std::wstring, Answers> script;
    std::vector<std::wstring> events;
    int builds = 0;
    int abortAtEvent = -1;

private:
    // The context passes through a void pointer, so the cast must name the very type that was
    // handed to the root.
    static ScriptedSection& Of(void* context) { return *static_cast<ScriptedSection*>(context); }
    std::wstring Current() const { return std::wstring(GetCurrentTagName()); }

    static int EnterLeave(int entering, void* context) {
        ScriptedSection& self = Of(context);
        const std::wstring name = self.Current();
        // The event is stored before the answer is looked up, so a call that answers skip or abort
        // still appears in the list.
        self.events.push_back((entering != 0 ? L"enter " : L"leave ") + name + L"@" +
                              std::to_wstring(self.GetCurrentTagLine()));
        // Looking up an element without a script adds an entry of zeros, which means carry on.
        return entering != 0 ? self.script[name].enter : self.script[name].leave;
    }
    static int Attribute(XmlText name, XmlText value, void* context) {
        ScriptedSection& self = Of(context);
        const std::wstring element = self.Current();
        self.events.push_back(L"attr " + element + L" " + name.str() + L"=" + value.str());
        return self.script[element].attribute;
    }
    static int Text(XmlText text, void* context) {
        ScriptedSection& self = Of(context);
        const std::wstring element = self.Current();
        self.events.push_back(L"text " + element + L" '" + text.str() + L"'");
        return self.script[element].text;
    }
};

class ScriptedPattern : public CVQPatternBase {
public:
    // The member is already constructed when the constructor body runs, so the handler registered
    // here is a complete object.
    ScriptedPattern() { SetBodyHandler(&section); }
    ~ScriptedPattern() = default;
    ScriptedSection section;

protected:
    // Accepts any version, so the outcome of a case depends on its section and not on the version
    // in the header.
    bool CheckSupportedVersion() override { return true; }
};

struct FrameworkCase {
    const char* name;
    std::string section;  // the scripted section's XML, after the header
    std::map<std::wstring, Answers> script;
    WLStatus parse;
    // Compared as a whole, so an extra, missing or reordered callback fails the case.
    std::vector<std::wstring> events;
    std::vector<std::wstring> logged;  // messages that must appear, in this order
    int abortAtEvent = -1;
};

const std::wstring kUnknownInA =
    L"Unknown tag sequence: <A> -> <X>, skip later tag and its following tags.";

// The rows fix what an answer does: 1 skips the rest of the element, 2 aborts, 3 ends the section
// but only when given on leaving, and 4 ignores the attribute with a log line. On leaving, 1
// merely logs, because nothing of the element remains to be skipped. An abort makes the parse
// incomplete, whereas a skip does not.
std::vector<FrameworkCase> Cases() {
    // A skip looks for the first end tag with the same name and does not count nesting. In
    // <A><X><X/></X></A> the inner <X/> already ends the skip, so the following </X> meets the
    // open A and gives the mismatch.
    return {
        {"listed elements with attributes and text", "<S>\n<A n=\"1\">t<C/></A><B/></S>", {},
         wlstatus::kSuccess,
         {L"enter S@2", L"enter A@3", L"attr A n=1", L"text A 't'", L"enter C@3", L"leave C@3",
          L"leave A@3", L"enter B@3", L"leave B@3", L"leave S@2"},
         {}},
        {"an unlisted element is skipped with its content",
         "<S><A><X a=\"1\">t<Y>u</Y><C/></X><C/></A><B/></S>", {}, wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"enter C@2", L"leave C@2", L"leave A@2", L"enter B@2",
          L"leave B@2", L"leave S@2"},
         {kUnknownInA}},
        {"an unlisted element at the section's top fails at its attribute", "<X a=\"1\"/>", {},
         wlstatus::kPatternIncomplete, {},
         {L"Unknown tag sequence: <empty> -> <X>, skip later tag and its following tags.",
          L"Internal error! m_pCurTagMeta == NULL", L"Abort parsing!"}},
        {"... and at its end tag", "<X></X>", {}, wlstatus::kPatternIncomplete, {},
         {L"Unknown tag sequence: <empty> -> <X>, skip later tag and its following tags.",
          L"The last tag is invalid!", L"Internal error! m_pCurTagMeta == NULL",
          L"Abort parsing!"}},
        {"... and at its text", "<X>t</X>", {}, wlstatus::kPatternIncomplete, {},
         {L"Internal error! m_pCurTagMeta == NULL", L"Abort parsing!"}},
        {"the skip ends at the first equal end tag", "<S><A><X><X/></X></A></S>", {},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2"},
         {kUnknownInA, L"Tag mismatch <A> ... </X>"}},
        {"attribute answering 4 is ignored", "<S><A n=\"1\" m=\"2\"/></S>", {{L"A", {0, 0, 4, 0}}},
         wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"attr A n=1", L"attr A m=2", L"leave A@2", L"leave S@2"},
         {L"Ignore unknown attribute <A n=1>.", L"Ignore unknown attribute <A m=2>."}},
        {"attribute answering 1 skips the rest, the leave is not called",
         "<S><A n=\"1\" m=\"2\">t<C/></A><B/></S>", {{L"A", {0, 0, 1, 0}}}, wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"attr A n=1", L"enter B@2", L"leave B@2", L"leave S@2"},
         {L"Skip tag <A> while processing attribute <A n=1>."}},
        {"attribute answering 2 aborts", "<S><A n=\"1\"/></S>", {{L"A", {0, 0, 2, 0}}},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2", L"attr A n=1"},
         {L"Aborted while processing tag attribute <A n=1>."}},
        {"entering answering 1 skips the content", "<S><A n=\"1\">t<C/></A><B/></S>",
         {{L"A", {1, 0, 0, 0}}}, wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"enter B@2", L"leave B@2", L"leave S@2"},
         {L"Skip tag <A> while entering <A>."}},
        {"entering answering 2 aborts", "<S><A/></S>", {{L"A", {2, 0, 0, 0}}},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2"},
         {L"Aborted while entering <A>."}},
        {"entering answering 3 has no effect", "<S><A/><B/></S>", {{L"A", {3, 0, 0, 0}}},
         wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"leave A@2", L"enter B@2", L"leave B@2", L"leave S@2"}, {}},
        {"text answering 1 skips the rest of the element", "<S><A>t<C/></A><B/></S>",
         {{L"A", {0, 0, 0, 1}}}, wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"text A 't'", L"enter B@2", L"leave B@2", L"leave S@2"},
         {L"Skip tag <A> while processing text <A> t."}},
        {"text answering 2 aborts", "<S><A>t</A></S>", {{L"A", {0, 0, 0, 2}}},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2", L"text A 't'"},
         {L"Aborted while processing text <A> t."}},
        {"leaving answering 1 closes as usual", "<S><A/><B/></S>", {{L"A", {0, 1, 0, 0}}},
         wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"leave A@2", L"enter B@2", L"leave B@2", L"leave S@2"},
         {L"Skip tag <A> while leaving <A>."}},
        {"leaving answering 2 aborts", "<S><A/></S>", {{L"A", {0, 2, 0, 0}}},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2", L"leave A@2"},
         {L"Aborted while leaving <A>."}},
        {"leaving answering 3 ends the section early", "<S><A/></S>", {{L"A", {0, 3, 0, 0}}},
         wlstatus::kPatternIncomplete, {L"enter S@2", L"enter A@2", L"leave A@2"},
         {L"The last tag is invalid!"}},
        {"other answers count as 0", "<S><A n=\"1\">t</A></S>", {{L"A", {7, -1, 9, 5}}},
         wlstatus::kSuccess,
         {L"enter S@2", L"enter A@2", L"attr A n=1", L"text A 't'", L"leave A@2", L"leave S@2"},
         {}},
        {"a section that asks to stop", "<S><A/></S>", {}, wlstatus::kPatternIncomplete,
         {L"enter S@2"}, {L"Internal error! IsAbortParsing() == TRUE", L"Abort parsing!"}, 1},
    };
}

// Greedy search for a subsequence: with messages a, b, a, c and wanted a, c, next becomes 1 at the
// first a and 2 at c. Other lines may stand in between. An empty wanted list is always satisfied,
// so it proves nothing about the absence of errors.
bool InOrder(const std::vector<std::wstring>& messages, const std::vector<std::wstring>& wanted) {
    std::size_t next = 0;
    for (const std::wstring& m : messages) {
        if (next < wanted.size() && m == wanted[next]) {
            ++next;
        }
    }
    return next == wanted.size();
}

class PatternFramework : public ::testing::Test {
protected:
    ProcessLogCapture capture{40};
};

TEST_F(PatternFramework, ScriptedSectionSeesWhatTheSchemaAndAnswersAllow) {
    // Both encodings share one set of expectations, so names, texts and line numbers must come out
    // the same from either.
    for (const auto encoding : {ptntest::Encoding::Utf8, ptntest::Encoding::Utf16}) {
        for (const FrameworkCase& c : Cases()) {
            SCOPED_TRACE(c.name);
            const std::string document =
                "<?xml version=\"1.0\"?>\n<BehaviorMonitor major=\"1\" minor=\"1\">" +
                ptntest::DefaultHeader() + c.section + "</BehaviorMonitor>";
            const std::wstring path = ptntest::WriteScratchFile(ptnwriter::SealPattern(
                ptntest::Document(document, encoding), ptnwriter::ContainerOptions()));
            // Made anew for each case, so that no events, answers or open elements carry over.
            ScriptedPattern pattern;
            for (const auto& [element, answers] : c.script) {
                // Replaces all four answers of the element at once. Elements that the case does
                // not name keep what the section's constructor set.
                pattern.section.script[element] = answers;
            }
            pattern.section.abortAtEvent = c.abortAtEvent;
            const ptntest::LogMark mark(capture);
            ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(path.c_str()));
            EXPECT_EQ(c.parse, pattern.ParseXml());
            EXPECT_EQ(c.events, pattern.section.events);
            EXPECT_TRUE(InOrder(mark.Messages(), c.logged));
            // Needed because InOrder accepts an empty list whatever was logged; here the log must
            // hold no error line at all.
            if (c.logged.empty()) {
                EXPECT_EQ(L"", mark.FirstError());
            }
            // One line for a skipped element, however much it holds.
            const std::vector<std::wstring> messages = mark.Messages();
            EXPECT_LE(std::count(messages.begin(), messages.end(), kUnknownInA), 1);
        }
    }
}

TEST_F(PatternFramework, AbortTestsRunInOrderAndOnlyTheFirstIsLogged) {
    struct Case {
        bool reset;
        int abortAtEvent;
        std::vector<std::wstring> logged;
    } cases[] = {
        // Never reset: no schema.
        {false, -1, {L"Internal error! m_pValidator == NULL", L"Abort parsing!"}},
        // Both hold: only the section's own request is logged.
        {false, 0, {L"Internal error! IsAbortParsing() == TRUE", L"Abort parsing!"}},
    };
    for (const Case& c : cases) {
        ScriptedSection section;
        if (c.reset) {
            section.Reset();
        }
        section.abortAtEvent = c.abortAtEvent;
        const ptntest::LogMark mark(capture);
        EXPECT_FALSE(section.AddStartElement(L"S", 1));
        // The whole message list is compared, so a second reason logged after the first would fail
        // the case.
        EXPECT_EQ(c.logged, mark.Messages());
    }
}

TEST_F(PatternFramework, ResetRebuildsTheSchemaAndDropsOpenRecords) {
    ScriptedSection section;
    section.Reset();
    EXPECT_EQ(1, section.builds);
    ASSERT_NE(nullptr, section.Validator());
    uint32_t finished = 0;
    ASSERT_TRUE(section.AddStartElement(L"S", 5));
    ASSERT_TRUE(section.AddStartElement(L"A", 6));
    EXPECT_EQ(L"A", section.GetCurrentTagName());
    EXPECT_EQ(6u, section.GetCurrentTagLine());
    EXPECT_EQ(2u, section.OpenRecordCount());
    section.Reset();
    EXPECT_EQ(2, section.builds);
    EXPECT_EQ(0u, section.OpenRecordCount());
    // With nothing open, the name is empty and the line is 0, not the values of the last element.
    EXPECT_EQ(L"", section.GetCurrentTagName());
    EXPECT_EQ(0u, section.GetCurrentTagLine());
    // The new schema works from the top again.
    ASSERT_TRUE(section.AddStartElement(L"S", 1));
    ASSERT_TRUE(section.AddEndElement(L"S", finished));
    // Leaving S answered 3, which reports the section as finished. The scripted answer outlives
    // Reset, which rebuilds only the schema and the parse state.
    EXPECT_EQ(1u, finished);
}

}  // namespace
