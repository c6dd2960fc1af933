// One processing-options record made from a decision of the policy: the
// action, format, keys to encrypt to and signing key. The setters the
// record is handed to take references of their own, so the key set made
// here is released with the record.
#pragma once

#include <memory>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"
#include "qelhost/outgoing_decision.h"

namespace qelhost {

struct KeySetFree {
    void operator()(QELKeySet* set) const { QELFreeKeySet(set); }
};
using KeySetPtr = std::unique_ptr<QELKeySet, KeySetFree>;

// A key set holding `keys` (none for an empty list).
QELError MakeKeySet(const std::vector<QELKeyDBObj*>& keys, KeySetPtr& out);

class GroupOptions {
public:
    GroupOptions() = default;
    GroupOptions(const GroupOptions&) = delete;
    GroupOptions& operator=(const GroupOptions&) = delete;

    QELError make(const OutgoingDecision& decision);
    const QELProxyMailProcessMessageOptions* get() const { return &options_; }

private:
    QELProxyMailProcessMessageOptions options_{};
    KeySetPtr keys_;
};

} // namespace qelhost
