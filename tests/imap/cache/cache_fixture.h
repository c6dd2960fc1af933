// Fixture of the cache tree tests: a site of its own (not the process root),
// a zero-filled context header, log entries captured at debug level, and
// helpers that hand the cache malloc'd copies of strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log_capture.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/c_boundary.h"

namespace cachetreetest {

using namespace QELProxy;

inline const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// A malloc'd copy that the cache takes over (null for the empty string).
inline unsigned char* Owned(const std::string& s)
{
    if (s.empty())
        return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(s.size()));
    std::memcpy(copy, s.data(), s.size());
    return copy;
}

inline IMAPCachePart Part(const std::string& s)
{
    return IMAPCachePart::Adopt(Owned(s), s.size());
}

inline std::string BodyOf(IMAPCacheMessage* message)
{
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    if (!message->PeekBody(&data, &length))
        return "<none:" + std::to_string(length) + ">";
    return std::string(reinterpret_cast<const char*>(data), length);
}

class IMAPCacheTreeTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LogEverything();
        IMAPCacheSite::MakeSite(1 << 20, 0, &site);
        ASSERT_NE(site, nullptr);
    }
    void TearDown() override
    {
        IMAPCacheSite::DeleteSite(site);
        LogCapture::TearDown();
    }

    IMAPCacheServer* Server(const std::string& name)
    {
        return site->AcquireServer(&context, Bytes(name), name.size());
    }
    IMAPCacheUser* User(IMAPCacheServer* server, const std::string& name)
    {
        return server->AcquireUser(&context, Bytes(name), name.size());
    }
    IMAPCacheMailbox* Mailbox(IMAPCacheUser* user, const std::string& name,
                              unsigned uidValidity = 1)
    {
        return user->AcquireMailbox(&context, Bytes(name), name.size(), uidValidity, 1);
    }
    IMAPCacheMessage* Add(IMAPCacheMailbox* mailbox, unsigned uid, const std::string& body,
                          const std::string& envelope = "", const std::string& bodystructure = "",
                          bool create = true)
    {
        return mailbox->AddAndAcquireMessage(&context, Owned(body), body.size(), Owned(envelope),
                                             envelope.size(), Owned(bodystructure),
                                             bodystructure.size(), uid, create);
    }
    bool Logged(const std::string& text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.visible == text)
                return true;
        return false;
    }

    IMAPCacheSite* site = nullptr;
};

} // namespace cachetreetest
