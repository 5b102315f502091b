// Turns the process's own log writer on into a folder and key of the test's own, so that a
// unit test can read the lines that the code under test logs.
#pragma once

#include <string>
#include <vector>

#include "TestLogFiles.h"
#include "common/DebugLogFileWriter.h"

class ProcessLogCapture {
public:
    explicit ProcessLogCapture(uint32_t level = 60) : m_place(L"capture") {
        testlog::SetString(m_place.Key(), L"WLLogFolder", m_place.Folder());
        testlog::SetDword(m_place.Key(), L"DebugLogFlags", level);
        g_DebugLogFileWriter.StartLog(nullptr, L"kxcapture", m_place.Key().c_str(),
                                      L"WLLogFolder");
    }
    ~ProcessLogCapture() { g_DebugLogFileWriter.StopLog(); }
    ProcessLogCapture(const ProcessLogCapture&) = delete;
    ProcessLogCapture& operator=(const ProcessLogCapture&) = delete;

    std::vector<std::wstring> Lines() const {
        return testlog::ReadLogLines(g_DebugLogFileWriter.LogFileName());
    }
    std::vector<std::wstring> Messages() const {
        std::vector<std::wstring> messages;
        for (const std::wstring& line : Lines()) {
            messages.push_back(testlog::MessageOf(line));
        }
        return messages;
    }
    bool HasMessage(const std::wstring& message) const {
        for (const std::wstring& m : Messages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }
    // The whole line of the first message equal to `message`, or empty.
    std::wstring LineOf(const std::wstring& message) const {
        for (const std::wstring& line : Lines()) {
            if (testlog::MessageOf(line) == message) {
                return line;
            }
        }
        return std::wstring();
    }

private:
    testlog::ScratchPlace m_place;
};
