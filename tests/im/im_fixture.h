// Connections of the IM layer without the OSCAR layer: a zero-filled core
// header holding an SDK context, the test host's handler and user value,
// followed by the IM part; the host answers the passphrase (0x204), log
// (0x205) and peer-key (0x20E) events. Two such connections, each with its own
// keys and a list that holds the other side as a buddy, make the two sides
// of an IMSP exchange in one process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"
#include "harness/test_host.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"

namespace imtest {

// The armored contents of tests/data/openpgp/<name>.
std::string ReadKeyFixture(const std::string& name);

// The user's keys from an armored block (secret parts included), copied
// into the context's own key database as the sign-on does.
bool LoadKeysInto(QELContext* sdk, QELProxyIMContext& im, const std::string& armored);

// Bytes of an SDK block as a string; the block is freed.
std::string Take(u8* block, u32 length);

// One IM log entry as the host read it through the header's table.
struct LoggedEntry {
    u32 category = 0;
    u32 code = 0;
    std::vector<std::string> args; // every argument as text
};

// The argument kinds of each IM log code, from the header's table: 's' a
// const char*, 'u' an unsigned int, 'i' an int. Null for an unknown code.
const char* IMLogArgumentKinds(u32 code);

class ImConnection {
public:
    // A connection of the user `ownName` with a list of its own holding `peer`
    // (when not empty) as a buddy.
    explicit ImConnection(const std::string& ownName, const std::string& peer = "");
    ~ImConnection();
    ImConnection(const ImConnection&) = delete;
    ImConnection& operator=(const ImConnection&) = delete;

    QELProxyContext* context() { return &fHead.header; }
    QELProxyIMContext& im() { return fHead.im; }
    QELProxyIMBuddyList* list() { return fHead.im.buddyList; }
    qeltest::TestHost& host() { return fHost; }
    const std::string& peer() const { return fPeer; }

    // The user's keys from an armored block (secret parts included), copied
    // into the own key database as the sign-on does.
    bool LoadOwnKeys(const std::string& armored);

    // What the host answers to 0x20E: the verdict it writes and its result.
    u32 verdict = 1;
    QELError peerKeyAnswer = 0;
    // Passphrase the host hands out at 0x204 (none when empty), and its result.
    std::string passphrase;
    QELError passphraseAnswer = 0;
    // Every passphrase block the host handed out (to check it was freed).
    std::vector<void*> passphraseBlocks;

    // What the host saw.
    std::vector<LoggedEntry> logged;
    struct PeerKeySeen {
        std::string own;
        std::string peer;
        std::string keyID; // abbreviated key-ID text of the offered key
    };
    std::vector<PeerKeySeen> peerKeys;

private:
    QELProxyIMContextHead fHead{};
    qeltest::TestHost fHost;
    std::string fPeer;
};

// The buddy of a connection's list, its mutex held until the scope ends.
class LockedBuddy {
public:
    LockedBuddy(QELProxyIMBuddyList* list, const std::string& name);
    LockedBuddy(ImConnection& connection) : LockedBuddy(connection.list(), connection.peer()) {}
    ~LockedBuddy();
    LockedBuddy(const LockedBuddy&) = delete;
    LockedBuddy& operator=(const LockedBuddy&) = delete;
    QELProxyIMBuddy* operator->() const { return fBuddy; }
    QELProxyIMBuddy* get() const { return fBuddy; }

private:
    QELProxyIMBuddyList* fList;
    bool fLocked;
    QELProxyIMBuddy* fBuddy;
};

// The messages of one exchange (kind byte included).
struct Exchange {
    std::string initiate;
    std::string respond;
    std::string finish;
    std::string firstReceived;
};

// Steps of an exchange, each under the buddy's lock. Each returns the
// operation's result and appends the made message (kind byte included).
QELError MakeInitiate(ImConnection& side, std::string& message);
QELError ReadInitiate(ImConnection& side, std::string_view message);
QELError MakeRespond(ImConnection& side, std::string& message);
QELError ReadRespond(ImConnection& side, std::string_view message);
QELError MakeFinish(ImConnection& side, std::string_view first, std::string& message);
QELError ReadFinish(ImConnection& side, std::string_view message, std::string& first);
QELError MakeData(ImConnection& side, std::string_view text, std::string& message);
QELError ReadData(ImConnection& side, std::string_view message, std::string& text);

// The whole exchange from initiator to responder; stops at the first failure
// (recorded with ADD_FAILURE) and returns its code.
QELError RunExchange(ImConnection& initiator, ImConnection& responder, std::string_view first,
                     Exchange* messages = nullptr);

} // namespace imtest
