// Peer keys answered from the pin store of the current IM snapshot.
#include "qelhost/im_peer_key_answer.h"

#include <cstring>

#include "qelhost/im_policy.h"
#include "qelhost/im_settings.h"

namespace qelhost {
namespace {

constexpr size_t kMaxNameBytes = 256;

std::string sName(const char* text)
{
    return text != nullptr ? NormalizeScreenName(std::string_view(text, strnlen(text, kMaxNameBytes)))
                           : std::string();
}

// The full fingerprint, or empty when the key has none.
std::string sFingerprint(QELKeyDBObj* key)
{
    QELKeyID id{};
    char text[128] = {};
    if (key == nullptr || QELGetKeyID(key, &id) != kQELError_NoErr ||
        QELGetKeyIDString(&id, 2, text, sizeof text) != kQELError_NoErr)
        return {};
    return text;
}

} // namespace

QELError AnswerIMPeerKey(Connection& connection, QELProxyEvent& event)
{
    QELProxyIMPeerKeyEvent& ask = event.data.imPeerKey;
    ask.verdict = 0;
    const ImPolicyStore* store = connection.settings().im;
    const auto policy = store != nullptr ? store->current() : std::make_shared<const ImPolicy>();
    const PinDecision decision = DecidePeerKey(policy->pins, sName(ask.ownScreenName),
                                               sName(ask.peerScreenName), sFingerprint(ask.key));
    connection.log(decision.critical ? LogLevel::Critical : LogLevel::Standard, "%s",
                   decision.text.c_str());
    ask.verdict = decision.accept ? 1 : 0;
    return kQELError_NoErr;
}

} // namespace qelhost
