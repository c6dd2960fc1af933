// A selected mailbox of six messages (UIDs 10 to 60) whose server responses
// a test scripts, a client FETCH set up as the FETCH path sets it, and the
// cache filled by the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fetch_seams.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_view.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/mailbox_fixture.h"
#include "mail/tree/mail_bytes.h"

// The shadow as the FETCH reader sees it.
class ShadowView : public QELProxy::FetchMailboxView {
public:
    explicit ShadowView(QELProxy::IMAPMailbox& box) : box_(box) {}
    u32 Count() override { return box_.GetCount(); }
    u32 GetMessageUID(u32 seq) override { return box_.GetMessageUID(seq); }
    u32 GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                        unsigned long* above) override
    {
        return box_.GetMessageIndex(uid, low, high, below, above);
    }

private:
    QELProxy::IMAPMailbox& box_;
};

class FetchResponseTest : public MailboxTest {
protected:
    void SetUp() override
    {
        MailboxTest::SetUp();
        Model(6);
        Select(6);
        peer->ClientReceived(); // nothing yet; the selection sent nothing on
        base = peer->ClientReceived().size();
    }
    void TearDown() override
    {
        gFetchReplyResult = 0;
        gCacheMessageResult = 0;
        gProcessMessageOnce = 0;
        if (own != nullptr && own->proxy != nullptr) {
            S().currentFetch = nullptr;
            S().currentFetchSet.reset();
        }
        info.reset();
        MailboxTest::TearDown();
    }

    // The client's FETCH (`line` after the command word, CRLF added) with
    // `members` left to answer, as a FETCH path's command sets it.
    void ClientFetch(const std::string& line, const std::vector<u32>& members,
                     bool needsSection = false)
    {
        ShadowView view(Box());
        peer->ClientSends(" " + line + "\r\n");
        info = std::make_unique<QELProxy::QELProxyNewIMAP4FetchCommandInfo>(*own, view, false);
        // As the FETCH command counts them: the messages the client asked.
        info->count = info->messageSet->Size();
        S().currentFetch = info.get();
        S().currentFetchSet = std::make_shared<QELProxy::IDSetTree>();
        for (u32 seq : members)
            S().currentFetchSet->Insert(seq);
        S().currentFetchNeedsSection = needsSection;
    }

    // The server's responses read as the FETCH path reads them; what the
    // client got from them.
    std::string Deliver(const std::string& responses)
    {
        peer->ServerSends(responses + "t1 OK done\r\n");
        QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
        S().ReadUntilTaggedReply("t1", false, true, type, nullptr,
                                 QELProxy::IMAPProxy::kConsumeBuffer,
                                 QELProxy::IMAPProxy::kBlockingRead);
        S().client.Flush();
        return Received();
    }
    // Client bytes since the last call.
    std::string Received()
    {
        const std::string all = peer->ClientReceived();
        const std::string fresh = all.substr(base);
        base = all.size();
        return fresh;
    }

    std::vector<u32> Left() const
    {
        std::vector<u32> out;
        S().currentFetchSet->Traverse(
            [](uint32_t* cell, void* arg) {
                static_cast<std::vector<u32>*>(arg)->push_back(*cell);
                return true;
            },
            &out);
        return out;
    }
    QELProxy::IMAPProxy& S() const { return *own->proxy; }

    // Message `seq` known encrypted, its decrypted form cached.
    void CacheDecrypted(u32 seq, const std::string& message)
    {
        Box().SetQELEncoded(seq, true);
        QELMailBytes bytes;
        ASSERT_EQ(QELIOVecAppendDataCopy(bytes.get(), message.data(),
                                         static_cast<u32>(message.size()), 1),
                  kQELError_NoErr);
        S().CacheMessage(10 * seq, *bytes.get());
    }
    // Whether the cache holds a body for message `seq`.
    bool BodyCached(u32 seq)
    {
        auto found = Cache().AddAndAcquireMessage_shared(&M().header, nullptr, 0, nullptr, 0,
                                                         nullptr, 0, 10 * seq, false);
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        return found != nullptr && found->PeekBody(&data, &length);
    }

    // A decrypted message of exactly `size` bytes.
    static std::string Decrypted(size_t size, const std::string& subject = "Secret plan")
    {
        std::string message = "Subject: " + subject +
                              "\r\nFrom: alice@example.org\r\nContent-Type: text/plain\r\n\r\n";
        const std::string line(70, 'x');
        while (message.size() + line.size() + 2 <= size)
            message += line + "\r\n";
        message.append(size - message.size(), 'y');
        return message;
    }
    static std::string Literal(const std::string& bytes)
    {
        return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
    }

    std::unique_ptr<QELProxy::QELProxyNewIMAP4FetchCommandInfo> info;
    size_t base = 0;
};
