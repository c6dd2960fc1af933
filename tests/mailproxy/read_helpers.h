// Helpers of the line-input tests: the text of a match in its window and
// patterns compiled for one test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QELproxy.h"
#include "core/buffers/byte_window.h"
#include "core/buffers/pattern_match.h"

namespace mailtest {

// The bytes a match covers in its window; "<unset>" for an unset match.
inline std::string Text(const QELProxyMailMatch& match)
{
    const auto* window = static_cast<const QELProxyData*>(match.source);
    if (window == nullptr || match.start < 0)
        return "<unset>";
    return std::string(reinterpret_cast<const char*>(window->buffer + window->dataOffset) +
                           match.start,
                       static_cast<size_t>(match.end - match.start));
}

class PCREPattern {
public:
    explicit PCREPattern(const char* text)
    {
        EXPECT_EQ(QELProxyCompilePCRERegEx(text, 0, &fRecord), kQELError_NoErr) << text;
    }
    ~PCREPattern() { QELProxyCleanupPCRERegEx(&fRecord); }
    PCREPattern(const PCREPattern&) = delete;
    PCREPattern& operator=(const PCREPattern&) = delete;
    const QELProxyPCRERegEx* get() const { return &fRecord; }

private:
    QELProxyPCRERegEx fRecord{};
};

class POSIXPattern {
public:
    explicit POSIXPattern(const char* text)
    {
        EXPECT_EQ(QELRegComp(&fRecord, text, kQELReg_Extended), kQELError_NoErr) << text;
    }
    ~POSIXPattern() { QELRegFree(&fRecord); }
    POSIXPattern(const POSIXPattern&) = delete;
    POSIXPattern& operator=(const POSIXPattern&) = delete;
    const QELRegEx* get() const { return &fRecord; }

private:
    QELRegEx fRecord{};
};

} // namespace mailtest
