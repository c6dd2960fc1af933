// The [stored] policy applied to one stored message. The keys are looked up
// at each message, like [outgoing] does per recipient; their presence was
// checked at start.
#include "qelhost/stored_answers.h"

#include "qelhost/group_options.h"
#include "qelhost/key_queries.h"

namespace qelhost {
namespace {

QELError sProcess(Connection& connection, QELProxyEvent& event, const StoredPolicy& policy)
{
    const bool smime = policy.format == RuleFormat::SMIME;
    QELKeyDB* db = connection.settings().keys;
    OutgoingDecision decision;
    decision.action = 1;
    decision.format = policy.format;
    if (policy.encrypts())
        decision.keys = FindEncryptionKeysFor(db, policy.key, smime);
    if (policy.signs())
        decision.signer = FindSecretKeyFor(db, policy.key, smime);
    // Never stored in clear for want of a key: the upload is refused.
    if ((policy.encrypts() && decision.keys.empty()) ||
        (policy.signs() && decision.signer == nullptr)) {
        connection.log(LogLevel::Standard, "stored message: no key for %s; refused",
                       policy.key.c_str());
        return kQELError_NotPermitted;
    }
    GroupOptions options;
    QELError err = options.make(decision);
    if (err == kQELError_NoErr)
        err = QELProxyMailSetStoredMessageProcessOptions(&event, options.get());
    return err;
}

} // namespace

std::string DescribeStoredPolicy(const StoredPolicy& policy)
{
    std::string text = RuleActionName(policy.action);
    if (policy.encrypts() || policy.signs())
        text += std::string(", ") + RuleFormatName(policy.format) + ", key " + policy.key;
    if (policy.action == RuleAction::Block)
        text += policy.refusalIsNO ? ", refused with NO" : ", refused with BAD";
    if (policy.passthruOnFailure)
        text += ", passthru on failure";
    return text;
}

QELError AnswerStoredMessage(Connection& connection, QELProxyEvent& event)
{
    const StoredPolicy* policy = connection.settings().stored;
    if (policy == nullptr || event.data.storedMessage.sentItemsFolder == 0) {
        connection.log(LogLevel::Debug, "stored message: not a sent-items folder");
        return kQELError_NoErr;
    }
    connection.log(LogLevel::Standard, "stored message in a sent-items folder: %s",
                   RuleActionName(policy->action));
    QELError err = kQELError_NoErr;
    if (policy->passthruOnFailure)
        err = QELProxyMailSetStoredMessagePassthruOnFailure(&event, 1);
    if (err != kQELError_NoErr)
        return err;
    switch (policy->action) {
    case RuleAction::Plain:
        return kQELError_NoErr;
    case RuleAction::Block:
        return QELProxyMailBlockStoredMessage(&event, policy->refusalText.c_str(),
                                              policy->refusalIsNO ? 1 : 0);
    default:
        return sProcess(connection, event, *policy);
    }
}

} // namespace qelhost
