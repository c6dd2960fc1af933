// What the [outgoing] rules decide for one recipient of a sent message: the
// first rule whose pattern matches the address, and from it the action, the
// format, the keys to encrypt to and the signing key, or a refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QELsdk.h"
#include "qelhost/host_config.h"

namespace qelhost {

struct OutgoingDecision {
    const OutgoingRule* rule = nullptr; // none: no rule matches, sent plain
    u8 action = 3;                      // the process-message action: 1 process, 3 unchanged
    RuleFormat format = RuleFormat::OpenPGPMIME;
    std::vector<QELKeyDBObj*> keys;     // to encrypt to (the database's order)
    QELKeyDBObj* signer = nullptr;
    bool refused = false;
    bool permanent = false;             // a refusal with 550 rather than 451
    std::string text;                   // the refusal's text; empty: the proxy's own

    // Recipients whose decisions are equal go out in one transaction.
    bool operator==(const OutgoingDecision& other) const;
};

// "*", "@domain" (the address's domain, without regard to case) or the
// whole address (without regard to case).
bool OutgoingPatternMatches(const std::string& pattern, std::string_view address);

OutgoingDecision DecideOutgoing(const std::vector<OutgoingRule>& rules, QELKeyDB* keys,
                                std::string_view address);

// "encrypt+sign, openpgp-mime, 1 key", "plain", "refused (451)" for log lines.
std::string DescribeDecision(const OutgoingDecision& decision);

} // namespace qelhost
