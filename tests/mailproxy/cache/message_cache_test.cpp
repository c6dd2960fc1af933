// The classic message cache on one thread: keys and their separation,
// replacement, eviction order and the limit, validity, deletes, don't-cache
// and missing arguments.
#include "cache_fixture.h"

namespace {

using namespace cachetest;

// A message of `n` bytes that names where it lives.
std::string Body(const std::string& name, size_t n)
{
    std::string bytes;
    while (bytes.size() < n)
        bytes += name + ";";
    bytes.resize(n);
    return bytes;
}

TEST_F(MessageCacheTest, EveryKeyLevelSeparatesMessages)
{
    const std::string nul("k\0x", 3);
    // Prefixes, empty strings and NUL bytes at each level, and identities
    // that differ in one part.
    const std::vector<Where> places = {
        {pop->get(), "alice", "INBOX", "1"},
        {pop->get(), "alice", "INBOX", "10"},
        {pop->get(), "alice", "INBOX", ""},
        {pop->get(), "alice", "INBOX", nul},
        {pop->get(), "alice", "INBOX", std::string("k", 1)},
        {pop->get(), "alice", "INBOXES", "1"},
        {pop->get(), "alice", "", "1"},
        {pop->get(), "alic", "INBOX", "1"},
        {pop->get(), "", "", ""},
        {otherPort->get(), "alice", "INBOX", "1"},
        {otherAddress->get(), "alice", "INBOX", "1"},
    };
    u64 expected = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string bytes = Body("message" + std::to_string(i), 50 + i);
        ASSERT_EQ(Add(places[i], bytes), 0) << i;
        expected += Cost(places[i], bytes);
    }
    EXPECT_EQ(QELProxyMailCacheSize(), expected);
    EXPECT_EQ(ServerCount(), 3u);
    for (size_t i = 0; i < places.size(); ++i)
        EXPECT_EQ(Peek(places[i]), Body("message" + std::to_string(i), 50 + i)) << i;
    EXPECT_EQ(Peek({pop->get(), "alice", "INBOX", "2"}), std::nullopt);
    EXPECT_EQ(Peek({pop->get(), "bob", "INBOX", "1"}), std::nullopt);
}

TEST_F(MessageCacheTest, AMessageHandedOutKeepsKeyDataAndFlag)
{
    QELProxyMailCacheMessage* added = AddHeld(At("uid-7"), "Subject: hi\r\n\r\nbody\r\n", {.decoded = 1});
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(added->key), added->keyLength), "uid-7");
    EXPECT_EQ(Contents(added), "Subject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(added->decoded, 1);
    QELProxyMailCacheMessage* again = Retrieve(At("uid-7"));
    EXPECT_EQ(again, added);
    QELProxyMailCacheUnlockMessage(again);
    QELProxyMailCacheUnlockMessage(added);
}

TEST_F(MessageCacheTest, VectorsOfEveryShapeAreStoredWhole)
{
    // Empty; touching references; owned and referenced segments mixed.
    const std::string text = "From: a\r\n\r\nline one\r\nline two\r\n";
    QELIOVec empty{};
    QELIOVec touching{};
    ASSERT_EQ(QELIOVecAppendData(&touching, text.data(), 10, kQELIOVecReference), 0);
    ASSERT_EQ(QELIOVecAppendData(&touching, text.data() + 10, static_cast<u32>(text.size() - 10),
                                 kQELIOVecReference),
              0);
    QELIOVec mixed{};
    ASSERT_EQ(QELIOVecAppendDataCopy(&mixed, text.data(), 5, 1), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(&mixed, text.data() + 5, static_cast<u32>(text.size() - 5), 0),
              0);
    const struct {
        QELIOVec* vector;
        std::string expected;
    } cases[] = {{&empty, ""}, {&touching, text}, {&mixed, text}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = std::to_string(i);
        QELProxyMailCacheMessage* message = nullptr;
        ASSERT_EQ(QELProxyMailCacheAddAndLockMessage(pop->get(), Bytes(std::string("alice")), 5,
                                                     Bytes(std::string("INBOX")), 5, 1, Bytes(key),
                                                     1, cases[i].vector, 0, 0, &message),
                  0);
        ASSERT_NE(message, nullptr);
        EXPECT_NE(message->data, nullptr) << i;
        EXPECT_EQ(Contents(message), cases[i].expected) << i;
        QELProxyMailCacheUnlockMessage(message);
        QELFreeIOVecData(cases[i].vector);
        EXPECT_EQ(Peek(At(key)), cases[i].expected) << i;
    }
}

