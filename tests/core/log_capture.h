// Test fixture that installs a logging handler and records every entry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/log/log_levels.h"
#include "core/service/proxy_context.h"

struct CapturedEntry {
    std::string text;     // the whole text the handler saw
    std::string visible;  // the first `length` bytes
    u32 length;
    u8 level;
    QELProxyContextRef context;
};

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        gGlobalLogLevel = kQELProxyLogLevel_Standard;
        gInvalidLogLevel = kQELProxyLogLevel_Standard;
        context.logLevel = kQELProxyLogLevel_Standard;
        QELProxyLibSetLoggingEventHandler(&LogCapture::Handler, this);
    }

    void TearDown() override
    {
        QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
        gGlobalLogLevel = kQELProxyLogLevel_Standard;
        gInvalidLogLevel = kQELProxyLogLevel_Standard;
    }

    // Captures everything: every slot at the highest level.
    void LogEverything()
    {
        gGlobalLogLevel = kQELProxyLogLevel_DebugData;
    }

    // The one entry logged since the last call.
    std::string Only()
    {
        EXPECT_EQ(entries.size(), 1u);
        std::string text = entries.empty() ? std::string() : entries.back().visible;
        entries.clear();
        return text;
    }

    static QELError Handler(QELProxyEvent* event, void* user)
    {
        auto* self = static_cast<LogCapture*>(user);
        EXPECT_EQ(event->type, kQELProxyEvent_Log);
        EXPECT_EQ(event->data.log.reserved, 0u);
        const QELProxyLogEvent& log = event->data.log;
        self->entries.push_back({std::string(log.text), std::string(log.text, log.length),
                                 log.length, log.level, event->context});
        return -1; // the answer must not matter
    }

    QELProxyContext context{};
    std::vector<CapturedEntry> entries;
};
