// Message entries: adding with and without create, data for held messages,
// deletion while held, the swap and dirty rules, the peeks, the age indexes,
// and memory charged equal to the bytes held after every step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_fixture.h"

namespace {

using namespace cachetreetest;

class IMAPCacheMessageTest : public IMAPCacheTreeTest {
protected:
    void SetUp() override
    {
        IMAPCacheTreeTest::SetUp();
        server = Server("s");
        user = User(server, "u");
        mailbox = Mailbox(user, "INBOX");
    }
    void TearDown() override
    {
        mailbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
        EXPECT_EQ(site->HeldReferences(), 0u);
        IMAPCacheTreeTest::TearDown();
    }

    // The site's total, each message's charge and the bytes the test knows
    // are held must agree.
    void ExpectCharged(std::initializer_list<IMAPCacheMessage*> messages, uint64_t held)
    {
        uint64_t charged = 0;
        for (IMAPCacheMessage* message : messages)
            charged += message->MemoryCharged();
        EXPECT_EQ(charged, held);
        EXPECT_EQ(site->MemoryUsed(), held);
    }

    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
    IMAPCacheMailbox* mailbox = nullptr;
};

TEST_F(IMAPCacheMessageTest, WithoutCreateAnUnknownUIDGivesNothingAndFreesTheParts)
{
    // LeakSanitizer sees the parts if they are not freed.
    EXPECT_EQ(Add(mailbox, 5, "body", "env", "bs", false), nullptr);
    EXPECT_FALSE(mailbox->IsUIDKnownQEL(5));
    EXPECT_EQ(mailbox->AddAndAcquireMessage_shared(&context, Owned("b"), 1, nullptr, 0, nullptr,
                                                   0, 5, false),
              nullptr);
    ExpectCharged({}, 0);
    EXPECT_EQ(site->HeldReferences(), 3u);
}

TEST_F(IMAPCacheMessageTest, DataForAMessageHeldElsewhereIsDiscarded)
{
    IMAPCacheMessage* theirs = Add(mailbox, 5, "old body", "old env");
    ExpectCharged({theirs}, 15);
    IMAPCacheMessage* mine = Add(mailbox, 5, "new", "new env", "new bs");
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(theirs->ReferenceCount(), 2u);
    EXPECT_EQ(BodyOf(mine), "old body");
    EXPECT_TRUE(Logged("cache: unable to update referenced message in mailbox INBOX in user u "
                       "in server s"));
    ExpectCharged({theirs}, 15);
    mine->Release();
    theirs->Release();
    // Unheld, new parts replace the old ones.
    IMAPCacheMessage* again = Add(mailbox, 5, "newer", "", "bs");
    EXPECT_EQ(BodyOf(again), "newer");
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    EXPECT_TRUE(again->PeekEnvelope(&context, &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "old env");
    ExpectCharged({again}, 5 + 7 + 2);
    {
        auto shared = mailbox->AddAndAcquireMessage_shared(&context, nullptr, 0, nullptr, 0,
                                                           nullptr, 0, 5, false);
        EXPECT_EQ(shared.get(), again);
        EXPECT_EQ(again->ReferenceCount(), 2u);
    }
    EXPECT_EQ(again->ReferenceCount(), 1u);
    again->Release();
}

TEST_F(IMAPCacheMessageTest, ADeletedMessageStaysKnownUntilItsLastRelease)
{
    IMAPCacheMessage* held = Add(mailbox, 7, "held body");
    IMAPCacheMessage* idle = Add(mailbox, 8, "idle");
    idle->Release();
    mailbox->AddKnownNonQELUID(9);
    ExpectCharged({held, idle}, 13);

    mailbox->DeleteMessage(7);
    mailbox->DeleteMessage(8);
    mailbox->DeleteMessage(9);
    EXPECT_TRUE(mailbox->IsUIDKnownQEL(7));
    EXPECT_TRUE(held->IsDoomed());
    EXPECT_EQ(BodyOf(held), "held body"); // the holder still reads it
    EXPECT_FALSE(mailbox->IsUIDKnownQEL(8));
    EXPECT_FALSE(mailbox->IsUIDKnownNonQEL(9));
    ExpectCharged({held}, 9);
    held->Release();
    EXPECT_FALSE(mailbox->IsUIDKnownQEL(7));
    ExpectCharged({}, 0);
}

TEST_F(IMAPCacheMessageTest, KnownUIDsAndTheDirtyMailbox)
{
    EXPECT_FALSE(mailbox->IsDirty());
    mailbox->AddKnownQELUID(&context, 3);
    mailbox->AddKnownQELUID(&context, 3);
    EXPECT_TRUE(mailbox->IsUIDKnownQEL(3));
    EXPECT_FALSE(mailbox->IsUIDKnownNonQEL(3));
    EXPECT_EQ(mailbox->MessageCount(), 1u);
    EXPECT_FALSE(mailbox->IsDirty());
    mailbox->AddKnownNonQELUID(4);
    EXPECT_TRUE(mailbox->IsDirty());
    EXPECT_TRUE(mailbox->IsUIDKnownNonQEL(4));
    // Removing an entry dirties a mailbox only when its record held a part
    // of it (nothing saves yet, so a second mailbox shows this).
    IMAPCacheMailbox* other = Mailbox(user, "Other");
    other->AddKnownQELUID(&context, 4);
    other->DeleteMessage(4);
    EXPECT_FALSE(other->IsDirty());
    IMAPCacheMessage* message = Add(other, 5, "", "env");
    message->SetEnvelopeCached(1);
    message->Release();
    other->DeleteMessage(5);
    EXPECT_TRUE(other->IsDirty());
    other->Release(&context);
}

TEST_F(IMAPCacheMessageTest, SwapsFollowTheDirtyRules)
{
    enum Which { Body, Envelope, Bodystructure };
    struct Case {
        const char* name;
        bool startDirty;
        Which which;
        IMAPCachePart (*part)();
        bool dirty;
    };
    const Case cases[] = {
        {"body dropped to its length", false, Body, [] { return IMAPCachePart::LengthOnly(4); },
         false},
        {"body of the same length", false, Body, [] { return Part("BODY"); }, false},
        {"body of another length", false, Body, [] { return Part("longer"); }, true},
        {"body length forgotten", false, Body, [] { return IMAPCachePart(); }, true},
        {"held envelope", false, Envelope, [] { return Part("(env)"); }, true},
        {"envelope dropped", false, Envelope, [] { return IMAPCachePart(); }, false},
        {"held bodystructure", false, Bodystructure, [] { return Part("(bs)"); }, true},
        {"bodystructure dropped", false, Bodystructure, [] { return IMAPCachePart(); }, false},
        {"dirty stays dirty", true, Body, [] { return IMAPCachePart::LengthOnly(4); }, true},
    };
    unsigned uid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMAPCacheMessage* message = Add(mailbox, ++uid, "body", "envelope", "bs");
        message->SetDirty(c.startDirty ? 1 : 0);
        IMAPCachePart part = c.part();
        const uint64_t before = message->MemoryCharged();
        const uint64_t incoming = part.heldLength();
        switch (c.which) {
        case Body: message->SwapRawBody(&context, part); break;
        case Envelope: message->SwapRawEnvelope(&context, part, 1); break;
        case Bodystructure: message->SwapRawBodystructure(&context, part, 1); break;
        }
        EXPECT_EQ(message->IsDirty(), c.dirty);
        // The old part came back to the caller, and the charge followed.
        EXPECT_EQ(message->MemoryCharged(), before - part.heldLength() + incoming);
        if (c.which == Envelope) {
            EXPECT_TRUE(message->IsEnvelopePersisted());
        }
        if (c.which == Bodystructure) {
            EXPECT_TRUE(message->IsBodystructurePersisted());
        }
        message->Release();
        mailbox->DeleteMessage(uid);
    }
    ExpectCharged({}, 0);
}

TEST_F(IMAPCacheMessageTest, PeeksReportWhatIsHeld)
{
    IMAPCacheMessage* message = Add(mailbox, 1, "the body", "", "(bs)");
    const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
    unsigned long length = 99;
    EXPECT_FALSE(message->PeekBody(nullptr, &length));
    EXPECT_FALSE(message->PeekBody(&data, nullptr));
    EXPECT_FALSE(message->PeekEnvelope(&context, nullptr, &length));
    EXPECT_FALSE(message->PeekBodystructure(&context, &data, nullptr));
    EXPECT_FALSE(message->PeekEnvelope(&context, &data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(message->PeekBodystructure(&context, &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "(bs)");
    ExpectCharged({message}, 12);

    // A purge drops a body but keeps its size.
    IMAPCachePart dropped = IMAPCachePart::LengthOnly(8);
    message->SetDirty(0);
    message->SwapRawBody(&context, dropped);
    EXPECT_FALSE(message->PeekBody(&data, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_FALSE(message->IsDirty());
    ExpectCharged({message}, 4);
    // A persisted part that is not held is asked of the record first; the
    // load fails here (no host, no secrets), the mailbox turns faulty and
    // the peek still answers from what is held.
    IMAPCachePart none;
    message->SwapRawEnvelope(&context, none, 1);
    EXPECT_FALSE(message->PeekEnvelope(&context, &data, &length));
    EXPECT_TRUE(mailbox->IsFaulty());
    message->Release();
}

TEST_F(IMAPCacheMessageTest, AgeIndexesFollowWhatCouldBeDropped)
{
    struct Step {
        const char* name;
        std::function<void(IMAPCacheMessage*)> change;
        IMAPCacheWhichIndex index;
    };
    IMAPCacheMessage* message = Add(mailbox, 1, "", "env");
    EXPECT_EQ(message->Index(), kIMAPCacheIndexUnpersisted);
    const Step steps[] = {
        {"persisted but dirty", [](IMAPCacheMessage* m) { m->SetEnvelopeCached(1); },
         kIMAPCacheIndexUnpersisted},
        {"persisted and clean", [](IMAPCacheMessage* m) { m->SetDirty(0); },
         kIMAPCacheIndexCleanable},
        {"used again", [](IMAPCacheMessage* m) { m->UpdateTimestamp(); },
         kIMAPCacheIndexCleanable},
        {"envelope dropped", [&](IMAPCacheMessage* m) {
             IMAPCachePart none;
             m->SwapRawEnvelope(&context, none, 1);
         },
         kIMAPCacheIndexNone},
        {"body held", [&](IMAPCacheMessage* m) {
             IMAPCachePart body = Part("body");
             m->SwapRawBody(&context, body);
         },
         kIMAPCacheIndexCleanable},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(message);
        EXPECT_EQ(message->Index(), step.index);
        const size_t cleanable = step.index == kIMAPCacheIndexCleanable ? 1 : 0;
        const size_t unpersisted = step.index == kIMAPCacheIndexUnpersisted ? 1 : 0;
        EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexCleanable), cleanable);
        EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexUnpersisted), unpersisted);
    }
    // A doomed mailbox's envelopes count as droppable.
    IMAPCacheMailbox* doomed = Mailbox(user, "Trash");
    IMAPCacheMessage* unsaved = Add(doomed, 1, "", "env");
    EXPECT_EQ(unsaved->Index(), kIMAPCacheIndexUnpersisted);
    user->DeleteMailbox(&context, Bytes("Trash"), 5, 0, 0);
    unsaved->SetDirty(1);
    EXPECT_EQ(unsaved->Index(), kIMAPCacheIndexCleanable);
    unsaved->Release();
    doomed->Release(&context);
    message->Release();
    mailbox->DeleteMessage(1);
    EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexCleanable), 0u);
    EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexUnpersisted), 0u);
    ExpectCharged({}, 0);
}

} // namespace
