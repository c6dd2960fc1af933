// Two sessions of one account answer the same encrypted message at once:
// one cache entry, the same bytes to both clients.
#include <gmock/gmock.h>

#include <string>
#include <thread>

#include "fetch_response_fixture.h"
#include "mail/process_step_seams.h"

using namespace QELProxy;

namespace {

// A second session of the fixture's account, selected without asking its
// server anything: the UIDs are set as the first session learnt them.
struct SecondSession {
    SecondSession()
    {
        context = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_IMAP4b);
        own = reinterpret_cast<QELProxyNewIMAP4Context*>(context->get());
        IMAPProxy& s = *own->proxy;
        IMAPCacheSite* site = IMAPCacheSite::GetInstance();
        QELProxyContext* header = &own->mail.header;
        s.state = kIMAPState_Authenticated;
        s.cacheServer =
            site->AcquireServer(header, reinterpret_cast<const unsigned char*>("server"), 6);
        s.cacheUser =
            s.cacheServer->AcquireUser(header, reinterpret_cast<const unsigned char*>("user"), 4);
        s.PreselectMailbox();
        IMAPMailbox& box = s.GetMailbox();
        box.SetUIDValidity(7);
        s.existsCount = 6;
        box.SetCount(6);
        for (u32 seq = 1; seq <= 6; ++seq)
            box.SetMessageUID(seq, 10 * seq);
        box.SetName("INBOX");
        box.DoneSelecting();
        s.SelectMailbox();
        box.SetQELEncoded(4, true);
    }
    qeltest::TestHost host;
    std::unique_ptr<qeltest::HostedContext> context;
    QELProxyNewIMAP4Context* own = nullptr;
};

void AnswerProcess(qeltest::TestHost& host)
{
    host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) -> QELError {
        event.data.processMessage.options.action = 1;
        return QELNewKeyDB(event.context->sdkContext,
                           &event.data.processMessage.options.decryptKeyDB);
    });
}

void ReadFetch(IMAPProxy& s)
{
    EResponseType type = kIMAPResponse_Other;
    s.ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                           IMAPProxy::kBlockingRead);
    s.client.Flush();
}

TEST_F(FetchResponseTest, TwoSessionsDecodeTheSameMessageAtOnce)
{
    qeltest::StepOverrides steps;
    steps.decryptAndVerify = [](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*,
                                QELKeySet**, QELMailDecryptAndVerifyResult* result) {
        result->changed = 1;
        result->sawCrypto = 1;
        return QELError{0};
    };
    steps.summarize = [](QELContext*, QELMailMessage*, QELMailAnnotationSummary** summary) {
        *summary = nullptr;
        return QELError{0};
    };
    steps.annotate = [](QELContext*, QELMailMessage*, u32) { return QELError{0}; };
    const qeltest::ScopedProcessSteps scope(steps);

    const std::string message = "Subject: both\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n\r\n"
                                "hQEMA0000\r\n=abcd\r\n-----END PGP MESSAGE-----\r\n";
    const std::string response = "* 4 FETCH (UID 40 BODY[] " + Literal(message) + ")\r\n";
    Box().SetQELEncoded(4, true);
    QELProxyLibSetEsotericOptions("search-uids=0; prefetch-sizes=0; less-regex=1");
    SecondSession other;

    AnswerProcess(*peer);
    AnswerProcess(other.host);
    ClientFetch("4 BODY[]", {4}, true);
    ShadowView view(other.own->proxy->GetMailbox());
    other.host.ClientSends(" 4 BODY[]\r\n");
    QELProxyNewIMAP4FetchCommandInfo otherInfo(*other.own, view, false);
    otherInfo.count = 1;
    IMAPProxy& second = *other.own->proxy;
    second.currentFetch = &otherInfo;
    second.currentFetchSet = std::make_shared<IDSetTree>();
    second.currentFetchSet->Insert(4);
    second.currentFetchNeedsSection = true;

    peer->ServerSends(response + "t1 OK done\r\n");
    other.host.ServerSends(response + "t1 OK done\r\n");
    std::thread thread([&] { ReadFetch(second); });
    ReadFetch(S());
    thread.join();

    const std::string first = Received();
    EXPECT_EQ(first.rfind("* 4 FETCH (UID 40 BODY[] {", 0), 0u) << first;
    EXPECT_EQ(other.host.ClientReceived(), first);
    EXPECT_TRUE(BodyCached(4));
    EXPECT_EQ(Cache().MessageCount(), 1u);
    second.currentFetch = nullptr;
    second.currentFetchSet.reset();
}

} // namespace
