#include "qelhost/group_options.h"

namespace qelhost {

QELError MakeKeySet(const std::vector<QELKeyDBObj*>& keys, KeySetPtr& out)
{
    if (keys.empty())
        return kQELError_NoErr;
    QELKeySet* set = nullptr;
    QELError err = QELNewOneKeySet(keys.front(), &set);
    out.reset(err == kQELError_NoErr ? set : nullptr);
    for (size_t i = 1; err == kQELError_NoErr && i < keys.size(); ++i)
        err = QELAddKey(set, keys[i]);
    return err;
}

QELError GroupOptions::make(const OutgoingDecision& decision)
{
    QELProxyMailInitProcessMessageOptions(&options_);
    options_.action = decision.action;
    options_.encodeFormat = static_cast<u8>(decision.format);
    options_.signingKey = decision.signer;
    const QELError err = MakeKeySet(decision.keys, keys_);
    options_.encryptKeySet = keys_.get();
    return err;
}

} // namespace qelhost
