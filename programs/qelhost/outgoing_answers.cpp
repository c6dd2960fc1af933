// Per-recipient options from the [outgoing] rules. The event of an SMTP
// transaction is the transaction's own first member, so its recipients are
// read through the event pointer.
#include "qelhost/outgoing_answers.h"

#include <string>
#include <vector>

#include "qelhost/group_options.h"
#include "qelhost/outgoing_decision.h"

namespace qelhost {
namespace {

std::string sAddress(const QELProxySMTPRecipient& recipient)
{
    return recipient.mailbox != nullptr
               ? std::string(reinterpret_cast<const char*>(recipient.mailbox), recipient.mailboxLength)
               : std::string();
}

QELError sRefuse(Connection& connection, QELProxyEvent& event, const OutgoingDecision& decision,
                 const std::string& address)
{
    connection.log(LogLevel::Standard, "outgoing message refused for %s (rule of line %d)",
                   address.c_str(), decision.rule != nullptr ? decision.rule->line : 0);
    // Without a text the proxy answers with its own, permanent or not.
    if (decision.text.empty()) {
        event.data.processMessage.errorMsgIsPermanent = decision.permanent ? 1 : 0;
        return kQELError_NotPermitted;
    }
    const QELError err = QELProxyMailProcessMessageEventSetMessageError(
        &event, reinterpret_cast<const u8*>(decision.text.data()),
        static_cast<u32>(decision.text.size()), decision.permanent ? 1 : 0);
    return err != kQELError_NoErr ? err : kQELError_NotPermitted;
}

} // namespace

QELError AnswerOutgoingMessage(Connection& connection, QELProxyEvent& event)
{
    const std::vector<OutgoingRule>& rules = *connection.settings().outgoing;
    auto& transaction = *reinterpret_cast<QELProxySMTPTransaction*>(&event);
    std::vector<OutgoingDecision> groups;
    std::vector<u32> groupOf(transaction.recipientCount);
    for (u32 i = 0; i < transaction.recipientCount; ++i) {
        const std::string address = sAddress(transaction.recipients[i]);
        OutgoingDecision decision = DecideOutgoing(rules, connection.settings().keys, address);
        connection.log(LogLevel::Debug, "outgoing to %s: %s", address.c_str(),
                       DescribeDecision(decision).c_str());
        if (decision.refused)
            return sRefuse(connection, event, decision, address);
        u32 group = 0;
        while (group < groups.size() && !(groups[group] == decision))
            ++group;
        if (group == groups.size())
            groups.push_back(std::move(decision));
        groupOf[i] = group;
    }
    for (u32 group = 0; group < groups.size(); ++group) {
        GroupOptions options;
        QELError err = options.make(groups[group]);
        for (u32 i = 0; err == kQELError_NoErr && i < transaction.recipientCount; ++i)
            if (groupOf[i] == group)
                err = QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, i, group + 1,
                                                                               options.get());
        if (err != kQELError_NoErr) {
            connection.log(LogLevel::Standard, "outgoing message: options not set: %d", err);
            return err;
        }
    }
    connection.log(LogLevel::Standard, "outgoing message: %u recipients in %zu sends",
                   unsigned{transaction.recipientCount}, groups.size());
    return kQELError_NoErr;
}

} // namespace qelhost
