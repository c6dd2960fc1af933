// One thread of the cache self-test: a random walk through acquiring a
// server and user, a mailbox and a message, filling, reading, checking and
// releasing them, on the test's own site. Every cache call is guarded; a
// failed check or an exception ends the walk, after which the thread still
// releases what it holds.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/locks.h"
#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache.h"
#include "imap/cache/imap_cache_selftest.h"

namespace QELProxy {

namespace {

constexpr unsigned int kUIDValidity = 101010;

#define QEL_TEST_CALL(call)                                                                   \
    do {                                                                                      \
        try {                                                                                 \
            call;                                                                             \
        } catch (...) {                                                                       \
            std::fprintf(stderr, "IMAP Cache Test threw in file %s on line %d.\n", __FILE__, \
                         __LINE__);                                                           \
            return false;                                                                     \
        }                                                                                     \
    } while (0)

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// n letters from a random one on, malloc'd for the cache to take.
unsigned char* LetterText(unsigned long n)
{
    auto* text = static_cast<unsigned char*>(std::malloc(n));
    if (text == nullptr)
        return nullptr;
    const unsigned long start = unsigned(rand());
    for (unsigned long i = 0; i < n; ++i)
        text[i] = static_cast<unsigned char>('a' + (start + i) % 26);
    return text;
}

unsigned long PickMessageEnvOrBS()
{
    return unsigned(rand()) % 499 + 1;
}

std::string PickMailboxName()
{
    char name[32];
    std::snprintf(name, sizeof name, "MBOX %d's path", rand() % 2 + 1);
    return name;
}

char* Duplicate(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

class TestWalk {
public:
    TestWalk(QELPT_IMAPCacheUserData& data, QELProxyContext* context)
        : data_(data), context_(context)
    {
    }

    // The whole walk; false when it ended early.
    bool Run(unsigned long steps)
    {
        for (unsigned long i = 0; i < steps; ++i) {
            const bool closing = steps < i + 5;
            if (state_ == 0 && closing)
                return true;
            if (!Step(closing))
                return false;
        }
        return true;
    }

    // Releases whatever is still held, innermost first, each call guarded.
    void Close()
    {
        CloseOne([&] { message_->Release(); }, message_);
        CloseOne([&] { mailbox_->Release(context_); }, mailbox_);
        CloseOne([&] { user_->Release(context_); }, user_);
        CloseOne([&] { server_->Release(context_); }, server_);
        ForgetNames();
    }

private:
    template <class F, class Node>
    bool CloseOne(F&& release, Node*& node)
    {
        if (node != nullptr)
            QEL_TEST_CALL(release());
        node = nullptr;
        return true;
    }

    IMAPCacheTestNames* Names() const
    {
        return static_cast<IMAPCacheTestNames*>(context_->userValue);
    }

    // Nulled as well: a save in state 0 still forms the secret's name from
    // them.
    void ForgetNames()
    {
        std::free(Names()->server);
        std::free(Names()->user);
        Names()->server = nullptr;
        Names()->user = nullptr;
    }

    bool Step(bool closing)
    {
        switch (state_) {
        case 0:
            return StepHoldingNothing();
        case 1:
            return StepHoldingUser(closing);
        case 2:
            return StepHoldingMailbox(closing);
        default:
            return StepHoldingMessage(closing);
        }
    }

    bool StepHoldingNothing()
    {
        if (rand() % 101 == 100) {
            QEL_TEST_CALL(data_.site->Serialize(context_));
            return true;
        }
        const char* server = rand() % 2 == 0 ? "Beta" : "Alpha";
        char user[32];
        std::snprintf(user, sizeof user, "User %d's ID", 1);
        Names()->server = Duplicate(server);
        Names()->user = Duplicate(user);
        if (Names()->server == nullptr || Names()->user == nullptr)
            return false;
        QEL_TEST_CALL(server_ = data_.site->AcquireServer(context_, Bytes(server),
                                                           std::strlen(server)));
        QEL_TEST_CALL(user_ = server_->AcquireUser(context_, Bytes(user), std::strlen(user)));
        state_ = 1;
        return true;
    }

    bool StepHoldingUser(bool closing)
    {
        const int r = rand() % 16;
        if (closing || r <= 4) {
            QEL_TEST_CALL(user_->Release(context_));
            user_ = nullptr;
            QEL_TEST_CALL(server_->Release(context_));
            server_ = nullptr;
            ForgetNames();
            state_ = 0;
        } else if (r <= 14) {
            const std::string name = PickMailboxName();
            QEL_TEST_CALL(mailbox_ = user_->AcquireMailbox(context_, Bytes(name.c_str()),
                                                           name.size(), kUIDValidity, 1));
            state_ = 2;
        } else {
            const std::string name = PickMailboxName();
            QEL_TEST_CALL(user_->DeleteMailbox(context_, Bytes(name.c_str()), name.size(), 0, 0));
        }
        return true;
    }

    bool AddMessage(bool withParts)
    {
        unsigned char* body = nullptr;
        unsigned char* envelope = nullptr;
        unsigned char* bodystructure = nullptr;
        unsigned long bodyLength = 0, envelopeLength = 0, bodystructureLength = 0;
        if (withParts) {
            bodyLength = unsigned(rand()) % 9999 + 1;
            body = LetterText(bodyLength);
            envelopeLength = PickMessageEnvOrBS();
            envelope = LetterText(envelopeLength);
            bodystructureLength = PickMessageEnvOrBS();
            bodystructure = LetterText(bodystructureLength);
            if (body == nullptr || envelope == nullptr || bodystructure == nullptr) {
                std::free(body);
                std::free(envelope);
                std::free(bodystructure);
                return false;
            }
        }
        const unsigned int uid = unsigned(rand()) % 10;
        QEL_TEST_CALL(message_ = mailbox_->AddAndAcquireMessage(
                          context_, body, bodyLength, envelope, envelopeLength, bodystructure,
                          bodystructureLength, uid, true));
        state_ = message_ != nullptr ? 3 : 2;
        return true;
    }

    bool StepHoldingMailbox(bool closing)
    {
        const int r = rand() % 17;
        if (closing || r <= 1) {
            QEL_TEST_CALL(mailbox_->Release(context_));
            mailbox_ = nullptr;
            state_ = 1;
            return true;
        }
        if (r <= 11)
            return AddMessage(r <= 6);
        switch (r) {
        case 12:
            QEL_TEST_CALL(mailbox_->AddKnownQELUID(context_, unsigned(rand()) % 10));
            break;
        case 13:
            QEL_TEST_CALL(mailbox_->AddKnownNonQELUID(unsigned(rand()) % 10 + 10));
            break;
        case 14:
            QEL_TEST_CALL(mailbox_->IsUIDKnownQEL(unsigned(rand()) % 10));
            break;
        case 15:
            QEL_TEST_CALL(mailbox_->IsUIDKnownNonQEL(unsigned(rand()) % 10 + 10));
            break;
        default: {
            const unsigned int uid =
                rand() % 2 == 0 ? unsigned(rand()) % 10 + 10 : unsigned(rand()) % 10;
            QEL_TEST_CALL(mailbox_->DeleteMessage(uid));
        }
        }
        return true;
    }

    // A part the cache holds: its size, its first byte, and that it does not
    // change while the message is held.
    static bool CheckPart(const char* what, const unsigned char* data, unsigned long length,
                          unsigned long limit)
    {
        if (length < 1 || length > limit) {
            std::fprintf(stderr, "%s has bad size %d\n", what, int(length));
            return false;
        }
        if (data[0] < 'a' || data[0] > 'z') {
            std::fprintf(stderr, "%s has bad data\n", what);
            return false;
        }
        const std::string copy(reinterpret_cast<const char*>(data), length);
        if (std::memcmp(copy.data(), data, length) != 0) {
            std::fprintf(stderr, "%s buffer changed while acquired\n", what);
            return false;
        }
        return true;
    }

    bool StepHoldingMessage(bool closing)
    {
        const int r = rand() % 10;
        if (closing || r <= 3) {
            QEL_TEST_CALL(message_->Release());
            message_ = nullptr;
            state_ = 2;
            return true;
        }
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        bool held = false;
        if (r <= 5) {
            QEL_TEST_CALL(held = message_->PeekBody(&data, &length));
            return !held || CheckPart("Body", data, length, 10000);
        }
        if (r <= 7) {
            QEL_TEST_CALL(held = message_->PeekEnvelope(context_, &data, &length));
            return !held || CheckPart("Env", data, length, 500);
        }
        QEL_TEST_CALL(held = message_->PeekBodystructure(context_, &data, &length));
        return !held || CheckPart("BS", data, length, 500);
    }

    QELPT_IMAPCacheUserData& data_;
    QELProxyContext* context_;
    int state_ = 0;
    IMAPCacheServer* server_ = nullptr;
    IMAPCacheUser* user_ = nullptr;
    IMAPCacheMailbox* mailbox_ = nullptr;
    IMAPCacheMessage* message_ = nullptr;
};

void Finish(QELPT_IMAPCacheUserData* data)
{
    QELFreeContext(data->sdkContext);
    QELMutexLock(data->printLock);
    const int remain = --*data->runningCount;
    std::fprintf(stderr, "Finished testing IMAP cache. %d thread(s) remain.\n", remain);
    QELMutexUnlock(data->printLock);
    std::free(data);
}

} // namespace

void* sTestIMAPCacheThread(void* userData)
{
    auto* data = static_cast<QELPT_IMAPCacheUserData*>(userData);
    auto* context = static_cast<QELProxyContext*>(std::calloc(1, sizeof(QELProxyContext)));
    IMAPCacheTestNames names{};
    if (context != nullptr) {
        context->sdkContext = data->sdkContext;
        context->handler = sIMAPCacheEventHandler;
        context->userValue = &names;
        const unsigned long steps = unsigned(rand()) % 2000 + 1000;
        srand(data->threadNumber);
        TestWalk walk(*data, context);
        walk.Run(steps);
        walk.Close();
        std::free(context);
    }
    Finish(data);
    return nullptr;
}

} // namespace QELProxy