TEST_F(MessageCacheTest, AnEqualKeyReplacesAndTheHeldCopyLivesUntilItsUnlock)
{
    ASSERT_EQ(Add(At("1"), "first"), 0);
    ASSERT_EQ(Add(At("1"), "second"), 0);
    EXPECT_EQ(Peek(At("1")), "second");
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("1"), "second"));

    // Another connection still reads the old one.
    QELProxyMailCacheMessage* reader = Retrieve(At("1"));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Add(At("1"), "third!"), 0);
    EXPECT_EQ(Contents(reader), "second");
    EXPECT_EQ(reader->deletePending, 1);
    EXPECT_EQ(Peek(At("1")), "third!");
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("1"), "second") + Cost(At("1"), "third!"));
    QELProxyMailCacheUnlockMessage(reader);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("1"), "third!"));
    EXPECT_EQ(Peek(At("1")), "third!");
}

TEST_F(MessageCacheTest, DontCacheServesTheMessageOnlyToItsHolder)
{
    ASSERT_EQ(Add(At("kept"), "kept"), 0);
    const u64 before = QELProxyMailCacheSize();
    QELProxyMailCacheMessage* message = AddHeld(At("once"), "read me once", {.dontCache = 1});
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(Contents(message), "read me once");
    EXPECT_EQ(Peek(At("once")), std::nullopt);
    QELProxyMailCacheUnlockMessage(message);
    EXPECT_EQ(QELProxyMailCacheSize(), before);
    EXPECT_EQ(Peek(At("kept")), "kept");

    // It replaces an equal key all the same.
    QELProxyMailCacheUnlockMessage(AddHeld(At("kept"), "gone", {.dontCache = 1}));
    EXPECT_EQ(Peek(At("kept")), std::nullopt);
    EXPECT_EQ(ServerCount(), 0u);
}

TEST_F(MessageCacheTest, EvictionTakesUndecodedBeforeDecodedOldestFirstAndSkipsHeldOnes)
{
    const std::string bytes(100, 'x');
    ASSERT_EQ(Add(At("decoded-old"), bytes, {.decoded = 1}), 0);
    QELProxyMailCacheMessage* held = AddHeld(At("raw-held"), bytes);
    ASSERT_EQ(Add(At("raw-old"), bytes), 0);
    ASSERT_EQ(Add(At("decoded-new"), bytes, {.decoded = 1}), 0);
    ASSERT_EQ(Add(At("raw-new"), bytes), 0);
    const u64 one = Cost(At("raw-old"), bytes);

    // Each step lowers the limit by one message: who leaves next.
    const char* order[] = {"raw-old", "raw-new", "decoded-old", "decoded-new"};
    std::vector<std::string> present = {"decoded-old", "raw-held", "raw-old", "decoded-new",
                                        "raw-new"};
    for (const char* leaving : order) {
        QELProxyMailSetMaxMessageCacheSize(static_cast<u32>(QELProxyMailCacheSize() - one / 2));
        std::erase(present, leaving);
        for (const char* key : {"decoded-old", "raw-held", "raw-old", "decoded-new", "raw-new"}) {
            const bool expected = std::find(present.begin(), present.end(), key) != present.end();
            EXPECT_EQ(Peek(At(key)).has_value(), expected) << leaving << " " << key;
        }
    }
    QELProxyMailCacheUnlockMessage(held);
}

