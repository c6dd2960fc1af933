// IM event answers. Screen names are logged; keys, passphrases and cookies
// never are.
#include "qelhost/im_answers.h"

#include <cstring>
#include <strings.h>

#include "qelhost/im_log_texts.h"
#include "qelhost/im_settings.h"
#include "qelhost/side_wait.h"

namespace qelhost {
namespace {

constexpr auto kPollSlice = std::chrono::seconds(1);
constexpr size_t kMaxNameBytes = 256;

std::string sText(const char* text, size_t limit = kMaxNameBytes)
{
    return text != nullptr ? EscapeControlBytes(std::string(text, strnlen(text, limit)))
                           : std::string("(none)");
}

std::shared_ptr<const ImPolicy> sPolicy(const Connection& connection)
{
    const ImPolicyStore* store = connection.settings().im;
    return store != nullptr ? store->current() : std::make_shared<const ImPolicy>();
}

const char* sNoticeName(u32 code)
{
    switch (code) {
    case 0: return "connection begins";
    case 3: return "connection ended";
    case 5: return "protected session established";
    case 10: return "protection suspended";
    case 11: return "protection resumed";
    case 12: return "protected session ended";
    case 13: return "message sent unprotected";
    case 14: return "message received unprotected";
    case 15: return "message withheld: peer key refused, or a protected transfer's session lost";
    default: return "unknown";
    }
}

} // namespace

QELError AnswerIMPoll(Connection& connection, QELProxyEvent& event)
{
    Readable readable;
    while (!readable.client && !readable.server && !connection.stopping())
        readable = WaitReadable(connection, true, true, SteadyClock::now() + kPollSlice);
    // Stopped with nothing to read: the client side, whose read then
    // reports the close.
    const Side side = connection.takeTurn(readable.client || !readable.server, readable.server);
    event.data.imPoll.side =
        side == Side::Client ? kQELProxyDirection_FromClient : kQELProxyDirection_FromServer;
    event.data.imPoll.optionFlags = sPolicy(connection)->flags;
    return kQELError_NoErr;
}

QELError AnswerIMGetKeySet(Connection& connection, QELProxyEvent& event)
{
    QELProxyIMGetKeySetEvent& ask = event.data.imGetKeySet;
    ask.keySet = nullptr;
    const std::string name = sText(ask.ownScreenName);
    const auto policy = sPolicy(connection);
    const auto found = ask.ownScreenName != nullptr
                           ? policy->users.find(NormalizeScreenName(std::string_view(
                                 ask.ownScreenName, strnlen(ask.ownScreenName, kMaxNameBytes))))
                           : policy->users.end();
    if (found == policy->users.end()) {
        connection.log(LogLevel::Standard,
                       "no [im-user] section for screen name \"%s\": its messages are relayed "
                       "without protection",
                       name.c_str());
        return kQELError_NoErr;
    }
    const ImUserKey& user = found->second;
    // A configured address must be the login's, so a key is never handed to
    // another account that normalizes to the same name.
    if (!user.email.empty() && ask.emailAddress != nullptr &&
        strcasecmp(user.email.c_str(), ask.emailAddress) != 0) {
        connection.log(LogLevel::Standard,
                       "screen name \"%s\": the login's e-mail address is not the [im-user] "
                       "email; no key set, relayed without protection",
                       name.c_str());
        return kQELError_NoErr;
    }
    QELKeySet* set = nullptr;
    if (const QELError err = QELNewOneKeySet(user.key, &set)) {
        connection.log(LogLevel::Critical, "screen name \"%s\": no key set could be made (%d)",
                       name.c_str(), err);
        return kQELError_NoErr;
    }
    ask.keySet = set;
    connection.log(LogLevel::Standard, "key set answered for screen name \"%s\"", name.c_str());
    return kQELError_NoErr;
}

QELError AnswerIMUnknownStream(Connection& connection, QELProxyEvent&)
{
    connection.log(LogLevel::Standard,
                   "an unrecognised stream: its first bytes were passed on unchanged");
    return kQELError_NoErr;
}

QELError AnswerIMPassphrase(Connection& connection, QELProxyEvent& event)
{
    QELProxyIMPassphraseEvent& ask = event.data.imPassphrase;
    ask.passphrase = nullptr;
    const SecureBuffer* secret = connection.settings().passphrase;
    if (secret == nullptr) {
        connection.log(LogLevel::Debug, "passphrase asked: no passphrase-file, none given");
        return kQELError_NoErr;
    }
    auto* copy = static_cast<char*>(QELNewSecureData(QELGetDefaultMemoryMgr(), secret->size() + 1, 0));
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(copy, secret->data(), secret->size()); // the block is zero-filled: NUL after
    ask.passphrase = copy;
    connection.log(LogLevel::Debug, "passphrase of %zu bytes given", secret->size());
    return kQELError_NoErr;
}

QELError AnswerIMLog(Connection& connection, QELProxyEvent& event)
{
    const QELProxyIMLogEvent& entry = event.data.imLog;
    const std::string text = FormatIMLogEntry(entry.code, entry.args);
    connection.log(entry.category == 1 ? LogLevel::Critical : LogLevel::Standard,
                   "IM (category %u, code %u): %s", entry.category, entry.code, text.c_str());
    return kQELError_NoErr;
}

QELError AnswerIMSessionNotice(Connection& connection, QELProxyEvent& event)
{
    const QELProxyIMSessionNoticeEvent& notice = event.data.imSessionNotice;
    connection.log(LogLevel::Standard,
                   "session notice: service %u, code %u (%s), own \"%s\", peer \"%s\", "
                   "%u sessions",
                   unsigned{notice.service}, notice.code, sNoticeName(notice.code),
                   sText(notice.ownScreenName, sizeof notice.ownScreenName).c_str(),
                   sText(notice.peerScreenName, sizeof notice.peerScreenName).c_str(),
                   notice.sessionCount);
    return kQELError_NoErr;
}

QELError AnswerIMBuddyIcon(Connection& connection, QELProxyEvent& event)
{
    QELProxyIMBuddyIconEvent& icon = event.data.imBuddyIcon;
    const char* peer = QELProxyIMBuddyIconEventPeekPeerName(&event);
    const std::string name = sText(peer);
    const auto policy = sPolicy(connection);
    const auto found = peer != nullptr
                           ? policy->icons.find(NormalizeScreenName(std::string_view(
                                 peer, strnlen(peer, kMaxNameBytes))))
                           : policy->icons.end();
    if (found == policy->icons.end()) {
        connection.log(LogLevel::Debug, "buddy icon of \"%s\" (%u bytes) passed", name.c_str(),
                       icon.iconLength);
        return kQELError_NoErr;
    }
    const std::string& bytes = found->second;
    auto* block = static_cast<u8*>(QELNewData(QELProxyPeekMemoryMgr(event.context), bytes.size()));
    if (block == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(block, bytes.data(), bytes.size());
    connection.log(LogLevel::Standard, "buddy icon of \"%s\" (%u bytes) replaced by %zu bytes",
                   name.c_str(), icon.iconLength, bytes.size());
    icon.icon = block;
    icon.iconLength = static_cast<u32>(bytes.size());
    return kQELError_NoErr;
}

} // namespace qelhost
