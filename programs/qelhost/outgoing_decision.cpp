// The [outgoing] rules applied to one recipient address. The keys are looked
// up in the shared database by the address, of the rule's format; the
// signer's secret key was checked at start.
#include "qelhost/outgoing_decision.h"

#include <algorithm>
#include <cctype>

#include "qelhost/key_queries.h"

namespace qelhost {
namespace {

bool sEqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void sRefuse(OutgoingDecision& decision, bool permanent, const std::string& text)
{
    decision.refused = true;
    decision.permanent = permanent;
    decision.text = text;
}

// The rule's missing-key answer when no key can encrypt to the recipient.
void sNoKey(OutgoingDecision& decision, const OutgoingRule& rule)
{
    if (rule.missingKey == MissingKey::Plain) {
        // Sent as any plain recipient's copy, so it can share their send.
        decision.action = 3;
        decision.format = RuleFormat::OpenPGPMIME;
        decision.signer = nullptr;
        return;
    }
    sRefuse(decision, rule.missingKey == MissingKey::RefusePermanent, rule.refusalText);
}

} // namespace

bool OutgoingDecision::operator==(const OutgoingDecision& other) const
{
    return action == other.action && format == other.format && keys == other.keys &&
           signer == other.signer && refused == other.refused;
}

bool OutgoingPatternMatches(const std::string& pattern, std::string_view address)
{
    if (pattern == "*")
        return true;
    if (pattern.front() != '@')
        return sEqualNoCase(pattern, address);
    const size_t at = address.rfind('@');
    return at != std::string_view::npos && sEqualNoCase(pattern.substr(1), address.substr(at + 1));
}

OutgoingDecision DecideOutgoing(const std::vector<OutgoingRule>& rules, QELKeyDB* keys,
                                std::string_view address)
{
    OutgoingDecision decision;
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const OutgoingRule& rule) {
        return OutgoingPatternMatches(rule.pattern, address);
    });
    if (found == rules.end())
        return decision;
    const OutgoingRule& rule = *found;
    decision.rule = &rule;
    if (rule.action == RuleAction::Block) {
        sRefuse(decision, true, rule.refusalText);
        return decision;
    }
    if (rule.action == RuleAction::Plain)
        return decision;
    decision.action = 1;
    decision.format = rule.format;
    const bool smime = rule.format == RuleFormat::SMIME;
    if (rule.signs()) {
        decision.signer = FindSecretKeyFor(keys, rule.signer, smime);
        if (decision.signer == nullptr) {
            // Checked at start; refusing beats sending unsigned.
            sRefuse(decision, false, "");
            return decision;
        }
    }
    if (rule.encrypts()) {
        decision.keys = FindEncryptionKeysFor(keys, std::string(address), smime);
        if (decision.keys.empty())
            sNoKey(decision, rule);
    }
    return decision;
}

std::string DescribeDecision(const OutgoingDecision& decision)
{
    if (decision.refused)
        return decision.permanent ? "refused (550)" : "refused (451)";
    if (decision.rule == nullptr)
        return "plain (no rule)";
    if (decision.action == 3)
        return decision.rule->action == RuleAction::Plain ? "plain" : "plain (no key)";
    std::string text = std::string(RuleActionName(decision.rule->action)) + ", " +
                       RuleFormatName(decision.format);
    if (!decision.keys.empty())
        text += ", " + std::to_string(decision.keys.size()) +
                (decision.keys.size() == 1 ? " key" : " keys");
    return text;
}

} // namespace qelhost