TEST_F(MessageCacheTest, ALimitBelowAHeldMessageKeepsOnlyThatOneUntilItIsFree)
{
    QELProxyMailCacheMessage* big = AddHeld(At("big"), std::string(5000, 'b'), {.decoded = 1});
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Add(At(std::to_string(i)), "small", {.decoded = static_cast<u8>(i & 1)}), 0);
    QELProxyMailSetMaxMessageCacheSize(1000);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("big"), std::string(5000, 'b')));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Peek(At(std::to_string(i))), std::nullopt);

    // The unlock does not evict; the next add does, and keeps what it adds.
    QELProxyMailCacheUnlockMessage(big);
    EXPECT_GT(QELProxyMailCacheSize(), 1000u);
    ASSERT_EQ(Add(At("next"), "next"), 0);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("next"), "next"));
    EXPECT_EQ(Peek(At("big")), std::nullopt);

    // A limit of 0 evicts every message nobody holds, the one just added too.
    QELProxyMailCacheMessage* fresh = AddHeld(At("fresh"), "fresh");
    ASSERT_NE(fresh, nullptr);
    QELProxyMailSetMaxMessageCacheSize(0);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("fresh"), "fresh"));
    QELProxyMailCacheUnlockMessage(fresh);
}

TEST_F(MessageCacheTest, AValidityChangeEmptiesTheMailboxAndAnAddStartsItAfresh)
{
    const Where other{pop->get(), "alice", "Sent", "1"};
    ASSERT_EQ(Add(At("1"), "one", {.validity = 7}), 0);
    ASSERT_EQ(Add(At("2"), "two", {.validity = 7}), 0);
    ASSERT_EQ(Add(other, "sent", {.validity = 7}), 0);
    EXPECT_EQ(CheckValidity(At(""), 7), 0);
    EXPECT_EQ(Peek(At("1")), "one");

    // A held message stays readable and keeps its mailbox, with the old
    // validity, until the next add.
    QELProxyMailCacheMessage* held = Retrieve(At("2"));
    EXPECT_EQ(CheckValidity(At(""), 8), 0);
    EXPECT_EQ(Peek(At("1")), std::nullopt);
    EXPECT_EQ(Peek(At("2")), std::nullopt);
    EXPECT_EQ(Contents(held), "two");
    EXPECT_EQ(held->mailbox->validity, 7u);
    EXPECT_EQ(CheckValidity(At(""), 8), 0);
    EXPECT_EQ(Peek(other), "sent");

    ASSERT_EQ(Add(At("1"), "new one", {.validity = 8}), 0);
    EXPECT_EQ(held->mailbox->validity, 8u);
    EXPECT_EQ(CheckValidity(At(""), 8), 0);
    EXPECT_EQ(Peek(At("1")), "new one");
    QELProxyMailCacheUnlockMessage(held);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("1"), "new one") + Cost(other, "sent"));
}

TEST_F(MessageCacheTest, DeletingAMailboxKeepsHeldMessagesOnlyWhenAsked)
{
    for (const char* key : {"a", "b", "c", "d"})
        ASSERT_EQ(Add(At(key), key), 0);
    const Where neighbour{pop->get(), "alice", "Other", "a"};
    ASSERT_EQ(Add(neighbour, "n"), 0);
    QELProxyMailCacheMessage* b = Retrieve(At("b"));
    QELProxyMailCacheMessage* d = Retrieve(At("d"));

    EXPECT_EQ(DeleteMailbox(At(""), 1), 0);
    EXPECT_EQ(Peek(At("a")), std::nullopt);
    EXPECT_EQ(Peek(At("c")), std::nullopt);
    EXPECT_EQ(Peek(At("b")), "b");
    EXPECT_EQ(Peek(At("d")), "d");
    EXPECT_EQ(b->deletePending, 0);

    EXPECT_EQ(DeleteMailbox(At(""), 0), 0);
    EXPECT_EQ(Peek(At("b")), std::nullopt);
    EXPECT_EQ(Contents(b), "b");
    EXPECT_EQ(b->deletePending, 1);
    QELProxyMailCacheUnlockMessage(b);
    QELProxyMailCacheUnlockMessage(d);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(neighbour, "n"));
    EXPECT_EQ(Peek(neighbour), "n");
}

TEST_F(MessageCacheTest, DeletingOneMessageLeavesNoEmptyLevels)
{
    ASSERT_EQ(Add(At("1"), "one"), 0);
    ASSERT_EQ(Add(At("2"), "two"), 0);
    EXPECT_EQ(DeleteOne(At("1")), 0);
    EXPECT_EQ(Peek(At("1")), std::nullopt);
    EXPECT_EQ(DeleteOne(At("1")), 0); // not cached: no error
    EXPECT_EQ(DeleteOne({pop->get(), "nobody", "INBOX", "1"}), 0);
    QELProxyMailCacheMessage* held = Retrieve(At("2"));
    EXPECT_EQ(DeleteOne(At("2")), 0);
    EXPECT_EQ(ServerCount(), 1u); // the pending message keeps its levels
    QELProxyMailCacheUnlockMessage(held);
    EXPECT_EQ(ServerCount(), 0u);
}

// Missing arguments and an unset server identity: -12000 or none, and the
// cache unchanged.
TEST_F(MessageCacheTest, MissingArgumentsAndIdentitiesAreRefused)
{
    ASSERT_EQ(Add(At("1"), "one"), 0);
    const u64 size = QELProxyMailCacheSize();
    cachetest::IdentifiedContext noAddress(0, 110);
    cachetest::IdentifiedContext noPort(0x7F000001, 0);
    cachetest::IdentifiedContext none(0, 0);
    HeaderOnlyContext notMail;
    const std::string user = "alice", mailbox = "INBOX", key = "1";
    const struct {
        const char* name;
        QELProxyContextRef context;
        const u8* user;
        const u8* mailbox;
        const u8* key;
    } cases[] = {
        {"no user", pop->get(), nullptr, Bytes(mailbox), Bytes(key)},
        {"no mailbox", pop->get(), Bytes(user), nullptr, Bytes(key)},
        {"no key", pop->get(), Bytes(user), Bytes(mailbox), nullptr},
        {"no context", nullptr, Bytes(user), Bytes(mailbox), Bytes(key)},
        {"not a mail context", notMail.get(), Bytes(user), Bytes(mailbox), Bytes(key)},
        {"address 0", noAddress.get(), Bytes(user), Bytes(mailbox), Bytes(key)},
        {"port 0", noPort.get(), Bytes(user), Bytes(mailbox), Bytes(key)},
        {"no identity", none.get(), Bytes(user), Bytes(mailbox), Bytes(key)},
    };
    for (const auto& c : cases) {
        QELIOVec vector{};
        ASSERT_EQ(QELIOVecAppendDataCopy(&vector, "two", 3, 1), 0);
        QELProxyMailCacheMessage* message = reinterpret_cast<QELProxyMailCacheMessage*>(1);
        EXPECT_EQ(QELProxyMailCacheAddAndLockMessage(c.context, c.user, 5, c.mailbox, 5, 1, c.key,
                                                     1, &vector, 0, 0, &message),
                  kQELError_BadParameters)
            << c.name;
        EXPECT_EQ(message, nullptr) << c.name;
        EXPECT_EQ(QELIOVecCountBytes(&vector), 3u) << c.name;
        QELFreeIOVecData(&vector);
        EXPECT_EQ(QELProxyMailCacheRetrieveAndLockMessage(c.context, c.user, 5, c.mailbox, 5,
                                                          c.key, 1),
                  nullptr)
            << c.name;
        EXPECT_EQ(QELProxyMailCacheDeleteMessage(c.context, c.user, 5, c.mailbox, 5, c.key, 1),
                  kQELError_BadParameters)
            << c.name;
        if (c.key != nullptr) {
            EXPECT_EQ(QELProxyMailCacheDeleteMessagesInMailbox(c.context, c.user, 5, c.mailbox, 5, 0),
                      kQELError_BadParameters)
                << c.name;
            EXPECT_EQ(QELProxyMailCacheCheckMailboxValidity(c.context, c.user, 5, c.mailbox, 5, 2),
                      kQELError_BadParameters)
                << c.name;
        }
    }
    // No vector, no place for the message.
    QELIOVec vector{};
    QELProxyMailCacheMessage* message = nullptr;
    EXPECT_EQ(QELProxyMailCacheAddAndLockMessage(pop->get(), Bytes(user), 5, Bytes(mailbox), 5, 1,
                                                 Bytes(key), 1, nullptr, 0, 0, &message),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailCacheAddAndLockMessage(pop->get(), Bytes(user), 5, Bytes(mailbox), 5, 1,
                                                 Bytes(key), 1, &vector, 0, 0, nullptr),
              kQELError_BadParameters);
    QELProxyMailCacheUnlockMessage(nullptr);
    EXPECT_EQ(QELProxyMailCacheSize(), size);
    EXPECT_EQ(Peek(At("1")), "one");
}

} // namespace
